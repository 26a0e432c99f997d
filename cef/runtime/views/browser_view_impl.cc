/*
 * Hosts a browser inside an X11 child window that a WindowImpl gives the view. Create only stores
 * the arguments, AttachToWindow makes the X window and the windowed browser, SetViewBounds passes
 * layout on, and DetachFromWindow closes the browser and forgets the window. A focus request made
 * before there is a browser, or before the window is viewable, waits in focus_wanted_ and is
 * replayed later. Focus events, drags and DevTools requests from the window or the browser become
 * CefBrowserHost calls or new windows. Public methods answer only on TID_UI.
 */
#include "runtime/views/browser_view_impl.h"

#include <X11/Xlib.h>

#include <algorithm>

#include "runtime/browser_threads.h"
#include "runtime/drag_data_impl.h"
#include "runtime/process_state.h"

namespace cef_runtime {

namespace {

constexpr uint32_t kWhite = 0xFFFFFF;
constexpr char kDevToolsTitle[] = "DevTools";

// The delegate of a DevTools window the embedder did not place itself:
// every default.
class PlainWindowDelegate : public CefWindowDelegate {
  IMPLEMENT_REFCOUNTING(PlainWindowDelegate);
};

Display* DisplayOf(X11Connection* connection) {
  return reinterpret_cast<Display*>(connection->display());
}

}  // namespace

CefRefPtr<BrowserViewImpl> BrowserViewImpl::Create(CefRefPtr<CefClient> client,
                                                   const std::string& url,
                                                   const CefBrowserSettings& settings,
                                                   CefRefPtr<CefRequestContext> request_context,
                                                   CefRefPtr<CefBrowserViewDelegate> delegate,
                                                   BrowserId devtools_for) {
  // Null off the UI thread or before initialization; the X window and the browser come only later,
  // in AttachToWindow.
  if (!BrowserThreads::CurrentlyOn(TID_UI) || !IsInitialized()) return nullptr;
  return new BrowserViewImpl(client, url, settings, request_context, delegate, devtools_for);
}

BrowserViewImpl::BrowserViewImpl(CefRefPtr<CefClient> client, const std::string& url,
                                 const CefBrowserSettings& settings,
                                 CefRefPtr<CefRequestContext> request_context,
                                 CefRefPtr<CefBrowserViewDelegate> delegate,
                                 BrowserId devtools_for)
    : client_(client),
      url_(url),
      settings_(settings),
      request_context_(request_context),
      delegate_(delegate),
      devtools_for_(devtools_for) {}

BrowserViewImpl::~BrowserViewImpl() = default;

bool BrowserViewImpl::OnUi() const { return BrowserThreads::CurrentlyOn(TID_UI); }

CefRefPtr<CefWindow> BrowserViewImpl::GetWindow() { return OnUi() ? window_ : nullptr; }

CefRect BrowserViewImpl::GetBounds() { return OnUi() ? bounds_ : CefRect(); }

void BrowserViewImpl::SetBounds(const CefRect& bounds) {
  if (OnUi()) SetViewBounds(bounds);
}

CefRect BrowserViewImpl::GetBoundsInScreen() {
  // The origin comes from the server and the size from the last layout, giving the view's rect in
  // root-window coordinates; with no X window there is nothing to translate.
  if (!OnUi() || !x_window_) return CefRect();
  int x = 0;
  int y = 0;
  ::Window child = 0;
  if (!XTranslateCoordinates(DisplayOf(connection_), x_window_, connection_->root(), 0, 0, &x,
                             &y, &child)) {
    return CefRect();
  }
  return CefRect(x, y, bounds_.width, bounds_.height);
}

void BrowserViewImpl::RequestFocus() {
  if (!OnUi()) return;
  if (browser_) browser_->SetFocus(true);
  // Browser focus is asked for at once, while the X input focus waits in focus_wanted_ for
  // OnWindowMapped.
  if (window_ && window_->viewable()) {
    FocusXWindow();
  } else {
    focus_wanted_ = true;  // a window that is not viewable cannot take it
  }
}

void BrowserViewImpl::FocusXWindow() {
  // Cleared first, so a waiting request is replayed at most once, even when there is no X window
  // to focus.
  focus_wanted_ = false;
  if (x_window_) XSetInputFocus(DisplayOf(connection_), x_window_, RevertToParent, CurrentTime);
}

CefRefPtr<CefBrowser> BrowserViewImpl::GetBrowser() {
  return OnUi() ? browser_.get() : nullptr;
}

bool BrowserViewImpl::AttachToWindow(CefRefPtr<WindowImpl> window, unsigned long parent,
                                     const CefRect& bounds) {
  if (window_ || browser_) return false;  // in a window, or was
  // Without an X connection the view stays out of any window, and a later attach may try again.
  connection_ = X11Connection::Current();
  if (!connection_) return false;
  // What shows until the page paints: the page's own background.
  const uint32_t background = (settings_.background_color >> 24) == 0xFF
                                  ? (settings_.background_color & 0xFFFFFF)
                                  : kWhite;
  bounds_ = bounds;
  // The background is the settings colour's low 24 bits when its top byte is 0xFF, e.g. 0xFF336699
  // gives 0x336699 while 0x80336699 gives white; FocusChangeMask brings the FocusIn events that
  // OnXEvent handles.
  x_window_ = connection_->CreateWindow(parent, bounds.x, bounds.y, bounds.width, bounds.height,
                                        background, FocusChangeMask);
  connection_->AddTarget(x_window_, this);
  XMapWindow(DisplayOf(connection_), x_window_);
  window_ = window;

  WindowedBrowserParams params;
  params.client = client_;
  params.url = url_;
  params.settings = settings_;
  params.request_context = request_context_;
  params.parent_window = x_window_;
  params.width = bounds.width;
  params.height = bounds.height;
  params.devtools_for = devtools_for_;
  // The view is passed as the browser's hooks, so closes, DevTools and drag answers come back
  // through CloseHostWindow, OpenDevTools and UpdateDragCursor.
  browser_ = BrowserImpl::CreateWindowed(params, this);
  // Replays a RequestFocus made before the view had a browser; the X focus still waits for
  // OnWindowMapped.
  if (browser_ && focus_wanted_) browser_->SetFocus(true);
  return true;
}

void BrowserViewImpl::SetViewBounds(const CefRect& bounds) {
  if (!x_window_) return;
  // Compared before bounds_ is overwritten, so the browser hears only of size changes, not of
  // moves.
  const bool resized = bounds.width != bounds_.width || bounds.height != bounds_.height;
  bounds_ = bounds;
  // X rejects zero-sized windows, so the X window is kept at least 1x1, e.g. a 0x300 layout gives
  // 1x300, while the browser is told the width 0.
  XMoveResizeWindow(DisplayOf(connection_), x_window_, bounds.x, bounds.y,
                    static_cast<unsigned>(std::max(bounds.width, 1)),
                    static_cast<unsigned>(std::max(bounds.height, 1)));
  if (resized && browser_) browser_->SetWindowedViewSize(bounds.width, bounds.height);
}

void BrowserViewImpl::OnWindowMapped() {
  if (focus_wanted_) FocusXWindow();
}

bool BrowserViewImpl::OnWindowFocused(unsigned long time) {
  // The page's own window inside the view (a windowed engine's) gets the
  // focus at once, from here: keys typed while the browser hears of it
  // would otherwise reach no one.
  Display* display = x_window_ ? DisplayOf(connection_) : nullptr;
  ::Window root = 0, parent = 0;
  ::Window* children = nullptr;
  unsigned int count = 0;
  bool focused = false;
  // Acts only when the view's window has exactly one child; with none or several, only the browser
  // is told.
  if (display && XQueryTree(display, x_window_, &root, &parent, &children, &count) &&
      count == 1) {
    XWindowAttributes attributes;
    ::Window current = 0;
    int revert = 0;
    XGetInputFocus(display, &current, &revert);
    // A child that already holds the focus counts as success; an unviewable one cannot take it,
    // and the result stays false.
    focused = current == children[0];
    if (!focused && XGetWindowAttributes(display, children[0], &attributes) &&
        attributes.map_state == IsViewable) {
      XSetInputFocus(display, children[0], RevertToParent, time);
      focused = true;
    }
  }
  if (children) XFree(children);
  // The browser hears of the focus whatever happened with the X focus.
  if (browser_) browser_->SetFocus(true);
  return focused;
}

void BrowserViewImpl::OnWindowBlurred() {
  if (browser_) browser_->SetFocus(false);
}

void BrowserViewImpl::OnXEvent(const XEvent& event) {
  // Grab and ungrab events come from keyboard grabs, not from a real focus move.
  if (event.type != FocusIn || event.xfocus.mode == NotifyGrab ||
      event.xfocus.mode == NotifyUngrab) {
    return;
  }
  const int detail = event.xfocus.detail;
  // On the view's window itself, not passing through it to the page's.
  if (detail == NotifyAncestor || detail == NotifyNonlinear || detail == NotifyInferior) {
    // CurrentTime, because a focus event carries no timestamp.
    OnWindowFocused(CurrentTime);
  }
}

bool BrowserViewImpl::OnDrag(DragPhase phase, int x, int y, const DragInput& input) {
  if (!browser_) return false;
  CefMouseEvent event;
  // Drag points arrive in client-area coordinates and the browser wants view coordinates, e.g.
  // (120, 80) over a view at (20, 30) becomes (100, 50).
  event.x = x - bounds_.x;
  event.y = y - bounds_.y;
  const auto allowed = static_cast<cef_drag_operations_mask_t>(input.allowed_operations);
  switch (phase) {
    case DragPhase::kEnter:
      // Only enter passes the dragged data; the later phases pass the point and the operations
      // alone.
      browser_->DragTargetDragEnter(CreateDragData(input), event, allowed);
      break;
    case DragPhase::kOver:
      browser_->DragTargetDragOver(event, allowed);
      break;
    case DragPhase::kLeave:
      browser_->DragTargetDragLeave();
      break;
    case DragPhase::kDrop:
      browser_->DragTargetDrop(event);
      break;
  }
  return true;
}

void BrowserViewImpl::UpdateDragCursor(uint32_t operation) {
  if (window_) window_->UpdateDragCursor(operation);
}

void BrowserViewImpl::DetachFromWindow() {
  // Keeps the view alive to the end of this call, whatever references CloseNow or the caller
  // release.
  CefRefPtr<BrowserViewImpl> self(this);
  // Unregistered first, so the connection no longer routes this window's events here while the
  // browser closes.
  if (x_window_ && connection_) connection_->RemoveTarget(x_window_);
  if (browser_) browser_->CloseNow();
  x_window_ = 0;  // destroyed with the window's
  window_ = nullptr;
  focus_wanted_ = false;
}

void BrowserViewImpl::CloseHostWindow() {
  if (window_) window_->Close();
}

void BrowserViewImpl::OpenDevTools(CefRefPtr<CefClient> client,
                                   const CefBrowserSettings& settings) {
  if (!OnUi() || !browser_) return;
  // The last argument, true here and in OnPopupBrowserViewCreated, marks the popup as DevTools.
  CefRefPtr<CefBrowserViewDelegate> delegate =
      delegate_ ? delegate_->GetDelegateForPopupBrowserView(this, settings, client, true)
                : nullptr;
  CefRefPtr<BrowserViewImpl> devtools =
      Create(client, std::string(), settings, request_context_, delegate, browser_->id());
  if (!devtools) return;
  // True means the delegate placed the view itself; otherwise it goes into a new plain window.
  if (delegate_ && delegate_->OnPopupBrowserViewCreated(this, devtools.get(), true)) return;
  // Any failure on the way drops the DevTools view without a report.
  CefRefPtr<WindowImpl> window = WindowImpl::Create(new PlainWindowDelegate());
  if (!window) return;
  window->SetTitle(kDevToolsTitle);
  window->AddChildView(devtools.get());
  window->Show();
}

}  // namespace cef_runtime

// Public factory over Create, so it returns null off TID_UI or before initialization; extra_info
// is not used.
CefRefPtr<CefBrowserView> CefBrowserView::CreateBrowserView(
    CefRefPtr<CefClient> client, const CefString& url, const CefBrowserSettings& settings,
    CefRefPtr<CefDictionaryValue> /*extra_info*/, CefRefPtr<CefRequestContext> request_context,
    CefRefPtr<CefBrowserViewDelegate> delegate) {
  return cef_runtime::BrowserViewImpl::Create(client, url.ToString(), settings, request_context,
                                              delegate, 0);
}
