// A page sends its main frame to an address the engine answers itself (the
// script bridge's, which every page can read in its resource timings): the
// navigation is refused and the page stays as it was, with no error page
// in its place.

#include <gtest/gtest.h>

#include <string>

#include "include/cef_browser.h"
#include "tests/cef/chromium/chromium_fixture.h"

namespace {

using lwv_chromium_test::ChromiumTest;
using lwv_chromium_test::Html;
using lwv_test::RecordingClient;

class ChromiumTrustTest : public ChromiumTest {};

TEST_F(ChromiumTrustTest, AMainFrameNavigationToTheEngineLeavesThePageAsItWas) {
  StartLayer();
  CefRefPtr<RecordingClient> client = new RecordingClient();
  client->Serve("https://app.example/", Html(
      "<script>"
      "window.marker = 'kept';"
      "const entry = performance.getEntriesByType('resource')"
      "    .find((e) => e.name.includes('lwv-bridge'));"
      "console.log('bridge ' + Boolean(entry));"
      "location.href = entry.name.replace(/[^/]*$/, 'setup');"
      "</script>"));
  CefRefPtr<CefBrowser> browser = Create(client, "https://app.example/");
  ASSERT_TRUE(WaitFor(client, "OnConsoleMessage bridge true"));
  // The refusal has reached the page: its document is still there.
  ASSERT_EQ(0u, WaitForPrefix(client, "OnLoadError main ").find("OnLoadError main -3 "));
  Run(browser, "console.log('marker ' + window.marker)");
  EXPECT_TRUE(WaitFor(client, "OnConsoleMessage marker kept"));
  CloseAndWait(client, browser);
}

}  // namespace
