// The engine's reports, delivered to the embedder on the threads its
// interfaces name. Reports are posted in the order they come, so each
// thread sees one browser's reports in reporting order.

#include <memory>
#include <mutex>
#include <utility>

#include "include/base/cef_callback.h"
#include "include/cef_client.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "runtime/browser_impl.h"
#include "runtime/context_menu_model.h"
#include "runtime/engine_choice.h"
#include "runtime/frame_impl.h"
#include "runtime/layer_log.h"
#include "runtime/once_reply.h"
#include "runtime/process_message_router.h"
#include "runtime/process_state.h"
#include "runtime/request_router.h"
#include "runtime/v8_bridge.h"

namespace cef_runtime {

namespace {

// Every posted report passes through here, so tasks for one thread run in the order their reports
// arrived.
void Post(CefThreadId thread, base::OnceClosure closure) {
  CefPostTask(thread, CefCreateClosureTask(std::move(closure)));
}

// The browser of a report, when it is still open.
CefRefPtr<BrowserImpl> Open(BrowserId id) {
  // A browser that still exists but is no longer valid counts as closed, so handler calls posted
  // for it are skipped.
  CefRefPtr<BrowserImpl> browser = BrowserImpl::FromId(id);
  return browser && browser->IsValid() ? browser : nullptr;
}

// The render-process handler comes from the app the message router holds; null when there is no
// app or the app gives no handler.
CefRefPtr<CefRenderProcessHandler> RenderHandler() {
  CefRefPtr<CefApp> app = GetRouterApp();
  return app ? app->GetRenderProcessHandler() : nullptr;
}

// Runs `call` with the load handler of the open browser `id`, on TID_UI.
template <typename Call>
void WithLoadHandler(BrowserId id, Call call) {
  // The browser is looked up again when the task runs on TID_UI, because it may have closed after
  // the report was posted; without a load handler nothing is called.
  Post(TID_UI, base::BindOnce(
                   [](BrowserId id, Call call) {
                     CefRefPtr<BrowserImpl> browser = Open(id);
                     if (!browser) return;
                     if (auto handler = browser->LoadHandler()) call(browser, handler);
                   },
                   id, std::move(call)));
}

// Works like WithLoadHandler, but with the browser's display handler.
template <typename Call>
void WithDisplayHandler(BrowserId id, Call call) {
  Post(TID_UI, base::BindOnce(
                   [](BrowserId id, Call call) {
                     CefRefPtr<BrowserImpl> browser = Open(id);
                     if (!browser) return;
                     if (auto handler = browser->DisplayHandler()) {
                       call(browser, handler);
                     }
                   },
                   id, std::move(call)));
}

// TID_UI: the default items of a page's context menu.
void FillDefaultMenu(CefRefPtr<ContextMenuModel> model, bool can_go_back, bool can_go_forward) {
  // Back and Forward appear only when history allows them, and Reload always appears, so the
  // default menu has one to three items.
  if (can_go_back) model->AddItem(MENU_ID_BACK, "Back");
  if (can_go_forward) model->AddItem(MENU_ID_FORWARD, "Forward");
  model->AddItem(MENU_ID_RELOAD, "Reload");
}

// TID_UI: what the layer does for its own items when the embedder did not.
void RunDefaultCommand(CefRefPtr<BrowserImpl> browser, int command_id) {
  // Any id other than the three defaults does nothing, so an embedder command that its handler did
  // not claim is ignored here.
  switch (command_id) {
    case MENU_ID_BACK:
      browser->GoBack();
      break;
    case MENU_ID_FORWARD:
      browser->GoForward();
      break;
    case MENU_ID_RELOAD:
      browser->Reload();
      break;
    default:
      break;
  }
}

// Each report either updates the browser's bookkeeping at once on the reporting thread, or posts a
// task that looks the browser up by id on the target thread before calling the embedder. Replies
// the engine waits for are wrapped in OnceReply together with the answer to give when the reply is
// never made.
class HostImpl : public EngineHost {
 public:
  void OnFrameAttached(BrowserId browser, FrameId frame, FrameId parent,
                       const std::string& name) override {
    // Frame bookkeeping runs directly on the reporting thread and uses FromId without the validity
    // check, so frames are tracked even for a browser that is no longer valid.
    if (auto b = BrowserImpl::FromId(browser)) b->FrameAttached(frame, parent, name);
  }

  void OnFrameDetached(BrowserId browser, FrameId frame) override {
    if (auto b = BrowserImpl::FromId(browser)) b->FrameDetached(frame);
  }

  void OnFrameNameChanged(BrowserId browser, FrameId frame, const std::string& name) override {
    if (auto b = BrowserImpl::FromId(browser)) b->FrameNameChanged(frame, name);
  }

  // The request is handed on as it is to the request router.
  void OnRequest(PageRequest request) override { RouteRequest(std::move(request)); }

  void OnRequestCancelled(uint64_t request_id) override { CancelRoutedRequest(request_id); }

  void OnLoadingStateChange(BrowserId browser, bool loading, bool can_go_back,
                            bool can_go_forward) override {
    // The navigation state is stored right away, so later reads on TID_UI, such as CanGoBack for
    // the default context menu, see it even before the posted handler call runs.
    if (auto b = BrowserImpl::FromId(browser)) {
      b->LoadingStateChanged(loading, can_go_back, can_go_forward);
    }
    // Captured by value because the lambda runs later on TID_UI.
    WithLoadHandler(browser, [=](CefRefPtr<BrowserImpl> b, CefRefPtr<CefLoadHandler> h) {
      h->OnLoadingStateChange(b.get(), loading, can_go_back, can_go_forward);
    });
  }

  void OnLoadStart(BrowserId browser, FrameId frame, const std::string& url,
                   cef_transition_type_t transition) override {
    // The frame's address is stored before the load handler hears of the load.
    if (auto b = BrowserImpl::FromId(browser)) b->FrameUrlChanged(frame, url);
    WithLoadHandler(browser, [=](CefRefPtr<BrowserImpl> b, CefRefPtr<CefLoadHandler> h) {
      // When FrameOrMain yields no frame, the handler is not called.
      if (auto f = b->FrameOrMain(frame)) h->OnLoadStart(b.get(), f.get(), transition);
    });
  }

  void OnAddressChange(BrowserId browser, FrameId frame, const std::string& url) override {
    if (auto b = BrowserImpl::FromId(browser)) b->FrameUrlChanged(frame, url);
    WithDisplayHandler(browser, [=](CefRefPtr<BrowserImpl> b, CefRefPtr<CefDisplayHandler> h) {
      if (auto f = b->FrameOrMain(frame)) h->OnAddressChange(b.get(), f.get(), url);
    });
  }

  void OnLoadEnd(BrowserId browser, FrameId frame, int http_status) override {
    WithLoadHandler(browser, [=](CefRefPtr<BrowserImpl> b, CefRefPtr<CefLoadHandler> h) {
      if (auto f = b->FrameOrMain(frame)) h->OnLoadEnd(b.get(), f.get(), http_status);
    });
  }

  void OnLoadError(BrowserId browser, FrameId frame, cef_errorcode_t error,
                   const std::string& error_text, const std::string& failed_url) override {
    WithLoadHandler(browser, [=](CefRefPtr<BrowserImpl> b, CefRefPtr<CefLoadHandler> h) {
      if (auto f = b->FrameOrMain(frame)) {
        h->OnLoadError(b.get(), f.get(), error, error_text, failed_url);
      }
    });
  }

  void OnTitleChange(BrowserId browser, const std::string& title) override {
    WithDisplayHandler(browser, [=](CefRefPtr<BrowserImpl> b, CefRefPtr<CefDisplayHandler> h) {
      h->OnTitleChange(b.get(), title);
    });
  }

  void OnStatusMessage(BrowserId browser, const std::string& text) override {
    WithDisplayHandler(browser, [=](CefRefPtr<BrowserImpl> b, CefRefPtr<CefDisplayHandler> h) {
      h->OnStatusMessage(b.get(), text);
    });
  }

  void OnConsoleMessage(BrowserId browser, const ConsoleMessage& message) override {
    Post(TID_UI, base::BindOnce(
                     [](BrowserId id, ConsoleMessage m) {
                       CefRefPtr<BrowserImpl> b = Open(id);
                       if (!b) return;
                       auto h = b->DisplayHandler();
                       if (h && h->OnConsoleMessage(b.get(), m.level, m.message, m.source,
                                                    m.line)) {
                         return;
                       }
                       LayerLog(m.level, "CONSOLE(" + std::to_string(m.line) + ") \"" +
                                             m.message + "\", source: " + m.source);
                     },
                     browser, message));
  }

  void OnPopupRequested(BrowserId browser, FrameId frame, const PopupRequest& popup,
                        std::function<void()> refused) override {
    // Unanswered, the pop-up is refused all the same.
    OnceReply<> reply(std::move(refused), "OnPopupRequested");
    Post(TID_UI, base::BindOnce(
                     [](BrowserId id, FrameId frame, PopupRequest p, OnceReply<> refused) {
                       CefRefPtr<BrowserImpl> b = Open(id);
                       // Without an open browser or a life-span handler, the embedder is not asked
                       // at all.
                       auto h = b ? b->LifeSpanHandler() : nullptr;
                       if (h) {
                         CefWindowInfo window_info;
                         CefRefPtr<CefClient> client = b->client();
                         CefBrowserSettings settings;
                         CefRefPtr<CefDictionaryValue> extra_info;
                         bool no_javascript_access = false;
                         CefPopupFeatures features;
                         // CefPopupFeatures wraps the C struct, so the engine's features are
                         // copied into its base part.
                         static_cast<cef_popup_features_t&>(features) = p.features;
                         // Whatever the handler sets in the window info, client, settings and
                         // extra info is discarded. Whether the handler returns true or not,
                         // refused runs exactly once on every path, so the engine always ends what
                         // the page opened.
                         if (h->OnBeforePopup(b.get(), b->FrameOrMain(frame).get(),
                                              p.target_url, p.target_frame_name, p.disposition,
                                              p.user_gesture, features, window_info, client,
                                              settings, extra_info, &no_javascript_access)) {
                           refused();
                           return;
                         }
                       }
                       // Pop-ups are not opened as browsers of their own here:
                       // no embedder of this layer allows them.
                       if (b) LayerLog(LOGSEVERITY_WARNING, "Pop-up refused: " + p.target_url);
                       refused();
                     },
                     browser, frame, popup, std::move(reply)));
  }

  void OnCloseRequested(BrowserId browser) override {
    Post(TID_UI, base::BindOnce(
                     [](BrowserId id) {
                       // Only an open browser is closed at the page's request.
                       if (auto b = Open(id)) b->CloseFromPage();
                     },
                     browser));
  }

  void OnPageClosed(BrowserId browser) override {
    Post(TID_UI, base::BindOnce(
                     [](BrowserId id) {
                       // This uses FromId without the validity check, so a browser that is already
                       // closing still gets Finish once its page is gone.
                       if (auto b = BrowserImpl::FromId(id)) b->Finish();
                     },
                     browser));
  }

  void OnRenderProcessTerminated(BrowserId browser, cef_termination_status_t status) override {
    Post(TID_UI, base::BindOnce(
                     [](BrowserId id, cef_termination_status_t status) {
                       CefRefPtr<BrowserImpl> b = Open(id);
                       if (!b) return;
                       // The renderer's death is reported to the browser's request handler, if it
                       // has one.
                       if (auto h = b->RequestHandler()) {
                         h->OnRenderProcessTerminated(b.get(), status);
                       }
                     },
                     browser, status));
  }

  void OnPaint(BrowserId browser, std::shared_ptr<const PaintFrame> frame) override {
    Post(TID_UI, base::BindOnce(
                     [](BrowserId id, std::shared_ptr<const PaintFrame> f) {
                       CefRefPtr<BrowserImpl> b = Open(id);
                       if (!b || !f) return;
                       auto h = b->RenderHandler();
                       // The size is computed in size_t so that width times height times 4 bytes
                       // does not overflow int; an 800 by 600 frame expects 1,920,000 bytes. A
                       // frame of any other size, a non-positive dimension or a missing render
                       // handler drops the paint.
                       const size_t expected = static_cast<size_t>(f->width) * f->height * 4;
                       if (!h || f->width <= 0 || f->height <= 0 || f->pixels.size() != expected) {
                         return;
                       }
                       CefRenderHandler::RectList dirty;
                       for (const cef_rect_t& r : f->dirty) dirty.push_back(CefRect(r));
                       // An empty dirty list means the whole frame changed, so a single full-frame
                       // rectangle is passed.
                       if (dirty.empty()) dirty.push_back(CefRect(0, 0, f->width, f->height));
                       h->OnPaint(b.get(), PET_VIEW, dirty, f->pixels.data(), f->width,
                                  f->height);
                     },
                     browser, std::move(frame)));
  }

  void OnContextMenuRequested(BrowserId browser, FrameId frame, int x, int y) override {
    // The menu is built and shown from ContextMenuOnUi on TID_UI.
    Post(TID_UI, base::BindOnce(&HostImpl::ContextMenuOnUi, browser, frame, x, y));
  }

  void OnContextCreated(BrowserId browser, FrameId frame, ContextId context,
                        std::function<void(ContextSetup)> reply) override {
    // Unanswered, the context gets nothing of the embedder's, and the page
    // runs its scripts without it rather than never.
    OnceReply<ContextSetup> once(std::move(reply), "OnContextCreated", ContextSetup());
    Post(TID_RENDERER,
         base::BindOnce(
             [](BrowserId id, FrameId frame, ContextId context, OnceReply<ContextSetup> reply) {
               CefRefPtr<BrowserImpl> b = Open(id);
               // When the browser or frame is gone, the engine still gets an empty setup, so the
               // page's scripts are not held back.
               CefRefPtr<FrameImpl> f = b ? b->FrameOrMain(frame) : nullptr;
               if (!f) {
                 reply(ContextSetup());
                 return;
               }
               CefRefPtr<CefV8Context> v8 = CreateV8Context(context, b.get(), f.get());
               // The embedder's OnContextCreated runs before the setup is exported, so globals it
               // puts on the context are included in the reply.
               if (auto h = RenderHandler()) h->OnContextCreated(b.get(), f.get(), v8);
               reply(ExportContextSetup(v8));
             },
             browser, frame, context, std::move(once)));
  }

  void OnContextReleased(BrowserId browser, FrameId frame, ContextId context) override {
    // The engine reports a removed frame's context just before the frame
    // itself, so the frame is looked up now, while the browser still has it.
    CefRefPtr<BrowserImpl> b = BrowserImpl::FromId(browser);
    CefRefPtr<FrameImpl> f = b ? b->FrameOrMain(frame) : nullptr;
    Post(TID_RENDERER, base::BindOnce(
                           [](CefRefPtr<BrowserImpl> b, CefRefPtr<FrameImpl> f, ContextId context) {
                             CefRefPtr<CefV8Context> v8 = FindV8Context(context);
                             if (v8 && b && f) {
                               if (auto h = RenderHandler()) {
                                 h->OnContextReleased(b.get(), f.get(), v8);
                               }
                             }
                             // The context is released whether or not the handler was told.
                             ReleaseV8Context(context);
                           },
                           b, f, context));
  }

  void OnFunctionCalled(FunctionCall call, std::function<void(FunctionResult)> reply) override {
    // The page must never wait for an answer that cannot come: unanswered,
    // the function returns undefined.
    OnceReply<FunctionResult> once(std::move(reply), "OnFunctionCalled", FunctionResult());
    Post(TID_RENDERER, base::BindOnce(
                           [](FunctionCall call, OnceReply<FunctionResult> reply) {
                             // All calls go to TID_RENDERER in arrival order, so the posted calls
                             // of a page reach Execute in the order the page made them.
                             reply(CallV8Function(call));
                           },
                           std::move(call), std::move(once)));
  }

  void OnUncaughtException(BrowserId browser, FrameId frame, ContextId context,
                           const ExceptionInfo& exception,
                           const std::vector<StackFrameInfo>& stack) override {
    // A limit of 0 or less drops the report entirely. Otherwise the stack is cut to the limit: a
    // limit of 3 with 5 frames keeps the 3 innermost.
    const int limit = UncaughtExceptionStackSize();
    if (limit <= 0) return;
    std::vector<StackFrameInfo> frames(stack.begin(),
                                       stack.begin() + std::min<size_t>(stack.size(), limit));
    Post(TID_RENDERER,
         base::BindOnce(
             [](BrowserId id, FrameId frame, ContextId context, ExceptionInfo e,
                std::vector<StackFrameInfo> frames) {
               CefRefPtr<BrowserImpl> b = Open(id);
               CefRefPtr<FrameImpl> f = b ? b->FrameOrMain(frame) : nullptr;
               CefRefPtr<CefV8Context> v8 = FindV8Context(context);
               auto h = RenderHandler();
               // The handler is told only when the frame, the script context and the
               // render-process handler all exist.
               if (!f || !v8 || !h) return;
               h->OnUncaughtException(b.get(), f.get(), v8, CreateV8Exception(e),
                                      CreateV8StackTrace(frames));
             },
             browser, frame, context, exception, std::move(frames)));
  }

  void OnEngineLost(const std::string& reason) override {
    // The failure is logged at once on the engine's thread; the browsers are closed later on
    // TID_UI.
    LayerLog(LOGSEVERITY_ERROR, "The browser engine stopped: " + reason);
    Post(TID_UI, base::BindOnce([] {
           // Each valid browser hears of a crash through its request handler and is then finished;
           // browsers that are already invalid are skipped.
           for (CefRefPtr<BrowserImpl> b : BrowserImpl::All()) {
             if (!b->IsValid()) continue;
             if (auto h = b->RequestHandler()) {
               h->OnRenderProcessTerminated(b.get(), TS_PROCESS_CRASHED);
             }
             b->Finish();
           }
         }));
  }

 private:
  // Builds the default menu, lets the context-menu handler edit it, then gives the engine a copy
  // of the items. The choice may come back on any thread, so it is posted to TID_UI before the
  // handler or a default command runs.
  static void ContextMenuOnUi(BrowserId id, FrameId frame, int x, int y) {
    std::shared_ptr<Engine> engine = GetEngine();
    CefRefPtr<BrowserImpl> b = Open(id);
    if (!engine || !b) return;
    // A fresh model is made for each request, so edits from an earlier menu never carry over.
    CefRefPtr<ContextMenuModel> model = new ContextMenuModel();
    FillDefaultMenu(model, b->CanGoBack(), b->CanGoForward());
    CefRefPtr<ContextMenuParamsImpl> params = new ContextMenuParamsImpl(x, y);
    CefRefPtr<CefFrame> f = b->FrameOrMain(frame).get();
    CefRefPtr<CefContextMenuHandler> handler = b->ContextMenuHandler();
    // With no handler, the default items are shown unchanged.
    if (handler) handler->OnBeforeContextMenu(b.get(), f, params.get(), model.get());
    // The params object is captured so OnContextMenuCommand gets the same object that
    // OnBeforeContextMenu saw.
    engine->ShowContextMenu(id, model->Items(), [id, frame, params](int command_id) {
      // -1 means no item was chosen, so nothing is posted.
      if (command_id < 0) return;
      Post(TID_UI, base::BindOnce(
                       [](BrowserId id, FrameId frame, CefRefPtr<ContextMenuParamsImpl> params,
                          int command_id) {
                         CefRefPtr<BrowserImpl> b = Open(id);
                         if (!b) return;
                         auto h = b->ContextMenuHandler();
                         // A handler that returns true has handled the command; otherwise the
                         // default Back, Forward or Reload runs.
                         if (h && h->OnContextMenuCommand(b.get(), b->FrameOrMain(frame).get(),
                                                          params.get(), command_id,
                                                          EVENTFLAG_NONE)) {
                           return;
                         }
                         RunDefaultCommand(b, command_id);
                       },
                       id, frame, params, command_id));
    });
  }
};

}  // namespace

EngineHost* GetEngineHost() {
  // Created once and never freed, so the host outlives every engine that reports to it.
  static HostImpl* host = new HostImpl();
  return host;
}

}  // namespace cef_runtime
