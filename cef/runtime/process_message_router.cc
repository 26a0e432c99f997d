/*
 * Moves a process message's contents out of the sender's message, posts them as a task to the
 * other side's thread, and builds a fresh read-only message there for the receiving handler. A
 * process-wide Router guarded by one mutex records whether routing runs and which application
 * receives renderer-side messages. Start must come before any routing and Stop ends it. If the
 * post is refused, the contents go back into the sender's message.
 */
#include "runtime/process_message_router.h"

#include <utility>

#include "include/base/cef_callback.h"
#include "include/cef_client.h"
#include "include/wrapper/cef_closure_task.h"
#include "runtime/mutex.h"
#include "runtime/process_message_content.h"

namespace cef_runtime {

namespace {

struct Router {
  Mutex mutex;
  bool running ABSL_GUARDED_BY(mutex) = false;
  CefRefPtr<CefApp> app ABSL_GUARDED_BY(mutex);
};

Router& GetRouter() {
  // Allocated once and never deleted, so it stays usable from any thread until the process ends.
  static Router* router = new Router();
  return *router;
}

void DeliverToBrowser(CefRefPtr<CefFrame> frame, ProcessMessageContent content) {
  CefRefPtr<CefBrowser> browser = frame->GetBrowser();
  // Runs on TID_UI; a browser that has gone, or one with no client, drops the message.
  if (!browser || !browser->IsValid()) return;
  CefRefPtr<CefClient> client = browser->GetHost()->GetClient();
  if (!client) return;
  client->OnProcessMessageReceived(browser, frame, PID_RENDERER,
                                   CreateReceivedProcessMessage(std::move(content)));
}

void DeliverToRenderer(CefRefPtr<CefFrame> frame, ProcessMessageContent content) {
  // The application is read at delivery time, so a message arriving after Stop finds none and is
  // dropped.
  CefRefPtr<CefApp> app = GetRouterApp();
  CefRefPtr<CefRenderProcessHandler> handler = app ? app->GetRenderProcessHandler() : nullptr;
  CefRefPtr<CefBrowser> browser = frame->GetBrowser();
  if (!handler || !browser || !browser->IsValid()) return;
  handler->OnProcessMessageReceived(browser, frame, PID_BROWSER,
                                    CreateReceivedProcessMessage(std::move(content)));
}

}  // namespace

void StartProcessMessageRouter(CefRefPtr<CefApp> app) {
  Router& router = GetRouter();
  MutexLock lock(&router.mutex);
  router.running = true;
  router.app = app;
}

void StopProcessMessageRouter() {
  CefRefPtr<CefApp> app;
  {
    Router& router = GetRouter();
    MutexLock lock(&router.mutex);
    router.running = false;
    app.swap(router.app);
  }
  // Released outside the lock: the application's destructor is its own code.
}

CefRefPtr<CefApp> GetRouterApp() {
  Router& router = GetRouter();
  MutexLock lock(&router.mutex);
  return router.app;
}

bool RouteProcessMessage(CefRefPtr<CefFrame> frame, CefProcessId target,
                         CefRefPtr<CefProcessMessage> message) {
  if (!frame || !message) return false;
  Router& router = GetRouter();
  MutexLock lock(&router.mutex);
  if (!router.running) return false;
  ProcessMessageContent content;
  if (!TakeProcessMessageContent(message, &content)) return false;
  // The content travels in a shared box so a refused post can give it back.
  auto box = std::make_shared<ProcessMessageContent>(std::move(content));
  auto deliver = target == PID_BROWSER ? &DeliverToBrowser : &DeliverToRenderer;
  bool posted = CefPostTask(
      target == PID_BROWSER ? TID_UI : TID_RENDERER,
      CefCreateClosureTask(base::BindOnce(
          [](decltype(deliver) fn, CefRefPtr<CefFrame> f,
             std::shared_ptr<ProcessMessageContent> c) { fn(f, std::move(*c)); },
          deliver, frame, box)));
  // A refused task releases its own reference to the box, but this reference still holds the
  // content, which goes back into the sender's message so that the message stays valid.
  if (!posted) RestoreProcessMessageContent(message, std::move(*box));
  return posted;
}

}  // namespace cef_runtime
