#include "shell/linux/x11_error_handlers.h"

#include <unistd.h>

#include <cstdlib>

#include "gtest/gtest.h"
#include "tests/support/log_capture.h"

// Last: Xlib's macros clash with the test library's names.
#include <X11/Xlib.h>

namespace lwv_shell {
namespace {

// A request on a window that does not exist is a protocol error, which
// Xlib's own handler would end the process for.
TEST(X11ErrorHandlersTest, AProtocolErrorIsLoggedAndTheProcessGoesOn) {
  ASSERT_NE(nullptr, getenv("DISPLAY")) << "run under xvfb-run";
  // Xvfb refuses connections for a moment while it resets after its last
  // client left.
  Display* display = XOpenDisplay(nullptr);
  for (int attempt = 0; !display && attempt < 100; ++attempt) {
    usleep(20000);
    display = XOpenDisplay(nullptr);
  }
  ASSERT_NE(nullptr, display);
  lwv_test::ScopedLogCapture log;
  InstallX11ErrorHandlers();
  XMapWindow(display, 0x7ffffff0);  // an id no client was given
  XSync(display, False);
  XCloseDisplay(display);
  EXPECT_TRUE(log.Contains("X error received: type 0, serial "));
  EXPECT_TRUE(log.Contains(", error_code 3, request_code 8, minor_code 0 Message: BadWindow"));
  XSetErrorHandler(nullptr);
  XSetIOErrorHandler(nullptr);
}

}  // namespace
}  // namespace lwv_shell
