#include "runtime/chromium/chromium_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>  // XESetWireToError
#include <X11/XF86keysym.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
// Xlibint.h's, which would hide std::min and std::max.
#undef min
#undef max
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>
#include <algorithm>
#include <chrono>
#include <climits>
#include <future>
#include <utility>
#include <vector>

#include "runtime/chromium/chromium_engine_impl.h"
#include "runtime/layer_log.h"
#include "runtime/x11_display_loss.h"

namespace cef_runtime {

namespace {

// How long a page's window may take to come before the page is reported
// without one.
constexpr int64_t kFindTimeoutMs = 60000;
// How long a window manager gets to let a withdrawn window go; a manager
// that does not answer withdrawal at all would otherwise keep the page
// from showing.
constexpr int64_t kWithdrawTimeoutMs = 1000;
// A manager that keeps taking the window back is not asked for ever.
constexpr int kMaxWithdrawals = 3;
// The keyboard is held while a grabbed key is with the page: a page (or a
// Chromium) that does not answer must not keep the user's keyboard.
constexpr int64_t kKeyHandlingTimeoutMs = 1000;

// ICCCM's WM_STATE value of a withdrawn window.
constexpr long kWithdrawnState = 0;

// EWMH's _NET_WM_STATE actions, and the source of a request that an
// application makes.
constexpr long kStateRemove = 0;
constexpr long kStateAdd = 1;
constexpr long kStateToggle = 2;
constexpr long kSourceApplication = 1;

Display* AsDisplay(void* display) { return static_cast<Display*>(display); }

// The first 32-bit item of `window`'s property, or `fallback` when it has
// none.
long FirstLong(Display* display, Window window, const char* property, long fallback) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long value = fallback;
  if (XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, 1, False,
                         AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
      data && format == 32 && count >= 1) {
    value = *reinterpret_cast<long*>(data) & 0xFFFFFFFFL;
  }
  if (data) XFree(data);
  return value;
}

bool HasProperty(Display* display, Window window, const char* property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const bool found =
      XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, 0, False,
                         AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
      type != None;
  if (data) XFree(data);
  return found;
}

// The window's name: _NET_WM_NAME, or WM_NAME without it (the engine's
// tokens are ASCII, the same in both).
std::string WindowName(Display* display, Window window) {
  // Chromium's names are a page's title and its own; longer ones are cut
  // here, and the token leads the title it is in.
  constexpr long kMaxNameLongs = 256;
  std::string name;
  for (const char* property : {"_NET_WM_NAME", "WM_NAME"}) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, XInternAtom(display, property, False), 0,
                           kMaxNameLongs, False, AnyPropertyType, &type, &format, &count, &after,
                           &data) == Success &&
        data && format == 8) {
      name.assign(reinterpret_cast<const char*>(data), count);
    }
    if (data) XFree(data);
    if (!name.empty()) break;
  }
  return name;
}

// Whether `window` carries `token`: its name starts with it (the proof a
// page's document puts in its title), or its class's instance name holds
// it (Chromium derives that name from an application window's start
// address, and sets it before it maps the window).
bool CarriesToken(Display* display, Window window, const std::string& token) {
  if (WindowName(display, window).compare(0, token.size(), token) == 0) return true;
  XClassHint hint{};
  if (!XGetClassHint(display, window, &hint)) return false;
  const bool held = hint.res_name && strstr(hint.res_name, token.c_str()) != nullptr;
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return held;
}

Window ParentOf(Display* display, Window window) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return 0;
  if (children) XFree(children);
  return parent;
}

// A window manager has the window: it set WM_STATE to something other than
// withdrawn.
bool Managed(Display* display, Window window) {
  return FirstLong(display, window, "WM_STATE", kWithdrawnState) != kWithdrawnState;
}

// `ancestor` holds `window` (the root and a window manager's frames do
// not count: they are not the shell's).
bool IsAncestor(Display* display, Window ancestor, Window window, Window root) {
  // The page's window is two levels below the shell's top-level (the
  // view between); the rest is margin.
  constexpr int kMaxDepth = 4;
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    window = ParentOf(display, window);
    if (!window || window == root) return false;
    if (window == ancestor) return true;
    if (Managed(display, window)) return false;  // the top-level: frames are above
  }
  return false;
}

// The window is gone already (its DestroyNotify is queued behind its
// CreateNotify): Chromium makes and drops short-lived windows, and each
// call about one would only end in an error in the log.
bool DestroyQueued(Display* display, Window window) {
  XEvent destroyed;
  auto matches = [](Display*, XEvent* event, XPointer arg) -> Bool {
    return event->type == DestroyNotify &&
           event->xdestroywindow.window == *reinterpret_cast<Window*>(arg);
  };
  if (!XCheckIfEvent(display, &destroyed, matches, reinterpret_cast<XPointer>(&window))) {
    return false;
  }
  XPutBackEvent(display, &destroyed);
  return true;
}

// Chromium may destroy a window it has just made before this thread's
// requests about it reach the server (after DestroyQueued found nothing):
// they end in BadWindow about that window, which is no fault, and the
// process's handler would log it as one. While a VanishingWindow lives, such
// an error on this thread's connection is dropped before Xlib hands it to
// that handler; every other error still goes there. The hook is the
// connection's own (XESetWireToError), so the handlers the layer and the
// embedder install, in whatever order, are left alone. Xlib reports a
// connection's errors on the thread that reads it: the X thread, the one
// user of its connection.
using WireToErrorHook = Bool (*)(Display*, XErrorEvent*, xError*);
thread_local Display* t_vanishing_display = nullptr;
thread_local Window t_vanishing_window = 0;
thread_local WireToErrorHook t_next_bad_window_hook = nullptr;

Bool FilterBadWindow(Display* display, XErrorEvent* error, xError* wire) {
  if (display == t_vanishing_display && error->resourceid == t_vanishing_window) return False;
  return t_next_bad_window_hook ? t_next_bad_window_hook(display, error, wire) : True;
}

// On the X thread, right after its connection is opened.
void InstallBadWindowFilter(Display* display) {
  t_next_bad_window_hook = XESetWireToError(display, BadWindow, &FilterBadWindow);
}

class VanishingWindow {
 public:
  VanishingWindow(Display* display, Window window)
      : display_(display),
        outer_display_(t_vanishing_display),
        outer_window_(t_vanishing_window) {
    t_vanishing_display = display;
    t_vanishing_window = window;
  }
  ~VanishingWindow() {
    // The errors of requests that have no reply come later: they are
    // waited for while the window is still expected to vanish.
    XSync(display_, False);
    t_vanishing_display = outer_display_;
    t_vanishing_window = outer_window_;
  }
  VanishingWindow(const VanishingWindow&) = delete;
  VanishingWindow& operator=(const VanishingWindow&) = delete;

 private:
  Display* const display_;
  Display* const outer_display_;
  const Window outer_window_;
};

// X grabs a key for one exact set of modifiers: the shortcut modifiers are
// grabbed with every set of these beside them (locks and level shifts
// included, which are often on while the user types).
constexpr unsigned kOtherModifiers[] = {ShiftMask, LockMask, Mod2Mask,
                                        Mod3Mask,  Mod4Mask, Mod5Mask};
constexpr unsigned kOtherModifierSets = 1u << (sizeof(kOtherModifiers) / sizeof(unsigned));

unsigned OtherModifierSet(unsigned index) {
  unsigned mask = 0;
  for (unsigned bit = 0; bit < sizeof(kOtherModifiers) / sizeof(unsigned); ++bit) {
    if (index & (1u << bit)) mask |= kOtherModifiers[bit];
  }
  return mask;
}

// Keys that are Chromium's shortcuts without a modifier: the function keys
// it uses (help, find next, reload, focus, caret browsing, menu, full
// screen, DevTools) and the browser keys of multimedia keyboards.
constexpr KeySym kShortcutKeys[] = {
    XK_F1,         XK_F3,          XK_F5,            XK_F6,          XK_F7,
    XK_F10,        XK_F11,         XK_F12,           XF86XK_Back,    XF86XK_Forward,
    XF86XK_Reload, XF86XK_Refresh, XF86XK_HomePage,  XF86XK_Search,  XF86XK_Stop,
    XF86XK_Favorites, XF86XK_ZoomIn, XF86XK_ZoomOut,
};

// Keys that stay with Chromium's window whatever the modifiers: the page's
// editing commands (select all, copy, cut, paste, undo, redo, deleting and
// moving by words) and the modifier keys themselves. A grabbed key reaches
// the page a little later than one typed straight, so a key the user types
// on with right after must not be grabbed.
constexpr KeySym kEditingKeys[] = {
    XK_a,         XK_c,         XK_v,       XK_x,       XK_y,     XK_z,
    XK_BackSpace, XK_Delete,    XK_Insert,  XK_Left,    XK_Right, XK_Up,
    XK_Down,      XK_Home,      XK_End,     XK_Return,  XK_space, XK_Shift_L,
    XK_Shift_R,   XK_Control_L, XK_Control_R, XK_Alt_L, XK_Alt_R, XK_Meta_L,
    XK_Meta_R,    XK_Super_L,   XK_Super_R, XK_ISO_Level3_Shift,
};

struct ModifierFlag {
  unsigned mask;
  uint32_t flag;
};
constexpr ModifierFlag kModifierFlags[] = {
    {ShiftMask, EVENTFLAG_SHIFT_DOWN},   {ControlMask, EVENTFLAG_CONTROL_DOWN},
    {Mod1Mask, EVENTFLAG_ALT_DOWN},      {Mod4Mask, EVENTFLAG_COMMAND_DOWN},
    {LockMask, EVENTFLAG_CAPS_LOCK_ON},  {Mod2Mask, EVENTFLAG_NUM_LOCK_ON},
};

// The key as the layer describes one: the keysym with shift applied, and
// the Windows key code of the key's unshifted symbol.
KeyInput KeyFromX(XKeyEvent key) {
  KeyInput input;
  input.type = key.type == KeyPress ? KEYEVENT_RAWKEYDOWN : KEYEVENT_KEYUP;
  for (const ModifierFlag& modifier : kModifierFlags) {
    if (key.state & modifier.mask) input.modifiers |= modifier.flag;
  }
  KeySym keysym = NoSymbol;
  char text[8];
  XLookupString(&key, text, sizeof(text), &keysym, nullptr);
  input.native_key_code = static_cast<int>(keysym);
  input.windows_key_code = WindowsKeyCodeOfTypingKey(XLookupKeysym(&key, 0));
  return input;
}

}  // namespace

ChromiumWindows::ChromiumWindows() {
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  thread_ = std::thread(&ChromiumWindows::Run, this);
  pthread_setname_np(thread_.native_handle(), "lwv-x11");
}

ChromiumWindows::~ChromiumWindows() {
  Stop();
  if (wake_fd_ >= 0) close(wake_fd_);
}

void ChromiumWindows::Stop() {
  {
    MutexLock lock(&mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  Wake();
  if (thread_.joinable()) thread_.join();
}

void ChromiumWindows::Wake() {
  const uint64_t one = 1;
  if (wake_fd_ >= 0 && write(wake_fd_, &one, sizeof(one)) < 0) {
    // The counter is full: the thread is woken already.
  }
}

void ChromiumWindows::Post(std::function<void()> job) {
  {
    MutexLock lock(&mutex_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
  }
  Wake();
}

void ChromiumWindows::Watch(pid_t pid) {
  Post([this, pid] {
    if (pid <= 0 || !watched_.insert(pid).second || !display_) return;
    // Windows made before the pid was known, still at the root.
    Display* display = AsDisplay(display_);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, root_, &root, &parent, &children, &count)) return;
    std::vector<Window> existing(children, children + count);
    if (children) XFree(children);
    for (Window window : existing) {
      XWindowAttributes attributes;
      if (window == holder_ || windows_.count(window) ||
          !XGetWindowAttributes(display, window, &attributes) || attributes.override_redirect ||
          FirstLong(display, window, "_NET_WM_PID", 0) != pid) {
        continue;
      }
      Track(window);
    }
    // Frames of a window manager hold the windows it took already (one
    // level down is where most managers put them).
    for (Window frame : existing) {
      if (!XQueryTree(display, frame, &root, &parent, &children, &count)) continue;
      std::vector<Window> inside(children, children + count);
      if (children) XFree(children);
      for (Window window : inside) {
        if (!windows_.count(window) && FirstLong(display, window, "_NET_WM_PID", 0) == pid) {
          Track(window);
        }
      }
    }
  });
}

void ChromiumWindows::Adopt(BrowserId browser, pid_t pid, const std::string& token,
                            unsigned long parent, int width, int height,
                            std::function<void(bool)> placed, KeySink keys) {
  Post([this, browser, pid, token, parent, width, height, placed, keys] {
    if (adoptions_.count(browser) || token.empty()) {
      if (placed) placed(false);
      return;
    }
    Adoption& adoption = adoptions_[browser];
    adoption.pid = pid;
    adoption.token = token;
    adoption.placed = placed;
    adoption.keys = keys;
    adoption.parent = parent;
    adoption.width = width;
    adoption.height = height;
    adoption.give_up_ms = NowMs() + kFindTimeoutMs;
    if (const unsigned long window = NamedHeldWindow(token)) {
      held_.erase(std::remove(held_.begin(), held_.end(), window), held_.end());
      PutInto(window, browser, &adoption);
      return;
    }
    waiting_.push_back(browser);
  });
}

void ChromiumWindows::Resize(BrowserId browser, int width, int height) {
  Post([this, browser, width, height] {
    auto found = adoptions_.find(browser);
    if (found == adoptions_.end()) return;
    found->second.width = width;
    found->second.height = height;
    if (found->second.window && display_) {
      XMoveResizeWindow(AsDisplay(display_), found->second.window, 0, 0,
                        static_cast<unsigned>(std::max(width, 1)),
                        static_cast<unsigned>(std::max(height, 1)));
    }
  });
}

void ChromiumWindows::Focus(BrowserId browser) {
  Post([this, browser] {
    auto found = adoptions_.find(browser);
    if (found == adoptions_.end() || !found->second.window || !display_) return;
    Display* display = AsDisplay(display_);
    XWindowAttributes attributes;
    // Focus on a window that cannot be seen is an error; the layer asks
    // again once its window is shown.
    if (!XGetWindowAttributes(display, found->second.window, &attributes) ||
        attributes.map_state != IsViewable) {
      return;
    }
    // Set again, the focus would leave the page for a moment.
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    if (focus == found->second.window) return;
    XSetInputFocus(display, found->second.window, RevertToParent, CurrentTime);
  });
}

void ChromiumWindows::SetPageFullscreen(BrowserId browser, bool on) {
  Post([this, browser, on] {
    auto found = adoptions_.find(browser);
    if (found == adoptions_.end() || !found->second.window || !display_) return;
    SetFullscreen(&found->second, on);
    XFlush(AsDisplay(display_));
  });
}

void ChromiumWindows::Release(BrowserId browser) {
  // Synchronous: the shell's window may be destroyed right after, and with
  // it every window inside it, Chromium's too, unless it was taken out.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  {
    MutexLock lock(&mutex_);
    found_.erase(browser);
    if (stopping_) return;
    jobs_.push_back([this, browser, done] {
      waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), browser), waiting_.end());
      auto found = adoptions_.find(browser);
      if (found != adoptions_.end()) {
        const unsigned long window = found->second.window;
        adoptions_.erase(found);
        if (window && display_) {
          Display* display = AsDisplay(display_);
          // Override-redirect: no window manager takes it at the root.
          if (keyboard_window_ == window) XUngrabKeyboard(display, CurrentTime);
          Forget(window);
          XSelectInput(display, window, NoEventMask);
          XUngrabKey(display, AnyKey, AnyModifier, window);
          XUnmapWindow(display, window);
          XReparentWindow(display, window, root_, 0, 0);
          XSync(display, False);
        }
      }
      done->set_value();
    });
  }
  Wake();
  finished.wait_for(std::chrono::seconds(10));
}

unsigned long ChromiumWindows::WindowOf(BrowserId browser) {
  MutexLock lock(&mutex_);
  auto found = found_.find(browser);
  return found == found_.end() ? 0 : found->second;
}

void ChromiumWindows::Run() {
  // Errors on this connection (a window that went away between two calls)
  // reach the process's handler, which the layer's views installed when
  // they opened their connection; those about a window that is just being
  // looked at (VanishingWindow) do not.
  Display* display = XOpenDisplay(nullptr);
  if (display) {
    KeepThreadOnDisplayLoss(display, &display_lost_);
    InstallBadWindowFilter(display);
    display_ = display;
    root_ = DefaultRootWindow(display);
    XSelectInput(display, root_, SubstructureNotifyMask);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    holder_ = XCreateWindow(display, root_, -1, -1, 1, 1, 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWOverrideRedirect, &attributes);
    XFlush(display);
  } else {
    LayerLog(LOGSEVERITY_ERROR, "Chromium engine: no X display for the pages' windows");
  }
  for (;;) {
    // A lost connection's descriptor stays readable for ever.
    if (display && display_lost_.load()) display = nullptr;
    pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {display ? ConnectionNumber(display) : -1, POLLIN, 0}};
    if (!display || XPending(display) == 0) poll(fds, 2, PollTimeoutMs());
    uint64_t count = 0;
    if (read(wake_fd_, &count, sizeof(count)) < 0) {
      // Nothing was posted.
    }
    std::deque<std::function<void()>> jobs;
    {
      MutexLock lock(&mutex_);
      if (stopping_) break;
      jobs.swap(jobs_);
    }
    for (auto& job : jobs) job();
    if (!display) continue;
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      OnEvent(event);
    }
    CheckDeadlines();
    XFlush(display);
  }
  // Jobs still queued (a Release waiting) are run: they only let windows go.
  std::deque<std::function<void()>> jobs;
  {
    MutexLock lock(&mutex_);
    jobs.swap(jobs_);
  }
  for (auto& job : jobs) job();
  if (display_) XCloseDisplay(AsDisplay(display_));
  display_ = nullptr;
}

int ChromiumWindows::PollTimeoutMs() const {
  int64_t next = INT64_MAX;
  for (const auto& entry : windows_) {
    if (entry.second.state == State::kWithdrawing) next = std::min(next, entry.second.deadline_ms);
  }
  for (BrowserId browser : waiting_) {
    auto found = adoptions_.find(browser);
    if (found != adoptions_.end()) next = std::min(next, found->second.give_up_ms);
  }
  if (key_deadline_ms_) next = std::min(next, key_deadline_ms_);
  if (next == INT64_MAX) return -1;
  return static_cast<int>(std::clamp<int64_t>(next - NowMs(), 0, INT_MAX));
}

void ChromiumWindows::OnEvent(const XEvent& event) {
  Display* display = AsDisplay(display_);
  switch (event.type) {
    case CreateNotify:
      if (event.xcreatewindow.parent == root_ && !event.xcreatewindow.override_redirect &&
          event.xcreatewindow.window != holder_ && !watched_.empty() &&
          !DestroyQueued(display, event.xcreatewindow.window)) {
        Track(event.xcreatewindow.window);
      }
      break;
    case PropertyNotify: {
      auto found = windows_.find(event.xproperty.window);
      if (found == windows_.end()) break;
      if (found->second.state == State::kCandidate) {
        VanishingWindow vanishing(display, found->first);
        Consider(found->first);
      } else if (found->second.state == State::kHeld &&
                 (event.xproperty.atom == XInternAtom(display, "_NET_WM_NAME", False) ||
                  event.xproperty.atom == XA_WM_NAME || event.xproperty.atom == XA_WM_CLASS)) {
        // Named now: its page may be waiting.
        const unsigned long window = found->first;
        if (const BrowserId browser = Claimant(window)) {
          held_.erase(std::remove(held_.begin(), held_.end(), window), held_.end());
          waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), browser), waiting_.end());
          PutInto(window, browser, &adoptions_[browser]);
        }
      } else if (found->second.state == State::kAdopted &&
                 event.xproperty.atom == XInternAtom(display, "_NET_WM_USER_TIME", False)) {
        CopyUserTime(found->first, found->second.browser);
      } else if (found->second.state == State::kWithdrawing &&
                 event.xproperty.atom == XInternAtom(display, "WM_STATE", False)) {
        CheckWithdrawn(found->first, false);
      }
      break;
    }
    case ReparentNotify: {
      if (event.xreparent.event != event.xreparent.window) break;  // the root's copy
      auto found = windows_.find(event.xreparent.window);
      if (found == windows_.end()) break;
      const unsigned long parent = event.xreparent.parent;
      if (found->second.state == State::kWithdrawing) {
        CheckWithdrawn(found->first, false);
      } else if ((found->second.state == State::kHeld || found->second.state == State::kAdopted) &&
                 parent != holder_ && parent != found->second.parent) {
        // A window manager framed it after all.
        Withdraw(found->first);
      }
      break;
    }
    case UnmapNotify: {
      auto found = windows_.find(event.xunmap.window);
      if (found != windows_.end() && found->second.state == State::kWithdrawing) {
        CheckWithdrawn(found->first, false);
      }
      break;
    }
    case ConfigureNotify: {
      if (event.xconfigure.event != event.xconfigure.window) break;
      auto found = windows_.find(event.xconfigure.window);
      if (found == windows_.end() || found->second.state != State::kAdopted) break;
      auto adoption = adoptions_.find(found->second.browser);
      if (adoption == adoptions_.end()) break;
      const Adoption& a = adoption->second;
      // Chromium placing its window itself (restoring a size it kept):
      // the page fills its parent all the same.
      if (event.xconfigure.x != 0 || event.xconfigure.y != 0 ||
          event.xconfigure.width != std::max(a.width, 1) ||
          event.xconfigure.height != std::max(a.height, 1)) {
        XMoveResizeWindow(display, found->first, 0, 0, static_cast<unsigned>(std::max(a.width, 1)),
                          static_cast<unsigned>(std::max(a.height, 1)));
      }
      break;
    }
    case MapNotify: {
      if (event.xmap.event != event.xmap.window) break;
      auto found = windows_.find(event.xmap.window);
      if (found == windows_.end() || found->second.state != State::kAdopted) break;
      // The shell's window or view had the focus while it waited for its
      // page: the page takes it over, once Chromium knows its window is
      // shown (focus given earlier leaves Chromium thinking it is
      // inactive).
      ::Window focus = 0;
      int revert = 0;
      XGetInputFocus(display, &focus, &revert);
      XWindowAttributes attributes;
      if (IsAncestor(display, focus, found->first, root_) &&
          XGetWindowAttributes(display, found->first, &attributes) &&
          attributes.map_state == IsViewable) {
        XSetInputFocus(display, found->first, RevertToParent, CurrentTime);
      }
      break;
    }
    case DestroyNotify:
      Forget(event.xdestroywindow.window);
      break;
    case KeyPress:
    case KeyRelease:
      OnShortcutKey(event);
      break;
    case ClientMessage:
      OnStateRequest(event);
      break;
    default:
      break;
  }
}

void ChromiumWindows::Track(unsigned long window) {
  if (windows_.count(window)) return;
  windows_[window] = Tracked();
  VanishingWindow vanishing(AsDisplay(display_), window);
  // Selected before the properties are read: a property set after the
  // read is reported.
  XSelectInput(AsDisplay(display_), window, PropertyChangeMask | StructureNotifyMask);
  Consider(window);
}

void ChromiumWindows::Forget(unsigned long window) {
  if (window == keyboard_window_) {
    // The server ends a grab whose window goes or is let go.
    keyboard_window_ = 0;
    key_deadline_ms_ = 0;
  }
  auto found = windows_.find(window);
  if (found == windows_.end()) return;
  const BrowserId browser = found->second.state == State::kAdopted ? found->second.browser : 0;
  windows_.erase(found);
  held_.erase(std::remove(held_.begin(), held_.end(), window), held_.end());
  if (!browser) return;
  auto adoption = adoptions_.find(browser);
  if (adoption != adoptions_.end() && adoption->second.window == window) {
    adoption->second.window = 0;
  }
  MutexLock lock(&mutex_);
  auto shown = found_.find(browser);
  if (shown != found_.end() && shown->second == window) found_.erase(shown);
}

void ChromiumWindows::Consider(unsigned long window) {
  Display* display = AsDisplay(display_);
  auto found = windows_.find(window);
  if (found == windows_.end() || found->second.state != State::kCandidate) return;
  // Chromium names both for each window it shows; a window without them
  // (GTK's leader window, say) is never shown. Until both are there, a
  // PropertyNotify tells more.
  const long pid = FirstLong(display, window, "_NET_WM_PID", 0);
  const long type = FirstLong(display, window, "_NET_WM_WINDOW_TYPE", 0);
  if (pid == 0 || (type == 0 && watched_.count(static_cast<pid_t>(pid)))) return;
  const long normal = static_cast<long>(XInternAtom(display, "_NET_WM_WINDOW_TYPE_NORMAL", False));
  const bool page = watched_.count(static_cast<pid_t>(pid)) && type == normal &&
                    !HasProperty(display, window, "WM_TRANSIENT_FOR");
  if (!page) {
    windows_.erase(found);
    XSelectInput(display, window, NoEventMask);
    return;
  }
  found->second.pid = static_cast<pid_t>(pid);
  Take(window, false);
}

void ChromiumWindows::Take(unsigned long window, bool force) {
  Display* display = AsDisplay(display_);
  // Nobody else changes the window between the look and the move.
  XGrabServer(display);
  XWindowAttributes attributes;
  const bool exists = XGetWindowAttributes(display, window, &attributes);
  const bool managed =
      exists && !force && (Managed(display, window) || ParentOf(display, window) != root_);
  if (exists && !managed) {
    // A MapRequest already on its way to a window manager finds a window
    // that managers leave alone.
    XSetWindowAttributes change{};
    change.override_redirect = True;
    XChangeWindowAttributes(display, window, CWOverrideRedirect, &change);
    Place(window);
  }
  XUngrabServer(display);
  XFlush(display);
  if (!exists) {
    Forget(window);
  } else if (managed) {
    Withdraw(window);
  }
}

void ChromiumWindows::Place(unsigned long window) {
  Tracked& tracked = windows_[window];
  // A window withdrawn from its page goes back to it: its name may hold
  // the page's title by now.
  BrowserId browser = tracked.browser;
  if (!browser || !adoptions_.count(browser) || adoptions_[browser].window) {
    browser = Claimant(window);
  }
  if (browser) {
    waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), browser), waiting_.end());
    PutInto(window, browser, &adoptions_[browser]);
    return;
  }
  tracked.browser = 0;
  tracked.state = State::kHeld;
  tracked.parent = holder_;
  held_.push_back(window);
  XReparentWindow(AsDisplay(display_), window, holder_, 0, 0);
}

void ChromiumWindows::PutInto(unsigned long window, BrowserId browser, Adoption* adoption) {
  Display* display = AsDisplay(display_);
  Tracked& tracked = windows_[window];
  tracked.state = State::kAdopted;
  tracked.browser = browser;
  tracked.parent = adoption->parent;
  adoption->window = window;
  XReparentWindow(display, window, adoption->parent, 0, 0);
  XMoveResizeWindow(display, window, 0, 0, static_cast<unsigned>(std::max(adoption->width, 1)),
                    static_cast<unsigned>(std::max(adoption->height, 1)));
  XMapWindow(display, window);
  if (adoption->keys) GrabShortcutKeys(window);
  XFlush(display);
  {
    MutexLock lock(&mutex_);
    found_[browser] = window;
  }
  std::function<void(bool)> placed = std::move(adoption->placed);
  adoption->placed = nullptr;
  if (placed) placed(true);
}

BrowserId ChromiumWindows::Claimant(unsigned long window) {
  auto tracked = windows_.find(window);
  if (tracked == windows_.end()) return 0;
  for (BrowserId browser : waiting_) {
    auto adoption = adoptions_.find(browser);
    if (adoption != adoptions_.end() && adoption->second.pid == tracked->second.pid &&
        CarriesToken(AsDisplay(display_), window, adoption->second.token)) {
      return browser;
    }
  }
  return 0;
}

unsigned long ChromiumWindows::NamedHeldWindow(const std::string& token) {
  for (unsigned long window : held_) {
    if (CarriesToken(AsDisplay(display_), window, token)) return window;
  }
  return 0;
}

void ChromiumWindows::GrabShortcutKeys(unsigned long window) {
  Display* display = AsDisplay(display_);
  // Synchronous: the keyboard waits at each grabbed key until let go.
  auto grab = [&](int code, unsigned modifiers) {
    XGrabKey(display, code, modifiers, window, False, GrabModeAsync, GrabModeSync);
  };
  std::vector<KeyCode> editing;
  for (KeySym keysym : kEditingKeys) {
    if (const KeyCode code = XKeysymToKeycode(display, keysym)) editing.push_back(code);
  }
  for (unsigned index = 0; index < kOtherModifierSets; ++index) {
    const unsigned others = OtherModifierSet(index);
    for (unsigned modifiers : {ControlMask | others, ControlMask | Mod1Mask | others,
                               Mod1Mask | others}) {
      // Every key but the editing ones (the server keeps the exceptions).
      grab(AnyKey, modifiers);
      for (KeyCode code : editing) XUngrabKey(display, code, modifiers, window);
    }
  }
  for (KeySym keysym : kShortcutKeys) {
    if (const KeyCode code = XKeysymToKeycode(display, keysym)) grab(code, AnyModifier);
  }
}

void ChromiumWindows::OnShortcutKey(const XEvent& event) {
  Display* display = AsDisplay(display_);
  const XKeyEvent& key = event.xkey;
  auto found = windows_.find(key.window);
  auto adoption = found == windows_.end() || found->second.state != State::kAdopted
                      ? adoptions_.end()
                      : adoptions_.find(found->second.browser);
  if (adoption == adoptions_.end() || !adoption->second.keys) {
    XAllowEvents(display, AsyncKeyboard, CurrentTime);
    return;
  }
  if (!keyboard_window_ && key.type == KeyPress) {
    // The passive grab would end at any key's release, and the keys after
    // it would reach Chromium before this one reached the page: held on
    // until this key's release is handled.
    XGrabKeyboard(display, key.window, False, GrabModeAsync, GrabModeSync, key.time);
    keyboard_window_ = key.window;
    key_held_code_ = key.keycode;
    key_released_ = false;
  }
  if (key.type == KeyRelease && key.keycode == key_held_code_) key_released_ = true;
  const uint64_t serial = ++key_serial_;
  key_deadline_ms_ = NowMs() + kKeyHandlingTimeoutMs;
  adoption->second.keys(KeyFromX(key), [this, serial] {
    Post([this, serial] { KeyHandled(serial); });
  });
}

void ChromiumWindows::KeyHandled(uint64_t serial) {
  if (serial != key_serial_ || !key_deadline_ms_ || !display_) return;
  key_deadline_ms_ = 0;
  Display* display = AsDisplay(display_);
  if (keyboard_window_ && key_released_) {
    XUngrabKeyboard(display, CurrentTime);
    keyboard_window_ = 0;
    key_held_code_ = 0;
  } else {
    // Up to the next key, which comes here while the keyboard is held.
    XAllowEvents(display, SyncKeyboard, CurrentTime);
  }
  XFlush(display);
}

void ChromiumWindows::OnStateRequest(const XEvent& event) {
  Display* display = AsDisplay(display_);
  const XClientMessageEvent& message = event.xclient;
  if (message.message_type != XInternAtom(display, "_NET_WM_STATE", False) ||
      message.format != 32) {
    return;
  }
  auto found = windows_.find(message.window);
  if (found == windows_.end() || found->second.state != State::kAdopted) return;
  auto adoption = adoptions_.find(found->second.browser);
  if (adoption == adoptions_.end()) return;
  const long fullscreen =
      static_cast<long>(XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False));
  if (message.data.l[1] != fullscreen && message.data.l[2] != fullscreen) return;
  switch (message.data.l[0]) {
    case kStateRemove:
      SetFullscreen(&adoption->second, false);
      break;
    case kStateAdd:
      SetFullscreen(&adoption->second, true);
      break;
    case kStateToggle:
      SetFullscreen(&adoption->second, !adoption->second.fullscreen);
      break;
    default:
      break;
  }
}

void ChromiumWindows::SetFullscreen(Adoption* adoption, bool on) {
  Display* display = AsDisplay(display_);
  const Window top_level = TopLevelOf(*adoption);
  if (adoption->fullscreen == on || !top_level) return;
  adoption->fullscreen = on;
  if (HasProperty(display, root_, "_NET_SUPPORTING_WM_CHECK")) {
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = top_level;
    request.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
    request.xclient.format = 32;
    request.xclient.data.l[0] = on ? kStateAdd : kStateRemove;
    request.xclient.data.l[1] =
        static_cast<long>(XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False));
    request.xclient.data.l[3] = kSourceApplication;
    XSendEvent(display, root_, False, SubstructureRedirectMask | SubstructureNotifyMask,
               &request);
    return;
  }
  if (on) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, top_level, &attributes)) return;
    adoption->restore_x = attributes.x;
    adoption->restore_y = attributes.y;
    adoption->restore_width = attributes.width;
    adoption->restore_height = attributes.height;
    const int screen = DefaultScreen(display);
    XMoveResizeWindow(display, top_level, 0, 0,
                      static_cast<unsigned>(DisplayWidth(display, screen)),
                      static_cast<unsigned>(DisplayHeight(display, screen)));
    XRaiseWindow(display, top_level);
  } else if (adoption->restore_width > 0 && adoption->restore_height > 0) {
    XMoveResizeWindow(display, top_level, adoption->restore_x, adoption->restore_y,
                      static_cast<unsigned>(adoption->restore_width),
                      static_cast<unsigned>(adoption->restore_height));
  }
}

unsigned long ChromiumWindows::TopLevelOf(const Adoption& adoption) {
  // The page's parent is the shell's view, right inside the top-level.
  const Window top_level = ParentOf(AsDisplay(display_), adoption.parent);
  return top_level == root_ ? 0 : top_level;
}

void ChromiumWindows::CopyUserTime(unsigned long window, BrowserId browser) {
  auto adoption = adoptions_.find(browser);
  if (adoption == adoptions_.end()) return;
  Display* display = AsDisplay(display_);
  // The shell's top-level holds the page's view: a window manager reads
  // the time of the user's last input there (focus stealing prevention
  // decides by it whether a new dialog takes the focus).
  const Window top_level = TopLevelOf(adoption->second);
  long time = FirstLong(display, window, "_NET_WM_USER_TIME", 0);
  if (!top_level || time == 0) return;
  XChangeProperty(display, top_level, XInternAtom(display, "_NET_WM_USER_TIME", False),
                  XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&time), 1);
}

void ChromiumWindows::Withdraw(unsigned long window) {
  Tracked& tracked = windows_[window];
  if (tracked.withdrawals >= kMaxWithdrawals) {
    LayerLog(LOGSEVERITY_ERROR,
             "Chromium engine: the window manager keeps a page's window; it is left there");
    XSelectInput(AsDisplay(display_), window, NoEventMask);
    Forget(window);
    return;
  }
  ++tracked.withdrawals;
  held_.erase(std::remove(held_.begin(), held_.end(), window), held_.end());
  if (tracked.state == State::kAdopted) {
    // The same page gets it again (Place), by the binding kept here.
    auto adoption = adoptions_.find(tracked.browser);
    if (adoption != adoptions_.end()) adoption->second.window = 0;
  } else {
    tracked.browser = 0;
  }
  tracked.state = State::kWithdrawing;
  tracked.deadline_ms = NowMs() + kWithdrawTimeoutMs;
  Display* display = AsDisplay(display_);
  XWithdrawWindow(display, window, DefaultScreen(display));
  XFlush(display);
}

void ChromiumWindows::CheckWithdrawn(unsigned long window, bool deadline_passed) {
  Display* display = AsDisplay(display_);
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) {
    Forget(window);
    return;
  }
  const bool released = !Managed(display, window) && ParentOf(display, window) == root_;
  if (!released && !deadline_passed) return;
  if (!released) {
    LayerLog(LOGSEVERITY_WARNING,
             "Chromium engine: the window manager did not let a page's window go in time");
  }
  windows_[window].state = State::kCandidate;
  Take(window, true);
}

void ChromiumWindows::CheckDeadlines() {
  const int64_t now = NowMs();
  std::vector<unsigned long> late;
  for (const auto& entry : windows_) {
    if (entry.second.state == State::kWithdrawing && now >= entry.second.deadline_ms) {
      late.push_back(entry.first);
    }
  }
  for (unsigned long window : late) CheckWithdrawn(window, true);
  if (key_deadline_ms_ && now >= key_deadline_ms_) {
    LayerLog(LOGSEVERITY_WARNING, "Chromium engine: a page did not handle a key in time");
    KeyHandled(key_serial_);
  }
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    auto adoption = adoptions_.find(*it);
    if (adoption == adoptions_.end() || now <= adoption->second.give_up_ms) {
      ++it;
      continue;
    }
    LayerLog(LOGSEVERITY_ERROR, "Chromium engine: the window of browser " + std::to_string(*it) +
                                    " did not appear");
    adoption->second.give_up_ms = INT64_MAX;
    it = waiting_.erase(it);
    std::function<void(bool)> placed = std::move(adoption->second.placed);
    adoption->second.placed = nullptr;
    if (placed) placed(false);
  }
}

}  // namespace cef_runtime
