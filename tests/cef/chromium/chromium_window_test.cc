// A windowed browser with Chromium: the page shows inside the layer's own
// top-level window (its pixels read back with XGetImage, as screenshots
// do), follows the window's size and zoom, and closes with it; no Chromium
// process outlives the layer.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "include/cef_browser.h"
#include "include/views/cef_browser_view.h"
#include "include/views/cef_browser_view_delegate.h"
#include "include/views/cef_window.h"
#include "include/views/cef_window_delegate.h"
#include "tests/cef/chromium/chromium_fixture.h"
#include "tests/support/temp_dir.h"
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

class ChromiumWindowTest : public lwv_chromium_test::ChromiumTest {
 protected:
  // A shell-like window of 320 x 240 at the display's bottom left (other
  // tests on the display keep to the top) showing `client`'s page at `url`;
  // null when it could not be made.
  CefRefPtr<CefWindow> OpenWindow(X11TestClient& x, CefRefPtr<RecordingClient> client,
                                  const std::string& url, CefRefPtr<CefBrowserView>* view) {
    *view = CefBrowserView::CreateBrowserView(client.get(), url, CefBrowserSettings(), nullptr,
                                              nullptr, nullptr);
    if (!*view) return nullptr;
    const X11TestClient::Rect screen = x.GetRootGeometry(x.root());
    return CefWindow::CreateTopLevelWindow(
        new ShellLikeWindow(*view, CefRect(0, screen.height - 260, 320, 240)));
  }
};

TEST_F(ChromiumWindowTest, ThePageShowsInTheShellWindowAndFollowsItsSize) {
  X11TestClient x;
  ASSERT_TRUE(x.connected()) << "no X display; run the tests under xvfb-run";
  StartLayer();
  CefRefPtr<RecordingClient> client = new RecordingClient();
  client->Serve("https://app.example/",
                "<!doctype html><html><body style='margin:0;background:#00ff00'>"
                "<div style='position:absolute;left:0;top:100px;width:100px;height:20px;"
                "background:#ff0000'></div></body></html>");
  CefRefPtr<CefBrowserView> view;
  CefRefPtr<CefWindow> window = OpenWindow(x, client, "https://app.example/", &view);
  ASSERT_TRUE(window);
  const X11TestClient::Rect screen = x.GetRootGeometry(x.root());
  const unsigned long handle = window->GetWindowHandle();
  auto pixel = [&](int px, int py) { return x.ReadPixel(handle, px, py); };
  ASSERT_TRUE(WaitUntil([&] { return pixel(160, 120) == 0x00ff00; }))
      << std::hex << pixel(160, 120) << Recorded(client);
  EXPECT_EQ("Shell window", x.GetUtf8Property(handle, "_NET_WM_NAME"));

  // The page changes: so do the window's pixels.
  view->GetBrowser()->GetMainFrame()->ExecuteJavaScript(
      "document.body.style.background = '#0000ff'", "", 0);
  EXPECT_TRUE(WaitUntil([&] { return pixel(160, 120) == 0x0000ff; }))
      << std::hex << pixel(160, 120);
  // Only the page: no bar of Chromium's own above it.
  EXPECT_EQ(0x0000ffu, pixel(2, 2));

  // A larger window: the page fills it.
  window->SetBounds(CefRect(0, screen.height - 360, 480, 340));
  EXPECT_TRUE(WaitUntil([&] { return pixel(470, 330) == 0x0000ff; }))
      << std::hex << pixel(470, 330);

  // Zoom scales the page in the window, layout included.
  EXPECT_EQ(0x0000ffu, pixel(110, 130));
  view->GetBrowser()->GetHost()->SetZoomLevel(1);
  EXPECT_TRUE(WaitUntil([&] { return pixel(110, 130) == 0xff0000; }))
      << std::hex << pixel(110, 130);
  window->Close();
  EXPECT_TRUE(WaitUntil([&] { return client->closed(); }));

  StopLayer();
  EXPECT_EQ(std::vector<pid_t>(), lwv_chromium_test::DescendantsWith(""));
}

// A windowed Chromium keeps a socket in its temporary folder, whose path
// must fit a socket address: a long TMPDIR of the shell's (a deep home or
// work folder) still lets it start and show the page.
TEST_F(ChromiumWindowTest, ThePageShowsWhenTheTemporaryFolderHasALongPath) {
  X11TestClient x;
  ASSERT_TRUE(x.connected()) << "no X display; run the tests under xvfb-run";
  lwv_test::ScopedTempDir dir;
  const std::string tmp = dir.Join(std::string(80, 't'));
  ASSERT_EQ(0, mkdir(tmp.c_str(), 0700));
  lwv_test::ScopedEnv tmpdir("TMPDIR", tmp.c_str());
  StartLayer();
  CefRefPtr<RecordingClient> client = new RecordingClient();
  client->Serve("https://app.example/",
                "<!doctype html><html><body style='margin:0;background:#00ff00'></body></html>");
  CefRefPtr<CefBrowserView> view;
  CefRefPtr<CefWindow> window = OpenWindow(x, client, "https://app.example/", &view);
  ASSERT_TRUE(window);
  const unsigned long handle = window->GetWindowHandle();
  EXPECT_TRUE(WaitUntil([&] { return x.ReadPixel(handle, 160, 120) == 0x00ff00; }))
      << std::hex << x.ReadPixel(handle, 160, 120) << Recorded(client);
  window->Close();
  EXPECT_TRUE(WaitUntil([&] { return client->closed(); }));
  StopLayer();
}

}  // namespace
