/*
 * Keeps a document's script context (browser, frame, global object and exported embedder
 * functions) and a per-thread stack of the page calls being run. RegisterFunction takes ids from
 * one atomic counter and indexes each function both by id and by object, so FindFunction can
 * resolve a call and a repeated export reuses its id. After Invalidate, registration returns 0 and
 * the getters return null. Each ScopedV8Call links to the scope it replaced, and GetCurrentContext
 * reads the innermost one.
 */
#include "runtime/v8_context_impl.h"

#include <atomic>
#include <utility>

#include "include/cef_task.h"

namespace cef_runtime {

namespace {

// Process-wide, so an id never names functions of two contexts.
std::atomic<int64_t> g_next_function_id{1};

thread_local const ScopedV8Call* t_current_call = nullptr;

}  // namespace

V8ContextImpl::V8ContextImpl(ContextId id, CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame)
    : id_(id),
      browser_(std::move(browser)),
      frame_(std::move(frame)),
      global_(V8ValueImpl::NewObject()) {}

int64_t V8ContextImpl::RegisterFunction(const CefRefPtr<V8ValueImpl>& function) {
  // A released context hands out 0, an id never stored in functions_ because the counter starts at
  // 1, so FindFunction(0) gives null.
  if (!valid_ || !function) return 0;
  auto found = function_ids_.find(function.get());
  if (found != function_ids_.end()) return found->second;
  const int64_t id = g_next_function_id.fetch_add(1, std::memory_order_relaxed);
  function_ids_.emplace(function.get(), id);
  functions_.emplace(id, function);
  return id;
}

CefRefPtr<V8ValueImpl> V8ContextImpl::FindFunction(int64_t id) const {
  auto found = functions_.find(id);
  return found == functions_.end() ? nullptr : found->second;
}

void V8ContextImpl::Invalidate() {
  valid_ = false;
  // Moved out first: destroying them may run embedder destructors that
  // look at this context again.
  auto functions = std::move(functions_);
  // A moved-from map is valid but unspecified, so the clear makes functions_ certainly empty
  // before the moved-out copies are destroyed at scope exit.
  functions_.clear();
  function_ids_.clear();
  CefRefPtr<V8ValueImpl> global = std::move(global_);
  global_ = nullptr;
  CefRefPtr<CefBrowser> browser = std::move(browser_);
  browser_ = nullptr;
  CefRefPtr<CefFrame> frame = std::move(frame_);
  frame_ = nullptr;
}

bool V8ContextImpl::IsValid() { return CefCurrentlyOn(TID_RENDERER) && valid_; }

CefRefPtr<CefBrowser> V8ContextImpl::GetBrowser() {
  return CefCurrentlyOn(TID_RENDERER) ? browser_ : nullptr;
}

CefRefPtr<CefFrame> V8ContextImpl::GetFrame() {
  return CefCurrentlyOn(TID_RENDERER) ? frame_ : nullptr;
}

CefRefPtr<CefV8Value> V8ContextImpl::GetGlobal() {
  return CefCurrentlyOn(TID_RENDERER) ? global_ : nullptr;
}

bool V8ContextImpl::IsSame(CefRefPtr<CefV8Context> that) {
  return CefCurrentlyOn(TID_RENDERER) && that.get() == this;
}

ScopedV8Call::ScopedV8Call(CefRefPtr<CefV8Context> context,
                           const std::vector<StackFrameInfo>& stack)
    : context_(std::move(context)), stack_(&stack), outer_(t_current_call) {
  t_current_call = this;
}

ScopedV8Call::~ScopedV8Call() { t_current_call = outer_; }

const ScopedV8Call* ScopedV8Call::Current() { return t_current_call; }

}  // namespace cef_runtime

CefRefPtr<CefV8Context> CefV8Context::GetCurrentContext() {
  if (!CefCurrentlyOn(TID_RENDERER)) return nullptr;
  const cef_runtime::ScopedV8Call* call = cef_runtime::ScopedV8Call::Current();
  return call ? call->context() : nullptr;
}
