// The renderer side's script objects (include/cef_v8.h) as the rest of the
// layer uses them: contexts made for the engine's documents, what the
// embedder put on a context handed to the engine, and the page's calls of
// embedder functions run.
//
// TID_RENDERER only (a call from another thread is the caller's bug: a debug
// build stops at it). Values are the layer's own objects: an engine creates
// in the page what ExportContextSetup gives it, and reports calls of the
// functions in it back with their ids.

#ifndef CEF_RUNTIME_V8_BRIDGE_H_
#define CEF_RUNTIME_V8_BRIDGE_H_

#include <vector>

#include "include/cef_browser.h"
#include "include/cef_frame.h"
#include "include/cef_v8.h"
#include "runtime/engine.h"
#include "runtime/js_value.h"

namespace cef_runtime {

// A new, valid context for the document of `frame`, with an empty global
// object. Kept until ReleaseV8Context.
CefRefPtr<CefV8Context> CreateV8Context(ContextId id, CefRefPtr<CefBrowser> browser,
                                        CefRefPtr<CefFrame> frame);

// The context with this id, or null once released.
CefRefPtr<CefV8Context> FindV8Context(ContextId id);

// What the embedder has set on the context's global object so far, as
// plain values; each embedder function in it gets an id (the same id for
// the same function object) that CallV8Function resolves while the context
// lives, and the call contract its handler gives it (CefV8CallContract).
ContextSetup ExportContextSetup(CefRefPtr<CefV8Context> context);

// Runs a page's call: finds the function, converts the receiver and the
// arguments, calls its handler's Execute with the call's context as the
// current context and the call's stack as the current stack trace, and
// converts the outcome. An unknown context or function, a handler that
// returns false, or a posted call of a function without a contract (which
// is not run) gives undefined.
FunctionResult CallV8Function(const FunctionCall& call);

// The context becomes invalid and its functions are forgotten.
void ReleaseV8Context(ContextId id);

// Every context is released (the layer shuts down).
void ReleaseAllV8Contexts();

// The values OnUncaughtException is given.
CefRefPtr<CefV8Exception> CreateV8Exception(const ExceptionInfo& info);
CefRefPtr<CefV8StackTrace> CreateV8StackTrace(const std::vector<StackFrameInfo>& frames);

// Conversions across the seam.
JsValue ToJsValue(CefRefPtr<CefV8Value> value);
CefRefPtr<CefV8Value> FromJsValue(const JsValue& value);

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_V8_BRIDGE_H_
