// The layer's top-level window: a real X11 window on the layer's
// connection, TID_UI only (calls from other threads do nothing and answer
// as a closed window does).
//
// Life: CreateTopLevelWindow asks the delegate for the window's initial
// bounds, show state, minimum size and frame, makes the X window with its
// title, class, process id, size hints and close protocol, and calls
// OnWindowCreated before it returns. The layer holds the window and its
// delegate until the window has closed, so the embedder may drop its
// references at once.
//
// Closing: Close() and the window manager's close button
// (WM_DELETE_WINDOW) ask the delegate's CanClose; false keeps the window.
// True closes it: each child view lets go of what it shows (a browser
// view's browser closes at once, OnBeforeClose follows from the browser),
// the X windows are destroyed, OnWindowDestroyed runs, and the layer drops
// the window and the delegate. Windows still open at CefShutdown are
// destroyed without a word to their delegates, as browsers still open are
// abandoned then.
//
// Geometry: GetBounds and SetBounds, like the delegate's GetInitialBounds,
// give the outer frame's origin on the screen (the window manager's frame
// extents, _NET_FRAME_EXTENTS, taken off the client area's position) and
// the client area's size; GetBoundsInScreen is the client area in screen
// coordinates. Sizes are never made smaller than the delegate's minimum.
// An empty initial size gives an 800 by 600 window in the middle of the
// screen.
//
// Window states go through the window manager (EWMH and ICCCM messages to
// the root window). Before the window is first shown they are set on the
// window itself (_NET_WM_STATE, the initial iconic state), as the window
// manager reads them at mapping. Without a window manager (plain Xvfb)
// nobody answers the messages: Maximize, Minimize and Restore of a shown
// window change nothing, IsMaximized reports the window's _NET_WM_STATE
// property as it stands (true only when maximized before it was shown),
// and Activate merely raises the window.
//
// Focus: ICCCM's globally active model (input hint false, WM_TAKE_FOCUS):
// the window manager never focuses the window itself; it asks, and the
// window puts the focus straight into the view on top with the manager's
// timestamp (nothing when the view has it already), so the page never
// loses the focus on the click that activates the window. When the input
// focus leaves the window for another one, the views learn it, so the page
// sees a blur. _NET_WM_USER_TIME, set on the window by the engine from the
// page's input, is the timestamp Activate asks with. _NET_WM_PING is
// answered, so managers never mark the window as not responding.
//
// Drag and drop: the window is the desktop's drop target (XdndAware) and
// hands drags to the view on top (xdnd_target.h).
//
// Children fill the client area, each laid over the one added before it,
// and follow its size.

#ifndef CEF_RUNTIME_VIEWS_WINDOW_IMPL_H_
#define CEF_RUNTIME_VIEWS_WINDOW_IMPL_H_

#include <memory>
#include <string>
#include <vector>

#include "include/views/cef_browser_view.h"
#include "include/views/cef_window.h"
#include "include/views/cef_window_delegate.h"
#include "runtime/views/x11_connection.h"
#include "runtime/views/xdnd_target.h"

namespace cef_runtime {

class WindowChild;

class WindowImpl : public CefWindow, public X11EventTarget, public XdndTarget::Receiver {
 public:
  // CefWindow::CreateTopLevelWindow.
  static CefRefPtr<WindowImpl> Create(CefRefPtr<CefWindowDelegate> delegate);

  // Destroys every window still open, without calling their delegates,
  // then closes the connection. TID_UI, at CefShutdown.
  static void CloseAllAndDisconnect();

  // The X window, 0 once closed.
  unsigned long x_window() const { return x_window_; }
  // Mapped on the screen (as far as the last events told).
  bool viewable() const { return viewable_; }

  // CefView
  CefRefPtr<CefBrowserView> AsBrowserView() override { return nullptr; }
  CefRefPtr<CefPanel> AsPanel() override { return this; }
  CefRefPtr<CefWindow> GetWindow() override { return this; }
  CefRect GetBounds() override;
  void SetBounds(const CefRect& bounds) override;
  CefRect GetBoundsInScreen() override;
  // Gives the window the X input focus when it is viewable.
  void RequestFocus() override;

  // CefPanel
  void AddChildView(CefRefPtr<CefView> view) override;

  // CefWindow
  void Show() override;
  void Hide() override;
  void Close() override;
  bool IsClosed() override;
  void Activate() override;
  void Maximize() override;
  void Minimize() override;
  void Restore() override;
  bool IsMaximized() override;
  void CenterWindow(const CefSize& size) override;
  void SetTitle(const CefString& title) override;
  CefString GetTitle() override;
  void SetWindowIcon(CefRefPtr<CefImage> image) override;
  void SetWindowAppIcon(CefRefPtr<CefImage> image) override;
  CefWindowHandle GetWindowHandle() override;

  // X11EventTarget
  void OnXEvent(const _XEvent& event) override;

  // XdndTarget::Receiver: the drag goes to the view on top.
  bool OnDrag(DragPhase phase, int x, int y, const DragInput& input) override;
  // The view's answer to the drag (WindowChild::OnDrag), for its source.
  void UpdateDragCursor(uint32_t operation);

 private:
  explicit WindowImpl(CefRefPtr<CefWindowDelegate> delegate);
  ~WindowImpl() override;

  // Usable: on TID_UI and not closed.
  bool Live() const;
  bool Realize(X11Connection* connection);
  void SetClassAndProcessProperties();
  void SetSizeHints(const CefRect& bounds, bool position_given);
  void SetFrameless();
  void UpdateIcon();
  // Adds or removes EWMH states: on the window before its first showing,
  // by a request to the window manager after.
  void ChangeStates(bool add, const std::vector<std::string>& states);
  // ICCCM's state at the next mapping (WM_HINTS): normal or iconic.
  void SetInitialState(int state);
  void SendToRoot(const std::string& message_type, const long (&data)[5]);
  void OnProtocolMessage(const _XEvent& event);
  // The input focus is in this window or inside it (a page's own window):
  // the views hear of each change, and focus on this window itself goes on
  // to the view on top.
  void UpdateActive();
  // The time of the user's last input here (_NET_WM_USER_TIME), or else
  // the server's time now; CurrentTime when the server gives none in time
  // (the window destroyed by another client, the connection lost).
  unsigned long UserTime();
  CefSize Clamped(const CefSize& size) const;
  void LayOutChildren();
  // CanClose, then Finish when allowed.
  void RequestClose();
  // Closes without asking; OnWindowDestroyed when `tell_delegate`.
  void Finish(bool tell_delegate);

  CefRefPtr<CefWindowDelegate> delegate_;  // null once closed
  X11Connection* connection_ = nullptr;
  unsigned long x_window_ = 0;
  std::string title_;
  CefSize minimum_size_;
  CefSize client_size_;
  CefRefPtr<CefImage> window_icon_;
  CefRefPtr<CefImage> app_icon_;
  std::vector<CefRefPtr<CefView>> children_;
  std::vector<WindowChild*> child_impls_;  // the same views, as the layer sees them
  std::unique_ptr<XdndTarget> xdnd_;
  // Shown and not hidden since: the window manager owns its states now.
  bool shown_ = false;
  bool viewable_ = false;
  bool focus_wanted_ = false;
  bool active_ = false;
  bool closing_ = false;
  bool closed_ = false;

  IMPLEMENT_REFCOUNTING(WindowImpl);
};

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_VIEWS_WINDOW_IMPL_H_
