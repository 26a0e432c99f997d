/*
 * Wraps the engine's stack frames and exception reports in CefV8StackFrame, CefV8StackTrace and
 * CefV8Exception objects that copy the reports and never change afterward. NewTrace builds one
 * frame object per report in a range, and both NewV8StackTrace and GetCurrent go through it: the
 * first over a whole vector, the second over the innermost call's stack, cut to the caller's
 * limit. Outside any ScopedV8Call, GetCurrent answers with an invalid, empty trace; off
 * TID_RENDERER it answers null.
 */
#include "runtime/v8_stack_trace_impl.h"

#include <algorithm>
#include <string>
#include <utility>

#include "include/cef_task.h"
#include "runtime/v8_context_impl.h"

namespace cef_runtime {

namespace {

class V8StackFrameImpl : public CefV8StackFrame {
 public:
  explicit V8StackFrameImpl(StackFrameInfo info) : info_(std::move(info)) {}

  bool IsValid() override { return true; }
  CefString GetScriptName() override { return info_.script_name; }
  // The engine reports one name per script: its address.
  CefString GetScriptNameOrSourceURL() override { return info_.script_name; }
  CefString GetFunctionName() override { return info_.function_name; }
  int GetLineNumber() override { return info_.line; }
  int GetColumn() override { return info_.column; }

 private:
  const StackFrameInfo info_;
  IMPLEMENT_REFCOUNTING(V8StackFrameImpl);
};

class V8StackTraceImpl : public CefV8StackTrace {
 public:
  V8StackTraceImpl(bool valid, std::vector<CefRefPtr<CefV8StackFrame>> frames)
      : valid_(valid), frames_(std::move(frames)) {}

  bool IsValid() override { return valid_; }
  int GetFrameCount() override { return static_cast<int>(frames_.size()); }

  CefRefPtr<CefV8StackFrame> GetFrame(int index) override {
    // Negative or past-the-end indices give null rather than touching the vector; with 3 frames,
    // only indices 0 to 2 return a frame.
    if (index < 0 || static_cast<size_t>(index) >= frames_.size()) return nullptr;
    return frames_[index];
  }

 private:
  const bool valid_;
  const std::vector<CefRefPtr<CefV8StackFrame>> frames_;
  IMPLEMENT_REFCOUNTING(V8StackTraceImpl);
};

class V8ExceptionImpl : public CefV8Exception {
 public:
  explicit V8ExceptionImpl(ExceptionInfo info) : info_(std::move(info)) {}

  CefString GetMessage() override { return info_.message; }
  CefString GetScriptResourceName() override { return info_.script_resource_name; }
  int GetLineNumber() override { return info_.line; }
  int GetStartColumn() override { return info_.column; }

 private:
  const ExceptionInfo info_;
  IMPLEMENT_REFCOUNTING(V8ExceptionImpl);
};

CefRefPtr<CefV8StackTrace> NewTrace(std::vector<StackFrameInfo>::const_iterator begin,
                                    std::vector<StackFrameInfo>::const_iterator end) {
  std::vector<CefRefPtr<CefV8StackFrame>> frames;
  for (auto it = begin; it != end; ++it) frames.push_back(new V8StackFrameImpl(*it));
  return new V8StackTraceImpl(true, std::move(frames));
}

}  // namespace

CefRefPtr<CefV8StackTrace> NewV8StackTrace(const std::vector<StackFrameInfo>& frames) {
  return NewTrace(frames.begin(), frames.end());
}

// The false flag tells "no script running" apart from a running script asked for zero frames,
// which gives a valid empty trace.
CefRefPtr<CefV8StackTrace> NewInvalidV8StackTrace() { return new V8StackTraceImpl(false, {}); }

CefRefPtr<CefV8Exception> NewV8Exception(const ExceptionInfo& info) {
  return new V8ExceptionImpl(info);
}

}  // namespace cef_runtime

CefRefPtr<CefV8StackTrace> CefV8StackTrace::GetCurrent(int frame_limit) {
  if (!CefCurrentlyOn(TID_RENDERER)) return nullptr;
  const cef_runtime::ScopedV8Call* call = cef_runtime::ScopedV8Call::Current();
  if (!call) return cef_runtime::NewInvalidV8StackTrace();
  const std::vector<cef_runtime::StackFrameInfo>& stack = call->stack();
  // A negative limit counts as 0; with 5 frames and a limit of 3 the first three (innermost)
  // frames are kept, and a limit of 10 keeps all 5.
  const size_t count = std::min(stack.size(), static_cast<size_t>(std::max(frame_limit, 0)));
  return cef_runtime::NewTrace(stack.begin(), stack.begin() + static_cast<std::ptrdiff_t>(count));
}
