// The X11 input monitor on a real X server: input sent to the main window
// and to the windows below it (the browser's, the page's, one made after
// the start) reaches the receiver in browser coordinates, with named keys
// as key codes and printable keys as characters; windows whose button
// presses another client holds, and windows that vanish while the monitor
// looks at them, do not stop it; stopping ends its selections.

#include "shell/linux/x11_input_monitor.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/x11_windows.h"

namespace {

using lwv_shell::X11InputMonitor;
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
bool WaitFor(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class X11InputMonitorTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_.connected());
    // The main window, the browser's window inside it at (10, 30), and the
    // page's window filling the browser's.
    top_ = x_.CreateWindow(0, 1100, 900, 120, 80);
    browser_ = x_.CreateWindow(top_, 10, 30, 100, 40);
    page_ = x_.CreateWindow(browser_, 0, 0, 100, 40);
  }

  // Sends input and waits until the receiver holds `count` events in all.
  std::vector<std::string> WaitForEvents(size_t count) {
    EXPECT_TRUE(WaitFor([&] { return receiver_.Events().size() >= count; }));
    return receiver_.Events();
  }

  X11Windows x_;
  unsigned long top_ = 0;
  unsigned long browser_ = 0;
  unsigned long page_ = 0;
  RecordingReceiver receiver_;
};

TEST_F(X11InputMonitorTest, InputAnywhereInTheWindowTreeArrivesInBrowserCoordinates) {
  X11InputMonitor monitor(top_, browser_);
  ASSERT_TRUE(monitor.Start(&receiver_));
  EXPECT_FALSE(monitor.Start(&receiver_));  // once

  const unsigned shift = X11Windows::ShiftState();
  x_.SendButton(page_, 5, 6, 1, false, 0);
  x_.SendButton(page_, 5, 6, 1, true, X11Windows::Button1State());
  x_.SendButton(top_, 20, 40, 3, false, X11Windows::ControlState());  // browser (10, 10)
  x_.SendButton(page_, 7, 8, 4, false, 0);
  x_.SendButton(page_, 7, 8, 4, true, 0);  // a notch's release says nothing
  x_.SendButton(browser_, 7, 8, 7, false, shift);
  x_.SendKey(page_, XK_Shift_L, false, 0);
  x_.SendKey(page_, XK_a, false, shift);
  x_.SendKey(page_, XK_a, true, shift);
  x_.SendKey(page_, XK_Shift_L, true, shift);
  x_.SendKey(top_, XK_F5, false, 0);
  x_.SendKey(top_, XK_Insert, false, 0);  // no script name: not reported
  x_.SendKey(top_, XK_Return, true, 0);
  x_.SendKey(page_, XK_semicolon, false, shift);

  const std::vector<std::string> expected = {
      "button 0 down 5,6 m0 c1",  "button 0 up 5,6 m16 c1", "button 2 down 10,10 m4 c1",
      "wheel 7,8 d0,120 m0 c1",   "wheel 7,8 d-120,0 m2 c1", "code 4 a0 m0 c1",
      "char a a0 m2 c1",          "char a a1 m2 c1",        "code 4 a1 m2 c1",
      "code 22 a0 m0 c1",         "code 14 a1 m0 c1",       "char ; a0 m2 c1",
  };
  EXPECT_EQ(expected, WaitForEvents(expected.size()));

  // A window made while the monitor runs (a page loaded later) is
  // watched once the monitor has seen it appear.
  const unsigned long later = x_.CreateWindow(page_, 50, 10, 20, 20);
  ASSERT_TRUE(WaitFor([&] { return (x_.SelectedEvents(later) & X11Windows::KeyPressMaskBit()) != 0; }));
  x_.SendButton(later, 1, 2, 2, false, 0);  // browser (51, 12)
  EXPECT_EQ("button 1 down 51,12 m0 c1", WaitForEvents(expected.size() + 1).back());

  monitor.Stop();
  // Its connection is gone, and its selections with it.
  EXPECT_TRUE(WaitFor([&] { return (x_.SelectedEvents(page_) & X11Windows::KeyPressMaskBit()) == 0; }));
  monitor.Stop();  // again: nothing
}

// Button presses go to one client per window: where the page's owner has
// them, the monitor keeps to the keys. Windows that vanish under the
// monitor's hands cost it nothing either.
TEST_F(X11InputMonitorTest, WindowsHeldByOthersOrGoneDoNotStopTheMonitor) {
  x_.SelectInput(page_, X11Windows::ButtonPressMaskBit());
  X11InputMonitor monitor(top_, browser_);
  ASSERT_TRUE(monitor.Start(&receiver_));

  // Windows made and destroyed at once: the monitor learns of each too
  // late to select on it.
  for (int i = 0; i < 20; ++i) x_.DestroyWindow(x_.CreateWindow(browser_, 0, 0, 5, 5));
  x_.SendButton(page_, 5, 6, 1, false, 0);  // the owner's
  x_.SendKey(page_, XK_b, false, 0);
  x_.SendButton(browser_, 3, 4, 1, false, 0);
  const std::vector<std::string> expected = {"char b a0 m0 c1", "button 0 down 3,4 m0 c1"};
  EXPECT_EQ(expected, WaitForEvents(expected.size()));
  monitor.Stop();
}

TEST_F(X11InputMonitorTest, AMonitorNeedsAWindowAndAReceiver) {
  X11InputMonitor no_window(0, 0);
  EXPECT_FALSE(no_window.Start(&receiver_));
  X11InputMonitor monitor(top_, 0);
  EXPECT_FALSE(monitor.Start(nullptr));
  // Without a browser window, points are the main window's.
  ASSERT_TRUE(monitor.Start(&receiver_));
  x_.SendButton(page_, 5, 6, 2, false, 0);
  EXPECT_EQ((std::vector<std::string>{"button 1 down 15,36 m0 c1"}), WaitForEvents(1));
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
