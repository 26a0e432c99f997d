// Stands in for the V8 bridge until it lands; removed then.
#include "runtime/v8_bridge.h"

namespace cef_runtime {

// Every function here keeps no state: the creators and FindV8Context return null,
// ExportContextSetup and CallV8Function return default-constructed results, and both releases do
// nothing, so no context ever exists to be found.
CefRefPtr<CefV8Context> CreateV8Context(ContextId, CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>) {
  return nullptr;
}
CefRefPtr<CefV8Context> FindV8Context(ContextId) { return nullptr; }
ContextSetup ExportContextSetup(CefRefPtr<CefV8Context>) { return ContextSetup(); }
FunctionResult CallV8Function(const FunctionCall&) { return FunctionResult(); }
void ReleaseV8Context(ContextId) {}
void ReleaseAllV8Contexts() {}
CefRefPtr<CefV8Exception> CreateV8Exception(const ExceptionInfo&) { return nullptr; }
CefRefPtr<CefV8StackTrace> CreateV8StackTrace(const std::vector<StackFrameInfo>&) {
  return nullptr;
}

}  // namespace cef_runtime
