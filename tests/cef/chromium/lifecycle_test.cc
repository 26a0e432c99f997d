// The browser life cycle (lifecycle_suite.h) with Chromium running the
// pages: the page's own actions are scripts it runs.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "include/cef_browser.h"
#include "runtime/chromium/chromium_engine.h"
#include "tests/cef/chromium/lifecycle_suite.h"
#include "tests/support/test_http_server.h"

namespace {

using lwv_lifecycle::LifecycleTest;

class ChromiumActions : public lwv_lifecycle::PageActions {
 public:
  void AddFrame(CefRefPtr<CefBrowser> browser, const std::string& name,
                const std::string& url) override {
    Run(browser, "var f = document.createElement('iframe'); f.name = '" + name + "'; f.src = '" +
                     url + "'; document.body.appendChild(f);");
  }
  void RemoveFrame(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) override {
    Run(browser, "document.querySelector('iframe[name=\"" + frame->GetName().ToString() +
                     "\"]').remove();");
  }
  void CloseFromPage(CefRefPtr<CefBrowser> browser) override { Run(browser, "window.close();"); }
  // Zoom reaches the page as its device pixel ratio.
  void LogZoom(CefRefPtr<CefBrowser> browser) override {
    Run(browser,
        "(function check() { if (devicePixelRatio === 1) { setTimeout(check, 10); return; }"
        " console.log('zoom ' + devicePixelRatio.toFixed(2)); })();");
  }
  void AnswerDrags(CefRefPtr<CefBrowser> browser, bool prevent_default,
                   const std::string& drop_effect) override {
    Run(browser,
        "if (window.testDragAnswer) { removeEventListener('dragenter', testDragAnswer);"
        " removeEventListener('dragover', testDragAnswer); }"
        " window.testDragAnswer = (event) => {" +
            std::string(prevent_default ? " event.preventDefault();" : "") +
            (drop_effect.empty() ? "" : " event.dataTransfer.dropEffect = '" + drop_effect + "';") +
            " }; addEventListener('dragenter', testDragAnswer);"
            " addEventListener('dragover', testDragAnswer);");
  }

 private:
  static void Run(CefRefPtr<CefBrowser> browser, const std::string& code) {
    browser->GetMainFrame()->ExecuteJavaScript(code, "", 0);
  }
};

INSTANTIATE_TEST_SUITE_P(
    Chromium, LifecycleTest,
    ::testing::Values(lwv_lifecycle::EngineUnderTest{
        "chromium", &cef_runtime::CreateChromiumEngine,
        [] { return std::unique_ptr<lwv_lifecycle::PageActions>(new ChromiumActions()); },
        &cef_runtime::ChromiumAvailable}),
    [](const ::testing::TestParamInfo<lwv_lifecycle::EngineUnderTest>&) {
      return std::string("Chromium");
    });

// Another program may make drags enter and leave faster than a busy page
// takes them, each with megabytes of data. Drags that came and went while
// the page was busy never reach it: it sees the one that had entered
// leave, then the last one enter, and that enter is answered.
TEST_P(LifecycleTest, DragsThatComeAndGoWhileThePageIsBusyNeverReachIt) {
  CefRefPtr<CefDragData> data = CefDragData::Create();
  data->SetFragmentText(std::string(1 << 20, 'x'));
  CefMouseEvent point;
  point.x = 20;
  point.y = 20;
  const auto offered = static_cast<cef_drag_operations_mask_t>(DRAG_OPERATION_COPY);
  for (int drags : {1, 50, 500}) {
    SCOPED_TRACE(std::to_string(drags) + " drags");
    // A page of its own, so that no drag step of an earlier case is still
    // under way when the first drag enters.
    lwv_test::TestHttpServer server;
    server.HoldWithoutAnswer("/busy");
    ASSERT_TRUE(server.Start());
    CefRefPtr<lwv_test::RecordingClient> client = new lwv_test::RecordingClient();
    client->Serve("https://app.example/", lwv_page_test::Html("drop here"));
    CefRefPtr<CefBrowser> browser = Create(client, "https://app.example/");
    ASSERT_TRUE(WaitFor(client, "OnLoadingStateChange done"));
    // The page takes every drag, and its script then runs until the server
    // answers.
    browser->GetMainFrame()->ExecuteJavaScript(
        "var enters = 0, leaves = 0;"
        " document.addEventListener('dragenter', () => ++enters, true);"
        " document.addEventListener('dragleave', () => ++leaves, true);"
        " addEventListener('dragenter', (event) => event.preventDefault());"
        " try { const xhr = new XMLHttpRequest();"
        " xhr.open('GET', '" + server.Url("/busy") + "', false); xhr.send(); } catch (e) {}",
        "", 0);
    ASSERT_TRUE(WaitUntil([&] { return !server.requests().empty(); }));
    for (int i = 0; i < drags; ++i) {
      browser->GetHost()->DragTargetDragEnter(data, point, offered);
      browser->GetHost()->DragTargetDragLeave();
    }
    browser->GetHost()->DragTargetDragEnter(data, point, offered);
    server.ReleaseHeld();
    // Only the last enter is answered: the other drags are over.
    const std::string answer = "UpdateDragCursor " + std::to_string(DRAG_OPERATION_COPY);
    ASSERT_TRUE(WaitFor(client, answer));
    browser->GetMainFrame()->ExecuteJavaScript(
        "console.log('page saw ' + enters + ' entered, ' + leaves + ' left')", "", 0);
    EXPECT_TRUE(WaitFor(client, "OnConsoleMessage page saw 2 entered, 1 left"));
    const std::vector<std::string> events = client->Events();
    EXPECT_EQ(1, std::count_if(events.begin(), events.end(), [](const std::string& event) {
                return event.rfind("UpdateDragCursor ", 0) == 0;
              }));
    CloseAndWait(client, browser);
  }
}

}  // namespace
