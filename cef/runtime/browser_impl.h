// The layer's browser: one object serves as CefBrowser and CefBrowserHost,
// on the browser side and on the renderer side alike. It keeps what the
// engine reported (frames, addresses, loading state) and turns the
// embedder's calls into engine commands.
//
// Threads: every public method may be called from any thread. State is
// guarded by one mutex per browser, never held while calling the embedder
// or the engine. Callbacks to the embedder are made on the thread their
// interface names (the handler's header under include/).

#ifndef CEF_RUNTIME_BROWSER_IMPL_H_
#define CEF_RUNTIME_BROWSER_IMPL_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "include/cef_frame.h"
#include "include/cef_request_context.h"
#include "runtime/engine.h"
#include "runtime/mutex.h"

namespace cef_runtime {

class FrameImpl;

// How a windowed browser is made: by a browser view, inside its X11 window.
struct WindowedBrowserParams {
  CefRefPtr<CefClient> client;
  std::string url;
  CefBrowserSettings settings;
  CefRefPtr<CefRequestContext> request_context;
  unsigned long parent_window = 0;  // the view's X11 window
  int width = 0;
  int height = 0;
  // Set for a DevTools browser: the browser it inspects.
  BrowserId devtools_for = 0;
};

// What the views part of the layer does for a windowed browser.
class BrowserViewHooks {
 public:
  virtual ~BrowserViewHooks() = default;
  // TID_UI: the browser is closing and DoClose let the layer go on; the
  // view's window should close (its delegate's CanClose decides). When the
  // window does close, the views part calls BrowserImpl::CloseNow.
  virtual void CloseHostWindow() = 0;
  // TID_UI: open a DevTools browser for this one in a view of its own
  // (the view delegate places it, or a plain window does).
  virtual void OpenDevTools(CefRefPtr<CefClient> client, const CefBrowserSettings& settings) = 0;
  // TID_UI: the page's answer to a drag from outside, as the render
  // handler's UpdateDragCursor gets it (DragTargetDragEnter, -DragOver).
  virtual void UpdateDragCursor(uint32_t operation) = 0;
};

class BrowserImpl : public CefBrowser, public CefBrowserHost {
 public:
  // A windowless browser (CefBrowserHost::CreateBrowser), any thread.
  static CefRefPtr<BrowserImpl> CreateWindowless(CefRefPtr<CefClient> client,
                                                 const std::string& url,
                                                 const CefBrowserSettings& settings,
                                                 CefRefPtr<CefRequestContext> request_context);
  // A windowed browser shown in a browser view's X11 window, TID_UI.
  // `hooks` belongs to the view and must stay valid until CloseNow.
  static CefRefPtr<BrowserImpl> CreateWindowed(const WindowedBrowserParams& params,
                                               BrowserViewHooks* hooks);

  // The browser with this id, or null.
  static CefRefPtr<BrowserImpl> FromId(BrowserId id);

  // Views: the view's window closed or the view went away: the page closes
  // now, OnBeforeClose follows. TID_UI.
  void CloseNow();
  // Views: the view's size changed. TID_UI.
  void SetWindowedViewSize(int width, int height);

  BrowserId id() const { return id_; }
  bool windowless() const { return windowless_; }
  // The client, or null once the browser was abandoned at shutdown.
  CefRefPtr<CefClient> client();
  // The client's handlers, or null.
  CefRefPtr<CefLifeSpanHandler> LifeSpanHandler();
  CefRefPtr<CefLoadHandler> LoadHandler();
  CefRefPtr<CefDisplayHandler> DisplayHandler();
  CefRefPtr<CefRequestHandler> RequestHandler();
  CefRefPtr<CefRenderHandler> RenderHandler();
  CefRefPtr<CefDragHandler> DragHandler();
  CefRefPtr<CefContextMenuHandler> ContextMenuHandler();
  FrameId main_frame_id() const { return main_frame_id_; }

  // Every browser not yet closed.
  static std::vector<CefRefPtr<BrowserImpl>> All();

  // The engine's reports, kept as they come (any thread).
  void FrameAttached(FrameId frame, FrameId parent, const std::string& name);
  void FrameDetached(FrameId frame);
  void FrameNameChanged(FrameId frame, const std::string& name);
  void FrameUrlChanged(FrameId frame, const std::string& url);
  void LoadingStateChanged(bool loading, bool can_go_back, bool can_go_forward);
  bool CanGoBack();
  bool CanGoForward();
  CefRefPtr<FrameImpl> FindFrame(FrameId frame);
  // The frame a report names; the main frame for 0.
  CefRefPtr<FrameImpl> FrameOrMain(FrameId frame);

  // TID_UI: the page is gone (the engine closed it, or lost it): frames
  // become invalid, the renderer side hears OnBrowserDestroyed, the client
  // OnBeforeClose. Once.
  void Finish();

  // Shutdown with the browser still open: it becomes invalid, lets go of
  // its client (ending the cycle of a client that holds its browser) and
  // leaves the registry without any callback. TID_UI.
  void Abandon();

  // TID_UI: the page asked to close (window.close), as CloseBrowser(false).
  void CloseFromPage() { CloseBrowser(false); }

  // The browser's view size, from the render handler (windowless) or the
  // view (windowed). TID_UI.
  void QueryViewSize(int* width, int* height, float* scale);

  // CefBrowser
  bool IsValid() override;
  CefRefPtr<CefBrowserHost> GetHost() override;
  int GetIdentifier() override;
  bool IsSame(CefRefPtr<CefBrowser> that) override;
  CefRefPtr<CefFrame> GetMainFrame() override;
  CefRefPtr<CefFrame> GetFrame(int64_t identifier) override;
  CefRefPtr<CefFrame> GetFrame(const CefString& name) override;
  void GetFrameNames(std::vector<CefString>& names) override;
  void GoBack() override;
  void GoForward() override;
  void Reload() override;
  void ReloadIgnoreCache() override;
  void StopLoad() override;

  // CefBrowserHost
  CefRefPtr<CefBrowser> GetBrowser() override;
  void CloseBrowser(bool force_close) override;
  bool TryCloseBrowser() override;
  CefWindowHandle GetWindowHandle() override;
  CefRefPtr<CefClient> GetClient() override;
  CefRefPtr<CefRequestContext> GetRequestContext() override;
  double GetZoomLevel() override;
  void SetZoomLevel(double zoomLevel) override;
  void ShowDevTools(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                    const CefBrowserSettings& settings,
                    const CefPoint& inspect_element_at) override;
  void CloseDevTools() override;
  bool HasDevTools() override;
  void WasResized() override;
  void WasHidden(bool hidden) override;
  void Invalidate(PaintElementType type) override;
  void SetFocus(bool focus) override;
  void SendMouseClickEvent(const CefMouseEvent& event, MouseButtonType type, bool mouseUp,
                           int clickCount) override;
  void SendMouseMoveEvent(const CefMouseEvent& event, bool mouseLeave) override;
  void SendMouseWheelEvent(const CefMouseEvent& event, int deltaX, int deltaY) override;
  void SendKeyEvent(const CefKeyEvent& event) override;
  // TID_UI; on another thread they do nothing (and answer nothing).
  void DragTargetDragEnter(CefRefPtr<CefDragData> drag_data, const CefMouseEvent& event,
                           DragOperationsMask allowed_ops) override;
  void DragTargetDragOver(const CefMouseEvent& event, DragOperationsMask allowed_ops) override;
  void DragTargetDragLeave() override;
  void DragTargetDrop(const CefMouseEvent& event) override;

 private:
  BrowserImpl(BrowserId id, CefRefPtr<CefClient> client, bool windowless,
              CefRefPtr<CefRequestContext> request_context, unsigned long window);
  ~BrowserImpl() override;

  // Everything the engine reported and the embedder asked for; guarded by
  // mutex_.
  struct State;

  void Start(const std::string& url, const CefBrowserSettings& settings,
             BrowserViewHooks* hooks, int width, int height, BrowserId devtools_for);
  void CloseOnUi(bool force_close);
  void ShowDevToolsOnUi(CefRefPtr<CefClient> client, const CefBrowserSettings& settings);
  // The drag leaves or is dropped (`phase`): it is over for the browser.
  void EndDrag(DragPhase phase, const CefMouseEvent& event);
  // Gives the page the drag's `phase` (the engine, unless the drag handler
  // cancelled the drag); the answer, when `answer`, goes to UpdateDragCursor.
  void SendDrag(DragPhase phase, const CefMouseEvent& event, const DragInput& input,
                bool cancelled, bool answer);
  // TID_UI: the page's answer to drag `serial` of browser `id`.
  static void DeliverDragAnswer(BrowserId id, uint64_t serial, uint32_t operation);

  // Set at construction and never changed: read without the lock.
  const BrowserId id_;
  const FrameId main_frame_id_;
  const bool windowless_;
  const CefRefPtr<CefRequestContext> request_context_;
  const unsigned long window_;

  mutable Mutex mutex_;
  CefRefPtr<CefClient> client_ ABSL_GUARDED_BY(mutex_);
  // The pointer itself never changes; what it points to is guarded.
  const std::unique_ptr<State> state_ ABSL_PT_GUARDED_BY(mutex_);

  IMPLEMENT_REFCOUNTING(BrowserImpl);
};

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_BROWSER_IMPL_H_
