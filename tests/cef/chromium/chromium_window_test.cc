// A windowed browser with Chromium: the page shows inside the layer's own
// top-level window (its pixels read back with XGetImage, as screenshots
// do), follows the window's size, and closes with it; no Chromium process
// outlives the layer.

#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "include/cef_browser.h"
#include "include/views/cef_browser_view.h"
#include "include/views/cef_browser_view_delegate.h"
#include "include/views/cef_window.h"
#include "include/views/cef_window_delegate.h"
#include "runtime/chromium/chromium_engine.h"
#include "tests/support/cef_runtime.h"
#include "tests/support/recording_client.h"
#include "tests/support/x11_test_client.h"

namespace {

using lwv_test::RecordingClient;
using lwv_test::X11TestClient;

class ShellLikeWindow : public CefWindowDelegate {
 public:
  ShellLikeWindow(CefRefPtr<CefBrowserView> view, const CefRect& bounds)
      : view_(view), bounds_(bounds) {}
  void OnWindowCreated(CefRefPtr<CefWindow> window) override {
    window->SetTitle("Shell window");
    window->AddChildView(view_);
    window->Show();
    view_->RequestFocus();
  }
  void OnWindowDestroyed(CefRefPtr<CefWindow>) override { view_ = nullptr; }
  CefRect GetInitialBounds(CefRefPtr<CefWindow>) override { return bounds_; }

 private:
  CefRefPtr<CefBrowserView> view_;
  CefRect bounds_;
  IMPLEMENT_REFCOUNTING(ShellLikeWindow);
};

// Processes whose parent is this one.
int CountChildren() {
  int count = 0;
  DIR* proc = opendir("/proc");
  if (!proc) return -1;
  const std::string me = std::to_string(getpid());
  while (dirent* entry = readdir(proc)) {
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == me) ++count;
  }
  closedir(proc);
  return count;
}

TEST(ChromiumWindowTest, ThePageShowsInTheShellWindowAndFollowsItsSize) {
  if (!cef_runtime::ChromiumAvailable()) GTEST_SKIP() << "Chromium is not installed";
  X11TestClient x;
  ASSERT_TRUE(x.connected()) << "no X display; run the tests under xvfb-run";
  lwv_test::ChooseEngineForTest(&cef_runtime::CreateChromiumEngine);
  {
    lwv_test::ScopedCefRuntime runtime;
    ASSERT_TRUE(runtime.initialized());
    CefRefPtr<RecordingClient> client = new RecordingClient();
    client->Serve("https://app.example/",
                  "<!doctype html><html><body style='margin:0;background:#00ff00'></body></html>");
    CefRefPtr<CefBrowserView> view = CefBrowserView::CreateBrowserView(
        client.get(), "https://app.example/", CefBrowserSettings(), nullptr, nullptr, nullptr);
    ASSERT_TRUE(view);
    // Bottom left: other tests on the display keep to the top.
    const X11TestClient::Rect screen = x.GetRootGeometry(x.root());
    CefRefPtr<CefWindow> window = CefWindow::CreateTopLevelWindow(
        new ShellLikeWindow(view, CefRect(0, screen.height - 260, 320, 240)));
    ASSERT_TRUE(window);
    const unsigned long handle = window->GetWindowHandle();
    auto pixel = [&](int px, int py) { return x.ReadPixel(handle, px, py); };
    ASSERT_TRUE(runtime.RunUntil([&] { return pixel(160, 120) == 0x00ff00; }, 30000))
        << std::hex << pixel(160, 120);
    EXPECT_EQ("Shell window", x.GetUtf8Property(handle, "_NET_WM_NAME"));

    // The page changes: so do the window's pixels.
    view->GetBrowser()->GetMainFrame()->ExecuteJavaScript(
        "document.body.style.background = '#0000ff'", "", 0);
    EXPECT_TRUE(runtime.RunUntil([&] { return pixel(160, 120) == 0x0000ff; }, 20000))
        << std::hex << pixel(160, 120);
    // Only the page: no bar of Chromium's own above it.
    EXPECT_EQ(0x0000ffu, pixel(2, 2));

    // A larger window: the page fills it.
    window->SetBounds(CefRect(0, screen.height - 360, 480, 340));
    EXPECT_TRUE(runtime.RunUntil([&] { return pixel(470, 330) == 0x0000ff; }, 20000))
        << std::hex << pixel(470, 330);

    window->Close();
    EXPECT_TRUE(runtime.RunUntil([&] { return client->closed(); }, 20000));
  }
  lwv_test::ChooseEngineForTest(nullptr);
  EXPECT_EQ(0, CountChildren());
}

}  // namespace
