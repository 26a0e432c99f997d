// What a script reports about itself: its call stack (CefV8StackTrace,
// CefV8StackFrame) and an exception it threw (CefV8Exception), as
// snapshots of the engine's reports.
//
// The objects never change after creation, so their getters may be called
// from any thread; the creators and CefV8StackTrace::GetCurrent run on
// TID_RENDERER only.

#ifndef CEF_RUNTIME_V8_STACK_TRACE_IMPL_H_
#define CEF_RUNTIME_V8_STACK_TRACE_IMPL_H_

#include <vector>

#include "include/cef_v8.h"
#include "runtime/engine.h"

namespace cef_runtime {

// A valid trace of `frames`, innermost first.
CefRefPtr<CefV8StackTrace> NewV8StackTrace(const std::vector<StackFrameInfo>& frames);

// A trace that is not valid and has no frames: what GetCurrent answers
// while no script runs.
CefRefPtr<CefV8StackTrace> NewInvalidV8StackTrace();

CefRefPtr<CefV8Exception> NewV8Exception(const ExceptionInfo& info);

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_V8_STACK_TRACE_IMPL_H_
