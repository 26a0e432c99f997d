// The X11 input monitor on real X servers of the test's own. With RECORD,
// input the user gives the main window reaches the receiver in browser
// coordinates even where another client (an engine drawing the page)
// holds the page window's button presses; input given to other windows
// does not. Without RECORD the monitor watches the main window's tree as
// before: input sent to its windows arrives, windows whose button presses
// another client holds, windows that vanish and chains of windows too deep
// to walk do not stop it, and stopping ends its selections.

#include "shell/linux/x11_input_monitor.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/keysym.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/linux/x11_error_handlers.h"
#include "tests/support/wait_until.h"
#include "tests/support/x11_fake_input.h"
#include "tests/support/x11_private_server.h"
#include "tests/support/x11_windows.h"

namespace {

using lwv_shell::X11InputMonitor;
using lwv_test::X11FakeInput;
using lwv_test::X11PrivateServer;
using lwv_test::X11Windows;

class RecordingReceiver : public lwv_shell::automation::InputReceiver {
 public:
  void OnMouseButton(const CefPoint& point, int button, bool release, int modifiers,
                     int count) override {
    Add("button " + std::to_string(button) + (release ? " up " : " down ") + Point(point) +
        " m" + std::to_string(modifiers) + " c" + std::to_string(count));
  }
  void OnMouseWheel(const CefPoint& point, int delta_x, int delta_y, int modifiers,
                    int count) override {
    Add("wheel " + Point(point) + " d" + std::to_string(delta_x) + "," +
        std::to_string(delta_y) + " m" + std::to_string(modifiers) + " c" +
        std::to_string(count));
  }
  void OnKeyChar(int action, char character, int modifiers, int count) override {
    Add("char " + std::string(1, character) + " a" + std::to_string(action) + " m" +
        std::to_string(modifiers) + " c" + std::to_string(count));
  }
  void OnKeyCode(int action, int key_code, int modifiers, int count) override {
    Add("code " + std::to_string(key_code) + " a" + std::to_string(action) + " m" +
        std::to_string(modifiers) + " c" + std::to_string(count));
  }

  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  static std::string Point(const CefPoint& point) {
    return std::to_string(point.x) + "," + std::to_string(point.y);
  }
  void Add(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
  }
  std::mutex mutex_;
  std::vector<std::string> events_;
};

// Waits for `done`, polling, for at most ten seconds.
bool WaitFor(const std::function<bool()>& done) { return lwv_test::WaitUntil(done, 10000, 5); }

// The main window at (100, 50) of the root, the browser's window inside it
// at (10, 30), and the page's window filling the browser's, made by another
// client (the engine) that selects its button presses. Another top-level
// window of the engine's covers the browser's right edge.
class X11InputMonitorTest : public testing::Test {
 protected:
  static constexpr int kBrowserRootX = 110;
  static constexpr int kBrowserRootY = 80;

  explicit X11InputMonitorTest(bool with_record = true) : server_(ServerOptions(with_record)) {}

  static X11PrivateServer::Options ServerOptions(bool with_record) {
    X11PrivateServer::Options options;
    options.with_record = with_record;
    return options;
  }

  void SetUp() override {
    ASSERT_TRUE(server_.running()) << "cannot start Xvfb";
    ASSERT_TRUE(x_.connected());
    ASSERT_TRUE(engine_.connected());
    ASSERT_TRUE(input_.connected());
    top_ = x_.CreateWindow(0, 100, 50, 300, 200);
    browser_ = x_.CreateWindow(top_, 10, 30, 200, 100);
    page_ = engine_.CreateWindow(browser_, 0, 0, 200, 100);
    engine_.SelectInput(page_, X11Windows::ButtonPressMaskBit() | X11Windows::KeyPressMaskBit());
    other_ = engine_.CreateWindow(0, 300, 50, 200, 200);
  }

  // Waits until the receiver holds `count` events in all.
  std::vector<std::string> WaitForEvents(size_t count) {
    EXPECT_TRUE(WaitFor([&] { return receiver_.Events().size() >= count; }));
    return receiver_.Events();
  }

  // A server of the test's own, first: the clients below connect to it.
  X11PrivateServer server_;
  X11Windows x_;           // the shell
  X11Windows engine_;
  X11FakeInput input_;
  unsigned long top_ = 0;
  unsigned long browser_ = 0;
  unsigned long page_ = 0;
  unsigned long other_ = 0;
  RecordingReceiver receiver_;
};

TEST_F(X11InputMonitorTest, ClicksOnAnotherClientsPageArriveInBrowserCoordinates) {
  X11InputMonitor monitor(top_, browser_);
  ASSERT_TRUE(monitor.Start(&receiver_));
  EXPECT_FALSE(monitor.Start(&receiver_));  // once

  // The engine's page holds the presses; the user clicks it all the same.
  input_.Click(kBrowserRootX + 5, kBrowserRootY + 6, 1);
  // Not given to the browser: outside every window, on the main window
  // above the browser's, and where the other window covers the browser.
  input_.Click(20, 20, 1);
  input_.Click(kBrowserRootX + 5, kBrowserRootY - 10, 1);
  input_.Click(kBrowserRootX + 195, kBrowserRootY + 6, 1);
  // A wheel notch up, and a right-button drag that ends outside: the
  // release belongs to the press.
  input_.Click(kBrowserRootX + 7, kBrowserRootY + 8, 4);
  input_.MoveTo(kBrowserRootX + 20, kBrowserRootY + 20);
  input_.Button(3, false);
  input_.MoveTo(600, 400);
  input_.Button(3, true);
  input_.Click(kBrowserRootX + 7, kBrowserRootY + 8, 7);

  const std::vector<std::string> expected = {
      "button 0 down 5,6 m0 c1",      "button 0 up 5,6 m16 c1", "wheel 7,8 d0,120 m0 c1",
      "button 2 down 20,20 m0 c1",    "button 2 up 490,320 m64 c1",
      "wheel 7,8 d-120,0 m0 c1",
  };
  EXPECT_EQ(expected, WaitForEvents(expected.size()));
  monitor.Stop();
  monitor.Stop();  // again: nothing
}

// Clicks at a root point and keys from a thread and a connection of their
// own, as fast as the server takes them, until the stream is destroyed.
// Given where no client selects them, so that none falls behind reading
// them.
class InputStream {
 public:
  InputStream(int root_x, int root_y)
      : thread_([this, root_x, root_y] {
          X11FakeInput hands;
          while (running_) {
            hands.Click(root_x, root_y, 1);
            hands.Type(XK_a);
          }
        }) {}
  ~InputStream() {
    running_ = false;
    thread_.join();
  }

 private:
  std::atomic<bool> running_{true};
  std::thread thread_;
};

// The monitor stops, again and again, while input keeps arriving: what the
// server records meanwhile reaches no freed state (the sanitizer builds
// see to that) and, once Stop has returned, no receiver.
TEST_F(X11InputMonitorTest, StopsWhileInputKeepsArriving) {
  constexpr int kRounds = 20;
  // The main window's own: the monitor handles the clicks (above the
  // browser: not reported) and reports the keys.
  input_.Focus(top_);
  // Starts once the first monitor records: a stream begun before any
  // recording on a fresh server was, on a loaded machine, sometimes never
  // recorded at all (the server's doing; the rounds after the first start
  // under the stream).
  std::unique_ptr<InputStream> stream;
  size_t reported_before_stop = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    // Nothing was reported since the last monitor stopped.
    ASSERT_EQ(receiver_.Events().size(), reported_before_stop);
    X11InputMonitor monitor(top_, browser_);
    ASSERT_TRUE(monitor.Start(&receiver_));
    if (!stream) stream = std::make_unique<InputStream>(kBrowserRootX + 5, kBrowserRootY - 10);
    ASSERT_TRUE(WaitFor([&] { return receiver_.Events().size() > reported_before_stop; }))
        << "no input reached the monitor";
    monitor.Stop();
    reported_before_stop = receiver_.Events().size();
  }
}

TEST_F(X11InputMonitorTest, KeysArriveWhileTheMainWindowHasTheFocus) {
  X11InputMonitor monitor(top_, browser_);
  ASSERT_TRUE(monitor.Start(&receiver_));

  // The engine's page window has the focus: it is the main window's.
  input_.Focus(page_);
  input_.Key(XK_Shift_L, false);
  input_.Type(XK_a);
  input_.Key(XK_Shift_L, true);
  input_.Type(XK_F5);
  input_.Type(XK_Insert);  // no script name: not reported
  input_.Type(XK_semicolon);
  // A key released after the focus left still pairs with its press.
  input_.Key(XK_b, false);
  std::vector<std::string> expected = {
      "code 4 a0 m0 c1",  "char a a0 m2 c1",  "char a a1 m2 c1", "code 4 a1 m2 c1",
      "code 22 a0 m0 c1", "code 22 a1 m0 c1", "char ; a0 m0 c1", "char ; a1 m0 c1",
      "char b a0 m0 c1",
  };
  EXPECT_EQ(expected, WaitForEvents(expected.size()));
  input_.Focus(other_);
  input_.Key(XK_b, true);
  input_.Type(XK_x);  // the other window's
  // With the focus following the pointer, keys go where the pointer is.
  input_.Focus(0);
  input_.MoveTo(kBrowserRootX + 195, kBrowserRootY + 6);  // over the other window
  input_.Type(XK_y);
  input_.MoveTo(kBrowserRootX + 5, kBrowserRootY + 6);
  input_.Type(XK_c);
  expected.insert(expected.end(), {"char b a1 m0 c1", "char c a0 m0 c1", "char c a1 m0 c1"});
  EXPECT_EQ(expected, WaitForEvents(expected.size()));
}

TEST_F(X11InputMonitorTest, AMonitorNeedsAWindowAndAReceiver) {
  X11InputMonitor no_window(0, 0);
  EXPECT_FALSE(no_window.Start(&receiver_));
  X11InputMonitor gone(other_ + 1000, 0);
  EXPECT_FALSE(gone.Start(&receiver_));
  X11InputMonitor monitor(top_, 0);
  EXPECT_FALSE(monitor.Start(nullptr));
  // Without a browser window, points are the main window's.
  ASSERT_TRUE(monitor.Start(&receiver_));
  input_.Click(kBrowserRootX + 5, kBrowserRootY + 6, 2);
  EXPECT_EQ((std::vector<std::string>{"button 1 down 15,36 m0 c1", "button 1 up 15,36 m32 c1"}),
            WaitForEvents(2));
}

// A server without RECORD: the monitor reads the events of the main
// window's tree, sent here as the server would deliver them.
class X11InputMonitorWithoutRecordTest : public X11InputMonitorTest {
 protected:
  X11InputMonitorWithoutRecordTest() : X11InputMonitorTest(false) {}
};

TEST_F(X11InputMonitorWithoutRecordTest, InputAnywhereInTheWindowTreeArrivesInBrowserCoordinates) {
  X11InputMonitor monitor(top_, browser_);
  ASSERT_TRUE(monitor.Start(&receiver_));
  // The shell's own page window this time.
  const unsigned long page = x_.CreateWindow(browser_, 0, 0, 100, 40);

  const unsigned shift = X11Windows::ShiftState();
  ASSERT_TRUE(WaitFor([&] { return (x_.SelectedEvents(page) & X11Windows::KeyPressMaskBit()) != 0; }));
  x_.SendButton(page, 5, 6, 1, false, 0);
  x_.SendButton(page, 5, 6, 1, true, X11Windows::Button1State());
  x_.SendButton(top_, 20, 40, 3, false, X11Windows::ControlState());  // browser (10, 10)
  x_.SendButton(page, 7, 8, 4, false, 0);
  x_.SendButton(page, 7, 8, 4, true, 0);  // a notch's release says nothing
  x_.SendButton(browser_, 7, 8, 7, false, shift);
  x_.SendKey(page, XK_Shift_L, false, 0);
  x_.SendKey(page, XK_a, false, shift);
  x_.SendKey(page, XK_a, true, shift);
  x_.SendKey(page, XK_Shift_L, true, shift);
  x_.SendKey(top_, XK_F5, false, 0);
  x_.SendKey(top_, XK_Insert, false, 0);  // no script name: not reported
  x_.SendKey(top_, XK_Return, true, 0);
  x_.SendKey(page, XK_semicolon, false, shift);

  const std::vector<std::string> expected = {
      "button 0 down 5,6 m0 c1",  "button 0 up 5,6 m16 c1", "button 2 down 10,10 m4 c1",
      "wheel 7,8 d0,120 m0 c1",   "wheel 7,8 d-120,0 m2 c1", "code 4 a0 m0 c1",
      "char a a0 m2 c1",          "char a a1 m2 c1",        "code 4 a1 m2 c1",
      "code 22 a0 m0 c1",         "code 14 a1 m0 c1",       "char ; a0 m2 c1",
  };
  EXPECT_EQ(expected, WaitForEvents(expected.size()));

  monitor.Stop();
  // Its connection is gone, and its selections with it.
  EXPECT_TRUE(WaitFor([&] { return (x_.SelectedEvents(page) & X11Windows::KeyPressMaskBit()) == 0; }));
}

// Button presses go to one client per window: where the page's owner has
// them, the fallback keeps to the keys. Windows that vanish under the
// monitor's hands cost it nothing either.
TEST_F(X11InputMonitorWithoutRecordTest, WindowsHeldByOthersOrGoneDoNotStopTheMonitor) {
  X11InputMonitor monitor(top_, browser_);
  ASSERT_TRUE(monitor.Start(&receiver_));

  // Windows made and destroyed at once: the monitor learns of each too
  // late to select on it.
  for (int i = 0; i < 20; ++i) x_.DestroyWindow(x_.CreateWindow(browser_, 0, 0, 5, 5));
  engine_.SendButton(page_, 5, 6, 1, false, 0);  // the owner's
  x_.SendKey(page_, XK_b, false, 0);
  x_.SendButton(browser_, 3, 4, 1, false, 0);
  const std::vector<std::string> expected = {"char b a0 m0 c1", "button 0 down 3,4 m0 c1"};
  EXPECT_EQ(expected, WaitForEvents(expected.size()));
  monitor.Stop();
}

// Runs `work` on a thread of its own with a stack of `stack_bytes`, and
// waits for it. False when no such thread could be made.
bool RunOnStackOf(size_t stack_bytes, std::function<void()> work) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  const bool sized = pthread_attr_setstacksize(&attributes, stack_bytes) == 0;
  pthread_t thread;
  const bool started =
      sized && pthread_create(
                   &thread, &attributes,
                   [](void* argument) -> void* {
                     (*static_cast<std::function<void()>*>(argument))();
                     return nullptr;
                   },
                   &work) == 0;
  pthread_attr_destroy(&attributes);
  return started && pthread_join(thread, nullptr) == 0;
}

// Any client may build windows inside the main window's tree, as deep as
// it likes: a chain of them deeper than the starting thread's stack could
// walk in nested calls neither ends the process nor stops the monitor. The
// monitor starts on a small stack, so that a chain of a few thousand
// windows shows what tens of thousands do on a main thread's 8 MiB: each
// nested call would hold at least a window's attributes (over 128 bytes).
TEST_F(X11InputMonitorWithoutRecordTest, AChainOfAnotherClientsWindowsDoesNotStopTheMonitor) {
  constexpr size_t kStackBytes = 128 * 1024;
  constexpr int kChainLength = 2000;
  unsigned long parent = page_;
  for (int i = 0; i < kChainLength; ++i) parent = engine_.CreateWindow(parent, 0, 0, 5, 5);

  X11InputMonitor monitor(top_, browser_);
  bool started = false;
  ASSERT_TRUE(RunOnStackOf(kStackBytes, [&] { started = monitor.Start(&receiver_); }));
  ASSERT_TRUE(started);
  x_.SendKey(top_, XK_F5, false, 0);
  x_.SendButton(browser_, 3, 4, 1, false, 0);
  const std::vector<std::string> expected = {"code 22 a0 m0 c1", "button 0 down 3,4 m0 c1"};
  EXPECT_EQ(expected, WaitForEvents(expected.size()));
  monitor.Stop();
}

// The server goes away while the monitor reads: its thread meets the loss
// as the shell's other connections do, and must leave the ending of the
// process to the shell rather than exit from inside Xlib.
void LoseTheServerWhileMonitoringAndExit(bool with_record) {
  X11PrivateServer::Options options;
  options.with_record = with_record;
  X11PrivateServer server(options);
  if (!server.running()) _exit(2);
  lwv_shell::InstallX11ErrorHandlers();
  RecordingReceiver receiver;
  X11Windows x;
  if (!x.connected()) _exit(2);
  const unsigned long top = x.CreateWindow(0, 100, 50, 300, 200);
  X11InputMonitor monitor(top, 0);
  if (!monitor.Start(&receiver)) _exit(2);
  kill(server.pid(), SIGKILL);
  waitpid(server.pid(), nullptr, 0);
  // The monitor's thread meets the loss on its next read.
  if (!WaitFor([] { return lwv_shell::X11DisplayWasLost(); })) _exit(3);
  monitor.Stop();
  _exit(0);
}

TEST(X11InputMonitorDisplayLossDeathTest, TheMonitorsThreadLeavesTheProcessRunning) {
  for (bool with_record : {true, false}) {
    SCOPED_TRACE(with_record ? "recording" : "selecting");
    EXPECT_EXIT(LoseTheServerWhileMonitoringAndExit(with_record), testing::ExitedWithCode(0),
                "");
  }
}

TEST(X11InputMonitorStateTest, ModifierAndButtonStateBecomesEventFlags) {
  EXPECT_EQ(0, X11InputMonitor::ModifiersFromXState(0));
  EXPECT_EQ(2, X11InputMonitor::ModifiersFromXState(X11Windows::ShiftState()));
  EXPECT_EQ(4, X11InputMonitor::ModifiersFromXState(X11Windows::ControlState()));
  EXPECT_EQ(16, X11InputMonitor::ModifiersFromXState(X11Windows::Button1State()));
  EXPECT_EQ(2 | 4 | 8 | 128 | 16 | 32 | 64,
            X11InputMonitor::ModifiersFromXState(0xffff));  // every X bit at once
}

}  // namespace
