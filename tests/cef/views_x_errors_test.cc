// The layer's X connection and errors: an X error is logged, not fatal, and
// the embedder may put its own handler in place of the layer's; a display
// that cannot be opened means no windows.

#include <gtest/gtest.h>

#include <string>

#include "include/cef_app.h"
#include "include/views/cef_window.h"
#include "include/views/cef_window_delegate.h"
#include "tests/support/cef_runtime.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x11_test_client.h"

// After the test library, whose names Xlib's macros would clash with.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

class PlainWindowDelegate : public CefWindowDelegate {
  IMPLEMENT_REFCOUNTING(PlainWindowDelegate);
};

int g_embedder_errors = 0;

int CountError(Display*, XErrorEvent*) {
  ++g_embedder_errors;
  return 0;
}

// A read outside the window, as a screenshot of a wrong rectangle makes:
// BadMatch.
void ReadOutside(CefRefPtr<CefWindow> window) {
  Display* display = reinterpret_cast<Display*>(cef_get_xdisplay());
  XImage* image =
      XGetImage(display, window->GetWindowHandle(), 100000, 100000, 1, 1, AllPlanes, ZPixmap);
  EXPECT_EQ(nullptr, image);
  if (image) XDestroyImage(image);
  XSync(display, False);
}

CefSettings LoggingSettings(const std::string& path) {
  CefSettings settings;
  CefString(&settings.log_file) = path;
  settings.log_severity = LOGSEVERITY_WARNING;
  return settings;
}

TEST(ViewsXErrorsTest, ErrorsAreLoggedAndTheEmbedderMayReplaceTheHandler) {
  // Connected first, so the server is up and stays up for the layer.
  lwv_test::X11TestClient x;
  ASSERT_TRUE(x.connected());
  lwv_test::ScopedTempDir dir;
  const std::string log = dir.Join("debug.log");
  {
    lwv_test::ScopedCefRuntime runtime(nullptr, LoggingSettings(log));
    ASSERT_TRUE(runtime.initialized());
    CefRefPtr<CefWindow> window = CefWindow::CreateTopLevelWindow(new PlainWindowDelegate());
    ASSERT_TRUE(window);
    window->Show();
    ReadOutside(window);
    EXPECT_NE(std::string::npos, lwv_test::ReadTextFile(log).find("X error: BadMatch"));

    XSetErrorHandler(&CountError);
    ReadOutside(window);
    EXPECT_EQ(1, g_embedder_errors);
    window->Close();
  }
  // Shutdown left the embedder's handler alone.
  EXPECT_EQ(&CountError, XSetErrorHandler(nullptr));
}

TEST(ViewsXErrorsTest, NoWindowsWithoutADisplay) {
  lwv_test::ScopedTempDir dir;
  const std::string log = dir.Join("debug.log");
  lwv_test::ScopedEnv display("DISPLAY", ":9999");
  lwv_test::ScopedCefRuntime runtime(nullptr, LoggingSettings(log));
  ASSERT_TRUE(runtime.initialized());
  EXPECT_FALSE(CefWindow::CreateTopLevelWindow(new PlainWindowDelegate()));
  EXPECT_EQ(nullptr, cef_get_xdisplay());
  EXPECT_NE(std::string::npos,
            lwv_test::ReadTextFile(log).find("Cannot open the X display \":9999\""));
}

}  // namespace
