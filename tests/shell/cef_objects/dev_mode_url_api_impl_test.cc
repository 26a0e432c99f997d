// The developer navigation interface on the main browser.

#include "shell/cef_objects/dev_mode_url_api_impl.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/shell/cef_objects/client_test_fixture.h"

namespace {

using lwv_shell::DevModeUrlApiImpl;
using lwv_shell::preferences::kSettingsSection;
using lwv_shell::preferences::kUseBuiltInDevToolsKey;
using lwv_test::ClientTest;

class DevModeUrlApiTest : public ClientTest {
 protected:
  std::vector<std::string> History(CefRefPtr<CefBrowser> browser) {
    cef_runtime::InProcessEngine::PageInfo page;
    Engine()->Snapshot(browser->GetIdentifier(), &page);
    return page.history;
  }
};

TEST_F(DevModeUrlApiTest, DrivesTheMainBrowser) {
  MakeDevClient();
  CefRefPtr<CefBrowser> browser = Open(pages_.Url("/app/"));
  ASSERT_TRUE(browser);
  DevModeUrlApiImpl api(client_.get(), browser, preferences_, preview_, "http://devtools/");
  EXPECT_EQ(pages_.Url("/app/"), api.GetCurrentUrl());

  // The address already shown is not loaded again.
  api.GoToUrl(pages_.Url("/app/").c_str());
  api.GoToUrl("");
  api.GoToUrl(nullptr);
  api.GoToUrl(pages_.Url("/app/other.html").c_str());
  ASSERT_TRUE(runtime_.RunUntil([&] { return api.GetCurrentUrl() == pages_.Url("/app/other.html"); }));
  WaitForIdle(browser);
  EXPECT_EQ((std::vector<std::string>{pages_.Url("/app/"), pages_.Url("/app/other.html")}),
            History(browser));

  api.GoBack();
  ASSERT_TRUE(runtime_.RunUntil([&] { return api.GetCurrentUrl() == pages_.Url("/app/"); }));
  api.GoForward();
  ASSERT_TRUE(runtime_.RunUntil([&] { return api.GetCurrentUrl() == pages_.Url("/app/other.html"); }));
  WaitForIdle(browser);
  const int loads = CountLog("Load start for main browser frame");
  api.Reload();
  ASSERT_TRUE(runtime_.RunUntil([&] { return CountLog("Load start for main browser frame") > loads; }));

  // Without the built-in DevTools the address goes to the external browser.
  api.OpenDevTools();
  EXPECT_EQ(std::vector<std::string>{"brelt http://devtools/"}, preview_->Opened());
  DevModeUrlApiImpl(client_.get(), browser, preferences_, preview_, "").OpenDevTools();
  DevModeUrlApiImpl(client_.get(), browser, nullptr, nullptr, "http://x/").OpenDevTools();
  EXPECT_EQ(1u, preview_->Opened().size());
}

TEST_F(DevModeUrlApiTest, WithoutABrowserNothingHappens) {
  MakeDevClient();
  preferences_->SetBool(kSettingsSection, kUseBuiltInDevToolsKey, true);
  DevModeUrlApiImpl api(client_.get(), nullptr, preferences_, preview_, "http://devtools/");
  EXPECT_EQ("", api.GetCurrentUrl());
  api.GoBack();
  api.GoForward();
  api.Reload();
  api.GoToUrl("http://elsewhere/");
  api.OpenDevTools();
  EXPECT_TRUE(preview_->Opened().empty());
}

}  // namespace
