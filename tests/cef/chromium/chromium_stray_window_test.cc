// A page window the engine did not ask for: a second Chromium started on
// the profile of the application's Chromium hands its window over to it
// (as a second start of the application did). The engine closes such a
// page rather than leave it on screen, paused, over the application.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "include/views/cef_browser_view.h"
#include "include/views/cef_browser_view_delegate.h"
#include "include/views/cef_window.h"
#include "include/views/cef_window_delegate.h"
#include "runtime/chromium/chromium_process.h"
#include "tests/cef/chromium/chromium_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x11_test_client.h"

namespace {

using lwv_test::RecordingClient;
using lwv_test::X11TestClient;

class PlainWindow : public CefWindowDelegate {
 public:
  explicit PlainWindow(CefRefPtr<CefBrowserView> view) : view_(view) {}
  void OnWindowCreated(CefRefPtr<CefWindow> window) override {
    window->AddChildView(view_);
    window->Show();
  }
  void OnWindowDestroyed(CefRefPtr<CefWindow>) override { view_ = nullptr; }
  CefRect GetInitialBounds(CefRefPtr<CefWindow>) override { return CefRect(0, 0, 320, 240); }

 private:
  CefRefPtr<CefBrowserView> view_;
  IMPLEMENT_REFCOUNTING(PlainWindow);
};

// The profile folder of the windowed Chromium below this process.
std::string WindowedChromiumProfile() {
  const std::string flag = "--user-data-dir=";
  for (pid_t pid : lwv_chromium_test::DescendantsWith(flag)) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline");
    const std::string line((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    if (line.find("--type=") != std::string::npos || line.find("--headless") != std::string::npos) {
      continue;
    }
    const size_t at = line.find(flag);
    return line.substr(at + flag.size(), line.find('\0', at) - at - flag.size());
  }
  return "";
}

class ChromiumStrayWindowTest : public lwv_chromium_test::ChromiumTest {};

TEST_F(ChromiumStrayWindowTest, APageWindowNobodyAskedForIsClosed) {
  X11TestClient x;
  ASSERT_TRUE(x.connected()) << "no X display; run the tests under xvfb-run";
  lwv_test::ScopedTempDir dir;
  const std::string layer_log = dir.Join("layer.log");
  CefSettings settings;
  CefString(&settings.log_file) = layer_log;
  settings.log_severity = LOGSEVERITY_INFO;
  StartLayer(nullptr, settings);
  CefRefPtr<RecordingClient> client = new RecordingClient();
  client->Serve("https://app.example/", lwv_page_test::Html("application"));
  CefRefPtr<CefBrowserView> view = CefBrowserView::CreateBrowserView(
      client.get(), "https://app.example/", CefBrowserSettings(), nullptr, nullptr, nullptr);
  ASSERT_TRUE(view);
  CefRefPtr<CefWindow> window = CefWindow::CreateTopLevelWindow(new PlainWindow(view));
  ASSERT_TRUE(WaitFor(client, "OnLoadEnd main 200"));
  const std::string profile = WindowedChromiumProfile();
  ASSERT_FALSE(profile.empty());

  // The second Chromium hands its page to the first and ends.
  std::vector<std::string> second = {cef_runtime::FindChromiumProgram(),
                                     "--user-data-dir=" + profile, "--ozone-platform=x11",
                                     "--app=data:text/html,<title>unasked</title>"};
  if (geteuid() == 0) second.push_back("--no-sandbox");
  std::string output;
  lwv_test::RunProgram(second, "", &output);
  auto log_has_close = [&] {
    std::ifstream file(layer_log);
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    return text.find("closed a page window nobody asked for") != std::string::npos;
  };
  EXPECT_TRUE(WaitUntil(log_has_close));

  // The application's page goes on.
  EXPECT_FALSE(client->closed());
  window->Close();
  EXPECT_TRUE(WaitUntil([&] { return client->closed(); }));
}

}  // namespace
