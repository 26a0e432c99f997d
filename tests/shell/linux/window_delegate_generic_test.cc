// The shell's window delegates on real X11 windows of the browser layer:
// what a window manager sees of the main, DevTools and pop-up windows, and
// what the main window keeps of its geometry when it closes. The test acts
// as the window manager over a connection of its own.

#include "shell/linux/window_delegate_generic.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "include/views/cef_browser_view.h"
#include "shell/cef_objects/skarn_cef_client.h"
#include "shell/core/main_window_holder.h"
#include "shell/linux/browser_view_delegate.h"
#include "shell/linux/file_io_manager.h"
#include "shell/linux/preference_manager.h"
#include "shell/linux/views_window_delegate.h"
#include "tests/support/cef_runtime.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x11_test_client.h"

namespace lwv_shell {
namespace {

using lwv_test::ScopedTempDir;
using lwv_test::X11TestClient;

// The icons of _NET_WM_ICON as "WxH" in order.
std::vector<std::string> IconSizes(const std::vector<long>& data) {
  std::vector<std::string> sizes;
  for (size_t i = 0; i + 1 < data.size();) {
    sizes.push_back(std::to_string(data[i]) + "x" + std::to_string(data[i + 1]));
    i += 2 + static_cast<size_t>(data[i] * data[i + 1]);
  }
  return sizes;
}

size_t CountLines(const lwv_test::ScopedLogCapture& log, const std::string& text) {
  size_t count = 0;
  for (const std::string& line : log.Lines()) count += line.find(text) != std::string::npos;
  return count;
}

class WindowDelegateTest : public testing::Test {
 protected:
  WindowDelegateTest() : files_(new file_io::FileIOManager()) {}

  void SetUp() override {
    ASSERT_TRUE(runtime_.initialized());
    ASSERT_TRUE(x_.connected()) << "no X display; run the tests under xvfb-run";
  }

  void TearDown() override { core::SetMainWindow(nullptr, 0); }

  // A store on a settings file with `settings`; owned by the test.
  preferences::PreferenceManager* Preferences(const std::string& settings) {
    lwv_test::WriteTextFile(dir_.Join("settings.conf"), settings);
    preferences_ = std::make_unique<preferences::PreferenceManager>(files_.get(),
                                                                     dir_.path().c_str());
    return preferences_.get();
  }

  // A client with no services and no main browser: its close check lets
  // the window go at once.
  CefRefPtr<cef_objects::SkarnCefClient> Client() {
    return new cef_objects::SkarnCefClient(nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                           APP_MODE_NORMAL);
  }

  // The folder of the committed icons, or a copy of it with only the
  // application icon.
  std::string Resources(bool with_window_icon) {
    const std::string committed = std::string(LWV_SOURCE_DIR) + "/resources";
    if (with_window_icon) return committed;
    const std::string folder = dir_.Join("resources");
    files_->CreateDirectory(folder.c_str());
    files_->CopyFile((committed + "/product_logo_128.png").c_str(),
                     (folder + "/product_logo_128.png").c_str(), true);
    return folder;
  }

  ScopedTempDir dir_;
  CefRefPtr<file_io::FileIOManager> files_;
  std::unique_ptr<preferences::PreferenceManager> preferences_;
  lwv_test::ScopedCefRuntime runtime_;
  X11TestClient x_;
};

TEST_F(WindowDelegateTest, MainWindowTitleIconsBoundsAndMaximizedState) {
  struct Case {
    const char* label;
    std::string settings;
    bool automation;
    bool with_window_icon;
    X11TestClient::Rect client_area;
    bool maximized;
    std::vector<std::string> icons;  // window icon first
  };
  const std::string stored =
      "[WindowInfo]\nleft=40\ntop=30\nwidth=1100\nheight=700\nmaximized=true\n";
  // No window manager here: the work area is the whole screen.
  const X11TestClient::Rect screen = x_.GetRootGeometry(x_.root());
  const auto at = [](long long left, long long top) {
    return "[WindowInfo]\nleft=" + std::to_string(left) + "\ntop=" + std::to_string(top) +
           "\nwidth=1100\nheight=700\n";
  };
  const std::vector<std::string> icons = {"16x16", "128x128"};
  const Case cases[] = {
      {"first start", "", false, true, {0, 0, 1024, 680}, false, icons},
      {"stored", stored, false, true, {40, 30, 1100, 700}, true, icons},
      // A damaged or hand-edited file: sizes the X protocol cannot carry
      // (16 bits) and positions that would leave no title bar on the screen.
      {"too large", "[WindowInfo]\nwidth=65536\nheight=65536\n", false, true,
       {0, 0, screen.width, screen.height}, false, icons},
      {"above and left of the screen", at(-5000, -5000), false, true, {0, 0, 1100, 700}, false,
       icons},
      {"right of the screen", at(screen.width, 30), false, true, {0, 0, 1100, 700}, false, icons},
      {"below the screen", at(40, screen.height), false, true, {0, 0, 1100, 700}, false, icons},
      {"beyond 16 bits", at(-40000, 30), false, true, {0, 0, 1100, 700}, false, icons},
      {"int limits", at(INT_MAX, INT_MIN), false, true, {0, 0, 1100, 700}, false, icons},
      // Mostly past the corner, as a window dragged there is: it stays.
      {"corner still on the screen", at(screen.width - 100, screen.height - 100), false, true,
       {screen.width - 100, screen.height - 100, 1100, 700}, false, icons},
      // Automation runs get the same window whatever is stored.
      {"automation", stored, true, true, {0, 0, 1282, 1026}, false, icons},
      {"no window icon", "", false, false, {0, 0, 1024, 680}, false, {"128x128"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    lwv_test::ScopedLogCapture log;
    const std::string resources = Resources(c.with_window_icon);
    CefRefPtr<CefWindow> window = CefWindow::CreateTopLevelWindow(new ViewsWindowDelegate(
        nullptr, Client(), Preferences(c.settings), WINDOW_TYPE_MAIN, resources,
        c.automation));
    ASSERT_TRUE(window);
    x_.Settle();
    const unsigned long handle = window->GetWindowHandle();
    EXPECT_EQ(handle, core::GetMainWindowHolder()->native_handle());
    EXPECT_EQ(window, core::GetMainWindowHolder()->window());
    EXPECT_EQ("Vorlax Lumen Weave", x_.GetUtf8Property(handle, "_NET_WM_NAME"));
    const X11TestClient::Rect area = x_.GetRootGeometry(handle);
    EXPECT_EQ(c.client_area.x, area.x);
    EXPECT_EQ(c.client_area.y, area.y);
    EXPECT_EQ(c.client_area.width, area.width);
    EXPECT_EQ(c.client_area.height, area.height);
    EXPECT_EQ(c.maximized, window->IsMaximized());
    EXPECT_EQ(c.icons, IconSizes(x_.GetLongs(handle, "_NET_WM_ICON", "CARDINAL")));
    const X11TestClient::SizeHints hints = x_.GetSizeHints(handle);
    EXPECT_EQ(1024, hints.min_width);
    EXPECT_EQ(680, hints.min_height);
    EXPECT_EQ(c.with_window_icon ? 0u : 1u,
              CountLines(log, "Failed to load application icon file " + resources +
                                  "/product_logo_16.png"));
    window->Close();
    x_.Settle();
    EXPECT_TRUE(window->IsClosed());
  }
}

TEST_F(WindowDelegateTest, ClosingSavesTheFramesOriginAndTheClientSize) {
  struct Case {
    const char* label;
    std::vector<long> extents;  // left, right, top, bottom; none when empty
    int left;
    int top;
    size_t errors;
  };
  const Case cases[] = {
      {"window manager frame", {4, 6, 22, 8}, 36, 8, 0},
      {"no window manager", {}, 40, 30, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    preferences::PreferenceManager* preferences =
        Preferences("[WindowInfo]\nleft=40\ntop=30\nwidth=1100\nheight=700\n");
    lwv_test::ScopedLogCapture log;
    CefRefPtr<CefWindow> window = CefWindow::CreateTopLevelWindow(
        new ViewsWindowDelegate(nullptr, Client(), preferences, WINDOW_TYPE_MAIN, "", false));
    ASSERT_TRUE(window);
    x_.Settle();
    if (!c.extents.empty()) {
      x_.SetLongs(window->GetWindowHandle(), "_NET_FRAME_EXTENTS", "CARDINAL", c.extents);
    }
    x_.SendDeleteWindow(window->GetWindowHandle());
    x_.Settle();
    ASSERT_TRUE(window->IsClosed());
    int value = 0;
    bool maximized = true;
    EXPECT_TRUE(preferences->GetInt("WindowInfo", "left", &value, -1));
    EXPECT_EQ(c.left, value);
    EXPECT_TRUE(preferences->GetInt("WindowInfo", "top", &value, -1));
    EXPECT_EQ(c.top, value);
    EXPECT_TRUE(preferences->GetInt("WindowInfo", "width", &value, -1));
    EXPECT_EQ(1100, value);
    EXPECT_TRUE(preferences->GetInt("WindowInfo", "height", &value, -1));
    EXPECT_EQ(700, value);
    EXPECT_TRUE(preferences->GetBool("WindowInfo", "maximized", &maximized, true));
    EXPECT_FALSE(maximized);
    EXPECT_EQ(c.errors, CountLines(log, "Failed to retrieve XLib window extents"));
  }
}

TEST_F(WindowDelegateTest, WithoutPreferencesTheLayerPlacesTheWindowAndNothingIsSaved) {
  lwv_test::ScopedLogCapture log;
  CefRefPtr<CefWindow> window = CefWindow::CreateTopLevelWindow(
      new ViewsWindowDelegate(nullptr, Client(), nullptr, WINDOW_TYPE_MAIN, "", false));
  ASSERT_TRUE(window);
  x_.Settle();
  EXPECT_TRUE(log.Contains("Null preference manager pointer in WindowDelegateGeneric"));
  // The layer's own choice for an empty rectangle is no stored geometry.
  EXPECT_NE(0, x_.GetRootGeometry(window->GetWindowHandle()).x);
  window->Close();
  x_.Settle();
  EXPECT_TRUE(window->IsClosed());
  EXPECT_FALSE(log.Contains("Failed to retrieve XLib window extents"));
}

// DevTools and pop-up views opened from a shell browser view get windows of
// their own; they close without asking and are never the main window.
TEST_F(WindowDelegateTest, DevToolsAndPopupWindows) {
  CefRefPtr<BrowserViewDelegate> delegate = new BrowserViewDelegate();
  struct Case {
    bool is_devtools;
    std::string title;
    int width;
    int height;
  };
  const Case cases[] = {{true, "DevTools", 1800, 1500}, {false, "", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.is_devtools);
    CefRefPtr<CefBrowserView> popup = CefBrowserView::CreateBrowserView(
        Client(), "about:blank", CefBrowserSettings(), nullptr, nullptr, delegate);
    ASSERT_TRUE(popup);
    EXPECT_TRUE(delegate->OnPopupBrowserViewCreated(nullptr, popup, c.is_devtools));
    CefRefPtr<CefWindow> window = popup->GetWindow();
    ASSERT_TRUE(window);
    x_.Settle();
    EXPECT_EQ(0u, core::GetMainWindowHolder()->native_handle());
    if (c.is_devtools) {
      EXPECT_EQ(c.title, x_.GetUtf8Property(window->GetWindowHandle(), "_NET_WM_NAME"));
      // Shrunk to the screen (no manager: no work area of its own).
      const X11TestClient::Rect area = x_.GetRootGeometry(window->GetWindowHandle());
      const X11TestClient::Rect screen = x_.GetRootGeometry(x_.root());
      EXPECT_EQ(std::min(c.width, screen.width), area.width);
      EXPECT_EQ(std::min(c.height, screen.height), area.height);
    } else {
      EXPECT_NE("Vorlax Lumen Weave",
                x_.GetUtf8Property(window->GetWindowHandle(), "_NET_WM_NAME"));
    }
    x_.SendDeleteWindow(window->GetWindowHandle());
    // A run of the loop may end before the window has closed (the client
    // ends it when a browser it holds closes); it is run again, within the
    // limit.
    constexpr int kCloseLimitMs = 10000;
    const auto give_up =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kCloseLimitMs);
    while (!window->IsClosed() && std::chrono::steady_clock::now() < give_up) {
      runtime_.RunUntil([&] { return window->IsClosed(); }, kCloseLimitMs);
    }
    ASSERT_TRUE(window->IsClosed());
  }
}

}  // namespace
}  // namespace lwv_shell
