#include "runtime/views/window_impl.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>

#include "runtime/browser_threads.h"
#include "runtime/layer_log.h"
#include "runtime/views/image_impl.h"
#include "runtime/views/window_child.h"

namespace cef_runtime {

namespace {

constexpr uint32_t kBackground = 0xFFFFFF;
constexpr int kDefaultWidth = 800;
constexpr int kDefaultHeight = 600;

// ICCCM's WM_STATE values, and EWMH's _NET_WM_STATE actions.
constexpr long kIconicState = 3;
constexpr long kStateRemove = 0;
constexpr long kStateAdd = 1;
// EWMH source indication: a normal application.
constexpr long kSourceApplication = 1;
// How long Activate waits, on the UI thread, for the server to stamp a
// property change with its time. A live server answers within a round
// trip, a few milliseconds even on a loaded remote display; the answer
// never comes when another client destroyed the window first (the change
// fails) or the connection is gone, and then the UI thread must go on:
// half a second is a stall a user forgives, and is far beyond any answer.
constexpr int kServerTimeWaitMs = 500;

const char* const kMaximizedStates[] = {"_NET_WM_STATE_MAXIMIZED_VERT",
                                        "_NET_WM_STATE_MAXIMIZED_HORZ"};

// The open windows, which the layer keeps alive until they close. TID_UI.
std::vector<CefRefPtr<WindowImpl>>& OpenWindows() {
  static auto* windows = new std::vector<CefRefPtr<WindowImpl>>();
  return *windows;
}

Display* DisplayOf(X11Connection* connection) {
  return reinterpret_cast<Display*>(connection->display());
}

// _NET_WM_ICON items for `image`: width, height, then ARGB pixels, per
// representation, each item in a C long as Xlib wants 32-bit data.
void AppendIcon(CefRefPtr<CefImage> image, size_t max_items, std::vector<long>* items) {
  auto* impl = dynamic_cast<ImageImpl*>(image.get());
  if (!impl) return;
  for (const ImageImpl::Representation& r : impl->representations()) {
    const size_t pixels = static_cast<size_t>(r.width) * r.height;
    if (items->size() + 2 + pixels > max_items) continue;  // too large for one request
    items->push_back(r.width);
    items->push_back(r.height);
    const uint8_t* p = r.rgba.data();
    for (size_t i = 0; i < pixels; ++i, p += 4) {
      items->push_back(static_cast<long>((static_cast<unsigned long>(p[3]) << 24) |
                                         (static_cast<unsigned long>(p[0]) << 16) |
                                         (static_cast<unsigned long>(p[1]) << 8) | p[2]));
    }
  }
}

}  // namespace

CefRefPtr<WindowImpl> WindowImpl::Create(CefRefPtr<CefWindowDelegate> delegate) {
  X11Connection* connection = X11Connection::Open();
  if (!connection) return nullptr;
  BrowserThreads::AddShutdownHook(TID_UI, &WindowImpl::CloseAllAndDisconnect);
  CefRefPtr<WindowImpl> window = new WindowImpl(delegate);
  if (!window->Realize(connection)) return nullptr;
  OpenWindows().push_back(window);
  if (delegate) delegate->OnWindowCreated(window.get());
  return window;
}

void WindowImpl::CloseAllAndDisconnect() {
  // Copied: each Finish takes its window out of the list.
  std::vector<CefRefPtr<WindowImpl>> open = OpenWindows();
  for (const CefRefPtr<WindowImpl>& window : open) window->Finish(false);
  X11Connection::Shutdown();
}

WindowImpl::WindowImpl(CefRefPtr<CefWindowDelegate> delegate) : delegate_(delegate) {}

WindowImpl::~WindowImpl() = default;

bool WindowImpl::Live() const { return BrowserThreads::CurrentlyOn(TID_UI) && !closed_; }

bool WindowImpl::Realize(X11Connection* connection) {
  connection_ = connection;
  Display* display = DisplayOf(connection);
  CefRect bounds = delegate_ ? delegate_->GetInitialBounds(this) : CefRect();
  if (delegate_) minimum_size_ = delegate_->GetMinimumSize(this);
  const bool position_given = !bounds.IsEmpty();
  CefSize size = Clamped(position_given ? CefSize(bounds.width, bounds.height)
                                        : CefSize(kDefaultWidth, kDefaultHeight));
  if (!position_given) {
    bounds.x = (DisplayWidth(display, connection->screen()) - size.width) / 2;
    bounds.y = (DisplayHeight(display, connection->screen()) - size.height) / 2;
  }
  bounds.width = size.width;
  bounds.height = size.height;
  client_size_ = size;

  // Property changes: the server's time for Activate (UserTime).
  x_window_ = connection->CreateWindow(connection->root(), bounds.x, bounds.y, bounds.width,
                                       bounds.height, kBackground,
                                       StructureNotifyMask | FocusChangeMask | PropertyChangeMask);
  if (!x_window_) return false;
  connection->AddTarget(x_window_, this);
  ::Atom protocols[] = {connection->GetAtom("WM_DELETE_WINDOW"),
                        connection->GetAtom("WM_TAKE_FOCUS"),
                        connection->GetAtom("_NET_WM_PING")};
  XSetWMProtocols(display, x_window_, protocols, 3);
  xdnd_ = std::make_unique<XdndTarget>(connection, x_window_, this);
  SetClassAndProcessProperties();
  SetSizeHints(bounds, position_given);
  if (delegate_ && delegate_->IsFrameless(this)) SetFrameless();
  switch (delegate_ ? delegate_->GetInitialShowState(this) : CEF_SHOW_STATE_NORMAL) {
    case CEF_SHOW_STATE_MAXIMIZED:
      Maximize();
      break;
    case CEF_SHOW_STATE_MINIMIZED:
      Minimize();
      break;
    case CEF_SHOW_STATE_FULLSCREEN:
      ChangeStates(true, {"_NET_WM_STATE_FULLSCREEN"});
      break;
    default:
      break;
  }
  return true;
}

void WindowImpl::SetClassAndProcessProperties() {
  Display* display = DisplayOf(connection_);
  // The program's name, as window managers group and match windows by it.
  std::string name = program_invocation_short_name;
  std::string class_name = name;
  if (!class_name.empty()) {
    class_name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(class_name[0])));
  }
  XClassHint class_hint;
  class_hint.res_name = &name[0];
  class_hint.res_class = &class_name[0];
  XSetClassHint(display, x_window_, &class_hint);

  XWMHints* hints = XAllocWMHints();
  if (hints) {
    // Globally active: with input true, a manager would first focus this
    // window and the page would lose the focus it is about to get.
    hints->flags = InputHint | StateHint;
    hints->input = False;
    hints->initial_state = NormalState;
    XSetWMHints(display, x_window_, hints);
    XFree(hints);
  }

  // _NET_WM_PID means something only together with the machine's name.
  char host[HOST_NAME_MAX + 1] = "";
  if (gethostname(host, sizeof(host)) == 0) {
    host[HOST_NAME_MAX] = '\0';
    char* list[] = {host};
    XTextProperty machine;
    if (XStringListToTextProperty(list, 1, &machine)) {
      XSetWMClientMachine(display, x_window_, &machine);
      XFree(machine.value);
    }
  }
  long pid = static_cast<long>(getpid());
  XChangeProperty(display, x_window_, connection_->GetAtom("_NET_WM_PID"), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
}

void WindowImpl::SetSizeHints(const CefRect& bounds, bool position_given) {
  XSizeHints* hints = XAllocSizeHints();
  if (!hints) return;
  // North-west gravity: a position is where the frame's corner goes, the
  // origin that GetBounds reports.
  hints->flags = PWinGravity;
  hints->win_gravity = NorthWestGravity;
  if (minimum_size_.width > 0 || minimum_size_.height > 0) {
    hints->flags |= PMinSize;
    hints->min_width = std::max(minimum_size_.width, 0);
    hints->min_height = std::max(minimum_size_.height, 0);
  }
  // Bounds the embedder gives are usually where the user left the window
  // last time, so they count as the user's choice, which window managers
  // honour; the layer's own placement is only the program's suggestion.
  hints->flags |= position_given ? (USPosition | USSize) : (PPosition | PSize);
  hints->x = bounds.x;
  hints->y = bounds.y;
  hints->width = bounds.width;
  hints->height = bounds.height;
  XSetWMNormalHints(DisplayOf(connection_), x_window_, hints);
  XFree(hints);
}

void WindowImpl::SetFrameless() {
  // The Motif hints every window manager reads: flags (decorations given),
  // functions, decorations (none), input mode, status.
  long hints[5] = {1L << 1, 0, 0, 0, 0};
  ::Atom atom = connection_->GetAtom("_MOTIF_WM_HINTS");
  XChangeProperty(DisplayOf(connection_), x_window_, atom, atom, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(hints), 5);
}

CefSize WindowImpl::Clamped(const CefSize& size) const {
  CefSize clamped(std::max(size.width, 1), std::max(size.height, 1));
  if (minimum_size_.width > 0) clamped.width = std::max(clamped.width, minimum_size_.width);
  if (minimum_size_.height > 0) clamped.height = std::max(clamped.height, minimum_size_.height);
  return clamped;
}

CefRect WindowImpl::GetBoundsInScreen() {
  if (!Live()) return CefRect();
  Display* display = DisplayOf(connection_);
  int x = 0;
  int y = 0;
  ::Window child = 0;
  ::Window root = 0;
  int ignored_x = 0;
  int ignored_y = 0;
  unsigned width = 0;
  unsigned height = 0;
  unsigned border = 0;
  unsigned depth = 0;
  if (!XTranslateCoordinates(display, x_window_, connection_->root(), 0, 0, &x, &y, &child) ||
      !XGetGeometry(display, x_window_, &root, &ignored_x, &ignored_y, &width, &height, &border,
                    &depth)) {
    return CefRect();
  }
  return CefRect(x, y, static_cast<int>(width), static_cast<int>(height));
}

CefRect WindowImpl::GetBounds() {
  CefRect bounds = GetBoundsInScreen();
  if (bounds.IsEmpty()) return bounds;
  std::vector<long> extents;
  if (connection_->GetLongProperty(x_window_, "_NET_FRAME_EXTENTS", &extents) &&
      extents.size() == 4) {
    bounds.x -= static_cast<int>(extents[0]);
    bounds.y -= static_cast<int>(extents[2]);
  }
  return bounds;
}

void WindowImpl::SetBounds(const CefRect& bounds) {
  if (!Live()) return;
  CefSize size = Clamped(CefSize(bounds.width, bounds.height));
  XMoveResizeWindow(DisplayOf(connection_), x_window_, bounds.x, bounds.y,
                    static_cast<unsigned>(size.width), static_cast<unsigned>(size.height));
}

void WindowImpl::CenterWindow(const CefSize& size) {
  if (!Live()) return;
  Display* display = DisplayOf(connection_);
  CefSize clamped = Clamped(size);
  SetBounds(CefRect((DisplayWidth(display, connection_->screen()) - clamped.width) / 2,
                    (DisplayHeight(display, connection_->screen()) - clamped.height) / 2,
                    clamped.width, clamped.height));
}

void WindowImpl::RequestFocus() {
  if (!Live()) return;
  if (viewable_) {
    XSetInputFocus(DisplayOf(connection_), x_window_, RevertToParent, CurrentTime);
  } else {
    focus_wanted_ = true;  // a window that is not viewable cannot take it
  }
}

void WindowImpl::AddChildView(CefRefPtr<CefView> view) {
  if (!Live() || !view) return;
  auto* child = dynamic_cast<WindowChild*>(view.get());
  if (!child) {
    LayerLog(LOGSEVERITY_WARNING, "AddChildView: the view is not one of the layer's views");
    return;
  }
  if (!child->AttachToWindow(this, x_window_,
                             CefRect(0, 0, client_size_.width, client_size_.height))) {
    return;
  }
  children_.push_back(view);
  child_impls_.push_back(child);
}

void WindowImpl::LayOutChildren() {
  for (WindowChild* child : child_impls_) {
    child->SetViewBounds(CefRect(0, 0, client_size_.width, client_size_.height));
  }
}

void WindowImpl::Show() {
  if (!Live()) return;
  shown_ = true;
  XMapWindow(DisplayOf(connection_), x_window_);
}

void WindowImpl::Hide() {
  if (!Live()) return;
  shown_ = false;
  // Withdrawn, as ICCCM wants, so a later Show maps it afresh.
  XWithdrawWindow(DisplayOf(connection_), x_window_, connection_->screen());
}

void WindowImpl::Close() { RequestClose(); }

bool WindowImpl::IsClosed() { return !BrowserThreads::CurrentlyOn(TID_UI) || closed_; }

void WindowImpl::Activate() {
  if (!Live()) return;
  // A real timestamp: managers that prevent focus stealing refuse
  // CurrentTime or an old one.
  SendToRoot("_NET_ACTIVE_WINDOW",
             {kSourceApplication, static_cast<long>(UserTime()), 0, 0, 0});
  XRaiseWindow(DisplayOf(connection_), x_window_);
}

void WindowImpl::Maximize() {
  if (!Live()) return;
  ChangeStates(true, {kMaximizedStates[0], kMaximizedStates[1]});
}

void WindowImpl::Minimize() {
  if (!Live()) return;
  if (shown_) {
    XIconifyWindow(DisplayOf(connection_), x_window_, connection_->screen());
    return;
  }
  SetInitialState(IconicState);
}

void WindowImpl::Restore() {
  if (!Live()) return;
  Display* display = DisplayOf(connection_);
  ChangeStates(false, {kMaximizedStates[0], kMaximizedStates[1], "_NET_WM_STATE_FULLSCREEN"});
  if (!shown_) {
    SetInitialState(NormalState);
    return;
  }
  // ICCCM: mapping an iconic window brings it back.
  std::vector<long> state;
  if (connection_->GetLongProperty(x_window_, "WM_STATE", &state) && !state.empty() &&
      state[0] == kIconicState) {
    XMapWindow(display, x_window_);
  }
}

void WindowImpl::SetInitialState(int state) {
  Display* display = DisplayOf(connection_);
  XWMHints* hints = XGetWMHints(display, x_window_);
  if (!hints) return;
  hints->flags |= StateHint;
  hints->initial_state = state;
  XSetWMHints(display, x_window_, hints);
  XFree(hints);
}

bool WindowImpl::IsMaximized() {
  if (!Live()) return false;
  std::vector<long> states;
  if (!connection_->GetLongProperty(x_window_, "_NET_WM_STATE", &states)) return false;
  for (const char* name : kMaximizedStates) {
    long atom = static_cast<long>(connection_->GetAtom(name));
    if (std::find(states.begin(), states.end(), atom) == states.end()) return false;
  }
  return true;
}

void WindowImpl::ChangeStates(bool add, const std::vector<std::string>& states) {
  if (shown_) {
    // A message names two states at most.
    for (size_t i = 0; i < states.size(); i += 2) {
      long second = i + 1 < states.size() ? static_cast<long>(connection_->GetAtom(states[i + 1]))
                                           : 0;
      SendToRoot("_NET_WM_STATE", {add ? kStateAdd : kStateRemove,
                                   static_cast<long>(connection_->GetAtom(states[i])), second,
                                   kSourceApplication, 0});
    }
    return;
  }
  std::vector<long> current;
  connection_->GetLongProperty(x_window_, "_NET_WM_STATE", &current);
  for (const std::string& state : states) {
    long atom = static_cast<long>(connection_->GetAtom(state));
    current.erase(std::remove(current.begin(), current.end(), atom), current.end());
    if (add) current.push_back(atom);
  }
  XChangeProperty(DisplayOf(connection_), x_window_, connection_->GetAtom("_NET_WM_STATE"),
                  XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(current.data()),
                  static_cast<int>(current.size()));
}

void WindowImpl::SendToRoot(const std::string& message_type, const long (&data)[5]) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = x_window_;
  event.xclient.message_type = connection_->GetAtom(message_type);
  event.xclient.format = 32;
  std::copy(data, data + 5, event.xclient.data.l);
  XSendEvent(DisplayOf(connection_), connection_->root(), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

void WindowImpl::SetTitle(const CefString& title) {
  if (!Live()) return;
  Display* display = DisplayOf(connection_);
  title_ = title.ToString();
  XChangeProperty(display, x_window_, connection_->GetAtom("_NET_WM_NAME"),
                  connection_->GetAtom("UTF8_STRING"), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title_.data()),
                  static_cast<int>(title_.size()));
  // For window managers without EWMH: Latin-1 when the title fits it,
  // compound text otherwise.
  char* list[] = {&title_[0]};
  XTextProperty text;
  if (Xutf8TextListToTextProperty(display, list, 1, XStdICCTextStyle, &text) >= Success) {
    XSetWMName(display, x_window_, &text);
    XFree(text.value);
  }
}

CefString WindowImpl::GetTitle() { return Live() ? CefString(title_) : CefString(); }

void WindowImpl::SetWindowIcon(CefRefPtr<CefImage> image) {
  if (!Live()) return;
  window_icon_ = image;
  UpdateIcon();
}

void WindowImpl::SetWindowAppIcon(CefRefPtr<CefImage> image) {
  if (!Live()) return;
  app_icon_ = image;
  UpdateIcon();
}

void WindowImpl::UpdateIcon() {
  Display* display = DisplayOf(connection_);
  // X11 has one icon property; it lists every size and the window manager
  // picks: the window icon's pictures first, then the application's.
  long max_request = XExtendedMaxRequestSize(display);
  if (max_request == 0) max_request = XMaxRequestSize(display);
  const size_t max_items = static_cast<size_t>(std::max(max_request - 64, 0L));
  std::vector<long> items;
  if (window_icon_) AppendIcon(window_icon_, max_items, &items);
  if (app_icon_) AppendIcon(app_icon_, max_items, &items);
  ::Atom atom = connection_->GetAtom("_NET_WM_ICON");
  if (items.empty()) {
    XDeleteProperty(display, x_window_, atom);
    return;
  }
  XChangeProperty(display, x_window_, atom, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(items.data()), static_cast<int>(items.size()));
}

CefWindowHandle WindowImpl::GetWindowHandle() { return Live() ? x_window_ : 0; }

void WindowImpl::OnXEvent(const XEvent& event) {
  if (xdnd_ && xdnd_->HandleEvent(event)) return;
  switch (event.type) {
    case ClientMessage:
      if (event.xclient.message_type == connection_->GetAtom("WM_PROTOCOLS") &&
          event.xclient.format == 32) {
        OnProtocolMessage(event);
      }
      break;
    case FocusIn:
    case FocusOut:
      // Grabs (a manager's key bindings, menus) move no focus.
      if (event.xfocus.mode != NotifyGrab && event.xfocus.mode != NotifyUngrab) UpdateActive();
      break;
    case ConfigureNotify:
      if (event.xconfigure.width != client_size_.width ||
          event.xconfigure.height != client_size_.height) {
        client_size_ = CefSize(event.xconfigure.width, event.xconfigure.height);
        LayOutChildren();
      }
      break;
    case MapNotify:
      viewable_ = true;
      for (WindowChild* child : child_impls_) child->OnWindowMapped();
      if (focus_wanted_) {
        focus_wanted_ = false;
        XSetInputFocus(DisplayOf(connection_), x_window_, RevertToParent, CurrentTime);
      }
      break;
    case UnmapNotify:
      viewable_ = false;
      break;
    case DestroyNotify:
      // Destroyed by another client: it is closed all the same.
      if (!closed_) {
        connection_->RemoveTarget(x_window_);
        x_window_ = 0;
        Finish(true);
      }
      break;
    default:
      break;
  }
}

void WindowImpl::OnProtocolMessage(const XEvent& event) {
  const ::Atom protocol = static_cast<::Atom>(event.xclient.data.l[0]);
  Display* display = DisplayOf(connection_);
  if (protocol == connection_->GetAtom("WM_DELETE_WINDOW")) {
    RequestClose();
  } else if (protocol == connection_->GetAtom("WM_TAKE_FOCUS")) {
    // Straight to the view on top, with the manager's timestamp as ICCCM
    // asks (a late message cannot take the focus from a window the user
    // chose since): focus set on this window first would leave the page
    // for a moment, and keys typed then would be lost.
    const ::Time time = static_cast<::Time>(event.xclient.data.l[1]);
    const bool passed = !child_impls_.empty() && child_impls_.back()->OnWindowFocused(time);
    if (!passed && viewable_) XSetInputFocus(display, x_window_, RevertToParent, time);
  } else if (protocol == connection_->GetAtom("_NET_WM_PING")) {
    XEvent pong = event;
    pong.xclient.window = connection_->root();
    XSendEvent(display, connection_->root(), False,
               SubstructureNotifyMask | SubstructureRedirectMask, &pong);
    XFlush(display);
  }
}

void WindowImpl::UpdateActive() {
  Display* display = DisplayOf(connection_);
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  const ::Window focused = focus;
  // Up from the focus: the page's window is two levels below this one.
  bool active = false;
  for (int depth = 0; depth < 4 && focus > PointerRoot && focus != connection_->root(); ++depth) {
    if (focus == x_window_) {
      active = true;
      break;
    }
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, focus, &root, &parent, &children, &count)) break;
    if (children) XFree(children);
    focus = parent;
  }
  // The focus on this window itself (set by the embedder, or by the user
  // without a manager) goes on to the view on top.
  const bool on_window = focused == x_window_;
  if (active == active_ && !on_window) return;
  active_ = active;
  if (active && !child_impls_.empty()) {
    child_impls_.back()->OnWindowFocused(CurrentTime);
  } else if (!active) {
    for (WindowChild* child : child_impls_) child->OnWindowBlurred();
  }
}

unsigned long WindowImpl::UserTime() {
  std::vector<long> time;
  if (connection_->GetLongProperty(x_window_, "_NET_WM_USER_TIME", &time) && !time.empty() &&
      time[0] != 0) {
    return static_cast<unsigned long>(time[0]);
  }
  // The server stamps a property change with its time; an empty append
  // changes nothing but reports it.
  Display* display = DisplayOf(connection_);
  const ::Atom stamp = connection_->GetAtom("_LWV_TIMESTAMP");
  XChangeProperty(display, x_window_, stamp, XA_CARDINAL, 32, PropModeAppend, nullptr, 0);
  struct Wanted {
    ::Window window;
    ::Atom atom;
  } wanted{x_window_, stamp};
  XFlush(display);
  auto stamped = [](Display*, XEvent* e, XPointer arg) -> Bool {
    const auto* w = reinterpret_cast<Wanted*>(arg);
    return e->type == PropertyNotify && e->xproperty.window == w->window &&
           e->xproperty.atom == w->atom;
  };
  // Polled rather than blocked on: XIfEvent would wait for ever for an
  // answer that cannot come, and spin for ever on a lost connection.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kServerTimeWaitMs);
  while (!connection_->lost()) {
    XEvent event;
    if (XCheckIfEvent(display, &event, stamped, reinterpret_cast<XPointer>(&wanted))) {
      return event.xproperty.time;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) break;
    pollfd readable = {ConnectionNumber(display), POLLIN, 0};
    if (poll(&readable, 1, static_cast<int>(left)) < 0 && errno != EINTR) break;
  }
  LayerLog(LOGSEVERITY_WARNING,
           "No server time for activating the window (gone, or the X connection lost); "
           "activating with CurrentTime");
  return CurrentTime;
}

bool WindowImpl::OnDrag(DragPhase phase, int x, int y, const DragInput& input) {
  if (!Live() || child_impls_.empty()) return false;
  return child_impls_.back()->OnDrag(phase, x, y, input);
}

void WindowImpl::UpdateDragCursor(uint32_t operation) {
  if (Live() && xdnd_) xdnd_->OnAnswer(operation);
}

void WindowImpl::RequestClose() {
  if (!Live() || closing_) return;
  CefRefPtr<WindowImpl> self(this);
  // A Close() from inside CanClose asks nothing more.
  closing_ = true;
  const bool allowed = !delegate_ || delegate_->CanClose(this);
  closing_ = false;
  if (allowed) Finish(true);
}

void WindowImpl::Finish(bool tell_delegate) {
  if (closed_) return;
  CefRefPtr<WindowImpl> self(this);
  closing_ = true;
  for (WindowChild* child : child_impls_) child->DetachFromWindow();
  xdnd_.reset();
  if (x_window_) {
    connection_->RemoveTarget(x_window_);
    XDestroyWindow(DisplayOf(connection_), x_window_);
    XFlush(DisplayOf(connection_));
    x_window_ = 0;
  }
  closed_ = true;
  CefRefPtr<CefWindowDelegate> delegate = std::move(delegate_);
  if (delegate && tell_delegate) delegate->OnWindowDestroyed(this);
  children_.clear();
  child_impls_.clear();
  window_icon_ = nullptr;
  app_icon_ = nullptr;
  auto& open = OpenWindows();
  open.erase(std::remove(open.begin(), open.end(), self), open.end());
}

}  // namespace cef_runtime

CefRefPtr<CefWindow> CefWindow::CreateTopLevelWindow(CefRefPtr<CefWindowDelegate> delegate) {
  // Another thread's call gets no window: windows live on TID_UI.
  if (!cef_runtime::BrowserThreads::CurrentlyOn(TID_UI)) return nullptr;
  return cef_runtime::WindowImpl::Create(delegate);
}
