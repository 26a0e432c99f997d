// The layer's script contexts (CefV8Context), one per document, and the
// script call being run on TID_RENDERER (what GetCurrentContext and
// CefV8StackTrace::GetCurrent answer from).
//
// TID_RENDERER only: the public methods check the thread and answer false
// or null elsewhere; the internal methods do not check.

#ifndef CEF_RUNTIME_V8_CONTEXT_IMPL_H_
#define CEF_RUNTIME_V8_CONTEXT_IMPL_H_

#include <cstdint>
#include <map>
#include <vector>

#include "include/cef_browser.h"
#include "include/cef_frame.h"
#include "include/cef_v8.h"
#include "runtime/engine.h"
#include "runtime/v8_value_impl.h"

namespace cef_runtime {

class V8ContextImpl : public CefV8Context {
 public:
  // A valid context with an empty global object.
  V8ContextImpl(ContextId id, CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame);

  ContextId id() const { return id_; }
  bool valid() const { return valid_; }
  // Null once released.
  const CefRefPtr<V8ValueImpl>& global() const { return global_; }

  // The id under which the page calls `function` (a function value): the
  // same id each time for the same object, unique in the process. 0 once
  // released: such a function cannot be called.
  int64_t RegisterFunction(const CefRefPtr<V8ValueImpl>& function);
  // The function registered under `id`, or null.
  CefRefPtr<V8ValueImpl> FindFunction(int64_t id) const;

  // Invalidates the context and drops everything it holds (browser, frame,
  // global object, functions), which also breaks the cycles a handler
  // holding its own context would make.
  void Invalidate();

  // CefV8Context.
  bool IsValid() override;
  CefRefPtr<CefBrowser> GetBrowser() override;
  CefRefPtr<CefFrame> GetFrame() override;
  CefRefPtr<CefV8Value> GetGlobal() override;
  bool IsSame(CefRefPtr<CefV8Context> that) override;

 private:
  ~V8ContextImpl() override = default;

  const ContextId id_;
  bool valid_ = true;
  CefRefPtr<CefBrowser> browser_;
  CefRefPtr<CefFrame> frame_;
  CefRefPtr<V8ValueImpl> global_;
  std::map<int64_t, CefRefPtr<V8ValueImpl>> functions_;
  std::map<const V8ValueImpl*, int64_t> function_ids_;

  IMPLEMENT_REFCOUNTING(V8ContextImpl);
};

// Makes a page's call the one being run on this thread for its lifetime:
// the innermost scope answers GetCurrentContext and the current stack
// trace, so a call made from inside a handler nests. Stack-bound; the
// frames must outlive the scope.
class ScopedV8Call {
 public:
  ScopedV8Call(CefRefPtr<CefV8Context> context, const std::vector<StackFrameInfo>& stack);
  ~ScopedV8Call();
  ScopedV8Call(const ScopedV8Call&) = delete;
  ScopedV8Call& operator=(const ScopedV8Call&) = delete;

  // The innermost scope of this thread, or null outside any call.
  static const ScopedV8Call* Current();

  const CefRefPtr<CefV8Context>& context() const { return context_; }
  const std::vector<StackFrameInfo>& stack() const { return *stack_; }

 private:
  CefRefPtr<CefV8Context> context_;
  const std::vector<StackFrameInfo>* stack_;
  const ScopedV8Call* outer_;
};

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_V8_CONTEXT_IMPL_H_
