// A page sends its main frame to an address the engine answers itself (the
// script bridge's, which every page can read in its resource timings): the
// navigation is refused and the page stays as it was, with no error page
// in its place. A sub-frame posts calls of millions of values to that
// address, as the bridge and raw: the engine reads neither into a tree,
// and the main frame's calls are answered after them. A sub-frame floods
// the bridge with set-ups of secrets it chooses: another frame's set-up
// waiting for its context's report keeps its place.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "include/cef_app.h"
#include "include/cef_browser.h"
#include "include/cef_task.h"
#include "include/cef_v8.h"
#include "tests/cef/chromium/chromium_fixture.h"

namespace {

using lwv_chromium_test::ChromiumTest;
using lwv_chromium_test::Html;
using lwv_test::RecordingClient;

class ChromiumTrustTest : public ChromiumTest {};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Puts `shell.echo` on every frame: it answers "echo " and its first
// argument (a string) or that array's length, and records each answer.
class EchoApp : public CefApp, public CefRenderProcessHandler, public CefV8Handler {
 public:
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }

  void OnContextCreated(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                        CefRefPtr<CefV8Context> context) override {
    if (!CefCurrentlyOn(TID_RENDERER)) return;
    CefRefPtr<CefV8Value> shell = CefV8Value::CreateObject(nullptr, nullptr);
    shell->SetValue("echo", CefV8Value::CreateFunction("echo", this), V8_PROPERTY_ATTRIBUTE_NONE);
    context->GetGlobal()->SetValue("shell", shell, V8_PROPERTY_ATTRIBUTE_NONE);
  }

  bool Execute(const CefString&, CefRefPtr<CefV8Value>, const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval, CefString&) override {
    std::string text = "echo";
    if (!arguments.empty() && arguments[0]->IsString()) {
      text += " " + arguments[0]->GetStringValue().ToString();
    } else if (!arguments.empty() && arguments[0]->IsArray()) {
      text += " " + std::to_string(arguments[0]->GetArrayLength());
    }
    retval = CefV8Value::CreateString(text);
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.push_back(text);
    return true;
  }

  std::vector<std::string> answers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return answers_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> answers_;
  IMPLEMENT_REFCOUNTING(EchoApp);
};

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

TEST_F(ChromiumTrustTest, ASubFramesCallsOfMillionsOfValuesAreRefusedUnread) {
  lwv_test::ScopedTempDir log;
  CefSettings settings;
  CefString(&settings.log_file) = log.Join("layer.log");
  settings.log_severity = LOGSEVERITY_WARNING;
  CefRefPtr<EchoApp> app = new EchoApp();
  StartLayer(app.get(), settings);
  CefRefPtr<RecordingClient> client = new RecordingClient();
  client->Serve("https://app.example/", Html(
      "<script>"
      "window.addEventListener('message', () => {"
      "  try { console.log('main ' + shell.echo('after')); }"
      "  catch (e) { console.log('main threw ' + e.message); }"
      "});"
      "</script><iframe src='https://other.example/sub'></iframe>"));
  // 2.5M values: 7.5M in the bridge's encoding, past what a call may hold.
  // A sanitizer's build takes minutes to encode and read such a call, and
  // makes only the raw post: the budget itself is the JSON tests' concern.
  client->Serve("https://other.example/sub", Html(std::string(
      "<script>"
      "const count = 2500000;"
      "const entry = performance.getEntriesByType('resource')"
      "    .find((e) => e.name.includes('lwv-bridge'));"
      "const raw = new XMLHttpRequest();"
      "raw.open('POST', entry.name.replace(/[^/]*$/, 'call'), false);"
      "raw.send('{\"n\":\"0123456789abcdef0123456789abcdef\",\"a\":[' +"
      "         '{},'.repeat(count) + '{}]}');"
      "console.log('raw ' + raw.status + ' ' + raw.responseText);") +
      (kSanitized ? ""
                  : "try { console.log('big ' + shell.echo(new Array(count).fill(0))); }"
                    "catch (e) { console.log('big threw ' + e.message); }") +
      "parent.postMessage('done', '*');"
      "</script>"));
  CefRefPtr<CefBrowser> browser = Create(client, "https://app.example/");
  EXPECT_TRUE(WaitFor(client, "OnConsoleMessage raw 200 {\"x\":\"This frame may not call the "
                              "shell\"}"));
  if (!kSanitized) {
    EXPECT_TRUE(WaitFor(client, "OnConsoleMessage big threw The call is too large for the shell"));
    EXPECT_TRUE(WaitUntil([&] {
      return lwv_test::ReadTextFile(log.Join("layer.log"))
                 .find("A call to the shell was refused: its ") != std::string::npos;
    })) << lwv_test::ReadTextFile(log.Join("layer.log"));
  }
  EXPECT_TRUE(WaitFor(client, "OnConsoleMessage main echo after"));
  EXPECT_EQ(std::vector<std::string>{"echo after"}, app->answers());
  CloseAndWait(client, browser);
}

// Frame B holds a set-up of the lowest secret (it posts it twice: one of
// the two is refused as the other's duplicate, the other waits for a
// report that never comes). Frame A then posts 65 set-ups of high secrets,
// more than the page may hold: its own are refused, not B's, which a
// duplicate posted afterwards still finds waiting.
TEST_F(ChromiumTrustTest, ASubFramesFloodOfSetUpsCostsNoOtherFrameItsSetUp) {
  lwv_test::ScopedTempDir log;
  CefSettings settings;
  CefString(&settings.log_file) = log.Join("layer.log");
  settings.log_severity = LOGSEVERITY_WARNING;
  StartLayer(nullptr, settings);
  CefRefPtr<RecordingClient> client = new RecordingClient();
  const std::string set_up =
      "const bridge = performance.getEntriesByType('resource')"
      "    .find((e) => e.name.includes('lwv-bridge')).name.replace(/[^/]*$/, 'setup');"
      "const setUp = (n) => fetch(bridge, {method: 'POST', body: JSON.stringify({n})})"
      "    .then((answer) => answer.status, (e) => 'failed ' + e.message);";
  client->Serve("https://app.example/", Html(
      "<iframe id='a' src='https://other.example/flood'></iframe>"
      "<script>"
      "const a = document.getElementById('a');"
      "window.addEventListener('message', (event) => {"
      "  if (event.data === 'a ready') {"
      "    const b = document.createElement('iframe');"
      "    b.id = 'b';"
      "    b.src = 'https://held.example/';"
      "    document.body.appendChild(b);"
      "  }"
      "  if (event.data === 'b held') a.contentWindow.postMessage('flood', '*');"
      "  if (event.data === 'a flooded') {"
      "    document.getElementById('b').contentWindow.postMessage('probe', '*');"
      "  }"
      "});"
      "</script>"));
  client->Serve("https://held.example/", Html(
      "<script>" + set_up +
      "const secret = '0'.repeat(32);"
      "let answers = 0;"
      "const twice = [0, 1].map(() => setUp(secret).then((status) => {"
      "  answers++;"
      "}));"
      "Promise.race(twice).then(() => parent.postMessage('b held', '*'));"
      "window.addEventListener('message', () => setUp(secret).then((status) => {"
      "  console.log('b probe ' + status + ', ' +"
      "              (answers === 1 ? 'its set-up waits' : 'its set-up is gone'));"
      "}));"
      "</script>"));
  client->Serve("https://other.example/flood", Html(
      "<script>" + set_up +
      "window.addEventListener('message', () => {"
      "  let answers = 0;"
      "  for (let i = 0; i < 65; i++) {"
      "    setUp('f'.repeat(30) + (i + 16).toString(16)).then(() => {"
      "      if (++answers === 63) parent.postMessage('a flooded', '*');"
      "    });"
      "  }"
      "});"
      "parent.postMessage('a ready', '*');"
      "</script>"));
  CefRefPtr<CefBrowser> browser = Create(client, "https://app.example/");
  EXPECT_EQ("OnConsoleMessage b probe 404, its set-up waits",
            WaitForPrefix(client, "OnConsoleMessage b probe "));
  EXPECT_TRUE(WaitUntil([&] {
    return lwv_test::ReadTextFile(log.Join("layer.log"))
               .find("A bridge set-up waiting for its context's report was dropped: its frame "
                     "has 2 waiting, at most 2 may") != std::string::npos;
  })) << lwv_test::ReadTextFile(log.Join("layer.log"));
  CloseAndWait(client, browser);
}

}  // namespace
