// /api/eyedropper driven through the layer's request pipeline as the page
// calls it, reading known colours from a real X11 window (24-bit, on the
// test display) that the test fills itself and hands over as the main
// window: colours, coordinates that are refused, points outside the window,
// a window that is gone, other threads' X errors during a read, and a UI
// thread that answers too late.

#include "shell/cef_objects/eyedropper_resource_handler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "shell/core/main_window_holder.h"
#include "shell/linux/x11_error_handlers.h"
#include "tests/support/api_request.h"
#include "tests/support/cef_runtime.h"
#include "tests/support/log_capture.h"
#include "tests/support/resource_fetch.h"
#include "tests/support/wait_until.h"
#include "tests/support/x11_color_window.h"
#include "tests/support/x11_windows.h"

namespace lwv_shell {
namespace {

using lwv_test::FetchedResource;

// The handler reading the test's own display, which it counts the reads
// of, where the shell reads the browser layer's.
class TestEyedropperHandler : public EyedropperResourceHandler {
 public:
  TestEyedropperHandler(unsigned long window, XDisplay* display, std::atomic<int>* reads)
      : EyedropperResourceHandler(window), display_(display), reads_(reads) {}

 protected:
  XDisplay* GetXDisplay() override {
    if (reads_) ++*reads_;
    return display_;
  }

 private:
  XDisplay* const display_;
  std::atomic<int>* const reads_;
};

class EyedropperResourceHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(runtime_.initialized());
    ASSERT_TRUE(window_.ready()) << "no X display (run under Xvfb)";
    window_.Fill(0, 0, 32, 48, 0xFF0000);    // left half red
    window_.Fill(32, 0, 32, 24, 0x00FF00);   // top right green
    window_.Fill(32, 24, 32, 24, 0x123456);  // bottom right
    window_.Fill(63, 47, 1, 1, 0xFFFFFF);    // the last pixel white
    // The shell hands the eyedropper the main window of the holder.
    core::SetMainWindow(nullptr, window_.window());
  }
  void TearDown() override { core::SetMainWindow(nullptr, 0); }

  FetchedResource Call(const std::string& query, std::atomic<int>* reads = nullptr) {
    return lwv_test::FetchWithUiLoop(
        &runtime_,
        new TestEyedropperHandler(core::GetMainWindowHolder()->native_handle(), window_.display(),
                                  reads),
        lwv_test::MakeApiRequest(lwv_test::ApiUrl("/api/eyedropper", query)));
  }

  lwv_test::ScopedCefRuntime runtime_;
  lwv_test::X11ColorWindow window_{64, 48};
};

TEST_F(EyedropperResourceHandlerTest, AnswersTheColourAtThePoint) {
  struct Case {
    const char* query;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"x=10&y=20", 200, "{\"red\":255, \"green\":0, \"blue\":0}"},
      {"x=40&y=5", 200, "{\"red\":0, \"green\":255, \"blue\":0}"},
      {"y=30&x=50", 200, "{\"red\":18, \"green\":52, \"blue\":86}"},
      {"x=63&y=47", 200, "{\"red\":255, \"green\":255, \"blue\":255}"},
      // Text that is no number reads as 0.
      {"x=abc&y=30", 200, "{\"red\":255, \"green\":0, \"blue\":0}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_TRUE(lwv_test::IsApiAnswer(Call(c.query), c.status, "text/json", c.body));
  }
}

TEST_F(EyedropperResourceHandlerTest, CoordinatesThatCannotBeReadAreRefused) {
  struct Case {
    const char* query;
    int status;
    bool read;  // the UI thread was asked
  };
  const std::vector<Case> cases = {
      {"", 400, false},        {"x=-1&y=5", 400, false},    {"x=5&y=-2", 400, false},
      {"x=&y=5", 400, false},  {"y=5", 400, false},         {"x=64&y=0", 500, true},
      {"x=0&y=48", 500, true}, {"x=100000&y=3", 500, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    lwv_test::ScopedLogCapture log;
    std::atomic<int> reads{0};
    EXPECT_TRUE(lwv_test::IsApiAnswer(Call(c.query, &reads), c.status, "text/json", ""));
    EXPECT_EQ(c.read ? 1 : 0, reads.load());
    if (c.read) {
      EXPECT_TRUE(log.Contains("lies outside the window of 64 x 48"));
    }
  }
}

TEST_F(EyedropperResourceHandlerTest, XErrorsFailTheReadAndNotTheProcess) {
  lwv_test::ScopedLogCapture log;
  // A window id that names no window.
  const unsigned long gone = window_.window() + 0x1000;
  FetchedResource result = lwv_test::FetchWithUiLoop(
      &runtime_, new TestEyedropperHandler(gone, window_.display(), nullptr),
      lwv_test::MakeApiRequest(lwv_test::ApiUrl("/api/eyedropper", "x=1&y=1")));
  EXPECT_TRUE(lwv_test::IsApiAnswer(result, 500, "text/json", ""));
  EXPECT_TRUE(log.Contains("Eyedropper: X error"));

  // No window, and no display of the browser layer's yet.
  for (unsigned long window : {0UL, window_.window()}) {
    FetchedResource none = lwv_test::FetchWithUiLoop(
        &runtime_, new EyedropperResourceHandler(window),
        lwv_test::MakeApiRequest(lwv_test::ApiUrl("/api/eyedropper", "x=1&y=1")));
    EXPECT_EQ(500, none.status);
  }
}

// Xlib's error handler is the process's, and while the eyedropper reads,
// other threads meet errors on connections of their own (the browser
// layer's, on windows that have just gone). Those are not the read's: every
// read answers its colour, and the errors still reach the process's
// handler.
TEST_F(EyedropperResourceHandlerTest, OtherConnectionsErrorsDoNotFailAReadAndReachTheirHandler) {
  constexpr int kReads = 10;
  lwv_test::ScopedLogCapture log;
  // The shell's own handler, which logs each error and goes on.
  InstallX11ErrorHandlers();
  const unsigned long gone = window_.window() + 0x1000;
  std::atomic<bool> stop{false};
  std::thread other_thread([&] {
    lwv_test::X11Windows other_connection;
    // A BadWindow error each time, until the reads are done.
    while (!stop.load()) other_connection.SelectedEvents(gone);
  });
  EXPECT_TRUE(lwv_test::WaitUntil([&] { return log.Contains("X error received"); }, 10000, 5));
  for (int i = 0; i < kReads; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(lwv_test::IsApiAnswer(Call("x=40&y=5"), 200, "text/json",
                                      "{\"red\":0, \"green\":255, \"blue\":0}"));
  }
  stop = true;
  other_thread.join();
  EXPECT_FALSE(log.Contains("Eyedropper: X error"));
}

TEST_F(EyedropperResourceHandlerTest, AReadThatComesTooLateWritesIntoNothingTheWorkerLeft) {
  lwv_test::ScopedLogCapture log;
  std::atomic<int> reads{0};
  // The test's thread is the UI thread: while it waits here, the read
  // cannot run, and the worker gives up.
  FetchedResource result = lwv_test::FetchResource(
      new TestEyedropperHandler(window_.window(), window_.display(), &reads),
      lwv_test::MakeApiRequest(lwv_test::ApiUrl("/api/eyedropper", "x=1&y=1")));
  EXPECT_TRUE(lwv_test::IsApiAnswer(result, 500, "text/json", ""));
  EXPECT_EQ(0, reads.load());
  EXPECT_TRUE(log.Contains("Eyedropper: no colour for (1, 1)"));
  // Now the late read runs, into what it holds itself.
  EXPECT_TRUE(runtime_.RunUntil([&] { return reads.load() == 1; }));
}

}  // namespace
}  // namespace lwv_shell
