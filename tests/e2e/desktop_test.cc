// The shell on a desktop, with and without a window manager (openbox, or
// LWV_TEST_WINDOW_MANAGER, on the test's own display): the page shows inside the shell's window and no
// window of Chromium's ever stands on its own; keys reach the page after a
// click and after the manager activates the window; the manager's
// operations keep the page at the window's size; the page's full screen
// is the window's; DevTools show in a window of their own each time they
// open; files dragged from another application reach the shell and the
// page; the close button ends the run cleanly.

#include <sys/stat.h>

#include <chrono>

#include <X11/keysym.h>

#include "tests/e2e/e2e_fixture.h"
#include "tests/support/x11_xdnd_source.h"

namespace lwv_e2e {
namespace {

// The test page's colour (tests/e2e/pages/desktop.html).
constexpr uint32_t kPageColor = 0x2f6fde;

// The display as the window manager and the tests' own checks see it.
class Desktop {
 public:
  explicit Desktop(const std::string& name) : display_(XOpenDisplay(name.c_str())) {
    if (display_) XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~Desktop() {
    if (display_) XCloseDisplay(display_);
  }
  bool connected() const { return display_ != nullptr; }
  Window root() const { return DefaultRootWindow(display_); }

  // Windows of Chromium's that stand as top-levels: viewable children of
  // the root, or clients a window manager took (WM_STATE).
  int StrayChromiumWindows(pid_t shell) { return Strays(root(), shell, 3); }

  std::string ClassOf(Window window) {
    XClassHint hint{};
    if (!XGetClassHint(display_, window, &hint)) return "";
    const std::string name = hint.res_class ? hint.res_class : "";
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return name;
  }

  bool HasProperty(Window window, const char* name) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(display_, window, XInternAtom(display_, name, 0), 0,
                                          0, 0, AnyPropertyType, &type, &format, &count,
                                          &after, &data) == 0 &&
                       type != 0;
    if (data) XFree(data);
    return found;
  }

  long LongProperty(Window window, const char* name) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long value = -1;
    if (XGetWindowProperty(display_, window, XInternAtom(display_, name, 0), 0, 1, 0,
                           AnyPropertyType, &type, &format, &count, &after, &data) == 0 &&
        data && format == 32 && count == 1) {
      value = *reinterpret_cast<long*>(data);
    }
    if (data) XFree(data);
    return value;
  }

  // The page's window: inside the shell's view, inside the window.
  Window PageWindow(Window window) {
    for (int depth = 0; depth < 2; ++depth) {
      Window root_return = 0, parent = 0;
      Window* children = nullptr;
      unsigned int count = 0;
      if (!XQueryTree(display_, window, &root_return, &parent, &children, &count)) return 0;
      window = count ? children[0] : 0;
      if (children) XFree(children);
      if (!window) return 0;
    }
    return window;
  }

  XSession::Rect Size(Window window) {
    XSession::Rect rect;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display_, window, &attributes)) {
      rect.width = attributes.width;
      rect.height = attributes.height;
    }
    return rect;
  }

  // WM_HINTS' input field.
  bool WantsInput(Window window) {
    XWMHints* hints = XGetWMHints(display_, window);
    const bool input = hints && (hints->flags & InputHint) && hints->input;
    if (hints) XFree(hints);
    return input;
  }

  // `window`'s _NET_WM_STATE holds `state`.
  bool HasState(Window window, const char* state) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    constexpr long kMaxStates = 32;
    if (XGetWindowProperty(display_, window, AtomOf("_NET_WM_STATE"), 0, kMaxStates, 0, XA_ATOM,
                           &type, &format, &count, &after, &data) == 0 &&
        data && format == 32) {
      const Atom wanted = AtomOf(state);
      const long* atoms = reinterpret_cast<const long*>(data);
      for (unsigned long i = 0; i < count && !found; ++i) found = static_cast<Atom>(atoms[i]) == wanted;
    }
    if (data) XFree(data);
    return found;
  }

  // A top-level window of process `pid` named `name` (inside a manager's
  // frame or not), or 0.
  Window NamedWindow(pid_t pid, const std::string& name) { return Named(root(), pid, name, 3); }

  bool Exists(Window window) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display_, window, &attributes);
  }

  Window Focused() {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    return focus;
  }

  bool Viewable(Window window) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display_, window, &attributes) &&
           attributes.map_state == IsViewable;
  }

  // A message to the window manager about `window`, as pagers and
  // taskbars send them.
  void ToManager(Window window, const char* type, long l0, long l1, long l2) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, type, 0);
    event.xclient.format = 32;
    event.xclient.data.l[0] = l0;
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    XSendEvent(display_, root(), 0, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display_, 0);
  }
  Atom AtomOf(const char* name) { return XInternAtom(display_, name, 0); }

  void Resize(Window window, int width, int height) {
    XResizeWindow(display_, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(display_, 0);
  }

  // Another application's window, shown at (x, y), taking the focus when
  // asked.
  Window OtherWindow(int x, int y) {
    const Window window = XCreateSimpleWindow(display_, root(), x, y, 200, 150, 0, 0, 0xffffff);
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = 1;
    XSetWMHints(display_, window, &hints);
    XMapWindow(display_, window);
    XSync(display_, 0);
    WaitUntil([&] { return Viewable(window); }, 10000);
    return window;
  }

  // Sends _NET_WM_PING as a manager does; true once the answer came back
  // to the root within `limit_ms`.
  bool Ping(Window window, int limit_ms) {
    XSelectInput(display_, root(), SubstructureNotifyMask);
    const long stamp = 4242;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = AtomOf("WM_PROTOCOLS");
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(AtomOf("_NET_WM_PING"));
    event.xclient.data.l[1] = stamp;
    event.xclient.data.l[2] = static_cast<long>(window);
    XSendEvent(display_, window, 0, NoEventMask, &event);
    XSync(display_, 0);
    return WaitUntil([&] {
      while (XPending(display_) > 0) {
        XEvent reply;
        XNextEvent(display_, &reply);
        if (reply.type == ClientMessage && reply.xclient.window == root() &&
            reply.xclient.data.l[1] == stamp &&
            static_cast<Window>(reply.xclient.data.l[2]) == window) {
          return true;
        }
      }
      return false;
    }, limit_ms, 10);
  }

 private:
  // The children of `parent`, none at depth 0.
  std::vector<Window> Children(Window parent, int depth) {
    Window root_return = 0, parent_return = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> found;
    if (depth > 0 &&
        XQueryTree(display_, parent, &root_return, &parent_return, &children, &count)) {
      found.assign(children, children + count);
    }
    if (children) XFree(children);
    return found;
  }

  Window Named(Window parent, pid_t pid, const std::string& name, int depth) {
    Window found = 0;
    for (Window child : Children(parent, depth)) {
      char* window_name = nullptr;
      if (LongProperty(child, "_NET_WM_PID") == pid && XFetchName(display_, child, &window_name)) {
        if (name == window_name) found = child;
      } else {
        found = Named(child, pid, name, depth - 1);
      }
      if (window_name) XFree(window_name);
      if (found) break;
    }
    return found;
  }

  int Strays(Window parent, pid_t shell, int depth) {
    int strays = 0;
    for (Window child : Children(parent, depth)) {
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(display_, child, &attributes)) continue;
      const bool chromium =
          ClassOf(child) == "Chromium" && LongProperty(child, "_NET_WM_PID") != shell;
      const bool managed = LongProperty(child, "WM_STATE") > 0;
      const bool shown_at_root = parent == root() && attributes.map_state == IsViewable &&
                                 !attributes.override_redirect;
      if (chromium && (managed || shown_at_root)) {
        ++strays;
      } else if (parent == root() || !HasProperty(child, "WM_STATE")) {
        strays += Strays(child, shell, depth - 1);  // a manager's frame
      }
    }
    return strays;
  }

  Display* display_ = nullptr;
};

class DesktopTest : public EndToEndTest, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    EndToEndTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(desktop_.connected());
    if (GetParam()) StartWindowManager();
  }

  void StartDesktopPage(Settings settings = {}) {
    StartStandIn(std::string(kTestPagesUrl) + "desktop.html");
    // Polled from the start: a Chromium window standing on its own for a
    // moment is what users see as a flash or a taskbar entry.
    unlink(RunBrowserLog(dir_.path()).c_str());
    settings["WindowInfo"] = {{"left", "60"}, {"top", "40"}, {"width", "900"}, {"height", "640"}};
    ASSERT_TRUE(WriteRunSettings(dir_.path(), settings, stand_in_));
    shell_ = StartShellRun(dir_.path(), stand_in_, {}, display_.display_name());
    using Clock = std::chrono::steady_clock;
    Clock::time_point stray_since{};
    long longest_stray_ms = 0;
    const bool shown = WaitUntil([&] {
      const bool stray = desktop_.StrayChromiumWindows(shell_->pid()) > 0;
      if (stray && stray_since == Clock::time_point{}) stray_since = Clock::now();
      if (stray) {
        longest_stray_ms = std::max<long>(
            longest_stray_ms, static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    Clock::now() - stray_since)
                                                    .count()));
      } else {
        stray_since = Clock::time_point{};
      }
      if (!window_) window_ = x_.FindTopLevelWindow(shell_->pid());
      uint32_t color = 0;
      return (window_ && !LogLines("Desktop test: ready").empty() &&
              x_.ReadPixel(window_, 10, 10, &color) && color == kPageColor) ||
             shell_->WaitForExit(0) != ChildProcess::kRunning;
    }, 60000, 10);
    ASSERT_NE(0u, window_) << "the shell showed no window";
    ASSERT_TRUE(shown) << "the page does not show in the window";
    // How long one stood is the machine's speed as much as the shell's: it
    // is recorded for the reader, and only its end is checked.
    testing::Test::RecordProperty("longest_stray_window_ms", static_cast<int>(longest_stray_ms));
    EXPECT_EQ(0, desktop_.StrayChromiumWindows(shell_->pid()));
  }

  // The page fills the window: its colour at the corners of the client
  // area, and its window at the client area's size.
  ::testing::AssertionResult PageFillsWindow(int limit_ms = 20000) {
    XSession::Rect area, page;
    uint32_t corner = 0, far_corner = 0;
    const bool filled = WaitUntil([&] {
      area = desktop_.Size(window_);
      page = desktop_.Size(desktop_.PageWindow(window_));
      return desktop_.Viewable(window_) && area.width == page.width &&
             area.height == page.height &&
             x_.ReadPixel(window_, 2, 2, &corner) && corner == kPageColor &&
             x_.ReadPixel(window_, area.width - 3, area.height - 3, &far_corner) &&
             far_corner == kPageColor;
    }, limit_ms);
    if (filled) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "window " << area.width << "x" << area.height << ", page " << page.width << "x"
           << page.height << ", corners " << std::hex << corner << " " << far_corner;
  }

  // Types `text` and Enter until the page reports the whole text. Keys that
  // come while Chromium has the X focus but has not yet taken in that it
  // has it are lost (seen on a loaded machine); what is tested is that the
  // page gets the keys once it has the focus, so the text is typed again,
  // a few times at most.
  bool TypedUntilArrived(const std::string& text) {
    constexpr int kTries = 4;
    constexpr int kWaitPerTryMs = 5000;
    for (int i = 0; i < kTries; ++i) {
      input_.TypeText(text);
      input_.Type(XK_Return);
      if (WaitUntil([&] { return !LogLines("Desktop test: typed " + text).empty(); },
                    kWaitPerTryMs)) {
        return true;
      }
    }
    return false;
  }

  // The X input focus reached the page's window (keys typed before that,
  // while it passes from the manager to the window and on, may be lost).
  ::testing::AssertionResult FocusOnPage() {
    if (WaitUntil([&] { return desktop_.Focused() == desktop_.PageWindow(window_); }, 10000)) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the focus is on window " << std::hex
                                         << desktop_.Focused() << ", the page's is "
                                         << desktop_.PageWindow(window_);
  }

  bool WithManager() const { return GetParam(); }

  // Another application's window takes the focus, through the manager when
  // there is one, with the pointer off the shell's window.
  void ActivateAnotherApplication() {
    const Window other = desktop_.OtherWindow(1060, 860);
    input_.MoveTo(1279, 1023);
    if (WithManager()) {
      desktop_.ToManager(other, "_NET_ACTIVE_WINDOW", 2, 0, 0);
    } else {
      input_.Focus(other);
    }
    ASSERT_TRUE(WaitUntil([&] { return desktop_.Focused() == other; }, 10000))
        << "the other application did not get the focus";
  }

  Desktop desktop_{display_.display_name()};
};

TEST_P(DesktopTest, ThePageShowsInTheWindowTakesKeysFollowsTheManagerAndCloses) {
  ASSERT_NO_FATAL_FAILURE(StartDesktopPage());
  EXPECT_TRUE(PageFillsWindow());
  EXPECT_EQ("Lumenweave", desktop_.ClassOf(window_));
  EXPECT_EQ(shell_->pid(), desktop_.LongProperty(window_, "_NET_WM_PID"));
  EXPECT_TRUE(desktop_.HasProperty(window_, "_NET_WM_ICON"));
  EXPECT_TRUE(desktop_.Ping(window_, 10000)) << "_NET_WM_PING was not answered";

  // A click into the page, then keys.
  XSession::Rect area = x_.RootGeometry(window_);
  input_.Click(area.x + area.width / 2, area.y + area.height / 2, 1);
  EXPECT_TRUE(FocusOnPage());
  EXPECT_TRUE(TypedUntilArrived("clicked"));

  // Another application takes the focus (the pointer off the shell's
  // window): keys go there.
  ASSERT_NO_FATAL_FAILURE(ActivateAnotherApplication());
  input_.TypeText("lost");
  input_.Type(XK_Return);
  // Activation as a taskbar does it; without a manager, the focus set on
  // the window as a manager would.
  if (WithManager()) {
    desktop_.ToManager(window_, "_NET_ACTIVE_WINDOW", 2, 0, 0);
  } else {
    input_.Focus(window_);
  }
  // The window passes the focus on to the page.
  EXPECT_TRUE(FocusOnPage());
  EXPECT_TRUE(TypedUntilArrived("activated"))
      << "keys typed after activation did not reach the page";
  EXPECT_TRUE(LogLines("Desktop test: typed lost").empty());

  // Resized by the user (above the shell's minimum size).
  desktop_.Resize(window_, 1100, 800);
  EXPECT_TRUE(WaitUntil([&] { return desktop_.Size(window_).width == 1100; }, 10000));
  EXPECT_TRUE(PageFillsWindow()) << "after resizing";
  if (WithManager()) {
    const long add = 1, remove = 0;
    const long vertical = static_cast<long>(desktop_.AtomOf("_NET_WM_STATE_MAXIMIZED_VERT"));
    const long horizontal = static_cast<long>(desktop_.AtomOf("_NET_WM_STATE_MAXIMIZED_HORZ"));
    desktop_.ToManager(window_, "_NET_WM_STATE", add, vertical, horizontal);
    EXPECT_TRUE(WaitUntil([&] { return desktop_.Size(window_).width > 1200; }, 10000))
        << "not maximized";
    EXPECT_TRUE(PageFillsWindow()) << "after maximizing";
    // Minimized (ICCCM's WM_CHANGE_STATE to iconic), then restored.
    desktop_.ToManager(window_, "WM_CHANGE_STATE", 3, 0, 0);
    EXPECT_TRUE(WaitUntil([&] { return !desktop_.Viewable(window_); }, 10000))
        << "not minimized";
    desktop_.ToManager(window_, "_NET_ACTIVE_WINDOW", 2, 0, 0);
    EXPECT_TRUE(PageFillsWindow()) << "after restoring";
    EXPECT_TRUE(FocusOnPage());
    desktop_.ToManager(window_, "_NET_WM_STATE", remove, vertical, horizontal);
    EXPECT_TRUE(WaitUntil([&] { return desktop_.Size(window_).width == 1100; }, 10000))
        << "not unmaximized";
    EXPECT_TRUE(PageFillsWindow()) << "after unmaximizing";
    EXPECT_TRUE(TypedUntilArrived("restored"));
  }

  // The close button: through the manager when there is one.
  if (WithManager()) {
    desktop_.ToManager(window_, "_NET_CLOSE_WINDOW", 0, 2, 0);
    EXPECT_EQ(0, shell_->WaitForExit(60000));
  } else {
    EXPECT_EQ(0, CloseWindowAndWait());
  }
  ExpectNoProcessLeft();
}

TEST_P(DesktopTest, ThePageLosesTheFocusWithTheWindowAndKeepsItOnTheActivatingClick) {
  ASSERT_NO_FATAL_FAILURE(StartDesktopPage());
  EXPECT_TRUE(FocusOnPage());
  // Globally active: a manager never focuses the shell's window itself,
  // which would take the focus from the page first.
  EXPECT_FALSE(desktop_.WantsInput(window_));

  // Another application is active: the page learns it lost the focus.
  ASSERT_NO_FATAL_FAILURE(ActivateAnotherApplication());
  EXPECT_TRUE(LogReaches("Desktop test: blur hasFocus=false"));

  // A click on the select activates the window (without a manager nobody
  // does on a click: the focus is set on the window first) and opens its
  // list; the page sees the focus come and never go.
  if (!WithManager()) {
    input_.Focus(window_);
    EXPECT_TRUE(FocusOnPage());
    EXPECT_TRUE(LogReaches("Desktop test: focus hasFocus=true"));
  }
  const size_t blurs = LogLines("Desktop test: blur").size();
  const size_t focuses = LogLines("Desktop test: focus hasFocus=true").size();
  const XSession::Rect area = x_.RootGeometry(window_);
  input_.Click(area.x + 260, area.y + 216, 1);
  if (WithManager()) {
    EXPECT_TRUE(LogReaches("Desktop test: focus hasFocus=true", focuses + 1));
  }
  EXPECT_TRUE(LogReaches("Desktop test: select open")) << "the select's list did not open";
  EXPECT_TRUE(FocusOnPage());
  input_.Type(XK_Escape);
  EXPECT_TRUE(LogReaches("Desktop test: select closed"));
  EXPECT_EQ(blurs, LogLines("Desktop test: blur").size()) << "the page lost the focus";
  EXPECT_EQ(1u, LogLines("Desktop test: select open").size());

  // The time of the page's input is the shell window's, for the manager.
  EXPECT_TRUE(TypedUntilArrived("stamped"));
  EXPECT_TRUE(WaitUntil([&] { return desktop_.LongProperty(window_, "_NET_WM_USER_TIME") > 0; },
                        10000))
      << "no _NET_WM_USER_TIME on the shell's window";

  EXPECT_EQ(0, CloseWindowAndWait());
  ExpectNoProcessLeft();
}

TEST_P(DesktopTest, ChromiumsOwnShortcutsDoNotActAndThePageGetsTheirKeys) {
  ASSERT_NO_FATAL_FAILURE(StartDesktopPage());
  const XSession::Rect area = x_.RootGeometry(window_);
  input_.Click(area.x + area.width / 2, area.y + area.height / 2, 1);
  EXPECT_TRUE(FocusOnPage());
  EXPECT_TRUE(TypedUntilArrived("focused"));

  // Each would show something of Chromium's own, take the focus from the
  // page, zoom it, or (the last) close it; the page is to see each key.
  struct Shortcut {
    std::vector<KeySym> held;
    KeySym key;
    const char* seen;
  };
  const Shortcut shortcuts[] = {
      {{XK_Control_L}, XK_p, "key ctrl+p"},              // print preview
      {{XK_Control_L}, XK_f, "key ctrl+f"},              // find bar
      {{}, XK_F7, "key F7"},                             // caret browsing prompt
      {{XK_Control_L}, XK_equal, "key ctrl+="},          // zoom in
      {{XK_Control_L}, XK_minus, "key ctrl+-"},          // zoom out
      {{XK_Control_L, XK_Shift_L}, XK_i, "key ctrl+shift+I"},  // DevTools
      {{}, XK_F11, "key F11"},                           // full screen
      {{XK_Control_L}, XK_n, "key ctrl+n"},              // a new window
      {{XK_Control_L}, XK_w, "key ctrl+w"},              // close the page
  };
  for (const Shortcut& shortcut : shortcuts) {
    for (KeySym held : shortcut.held) input_.Key(held, false);
    input_.Type(shortcut.key);
    for (auto held = shortcut.held.rbegin(); held != shortcut.held.rend(); ++held) {
      input_.Key(*held, true);
    }
    EXPECT_TRUE(LogReaches("Desktop test: " + std::string(shortcut.seen)))
        << "the page did not get " << shortcut.seen;
  }

  // The page kept the focus and the keys, at its zoom, and nothing of
  // Chromium's showed.
  EXPECT_TRUE(TypedUntilArrived("after"));
  EXPECT_TRUE(FocusOnPage());
  EXPECT_TRUE(LogLines("Desktop test: blur").empty()) << "something took the focus";
  EXPECT_TRUE(LogLines("Desktop test: beforeprint").empty()) << "a print preview opened";
  EXPECT_TRUE(LogLines("Desktop test: zoom").empty()) << "the page was zoomed";
  EXPECT_EQ(0, desktop_.StrayChromiumWindows(shell_->pid()));
  EXPECT_TRUE(PageFillsWindow());

  EXPECT_EQ(0, CloseWindowAndWait());
  ExpectNoProcessLeft();
}

TEST_P(DesktopTest, ThePagesFullScreenIsTheWindowsAndEndsWithIt) {
  ASSERT_NO_FATAL_FAILURE(StartDesktopPage());
  const XSession::Rect screen = x_.RootGeometry(desktop_.root());
  const XSession::Rect windowed = desktop_.Size(window_);
  const XSession::Rect area = x_.RootGeometry(window_);
  input_.Click(area.x + area.width / 2, area.y + area.height / 2, 1);
  EXPECT_TRUE(FocusOnPage());

  // The engine learns of the page's full screen from a world of its own:
  // the page cannot tell it one without going full screen itself.
  EXPECT_TRUE(TypedUntilArrived("forge"));
  EXPECT_TRUE(LogReaches("Desktop test: forge undefined"));

  EXPECT_TRUE(TypedUntilArrived("fullscreen"));
  EXPECT_TRUE(LogReaches("Desktop test: fullscreen on"));
  EXPECT_TRUE(WaitUntil([&] {
    const XSession::Rect now = x_.RootGeometry(window_);
    return now.x == 0 && now.y == 0 && now.width == screen.width && now.height == screen.height;
  }, 10000)) << "the window does not cover the screen";
  EXPECT_TRUE(PageFillsWindow()) << "in full screen";
  if (WithManager()) {
    EXPECT_TRUE(WaitUntil([&] { return desktop_.HasState(window_, "_NET_WM_STATE_FULLSCREEN"); },
                          10000));
  }

  EXPECT_TRUE(TypedUntilArrived("windowed"));
  EXPECT_TRUE(LogReaches("Desktop test: fullscreen off"));
  EXPECT_TRUE(WaitUntil([&] {
    const XSession::Rect now = desktop_.Size(window_);
    return now.width == windowed.width && now.height == windowed.height;
  }, 10000)) << "the window did not come back to its size";
  EXPECT_TRUE(PageFillsWindow()) << "after full screen";
  EXPECT_TRUE(LogLines("Desktop test: fullscreen refused").empty());

  EXPECT_EQ(0, CloseWindowAndWait());
  ExpectNoProcessLeft();
}

TEST_P(DesktopTest, DevToolsShowInTheirWindowEachTimeAfterTypingAndCloseWithIt) {
  namespace keys = lwv_shell::preferences;
  ASSERT_NO_FATAL_FAILURE(StartDesktopPage(
      {{keys::kSettingsSection,
        {{keys::kEnableDevModeKey, "true"}, {keys::kUseBuiltInDevToolsKey, "true"}}}}));
  const XSession::Rect screen = x_.RootGeometry(desktop_.root());
  input_.Click(x_.RootGeometry(window_).x + 600, x_.RootGeometry(window_).y + 400, 1);
  // Typed first: Chromium makes a window of its own at the first key.
  EXPECT_TRUE(TypedUntilArrived("typing"));
  // Opened again after a close: a new front end in a new window.
  for (int opening = 1; opening <= 2; ++opening) {
    SCOPED_TRACE("opening " + std::to_string(opening));
    if (opening > 1) {
      // Without a manager the focus left with the closed window: set on
      // the shell's window as a manager would.
      if (!WithManager()) input_.Focus(window_);
      input_.Click(x_.RootGeometry(window_).x + 600, x_.RootGeometry(window_).y + 400, 1);
    }
    EXPECT_TRUE(FocusOnPage());
    EXPECT_TRUE(TypedUntilArrived("devtools"));
    Window devtools = 0;
    ASSERT_TRUE(WaitUntil([&] {
      devtools = desktop_.NamedWindow(shell_->pid(), "DevTools");
      return devtools != 0;
    }, 60000)) << "no DevTools window";
    // Chromium's front end inside it, painted: not one colour all over.
    Window front_end = 0;
    EXPECT_TRUE(WaitUntil([&] {
      front_end = desktop_.PageWindow(devtools);
      return front_end && desktop_.Viewable(front_end) && !x_.Grab(devtools).Blank();
    }, 90000)) << "the DevTools window is blank (front end " << front_end << ", viewable "
                << desktop_.Viewable(front_end) << ")";
    // On the screen whole, the manager's frame (and its close button) too.
    const XSession::Rect area = x_.RootGeometry(devtools);
    EXPECT_GE(area.x, 0);
    EXPECT_GE(area.y, 0);
    EXPECT_LE(area.x + area.width, screen.width);
    EXPECT_LE(area.y + area.height, screen.height);
    EXPECT_EQ(0, desktop_.StrayChromiumWindows(shell_->pid()));
    EXPECT_NE(front_end, desktop_.PageWindow(window_));

    // Closed by its close button: that DevTools ends, and the page is still
    // the one in the shell's window.
    x_.SendDeleteWindow(devtools);
    EXPECT_TRUE(WaitUntil([&] { return !desktop_.Exists(devtools); }, 20000));
    EXPECT_TRUE(WaitUntil([&] { return !front_end || !desktop_.Exists(front_end); }, 20000))
        << "Chromium's DevTools window lives on";
    EXPECT_TRUE(PageFillsWindow());
  }
  EXPECT_EQ(0, CloseWindowAndWait());
  ExpectNoProcessLeft();
}

TEST_P(DesktopTest, FilesDraggedFromAnotherApplicationReachTheShellAndThePage) {
  ASSERT_NO_FATAL_FAILURE(StartDesktopPage());
  const std::string file = Path("tmp/drop me.txt");
  ASSERT_TRUE(WriteWholeFile(file, "dropped content"));
  const XSession::Rect area = x_.RootGeometry(window_);
  const std::vector<std::pair<int, int>> path = {
      {area.x + 40, area.y + 40}, {area.x + area.width / 2, area.y + area.height / 2}};
  lwv_test::X11XdndSource source;
  ASSERT_TRUE(source.connected());

  // A file, as file managers offer it.
  lwv_test::X11XdndSource::Result result = source.Drag(
      {{"text/uri-list", lwv_test::X11XdndSource::FileUri(file) + "\r\n"},
       {"text/plain", file}},
      path, 20000);
  EXPECT_EQ(window_, result.target) << "the window is no drop target";
  EXPECT_TRUE(result.accepted);
  EXPECT_TRUE(result.finished && result.drop_accepted);
  // The shell's event carries the full path, escaped.
  const std::string escaped_path = Path("tmp/drop%20me.txt");
  EXPECT_TRUE(WaitUntil([&] {
    return !LogLines("Desktop test: shellDragEnter [\"" + escaped_path + "\"]").empty();
  }, 15000)) << "no shellDragEnter with the file's path";
  EXPECT_TRUE(WaitUntil([&] {
    return !LogLines("Desktop test: dropped files=drop me.txt contents=dropped content text=")
                .empty();
  }, 15000)) << "the page did not get the file";

  // Text without files: the page gets it, the shell's event does not come.
  result = source.Drag({{"text/plain", "only words"}}, path, 20000);
  EXPECT_TRUE(result.accepted && result.finished && result.drop_accepted);
  EXPECT_TRUE(WaitUntil([&] {
    return !LogLines("Desktop test: dropped files= contents= text=only words").empty();
  }, 15000)) << "the page did not get the text";
  EXPECT_EQ(1u, LogLines("Desktop test: shellDragEnter").size());

  EXPECT_EQ(0, CloseWindowAndWait());
  ExpectNoProcessLeft();
  // The window was not moved: it is kept where it opened, the frame's
  // corner, so the next run opens it at the same place.
  const std::string settings = ReadWholeFile(SettingsFile());
  EXPECT_EQ("60", SettingValue(settings, "WindowInfo", "left"));
  EXPECT_EQ("40", SettingValue(settings, "WindowInfo", "top"));
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, DesktopTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "WindowManager" : "NoWindowManager";
                         });

}  // namespace
}  // namespace lwv_e2e
