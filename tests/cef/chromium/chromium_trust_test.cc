// What the engine and the embedder answer themselves, attacked by a page: a
// main-frame navigation to the engine's script bridge (whose address every
// page can read in its resource timings) is refused and the page stays as
// it was, with no error page in its place; a redirect from another server
// never reaches the embedder's handler.

#include <gtest/gtest.h>

#include <string>

#include "include/cef_browser.h"
#include "tests/cef/chromium/chromium_fixture.h"
#include "tests/support/test_http_server.h"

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

// A server the page loads from redirects an image and a fetch to an address
// the embedder answers: neither reaches the embedder's handler.
TEST_F(ChromiumTrustTest, ARedirectToAnAddressTheEmbedderAnswersIsRefused) {
  StartLayer();
  lwv_test::TestHttpServer server;
  server.Handle("/image", [](const lwv_test::TestHttpServer::Request&) {
    lwv_test::TestHttpServer::Reply r; r.status = 302; r.headers = {{"Location", "https://app.example/api?x=1"}}; return r; });
  ASSERT_TRUE(server.Start());
  CefRefPtr<RecordingClient> client = new RecordingClient();
  client->Serve("https://app.example/api?x=1", "x");
  client->Serve("https://app.example/", Html(
      "<script>const i = new Image(); i.onload = () => console.log('img load'); i.onerror = () => console.log('img error'); i.src = '" + server.Url("/image") + "';"
      "fetch('" + server.Url("/image") + "', {mode: 'no-cors'}).then(() => console.log('fetch load'), () => console.log('fetch error'));</script>"));
  CefRefPtr<CefBrowser> browser = Create(client, "https://app.example/");
  EXPECT_TRUE(WaitFor(client, "OnConsoleMessage img error"));
  EXPECT_TRUE(WaitFor(client, "OnConsoleMessage fetch load"));
  CloseAndWait(client, browser);
}

}  // namespace
