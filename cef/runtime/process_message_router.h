// Process messages between the browser side and the renderer side. Both
// sides live in this process for every engine, so messages cross by
// posting tasks: to TID_UI for the client, to TID_RENDERER for the
// render-process handler.

#ifndef CEF_RUNTIME_PROCESS_MESSAGE_ROUTER_H_
#define CEF_RUNTIME_PROCESS_MESSAGE_ROUTER_H_

#include "include/cef_app.h"
#include "include/cef_frame.h"
#include "include/cef_process_message.h"

namespace cef_runtime {

// Between CefInitialize's start of the threads and the start of
// CefShutdown; `app` receives the renderer side's messages.
void StartProcessMessageRouter(CefRefPtr<CefApp> app);
void StopProcessMessageRouter();

// Hands `message` from `frame`'s side to the other side (`target`). Checked
// and posted under one lock with Stop, so a message is either delivered or
// left valid with its sender, never lost in between. False when nothing was
// sent.
bool RouteProcessMessage(CefRefPtr<CefFrame> frame, CefProcessId target,
                         CefRefPtr<CefProcessMessage> message);

// The application object of the run (for the renderer side's callbacks),
// or null when the router is stopped.
CefRefPtr<CefApp> GetRouterApp();

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_PROCESS_MESSAGE_ROUTER_H_
