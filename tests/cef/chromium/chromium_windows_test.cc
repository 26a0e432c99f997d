// How the engine takes Chromium's page windows on a desktop with a window
// manager (openbox on a display of the test's own): windows stand in for
// Chromium's (this process's pid, the normal window type); one the manager
// framed already is withdrawn and taken back, one made later is the
// manager's for a moment at most, and a dialog (WM_TRANSIENT_FOR) is left
// to the manager. A window that is gone before the engine looks at it is
// no error in the log.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/chromium/chromium_windows.h"
#include "tests/e2e/shell_session.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x11_private_server.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using lwv_e2e::ChildProcess;
using lwv_e2e::WaitUntil;

constexpr char kOpenbox[] = "/usr/bin/openbox";

class ChromiumWindowsTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!lwv_e2e::IsExecutableFile(kOpenbox)) GTEST_SKIP() << "openbox is not installed";
    ASSERT_TRUE(server_.running());
    display_ = XOpenDisplay(server_.display_name().c_str());
    ASSERT_NE(nullptr, display_);
    // Windows vanish between calls of the engine's thread: the errors are
    // answered by results, as the layer's handler does.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const std::string home = dir_.Join("home");
    ASSERT_TRUE(lwv_e2e::MakeFolders(home));
    manager_.reset(new ChildProcess({kOpenbox}, {{"HOME", home.c_str()}},
                                    dir_.Join("openbox-output.txt")));
    // The manager names itself on the root once it has started (windows
    // mapped before may go unmanaged).
    const Atom check = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
    ASSERT_TRUE(WaitUntil([&] {
      Atom type = 0;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      const bool named = XGetWindowProperty(display_, Root(), check, 0, 1, False, XA_WINDOW,
                                            &type, &format, &count, &after, &data) == Success &&
                         count == 1;
      if (data) XFree(data);
      return named;
    }, 20000)) << lwv_e2e::ReadWholeFile(dir_.Join("openbox-output.txt"));
    // And answers: a window mapped now is framed.
    const Window probe = XCreateSimpleWindow(display_, Root(), 0, 0, 10, 10, 0, 0, 0);
    ASSERT_TRUE(WaitUntil([&] {
      XMapWindow(display_, probe);
      XSync(display_, False);
      return WmState(probe) == NormalState;
    }, 20000)) << "openbox manages no window";
    XDestroyWindow(display_, probe);
  }

  void TearDown() override {
    if (display_) XCloseDisplay(display_);
  }

  Window Root() { return DefaultRootWindow(display_); }

  // A top-level window as Chromium makes one for a page named `name` (or,
  // with `transient_for`, for a dialog), mapped at once; with
  // `class_name`, an application window whose class Chromium derived from
  // its start address.
  Window ChromiumLikeWindow(const char* name, Window transient_for = 0,
                            const char* class_name = nullptr) {
    const Window window = XCreateSimpleWindow(display_, Root(), 0, 0, 200, 100, 0, 0, 0xffffff);
    XStoreName(display_, window, name);
    if (class_name) {
      XClassHint hint{const_cast<char*>(class_name), const_cast<char*>("Chromium")};
      XSetClassHint(display_, window, &hint);
    }
    long pid = getpid();
    XChangeProperty(display_, window, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL,
                    32, PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
    Atom normal = XInternAtom(display_, "_NET_WM_WINDOW_TYPE_NORMAL", False);
    XChangeProperty(display_, window, XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False),
                    XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&normal), 1);
    if (transient_for) XSetTransientForHint(display_, window, transient_for);
    XMapWindow(display_, window);
    XSync(display_, False);
    return window;
  }

  // A window of the shell's for a page to go into.
  Window ShellWindow() {
    const Window window = XCreateSimpleWindow(display_, Root(), 0, 0, 400, 300, 0, 0, 0);
    XMapWindow(display_, window);
    XSync(display_, False);
    EXPECT_TRUE(WaitUntil([&] { return Viewable(window); }, 10000));
    return window;
  }

  bool Viewable(Window window) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display_, window, &attributes) &&
           attributes.map_state == IsViewable;
  }

  // The manager's WM_STATE: 1 normal, 3 iconic; 0 none or withdrawn.
  long WmState(Window window) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long state = 0;
    if (XGetWindowProperty(display_, window, XInternAtom(display_, "WM_STATE", False), 0, 1,
                           False, AnyPropertyType, &type, &format, &count, &after,
                           &data) == Success &&
        data && format == 32 && count == 1) {
      state = *reinterpret_cast<long*>(data);
    }
    if (data) XFree(data);
    return state;
  }

  Window ParentOf(Window window) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display_, window, &root, &parent, &children, &count)) return 0;
    if (children) XFree(children);
    return parent;
  }

  // In `parent`, shown, and no manager's client.
  bool Adopted(cef_runtime::ChromiumWindows& windows, int browser, Window window, Window parent) {
    return windows.WindowOf(browser) == window && ParentOf(window) == parent &&
           Viewable(window) && WmState(window) == 0;
  }

  lwv_test::ScopedTempDir dir_;
  lwv_test::X11PrivateServer server_;
  Display* display_ = nullptr;
  std::unique_ptr<ChildProcess> manager_;
};

TEST_F(ChromiumWindowsTest, PageWindowsAreTakenFromTheManagerOrBeforeItSeesThem) {
  const Window shell_first = ShellWindow();
  const Window shell_second = ShellWindow();

  // Framed before the engine knew of the process.
  const Window framed = ChromiumLikeWindow("lwv-window-first - Chromium");
  ASSERT_TRUE(WaitUntil([&] { return WmState(framed) == NormalState; }, 10000));
  cef_runtime::ChromiumWindows windows;
  windows.Watch(getpid());
  windows.Adopt(1, getpid(), "lwv-window-first", shell_first, 400, 300, nullptr);
  EXPECT_TRUE(WaitUntil([&] { return Adopted(windows, 1, framed, shell_first); }, 10000))
      << "the framed window was not taken back";

  // Made once the engine knows, and mapped at once (Chromium leaves a
  // tenth of a second and more between the two, which is when the window
  // is taken unseen): the manager may frame it, but only for a moment.
  // A dialog stays the manager's.
  // A window of Chromium's made before it, which no page named, is not
  // the page's, older as it is.
  const Window other = ChromiumLikeWindow("chromium");
  const auto start = std::chrono::steady_clock::now();
  const Window later = ChromiumLikeWindow("lwv-window-second - Chromium");
  const Window dialog = ChromiumLikeWindow("lwv-window-second", shell_first);
  windows.Adopt(2, getpid(), "lwv-window-second", shell_second, 400, 300, nullptr);
  long managed_ms = 0;
  EXPECT_TRUE(WaitUntil([&] {
    if (WmState(later) != 0) {
      managed_ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - start)
                                         .count());
    }
    return Adopted(windows, 2, later, shell_second);
  }, 10000, 5)) << "the new window was not taken";
  // How long the manager held it depends on the machine's speed: recorded,
  // not checked; that it was taken back is.
  RecordProperty("managed_ms", static_cast<int>(managed_ms));
  EXPECT_TRUE(WaitUntil([&] { return WmState(dialog) == NormalState; }, 10000))
      << "the dialog was taken from the manager";
  // Like the page's, it may be the manager's for a moment, before it is
  // taken and hidden; it never goes into a page's window.
  EXPECT_TRUE(WaitUntil([&] { return !Viewable(other) && WmState(other) == 0; }, 10000))
      << "the unnamed window stays shown";
  EXPECT_NE(shell_second, ParentOf(other));
  EXPECT_NE(shell_first, ParentOf(other));
  EXPECT_EQ(later, windows.WindowOf(2));

  // A new Chromium's start window, before its page ran: named after its
  // address, with the token only in its class.
  const Window shell_third = ShellWindow();
  const Window start_window = ChromiumLikeWindow("data:text/html,<!--lwv-window-third-->", 0,
                                                 "text_html,_!--lwv-window-third--_x");
  windows.Adopt(3, getpid(), "lwv-window-third", shell_third, 400, 300, nullptr);
  EXPECT_TRUE(WaitUntil([&] { return Adopted(windows, 3, start_window, shell_third); }, 10000))
      << "the start window was not found by its class";

  // Let go: out of the shell's window, not shown.
  windows.Release(1);
  EXPECT_EQ(Root(), ParentOf(framed));
  EXPECT_FALSE(Viewable(framed));
  EXPECT_EQ(0u, windows.WindowOf(1));
}

TEST_F(ChromiumWindowsTest, AWindowGoneBeforeItIsLookedAtIsNoErrorOthersStillAre) {
  // What the process's handler is given, on any connection and thread.
  struct Reported {
    Display* display;
    unsigned long resource;
  };
  static std::mutex mutex;
  static std::vector<Reported> reported;
  {
    std::lock_guard<std::mutex> lock(mutex);
    reported.clear();
  }
  XSetErrorHandler([](Display* display, XErrorEvent* error) {
    std::lock_guard<std::mutex> lock(mutex);
    reported.push_back({display, error->resourceid});
    return 0;
  });
  auto reported_about = [&](unsigned long resource, bool on_test_connection) {
    std::lock_guard<std::mutex> lock(mutex);
    return std::any_of(reported.begin(), reported.end(), [&](const Reported& error) {
      return error.resource == resource && (error.display == display_) == on_test_connection;
    });
  };
  // A window id that no longer names a window.
  const Window gone = XCreateSimpleWindow(display_, Root(), 0, 0, 10, 10, 0, 0, 0);
  XDestroyWindow(display_, gone);
  XSync(display_, False);

  cef_runtime::ChromiumWindows windows;
  windows.Watch(getpid());
  const Window shell = ShellWindow();
  const Window first = ChromiumLikeWindow("lwv-window-first - Chromium");
  windows.Adopt(1, getpid(), "lwv-window-first", shell, 400, 300, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return Adopted(windows, 1, first, shell); }, 10000));

  // A window of this process that has no type yet: the engine looks at it
  // again at each change of its properties.
  const Window untyped = XCreateSimpleWindow(display_, Root(), 0, 0, 10, 10, 0, 0, 0);
  long pid = getpid();
  XChangeProperty(display_, untyped, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL,
                  32, PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
  XSync(display_, False);
  ASSERT_TRUE(WaitUntil([&] {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display_, untyped, &attributes) &&
           (attributes.all_event_masks & PropertyChangeMask);
  }, 10000)) << "the engine does not watch the untyped window";

  // Gone before the engine's requests about them are served (the server is
  // held meanwhile): the untyped window right after a change of its name,
  // and one made at the root whose DestroyNotify goes to the window it was
  // moved into, not to the root, as when Chromium destroys a window right
  // after the engine found none queued.
  XGrabServer(display_);
  XStoreName(display_, untyped, "renamed");
  XDestroyWindow(display_, untyped);
  const Window outer = XCreateSimpleWindow(display_, Root(), 0, 0, 10, 10, 0, 0, 0);
  const Window vanishing = XCreateSimpleWindow(display_, Root(), 0, 0, 10, 10, 0, 0, 0);
  XReparentWindow(display_, vanishing, outer, 0, 0);
  XDestroyWindow(display_, outer);
  XUngrabServer(display_);
  XSync(display_, False);

  // A page whose window is made after it, so the engine has looked at the
  // vanished window once this one is found; the parent it is asked into is
  // gone: a real error, on the engine's connection.
  windows.Adopt(2, getpid(), "lwv-window-second", gone, 400, 300, nullptr);
  const Window second = ChromiumLikeWindow("lwv-window-second - Chromium");
  ASSERT_TRUE(WaitUntil([&] { return windows.WindowOf(2) == second; }, 10000));
  EXPECT_TRUE(WaitUntil([&] { return reported_about(gone, false); }, 10000))
      << "the engine's error about another window was dropped";
  // And an error of another connection still reaches the handler.
  XMapWindow(display_, gone);
  XSync(display_, False);
  EXPECT_TRUE(reported_about(gone, true));
  for (Window window : {untyped, vanishing, outer}) {
    EXPECT_FALSE(reported_about(window, false)) << "vanished window " << window << " was logged";
  }
}

}  // namespace
