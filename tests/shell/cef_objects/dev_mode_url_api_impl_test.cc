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

// Adds a reader of the engine's navigation history to the client fixture, so the test can see
// which navigations left an entry.
class DevModeUrlApiTest : public ClientTest {
 protected:
  // Asks the in-process engine for a snapshot of the page under the browser's identifier and
  // returns its recorded history, oldest address first.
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
  const std::string first = pages_.Url("/app/");
  const std::string second = pages_.Url("/app/other.html");
  // Load ends already seen are counted first, so WaitForLoadEnd waits for a new one at the given
  // address and not an old one.
  size_t ends = client_->LoadEnds().size();
  // The current address, an empty string and a null pointer are all passed over, so the history
  // after the next load holds just first and second.
  api.GoToUrl(first.c_str());
  api.GoToUrl("");
  api.GoToUrl(nullptr);
  api.GoToUrl(second.c_str());
  ASSERT_TRUE(WaitForLoadEnd(browser, second, ends));
  EXPECT_EQ(second, api.GetCurrentUrl());
  EXPECT_EQ((std::vector<std::string>{first, second}), History(browser));

  ends = client_->LoadEnds().size();
  api.GoBack();
  ASSERT_TRUE(WaitForLoadEnd(browser, first, ends));
  ends = client_->LoadEnds().size();
  api.GoForward();
  ASSERT_TRUE(WaitForLoadEnd(browser, second, ends));
  ends = client_->LoadEnds().size();
  // A reload loads second once more but adds no entry, so the history still holds two addresses.
  api.Reload();
  ASSERT_TRUE(WaitForLoadEnd(browser, second, ends));
  EXPECT_EQ((std::vector<std::string>{first, second}), History(browser));

  // Without the built-in DevTools the address goes to the external browser.
  api.OpenDevTools();
  // The entry recorded by preview_ joins "brelt", a space and the DevTools address.
  EXPECT_EQ(std::vector<std::string>{"brelt http://devtools/"}, preview_->Opened());
  // An empty DevTools address, or missing preferences and preview, opens nothing, which keeps the
  // count at one.
  DevModeUrlApiImpl(client_.get(), browser, preferences_, preview_, "").OpenDevTools();
  DevModeUrlApiImpl(client_.get(), browser, nullptr, nullptr, "http://x/").OpenDevTools();
  EXPECT_EQ(1u, preview_->Opened().size());
}

TEST_F(DevModeUrlApiTest, WithoutABrowserNothingHappens) {
  MakeDevClient();
  // Built-in DevTools are switched on here, yet with no browser OpenDevTools still opens nothing
  // through preview_.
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
