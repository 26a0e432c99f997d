// The layer's browser view: a browser shown in an X11 child window of a
// top-level window's client area. TID_UI only, like every view.
//
// CreateBrowserView only keeps its arguments. When the view is added to a
// window, it makes its X window there (filled with the browser settings'
// background colour when that is opaque, white otherwise) and creates its
// browser in it; the client's OnAfterCreated follows from the browser. The
// window lays the view out, and each new size reaches the browser. When the
// window closes, the browser closes at once (BrowserImpl::CloseNow).
//
// Focus that reaches the view's X window (set by the embedder, or passed
// on by the window) goes on to the browser, whose engine gives it to the
// page's own window when the page has one. Drags the window takes go to
// the browser as CefBrowserHost's DragTarget* calls (the client's drag
// handler first, then the page), and the page's answers back to the window.
//
// For the browser, the view is the way to its window: a close the browser
// let go on (DoClose returned false) asks the window to close, whose
// delegate's CanClose decides; DevTools open in a view of their own, which
// the view delegate places (OnPopupBrowserViewCreated) or, when it does
// not, a plain window titled "DevTools".

#ifndef CEF_RUNTIME_VIEWS_BROWSER_VIEW_IMPL_H_
#define CEF_RUNTIME_VIEWS_BROWSER_VIEW_IMPL_H_

#include "include/views/cef_browser_view.h"
#include "include/views/cef_browser_view_delegate.h"
#include "runtime/browser_impl.h"
#include "runtime/views/window_child.h"
#include "runtime/views/window_impl.h"

namespace cef_runtime {

class BrowserViewImpl : public CefBrowserView,
                        public WindowChild,
                        public BrowserViewHooks,
                        public X11EventTarget {
 public:
  // CefBrowserView::CreateBrowserView; `devtools_for` makes the view's
  // browser a DevTools front end for that browser.
  static CefRefPtr<BrowserViewImpl> Create(CefRefPtr<CefClient> client, const std::string& url,
                                           const CefBrowserSettings& settings,
                                           CefRefPtr<CefRequestContext> request_context,
                                           CefRefPtr<CefBrowserViewDelegate> delegate,
                                           BrowserId devtools_for);

  // The view's X window, 0 outside a window.
  unsigned long x_window() const { return x_window_; }

  // CefView
  CefRefPtr<CefBrowserView> AsBrowserView() override { return this; }
  CefRefPtr<CefPanel> AsPanel() override { return nullptr; }
  CefRefPtr<CefWindow> GetWindow() override;
  CefRect GetBounds() override;
  // Until the window lays its children out again.
  void SetBounds(const CefRect& bounds) override;
  CefRect GetBoundsInScreen() override;
  // The browser gets the focus, and the view's X window the input focus
  // (once its window is viewable).
  void RequestFocus() override;

  // CefBrowserView
  CefRefPtr<CefBrowser> GetBrowser() override;

  // WindowChild
  bool AttachToWindow(CefRefPtr<WindowImpl> window, unsigned long parent,
                      const CefRect& bounds) override;
  void SetViewBounds(const CefRect& bounds) override;
  void OnWindowMapped() override;
  bool OnWindowFocused(unsigned long time) override;
  void OnWindowBlurred() override;
  // The browser's DragTarget* calls; true while the view has a browser,
  // whose answers come through UpdateDragCursor.
  bool OnDrag(DragPhase phase, int x, int y, const DragInput& input) override;
  void DetachFromWindow() override;

  // X11EventTarget: focus given to the view's X window goes on to the
  // browser (the engine's page window, when it has one).
  void OnXEvent(const _XEvent& event) override;

  // BrowserViewHooks
  void CloseHostWindow() override;
  void OpenDevTools(CefRefPtr<CefClient> client, const CefBrowserSettings& settings) override;
  // The window passes the page's answer on to the drag's source.
  void UpdateDragCursor(uint32_t operation) override;

 private:
  BrowserViewImpl(CefRefPtr<CefClient> client, const std::string& url,
                  const CefBrowserSettings& settings, CefRefPtr<CefRequestContext> request_context,
                  CefRefPtr<CefBrowserViewDelegate> delegate, BrowserId devtools_for);
  ~BrowserViewImpl() override;

  bool OnUi() const;
  void FocusXWindow();

  const CefRefPtr<CefClient> client_;
  const std::string url_;
  const CefBrowserSettings settings_;
  const CefRefPtr<CefRequestContext> request_context_;
  const CefRefPtr<CefBrowserViewDelegate> delegate_;
  const BrowserId devtools_for_;

  CefRefPtr<WindowImpl> window_;  // null outside a window
  X11Connection* connection_ = nullptr;
  unsigned long x_window_ = 0;
  CefRect bounds_;
  CefRefPtr<BrowserImpl> browser_;
  bool focus_wanted_ = false;

  IMPLEMENT_REFCOUNTING(BrowserViewImpl);
};

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_VIEWS_BROWSER_VIEW_IMPL_H_
