// The browser life cycle (lifecycle_suite.h) with Chromium running the
// pages: the page's own actions are scripts it runs.

#include <memory>
#include <string>

#include "include/cef_browser.h"
#include "runtime/chromium/chromium_engine.h"
#include "tests/cef/chromium/lifecycle_suite.h"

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

}  // namespace
