// The layer's top-level windows on a real X server: what a window manager
// and a screenshot see of them, the close protocol, window states, and
// what is left after shutdown. The tests act as the window manager with a
// connection of their own (there is none under plain Xvfb).

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "include/cef_image.h"
#include "include/cef_task.h"
#include "include/views/cef_window.h"
#include "include/views/cef_window_delegate.h"
#include "tests/support/cef_runtime.h"
#include "tests/support/image_decoding.h"
#include "tests/support/wait_until.h"
#include "tests/support/x11_private_server.h"
#include "tests/support/x11_test_client.h"

// After the test library, whose names Xlib's macros would clash with.
#include <X11/Xlib.h>

namespace {

using lwv_test::X11TestClient;

class TestWindowDelegate : public CefWindowDelegate {
 public:
  CefRect initial_bounds;
  CefSize minimum_size;
  cef_show_state_t show_state = CEF_SHOW_STATE_NORMAL;
  bool frameless = false;
  bool allow_close = true;
  bool quit_on_can_close = false;
  std::string title;

  int created = 0;
  int destroyed = 0;
  int can_close_calls = 0;
  unsigned long handle_at_creation = 0;

  void OnWindowCreated(CefRefPtr<CefWindow> window) override {
    ++created;
    handle_at_creation = window->GetWindowHandle();
    if (!title.empty()) window->SetTitle(title);
  }
  void OnWindowDestroyed(CefRefPtr<CefWindow> window) override {
    ++destroyed;
    destroyed_closed = window->IsClosed();
  }
  CefRect GetInitialBounds(CefRefPtr<CefWindow>) override { return initial_bounds; }
  cef_show_state_t GetInitialShowState(CefRefPtr<CefWindow>) override { return show_state; }
  bool IsFrameless(CefRefPtr<CefWindow>) override { return frameless; }
  CefSize GetMinimumSize(CefRefPtr<CefView>) override { return minimum_size; }
  bool CanClose(CefRefPtr<CefWindow>) override {
    ++can_close_calls;
    if (quit_on_can_close) CefQuitMessageLoop();
    return allow_close;
  }

  bool destroyed_closed = false;

 private:
  IMPLEMENT_REFCOUNTING(TestWindowDelegate);
};

std::string MakePng(int width, int height, const std::vector<uint8_t>& rgba) {
  lwv_test::PngImage image;
  image.width = width;
  image.height = height;
  image.color_type = 6;  // RGBA
  image.pixels = rgba;
  std::string data;
  EXPECT_TRUE(lwv_test::EncodePng(image, &data));
  return data;
}

size_t CountOpenDescriptors() {
  size_t count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

class ViewsWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(runtime_.initialized());
    ASSERT_TRUE(x_.connected()) << "no X display; run the tests under xvfb-run";
  }

  lwv_test::ScopedCefRuntime runtime_;
  X11TestClient x_;
};

TEST_F(ViewsWindowTest, OpensAsARealWindowWithItsTitleSizeHintsAndIcons) {
  CefRefPtr<TestWindowDelegate> delegate = new TestWindowDelegate();
  delegate->initial_bounds = CefRect(260, 230, 640, 480);
  delegate->minimum_size = CefSize(320, 200);
  delegate->title = "Lumen Weave \xE2\x80\x93 caf\xC3\xA9";
  CefRefPtr<CefWindow> window = CefWindow::CreateTopLevelWindow(delegate);
  ASSERT_TRUE(window);
  EXPECT_EQ(1, delegate->created);
  const unsigned long handle = window->GetWindowHandle();
  EXPECT_EQ(handle, delegate->handle_at_creation);
  ASSERT_NE(nullptr, cef_get_xdisplay());

  // Window icon 2x1, application icon 1x1: both go into _NET_WM_ICON,
  // window icon first, as ARGB.
  CefRefPtr<CefImage> small = CefImage::CreateImage();
  std::string small_png = MakePng(2, 1, {0x11, 0x22, 0x33, 0xFF, 0xAA, 0xBB, 0xCC, 0x80});
  ASSERT_TRUE(small->AddPng(1.0f, small_png.data(), small_png.size()));
  CefRefPtr<CefImage> large = CefImage::CreateImage();
  std::string large_png = MakePng(1, 1, {0x01, 0x02, 0x03, 0x04});
  ASSERT_TRUE(large->AddPng(1.0f, large_png.data(), large_png.size()));
  window->SetWindowAppIcon(large);
  window->SetWindowIcon(small);
  window->Show();
  x_.Settle();

  EXPECT_TRUE(x_.IsTopLevel(handle));
  EXPECT_TRUE(x_.CanBeSeen(handle));
  EXPECT_EQ(delegate->title, x_.GetUtf8Property(handle, "_NET_WM_NAME"));
  EXPECT_EQ(delegate->title, window->GetTitle().ToString());
  X11TestClient::Rect geometry = x_.GetRootGeometry(handle);
  EXPECT_EQ(260, geometry.x);
  EXPECT_EQ(230, geometry.y);
  EXPECT_EQ(640, geometry.width);
  EXPECT_EQ(480, geometry.height);
  EXPECT_EQ((std::vector<long>{2, 1, 0xFF112233, 0x80AABBCC, 1, 1, 0x04010203}),
            x_.GetLongs(handle, "_NET_WM_ICON", "CARDINAL"));

  X11TestClient::SizeHints hints = x_.GetSizeHints(handle);
  EXPECT_TRUE(hints.present);
  EXPECT_TRUE(hints.user_position);
  EXPECT_TRUE(hints.user_size);
  EXPECT_EQ(320, hints.min_width);
  EXPECT_EQ(200, hints.min_height);
  EXPECT_TRUE(hints.north_west_gravity);
  EXPECT_EQ((std::vector<std::string>{"WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING"}),
            x_.GetAtomNames(handle, "WM_PROTOCOLS"));
  EXPECT_EQ(std::vector<long>{5}, x_.GetLongs(handle, "XdndAware", "ATOM"));
  EXPECT_EQ(std::vector<long>{static_cast<long>(getpid())},
            x_.GetLongs(handle, "_NET_WM_PID", "CARDINAL"));
  std::vector<std::string> wm_class = x_.GetClass(handle);
  ASSERT_EQ(2u, wm_class.size());
  EXPECT_FALSE(wm_class[0].empty());
  EXPECT_FALSE(wm_class[1].empty());

  // An ASCII title is also the old-style WM_NAME.
  window->SetTitle("Plain title");
  x_.Settle();
  EXPECT_EQ("Plain title", x_.GetLatin1Property(handle, "WM_NAME"));

  // Dropping both icons removes the property.
  window->SetWindowIcon(nullptr);
  window->SetWindowAppIcon(nullptr);
  x_.Settle();
  EXPECT_TRUE(x_.GetLongs(handle, "_NET_WM_ICON", "CARDINAL").empty());
  window->Close();
}

TEST_F(ViewsWindowTest, ScreenReadsShowTheWindowBackground) {
  // Top left: the tests here run side by side on one display, and content
  // hidden under another window cannot be read back, so the other windows
  // of these tests keep below y 170 or clear of the corners.
  CefRefPtr<TestWindowDelegate> delegate = new TestWindowDelegate();
  delegate->initial_bounds = CefRect(0, 0, 200, 150);
  CefRefPtr<CefWindow> window = CefWindow::CreateTopLevelWindow(delegate);
  ASSERT_TRUE(window);
  window->Show();
  window->Activate();
  x_.Settle();
  const unsigned long handle = window->GetWindowHandle();
  ASSERT_TRUE(x_.CanBeSeen(handle));
  for (auto point : {std::make_pair(0, 0), std::make_pair(1, 0), std::make_pair(100, 75),
                     std::make_pair(199, 149)}) {
    SCOPED_TRACE(testing::Message() << point.first << "," << point.second);
    EXPECT_EQ(0xFFFFFFu, x_.ReadPixel(handle, point.first, point.second));
  }
  window->Close();
}

TEST_F(ViewsWindowTest, DefaultPlacementIsCentredAndNoSmallerThanTheMinimum) {
  X11TestClient::Rect screen = x_.GetRootGeometry(x_.root());
  struct Case {
    CefSize minimum;
    int width;
    int height;
  } cases[] = {{CefSize(), 800, 600}, {CefSize(1024, 680), 1024, 680}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "minimum " << c.minimum.width << "x" << c.minimum.height);
    CefRefPtr<TestWindowDelegate> delegate = new TestWindowDelegate();
    delegate->minimum_size = c.minimum;
    CefRefPtr<CefWindow> window = CefWindow::CreateTopLevelWindow(delegate);
    ASSERT_TRUE(window);
    x_.Settle();
    X11TestClient::Rect geometry = x_.GetRootGeometry(window->GetWindowHandle());
    EXPECT_EQ(c.width, geometry.width);
    EXPECT_EQ(c.height, geometry.height);
    EXPECT_EQ((screen.width - c.width) / 2, geometry.x);
    EXPECT_EQ((screen.height - c.height) / 2, geometry.y);
    X11TestClient::SizeHints hints = x_.GetSizeHints(window->GetWindowHandle());
    EXPECT_TRUE(hints.program_position);
    EXPECT_FALSE(hints.user_position);
    window->Close();
  }
}

TEST_F(ViewsWindowTest, BoundsFollowTheFrameExtentsAndTheMinimum) {
  CefRefPtr<TestWindowDelegate> delegate = new TestWindowDelegate();
  delegate->initial_bounds = CefRect(300, 200, 500, 400);
  delegate->minimum_size = CefSize(400, 300);
  CefRefPtr<CefWindow> window = CefWindow::CreateTopLevelWindow(delegate);
  ASSERT_TRUE(window);
  const unsigned long handle = window->GetWindowHandle();
  window->Show();
  x_.Settle();
  EXPECT_EQ(CefRect(300, 200, 500, 400), window->GetBoundsInScreen());
  EXPECT_EQ(CefRect(300, 200, 500, 400), window->GetBounds());

  // A window manager's frame: left 4, right 6, top 24, bottom 2. GetBounds
  // then gives the frame's corner, which is what GetInitialBounds takes.
  x_.SetLongs(handle, "_NET_FRAME_EXTENTS", "CARDINAL", {4, 6, 24, 2});
  x_.Settle();
  EXPECT_EQ(CefRect(296, 176, 500, 400), window->GetBounds());
  EXPECT_EQ(CefRect(300, 200, 500, 400), window->GetBoundsInScreen());

  window->SetBounds(CefRect(310, 220, 100, 350));  // narrower than the minimum
  x_.Settle();
  X11TestClient::Rect geometry = x_.GetRootGeometry(handle);
  EXPECT_EQ(310, geometry.x);
  EXPECT_EQ(220, geometry.y);
  EXPECT_EQ(400, geometry.width);
  EXPECT_EQ(350, geometry.height);

  X11TestClient::Rect screen = x_.GetRootGeometry(x_.root());
  window->CenterWindow(CefSize(600, 500));
  x_.Settle();
  EXPECT_EQ(CefRect((screen.width - 600) / 2, (screen.height - 500) / 2, 600, 500),
            window->GetBoundsInScreen());
  window->Close();
}

TEST_F(ViewsWindowTest, CloseButtonAsksCanClose) {
  for (bool allow : {false, true}) {
    SCOPED_TRACE(allow ? "allowed" : "refused");
    CefRefPtr<TestWindowDelegate> delegate = new TestWindowDelegate();
    delegate->allow_close = allow;
    delegate->quit_on_can_close = true;
    // The embedder keeps no reference: the layer holds the window.
    unsigned long handle = CefWindow::CreateTopLevelWindow(delegate)->GetWindowHandle();
    ASSERT_NE(0u, handle);
    x_.Settle();

    x_.SendDeleteWindow(handle);
    ASSERT_TRUE(runtime_.RunLoop());
    EXPECT_EQ(1, delegate->can_close_calls);
    x_.SyncWith(cef_get_xdisplay());
    EXPECT_EQ(!allow, x_.IsTopLevel(handle));
    EXPECT_EQ(allow ? 1 : 0, delegate->destroyed);
    if (allow) {
      EXPECT_TRUE(delegate->destroyed_closed);
      // The layer let go of the delegate once the window was gone.
      EXPECT_TRUE(delegate->HasOneRef());
    }
  }
}

TEST_F(ViewsWindowTest, CloseAsksCanCloseAndClosedWindowsIgnoreCalls) {
  CefRefPtr<TestWindowDelegate> delegate = new TestWindowDelegate();
  CefRefPtr<CefWindow> window = CefWindow::CreateTopLevelWindow(delegate);
  ASSERT_TRUE(window);
  delegate->allow_close = false;
  window->Close();
  EXPECT_FALSE(window->IsClosed());
  delegate->allow_close = true;
  window->Close();
  EXPECT_TRUE(window->IsClosed());
  EXPECT_EQ(2, delegate->can_close_calls);
  EXPECT_EQ(1, delegate->destroyed);
  EXPECT_EQ(0u, window->GetWindowHandle());
  window->Close();
  window->Show();
  window->SetTitle("gone");
  EXPECT_EQ(2, delegate->can_close_calls);
  EXPECT_EQ(1, delegate->destroyed);
  EXPECT_TRUE(window->GetBoundsInScreen().IsEmpty());
}

TEST_F(ViewsWindowTest, StatesAreSetBeforeShowingAndRequestedAfter) {
  CefRefPtr<TestWindowDelegate> delegate = new TestWindowDelegate();
  delegate->frameless = true;
  delegate->show_state = CEF_SHOW_STATE_MAXIMIZED;
  CefRefPtr<CefWindow> window = CefWindow::CreateTopLevelWindow(delegate);
  ASSERT_TRUE(window);
  const unsigned long handle = window->GetWindowHandle();
  x_.Settle();
  const std::vector<std::string> maximized = {"_NET_WM_STATE_MAXIMIZED_VERT",
                                              "_NET_WM_STATE_MAXIMIZED_HORZ"};
  EXPECT_EQ(maximized, x_.GetAtomNames(handle, "_NET_WM_STATE"));
  EXPECT_TRUE(window->IsMaximized());
  EXPECT_EQ((std::vector<long>{2, 0, 0, 0, 0}), x_.GetLongs(handle, "_MOTIF_WM_HINTS", "_MOTIF_WM_HINTS"));
  window->Restore();
  x_.Settle();
  EXPECT_TRUE(x_.GetAtomNames(handle, "_NET_WM_STATE").empty());
  EXPECT_FALSE(window->IsMaximized());

  window->Show();
  x_.Settle();
  x_.TakeRootMessages();
  window->Maximize();
  window->Restore();
  window->Minimize();
  window->Activate();
  x_.Settle();
  std::vector<X11TestClient::RootMessage> messages = x_.TakeRootMessages();
  ASSERT_EQ(5u, messages.size());
  for (const auto& m : messages) EXPECT_EQ(handle, m.window);
  EXPECT_EQ("_NET_WM_STATE", messages[0].type);
  EXPECT_EQ(1, messages[0].data[0]);  // add
  EXPECT_EQ(maximized[0], x_.AtomName(messages[0].data[1]));
  EXPECT_EQ(maximized[1], x_.AtomName(messages[0].data[2]));
  EXPECT_EQ("_NET_WM_STATE", messages[1].type);
  EXPECT_EQ(0, messages[1].data[0]);  // remove
  EXPECT_EQ(maximized[0], x_.AtomName(messages[1].data[1]));
  EXPECT_EQ("_NET_WM_STATE", messages[2].type);
  EXPECT_EQ("_NET_WM_STATE_FULLSCREEN", x_.AtomName(messages[2].data[1]));
  EXPECT_EQ("WM_CHANGE_STATE", messages[3].type);
  EXPECT_EQ(3, messages[3].data[0]);  // IconicState
  EXPECT_EQ("_NET_ACTIVE_WINDOW", messages[4].type);

  // Nobody answered, so the window is not maximized; once a manager sets
  // the state, it is.
  EXPECT_FALSE(window->IsMaximized());
  x_.SetAtomList(handle, "_NET_WM_STATE", maximized);
  EXPECT_TRUE(window->IsMaximized());
  window->Close();
}

TEST(ViewsShutdownTest, DestroysWindowsLeftOpenAndLeavesNothingRunning) {
  X11TestClient x;
  ASSERT_TRUE(x.connected());
  // A first start makes what lives as long as the process (the UI loop's
  // wake-up descriptor).
  { lwv_test::ScopedCefRuntime first; }
  const size_t threads_before = lwv_test::CountProcessThreads();
  const size_t descriptors_before = CountOpenDescriptors();
  CefRefPtr<TestWindowDelegate> delegate = new TestWindowDelegate();
  unsigned long handle = 0;
  {
    lwv_test::ScopedCefRuntime runtime;
    ASSERT_TRUE(runtime.initialized());
    CefRefPtr<CefWindow> window = CefWindow::CreateTopLevelWindow(delegate);
    ASSERT_TRUE(window);
    window->Show();
    handle = window->GetWindowHandle();
    x.SyncWith(cef_get_xdisplay());
    ASSERT_TRUE(x.IsTopLevel(handle));
    x.Watch(handle);
  }
  x.SyncWith(nullptr);
  EXPECT_TRUE(x.WasDestroyed(handle));
  // Shutdown says nothing to the embedder, but lets go of its delegate.
  EXPECT_EQ(0, delegate->can_close_calls);
  EXPECT_EQ(0, delegate->destroyed);
  EXPECT_TRUE(delegate->HasOneRef());
  EXPECT_EQ(threads_before, lwv_test::WaitForProcessThreads(threads_before));
  EXPECT_EQ(descriptors_before, CountOpenDescriptors());
}

// How long a forked child of these tests may take: no measurement, only an
// end for one that hangs, so the test fails instead.
constexpr int kChildLimitMs = 30000;

// Runs `body` in a forked child (which reports through its exit code) and
// gives its exit status, or -1 when it did not end within kChildLimitMs and
// was killed.
int ExitStatusOfChild(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == 0) _exit(body());
  if (child < 0) return -1;
  int status = 0;
  const bool ended =
      lwv_test::WaitUntil([&] { return waitpid(child, &status, WNOHANG) == child; }, kChildLimitMs);
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Activate with no time of the user's input asks the server for its time,
// which no answer gives when the window is already gone or the server is:
// the UI thread must still go on. Each case runs in a child, since before
// it went on it hung for ever (XIfEvent) or spun on a lost connection.
TEST(ViewsWindowActivateTest, GoesOnWhenTheServerCannotAnswer) {
  struct Case {
    const char* name;
    bool lose_display;  // otherwise another client destroys the window
  } cases[] = {{"destroyed by another client", false}, {"display lost", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int status = ExitStatusOfChild([&c]() -> int {
      std::unique_ptr<lwv_test::X11PrivateServer> server;
      if (c.lose_display) {
        server = std::make_unique<lwv_test::X11PrivateServer>();
        if (!server->running()) return 2;
        // The embedder's handler, which returns as the shell's does (Xlib's
        // own ends the process).
        XSetIOErrorHandler([](Display*) { return 0; });
      }
      lwv_test::ScopedCefRuntime runtime;
      if (!runtime.initialized()) return 2;
      CefRefPtr<CefWindow> window = CefWindow::CreateTopLevelWindow(new TestWindowDelegate());
      if (!window) return 2;
      window->Show();
      XSync(reinterpret_cast<Display*>(cef_get_xdisplay()), False);
      if (c.lose_display) {
        kill(server->pid(), SIGKILL);
        waitpid(server->pid(), nullptr, 0);
      } else {
        // Before the layer's loop hears of it.
        Display* other = XOpenDisplay(nullptr);
        if (!other) return 2;
        XDestroyWindow(other, window->GetWindowHandle());
        XSync(other, False);
        XCloseDisplay(other);
      }
      window->Activate();
      // Without the layer's shutdown, which a lost display is not for.
      _exit(0);
    });
    EXPECT_EQ(0, status) << "-1: Activate never returned";
  }
}

TEST(ViewsWindowOutsideTheLayerTest, NoWindowWithoutTheLayerOrOffTheUiThread) {
  EXPECT_FALSE(CefWindow::CreateTopLevelWindow(new TestWindowDelegate()));
  lwv_test::ScopedCefRuntime runtime;
  ASSERT_TRUE(runtime.initialized());
  CefRefPtr<CefWindow> made_elsewhere;
  std::thread other([&] { made_elsewhere = CefWindow::CreateTopLevelWindow(new TestWindowDelegate()); });
  other.join();
  EXPECT_FALSE(made_elsewhere);
}

}  // namespace
