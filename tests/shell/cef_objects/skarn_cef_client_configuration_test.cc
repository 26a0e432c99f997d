// The shell configuration download end to end: a loopback HTTP server
// stands in for the static-content service, the in-process engine for the
// page, and the client picks, stores and navigates.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/cef_objects/shell_configuration.h"
#include "tests/shell/cef_objects/client_test_fixture.h"

namespace {

using lwv_shell::APP_MODE_DEV;
using lwv_shell::preferences::kConfigUrlOverrideKey;
using lwv_shell::preferences::kLastKnownShellConfigKey;
using lwv_shell::preferences::kSettingsSection;
using lwv_shell::preferences::PreferenceManager;
using lwv_test::ClientTest;
using lwv_test::ScopedEnv;
using lwv_test::TestHttpServer;

// The client's log line for a main-frame load of the shell's failure page.
constexpr char kFailurePageLoad[] = "url=\"data:text/html;charset=utf-8,%3C%21doctype%20html%3E%3Chtml%3E%3Chead%3E%3Cmeta%20charset%3D%22utf-8%22%3E%3Ctitle%3EVorlax%20Lumen%20Weave%20could%20not%20start";

class ConfigurationTest : public ClientTest {
 protected:
  // A document whose release for this shell (14.2.4.0) is at `url`.
  static std::string Config(const std::string& url) {
    return "<SkarnConfig><UrlSpec><Url>" + url +
           "</Url><Version>release</Version><OldestShellVersion>14.0.0.0"
           "</OldestShellVersion></UrlSpec></SkarnConfig>";
  }

  std::string Stored() {
    std::string text;
    lwv_shell::preferences::GetStoredString(preferences_, kSettingsSection,
                                            kLastKnownShellConfigKey, &text);
    return text;
  }
};

TEST_F(ConfigurationTest, DownloadStoredCopyOrNeither) {
  const std::string start = pages_.Url("/app/");
  const std::string downloaded_app = pages_.Url("/app/other.html");
  const std::string stored_app = pages_.Url("/p/index.html");
  const std::string fallback_app = pages_.Url("/a/b/index.html");
  const std::string stored = Config(stored_app);
  // Only a canary: rejected, and nothing to fall back to.
  const std::string no_address =
      "<SkarnConfig><UrlSpec><Url>" + downloaded_app +
      "</Url><Version>canary</Version><OldestShellVersion>1.0.0.0</OldestShellVersion>"
      "</UrlSpec></SkarnConfig>";
  // Rejected after its fallback address was read.
  const std::string rejected_with_fallback =
      "<SkarnConfig><FallbackUrl><Url>" + fallback_app +
      "</Url></FallbackUrl><UrlSpec><Url>x</Url></UrlSpec></SkarnConfig>";

  struct Case {
    const char* label;
    int status;        // 0: the service is down
    std::string body;  // what the service answers
    std::string stored;
    const char* override_name;  // null: none
    std::string expected_url;   // "": the shell's failure page replaces the start page
    std::string stored_after;
    const char* log;
  };
  const Case cases[] = {
      {"downloaded", 200, Config(downloaded_app), "", nullptr, downloaded_app,
       Config(downloaded_app), "Using shell config file from fernhub.lumenweave.example"},
      {"downloaded replaces the stored copy", 200, Config(downloaded_app), stored, nullptr,
       downloaded_app, Config(downloaded_app), "URL obtained from shell configuration: "},
      {"from the internal folder", 200, Config(downloaded_app), "", "beta_config.xml",
       downloaded_app, Config(downloaded_app), "/skarn/internal_config/beta_config.xml"},
      {"service fails", 500, Config(downloaded_app), stored, nullptr, stored_app, stored,
       "Using shell config file from preferences"},
      {"answer past the size limit", 200,
       Config(downloaded_app) + "<!--" + std::string(1 << 20, 'x') + "-->", stored, nullptr,
       stored_app, stored, "larger than the limit of 1048576 bytes"},
      {"service down", 0, "", stored, nullptr, stored_app, stored,
       "Configuration download failed!"},
      {"download without address", 200, no_address, stored, nullptr, stored_app, stored,
       "SkarnCefClient parsed shell config but found no url for shell version 14.2.4.0"},
      {"rejected download's fallback", 200, rejected_with_fallback, stored, nullptr,
       fallback_app, stored, "Error parsing config XML: "},
      {"neither", 0, "", "", nullptr, "", "",
       "SkarnCefClient failed to process a shell config."},
      {"stored copy without address", 0, "", no_address, nullptr, "", no_address,
       "SkarnCefClient parsed shell config but found no url for shell version 14.2.4.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TestHttpServer service;
    const std::string path = c.override_name
                                 ? std::string("/skarn/internal_config/") + c.override_name
                                 : "/skarn/config/shell_config.xml";
    service.Handle(path, [&](const TestHttpServer::Request&) {
      return TestHttpServer::Reply{c.status, "text/xml", c.body, {}};
    });
    ASSERT_TRUE(service.Start());
    ScopedEnv address("LWV_STATIC_CONTENT_URL",
                      c.status ? service.Url("").c_str() : UnusedLocalUrl().c_str());
    const int done_before = CountLog(c.log);
    const int failure_pages_before = CountLog(kFailurePageLoad);
    MakeClient(APP_MODE_DEV, [&](PreferenceManager* preferences) {
      if (!c.stored.empty()) {
        preferences->SetString(kSettingsSection, kLastKnownShellConfigKey, c.stored.c_str());
      }
      if (c.override_name) {
        preferences->SetString(kSettingsSection, kConfigUrlOverrideKey, c.override_name);
      }
    });
    // Not waiting for the start page's load: a failed download may replace
    // it before it ends.
    CefRefPtr<CefBrowser> browser = CreateBrowser(start);
    ASSERT_TRUE(browser);
    ASSERT_TRUE(runtime_.RunUntil([&] { return CountLog(c.log) > done_before; }));
    if (c.expected_url.empty()) {
      // The in-process engine has no data: documents: the failure page's
      // load is reported as failed, which shows it was asked for.
      ASSERT_TRUE(runtime_.RunUntil(
          [&] { return CountLog(kFailurePageLoad) > failure_pages_before; }));
      EXPECT_GT(CountLog("then retry"), 0);
    } else {
      ASSERT_TRUE(runtime_.RunUntil(
          [&] { return browser->GetMainFrame()->GetURL().ToString() == c.expected_url; }))
          << browser->GetMainFrame()->GetURL().ToString();
      ASSERT_TRUE(WaitForLoadEnd(browser, c.expected_url, 0));
    }
    EXPECT_EQ(c.stored_after, Stored());
    if (c.status) {
      ASSERT_FALSE(service.requests().empty());
      EXPECT_EQ(path, service.requests()[0].path);
    }
    Close();
  }
}

// The configuration names an application whose document cannot be had:
// the failure page replaces the start page and says why.
TEST_F(ConfigurationTest, AnApplicationThatCannotBeLoadedBringsTheFailurePage) {
  const std::string missing = pages_.Url("/missing.html");
  const std::string unreachable = UnusedLocalUrl() + "/app/";
  const struct {
    const char* label;
    std::string app;
    std::string cause;
  } cases[] = {
      {"answers an error", missing, "The application at " + missing + " answered HTTP 404."},
      // The in-process engine tells every network failure as ERR_FAILED.
      {"nothing listens", unreachable,
       "The application could not be loaded from " + unreachable + " (net::ERR_FAILED)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TestHttpServer service;
    service.Handle("/skarn/config/shell_config.xml", [&](const TestHttpServer::Request&) {
      return TestHttpServer::Reply{200, "text/xml", Config(c.app), {}};
    });
    ASSERT_TRUE(service.Start());
    ScopedEnv address("LWV_STATIC_CONTENT_URL", service.Url("").c_str());
    const int failure_pages_before = CountLog(kFailurePageLoad);
    const int causes_before = CountLog(c.cause);
    MakeClient(APP_MODE_DEV);
    // A start page of the shell's own (a data: document), as in the shell:
    // its load is not the application's.
    ASSERT_TRUE(CreateBrowser("data:text/html,starting"));
    ASSERT_TRUE(runtime_.RunUntil(
        [&] { return CountLog(kFailurePageLoad) > failure_pages_before; }));
    EXPECT_EQ(causes_before + 1, CountLog(c.cause));
    Close();
  }
}

TEST(ShellConfigurationDownloadTest, AcceptedTellsRejectedFilesFromTheirFallback) {
  bool accepted = true;
  EXPECT_EQ("https://fallback/",
            lwv_shell::cef_objects::SelectWebAppUrl(
                "<SkarnConfig><FallbackUrl><Url>https://fallback/</Url></FallbackUrl>"
                "<UrlSpec><Url>x</Url></UrlSpec></SkarnConfig>",
                "14.2.4.0", "release", &accepted));
  EXPECT_FALSE(accepted);
  EXPECT_EQ("https://app/",
            lwv_shell::cef_objects::SelectWebAppUrl(
                "<SkarnConfig><UrlSpec><Url>https://app/</Url><Version>release</Version>"
                "<OldestShellVersion>1.0.0.0</OldestShellVersion></UrlSpec></SkarnConfig>",
                "14.2.4.0", "release", &accepted));
  EXPECT_TRUE(accepted);
}

}  // namespace
