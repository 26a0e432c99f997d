// The browser client's life span, zoom, accessors, web-application status
// and template queue, with the in-process engine acting as the page.

#include "shell/cef_objects/skarn_cef_client.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "shell/core/image_compression_manager.h"
#include "tests/shell/cef_objects/client_test_fixture.h"

namespace {

using lwv_shell::AppMode;
using lwv_shell::APP_MODE_AUTOMATION;
using lwv_shell::APP_MODE_DEV;
using lwv_shell::APP_MODE_NORMAL;
using lwv_shell::cef_objects::WebAppStatusListener;
using lwv_shell::preferences::kCurrentZoomPercentageKey;
using lwv_shell::preferences::kDevToolsUrlKey;
using lwv_shell::preferences::kSettingsSection;
using lwv_shell::preferences::kZoomPercentageKey;
using lwv_shell::preferences::PreferenceManager;
using lwv_test::ClientTest;

// Each test builds its client through the ClientTest helpers (MakeClient, MakeDevClient, Open,
// Navigate, Close) and inspects it through runtime_, pages_, preferences_ and CountLog.
class SkarnCefClientTest : public ClientTest {};

TEST_F(SkarnCefClientTest, ZoomFollowsTheUserPercentageOrTheDisplay) {
  // One row per client mode and stored zoom percentage: the zoom level the client must report, and
  // the current percentage it must write back (-1 when it must write nothing).
  struct Case {
    AppMode mode;
    int stored_percentage;  // 0: none stored
    double level;
    int recorded;  // -1: not written
  };
  // A positive stored percentage p gives the level log(p/100)/log(1.2), e.g. 150 gives about 2.224
  // and 29 about -6.79. No stored value, or a value of 0 or less, gives level 0 and a recorded
  // 100. Automation mode gives level 0 and records nothing, even with 150 stored.
  const Case cases[] = {
      {APP_MODE_NORMAL, 150, std::log(1.5) / std::log(1.2), 150},
      {APP_MODE_DEV, 29, std::log(0.29) / std::log(1.2), 29},
      {APP_MODE_NORMAL, 0, 0, 100},    // the display's 96 DPI
      {APP_MODE_DEV, -20, 0, 100},     // only a percentage above 0 counts
      {APP_MODE_AUTOMATION, 150, 0, -1},
  };
  for (const Case& c : cases) {
    // Five cases run in one test, so the trace labels each failure with its numeric mode and
    // stored percentage.
    SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.stored_percentage));
    MakeClient(c.mode, [&](PreferenceManager* preferences) {
      // The key is written only for a non-zero case, so the 0 row tests an absent key rather than
      // a stored 0.
      if (c.stored_percentage) {
        preferences->SetInt(kSettingsSection, kZoomPercentageKey, c.stored_percentage);
      }
    });
    // Every check below follows InitializeZoomLevel; the test relies on it to apply the stored
    // percentage and to write the current one.
    client_->InitializeZoomLevel();
    EXPECT_DOUBLE_EQ(c.level, client_->GetZoomLevel());
    // The factor is 1.2 raised to the level, so the 150% row must give a factor of 1.5 and the
    // level-0 rows a factor of 1.
    EXPECT_DOUBLE_EQ(std::pow(1.2, c.level), client_->GetZoomFactor());
    int recorded = -1;
    // The default of -1 is what an absent key reads back as, which matches the automation row's
    // expectation.
    preferences_->GetInt(kSettingsSection, kCurrentZoomPercentageKey, &recorded, -1);
    EXPECT_EQ(c.recorded, recorded);
  }
}

TEST_F(SkarnCefClientTest, EveryBrowserOfTheClientGetsItsZoomLevel) {
  MakeClient(APP_MODE_DEV, [&](PreferenceManager* preferences) {
    // 144 is 1.2 squared as a percentage, so the client's level should be exactly 2.
    preferences->SetInt(kSettingsSection, kZoomPercentageKey, 144);
    preferences->SetString(kSettingsSection, lwv_shell::preferences::kUrlKey,
                           pages_.Url("/app/").c_str());
  });
  client_->InitializeZoomLevel();
  CefRefPtr<CefBrowser> browser = Open(pages_.Url("/app/"));
  ASSERT_TRUE(browser);
  // The host's zoom is polled until it matches, within 1e-9 because the levels are doubles.
  EXPECT_TRUE(runtime_.RunUntil([&] {
    return std::fabs(browser->GetHost()->GetZoomLevel() - client_->GetZoomLevel()) < 1e-9;
  }));
  // This guards against a vacuous pass in which both the host and the client sit at level 0.
  EXPECT_NE(0, client_->GetZoomLevel());
}

// Each notification is appended as "name:true" or "name:false" to one shared vector, so the order
// across several listeners can be seen.
class RecordingListener : public WebAppStatusListener {
 public:
  RecordingListener(const std::string& name, std::vector<std::string>* calls)
      : name_(name), calls_(calls) {}
  void OnWebAppStatus(bool loaded) override {
    calls_->push_back(name_ + (loaded ? ":true" : ":false"));
  }

 private:
  std::string name_;
  std::vector<std::string>* calls_;
};

TEST_F(SkarnCefClientTest, ListenersHearEveryChangeOnceInRegistrationOrder) {
  MakeClient(APP_MODE_NORMAL);
  std::vector<std::string> calls;
  RecordingListener a("a", &calls), b("b", &calls);
  client_->AddWebAppStatusListener(&a);
  // A null registration must be ignored: the expected calls below name only a and b.
  client_->AddWebAppStatusListener(nullptr);
  client_->AddWebAppStatusListener(&b);
  client_->AddWebAppStatusListener(&a);  // kept once
  client_->SetWebAppLoaded(true);
  // The expected vector holds a:true and b:true twice, so a repeated value still notifies every
  // listener.
  client_->SetWebAppLoaded(true);  // the same value is told again
  // From here on only b is registered, so only b hears the false.
  client_->RemoveWebAppStatusListener(&a);
  client_->RemoveWebAppStatusListener(nullptr);
  client_->SetWebAppLoaded(false);
  EXPECT_EQ((std::vector<std::string>{"a:true", "b:true", "a:true", "b:true", "b:false"}),
            calls);
  EXPECT_FALSE(client_->IsWebAppLoaded());
  // b is removed before a and b leave scope, so the client keeps no pointer to them after the
  // test.
  client_->RemoveWebAppStatusListener(&b);
}

TEST_F(SkarnCefClientTest, TemplatesWaitUntilTheWebApplicationHasLoaded) {
  MakeDevClient();
  // Before any browser: queued without a word.
  client_->OpenTemplate("lwv-template://first");
  CefRefPtr<CefBrowser> browser = Open(pages_.Url("/app/"));
  ASSERT_TRUE(browser);
  client_->OpenTemplate("lwv-template://second");
  // Neither the empty nor the null address is queued: exactly two openTemplate messages arrive
  // later.
  client_->OpenTemplate("");
  client_->OpenTemplate(nullptr);
  // Anything sent to the renderer before this reply would arrive before it.
  SendFromPage(browser, Message("requestDevToolsUrl"));
  ASSERT_TRUE(runtime_.RunUntil([&] { return !page_->Named("requestDevToolsUrlCompleted").empty(); }));
  // Because the DevTools reply has arrived, an empty list here shows that no template was sent
  // while the application had not yet reported loading.
  EXPECT_TRUE(page_->Named("openTemplate").empty());
  EXPECT_FALSE(client_->IsWebAppLoaded());

  SendFromPage(browser, Message("webAppHasLoaded"));
  // The flag is checked at once, without RunUntil, so the page's message must set it as soon as it
  // is sent.
  EXPECT_TRUE(client_->IsWebAppLoaded());
  EXPECT_EQ(1, CountLog("Web application has loaded."));
  // The queue is flushed in the order the templates were requested: first, then second.
  ASSERT_TRUE(runtime_.RunUntil([&] { return page_->Named("openTemplate").size() == 2; }));
  std::vector<lwv_test::ReceivedMessage> sent = page_->Named("openTemplate");
  EXPECT_EQ(std::vector<std::string>{"s:lwv-template://first"}, sent[0].args);
  EXPECT_EQ(std::vector<std::string>{"s:lwv-template://second"}, sent[1].args);
  EXPECT_EQ(1, CountLog("Opening template with url=lwv-template://second"));

  // Loaded now: a new one goes at once, the old ones are not sent again.
  client_->OpenTemplate("lwv-template://third");
  ASSERT_TRUE(runtime_.RunUntil([&] { return page_->Named("openTemplate").size() == 3; }));
  EXPECT_EQ(std::vector<std::string>{"s:lwv-template://third"},
            page_->Named("openTemplate")[2].args);

  // A new load of the main frame: the web application has to report again.
  Navigate(browser, pages_.Url("/app/other.html"));
  EXPECT_FALSE(client_->IsWebAppLoaded());
  EXPECT_EQ(2, CountLog("Load start for main browser frame"));  // the first load, then this one
}

TEST_F(SkarnCefClientTest, OnlyTheFirstBrowserBecomesTheMainBrowser) {
  // Dev mode without a start address: the first browser starts the
  // configuration download (held unanswered here, so that the start page
  // stays: a failed one would replace it with the shell's failure page).
  lwv_test::TestHttpServer service;
  // The configuration request is left unanswered, so it never fails and the start page stays in
  // place.
  service.HoldWithoutAnswer("/skarn/config/shell_config.xml");
  ASSERT_TRUE(service.Start());
  // The client's static content address points at the local server for as long as this scope
  // lasts.
  lwv_test::ScopedEnv address("LWV_STATIC_CONTENT_URL", service.Url("").c_str());
  MakeClient(APP_MODE_DEV);
  client_->InitializeZoomLevel();
  CefRefPtr<CefBrowser> main = Open(pages_.Url("/app/"));
  ASSERT_TRUE(main);
  EXPECT_EQ(1, CountLog("Creating config xml request with url: "));

  CefRefPtr<CefBrowser> second = OpenAnother(pages_.Url("/p/index.html"));
  ASSERT_TRUE(second);
  EXPECT_EQ(main->GetIdentifier(), client_->GetMainBrowser()->GetIdentifier());
  // The count is still 1: the second browser neither starts another download nor replaces the main
  // browser.
  EXPECT_EQ(1, CountLog("Creating config xml request with url: "));

  // The second one closing leaves the client as it was.
  second->GetHost()->CloseBrowser(true);
  ASSERT_TRUE(runtime_.RunUntil([&] { return !second->IsValid(); }));
  SendFromPage(main, Message("flushBrowserLog"));
  EXPECT_TRUE(client_->GetMainBrowser());
  // quits counts the client's requests to end the message loop; closing a secondary browser must
  // make none.
  EXPECT_EQ(0, client_->quits.load());

  // The main browser closing ends the message loop.
  Close();
  // Exactly one quit follows, and the main browser pointer is cleared.
  EXPECT_EQ(1, client_->quits.load());
  EXPECT_EQ(nullptr, client_->GetMainBrowser());
}

TEST_F(SkarnCefClientTest, DevToolsAddressAndDevToolbarHeight) {
  struct Case {
    const char* stored;  // null: none
    const char* expected;
  };
  // With no stored address the default is used. A stored address is returned as it is, and an
  // empty stored string stays empty rather than falling back to the default.
  for (const Case& c : {Case{nullptr, "http://localhost:9222"},
                        Case{"http://127.0.0.1:1/devtools", "http://127.0.0.1:1/devtools"},
                        Case{"", ""}}) {
    SCOPED_TRACE(c.expected);
    MakeClient(APP_MODE_DEV, [&](PreferenceManager* preferences) {
      if (c.stored) preferences->SetString(kSettingsSection, kDevToolsUrlKey, c.stored);
    });
    CefString url;
    client_->GetDevToolsUrl(url);
    EXPECT_EQ(c.expected, url.ToString());
  }

  MakeDevClient();
  EXPECT_EQ(0, client_->GetDevToolbarHeight());  // no browser yet
  CefRefPtr<CefBrowser> browser = Open(pages_.Url("/app/"));
  ASSERT_TRUE(browser);
  // With the dev client's browser on the app page, the toolbar takes 34 pixels.
  EXPECT_EQ(34, client_->GetDevToolbarHeight());
  // devtoolbar=0 in the query hides the toolbar, so the height drops back to 0.
  Navigate(browser, pages_.Url("/app/?x=1&devtoolbar=0"));
  EXPECT_EQ(0, client_->GetDevToolbarHeight());
  Close();

  MakeClient(APP_MODE_NORMAL);
  // A client in normal mode reports no toolbar, just as a client with no browser does.
  EXPECT_EQ(0, client_->GetDevToolbarHeight());
}

TEST_F(SkarnCefClientTest, ALoadStartDropsTheClientsShareOfTheImageCompressionManager) {
  MakeDevClient();
  CefRefPtr<CefBrowser> browser = Open(pages_.Url("/app/"));
  ASSERT_TRUE(browser);
  // A handler's worker holds the manager while the page navigates away.
  std::shared_ptr<lwv_shell::ImageCompressionManager> in_use =
      client_->GetImageCompressionManager();
  ASSERT_TRUE(in_use);
  // Repeated calls return the same instance as long as no new load has started.
  EXPECT_EQ(in_use, client_->GetImageCompressionManager());
  Navigate(browser, pages_.Url("/app/other.html"));
  // A use count of 1 means only this test's pointer is left, so the load start made the client
  // release its own share.
  EXPECT_EQ(1, in_use.use_count()) << "the client let go; the worker's share remains";
  // The manager that is still held reads a width of 0 after the load start.
  EXPECT_EQ(0, in_use->width());
  std::shared_ptr<lwv_shell::ImageCompressionManager> fresh =
      client_->GetImageCompressionManager();
  // The next request creates a new manager instead of handing back the released one.
  EXPECT_NE(in_use, fresh);
}

TEST_F(SkarnCefClientTest, LoadErrorsAndRendererEndsAreLogged) {
  MakeDevClient();
  CefRefPtr<CefBrowser> browser = Open(pages_.Url("/app/"));
  ASSERT_TRUE(browser);
  const std::string missing = "unknown-scheme:x";
  // An address with a scheme the engine cannot load makes the main-frame load fail.
  Engine()->Navigate(browser->GetIdentifier(), browser->GetMainFrame()->GetIdentifier(), missing,
                     true);
  ASSERT_TRUE(runtime_.RunUntil([&] { return CountLog("Load error for main browser frame") > 0; }));
  // The log line quotes the engine's error code, its message and the address that failed.
  EXPECT_EQ(1, CountLog("Load error for main browser frame. error_code=\"-302\" "
                        "error_msg=\"net::ERR_FAILED\" url=\"unknown-scheme:x\""));
  // A crashed render process is expected to be logged with its termination status.
  Engine()->Crash(browser->GetIdentifier(), TS_PROCESS_CRASHED);
  ASSERT_TRUE(runtime_.RunUntil([&] { return CountLog("Render process terminated. status=") > 0; }));
}

}  // namespace
