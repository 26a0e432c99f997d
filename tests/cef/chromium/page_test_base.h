// What tests of real pages share, whichever engine runs them: the layer
// started for one test, windowless browsers of a recording client, and
// bounded waits for what the client records. The bounds are only a safety
// net: every wait ends at the event it waits for, and a loaded machine
// slows a real browser a lot.

#ifndef TESTS_CEF_CHROMIUM_PAGE_TEST_BASE_H_
#define TESTS_CEF_CHROMIUM_PAGE_TEST_BASE_H_

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "include/cef_app.h"
#include "include/cef_browser.h"
#include "runtime/engine.h"
#include "tests/support/cef_runtime.h"
#include "tests/support/recording_client.h"

namespace lwv_page_test {

constexpr int64_t kWaitMs = 30000;

inline std::string Html(const std::string& body) {
  return "<!doctype html><html><head><title>t</title></head><body>" + body + "</body></html>";
}

// Mixed into a gtest fixture.
class PageTestBase {
 protected:
  // Starts the layer with the engine `factory` makes and the application
  // object `app`.
  void StartLayer(std::function<std::unique_ptr<cef_runtime::Engine>()> factory,
                  CefRefPtr<CefApp> app, const CefSettings& settings = CefSettings()) {
    lwv_test::ChooseEngineForTest(std::move(factory));
    runtime_ = std::make_unique<lwv_test::ScopedCefRuntime>(app, settings);
    ASSERT_TRUE(runtime_->initialized());
  }

  void StopLayer() {
    runtime_.reset();
    lwv_test::ChooseEngineForTest(nullptr);
  }

  // A windowless browser of `client` at `url`; waits until it exists.
  CefRefPtr<CefBrowser> Create(CefRefPtr<lwv_test::RecordingClient> client,
                               const std::string& url) {
    CefWindowInfo info;
    info.SetAsWindowless(0);
    EXPECT_TRUE(CefBrowserHost::CreateBrowser(info, client.get(), url, CefBrowserSettings(),
                                              nullptr, nullptr));
    EXPECT_TRUE(WaitUntil([&] { return client->browser() != nullptr; }));
    return client->browser();
  }

  bool WaitUntil(const std::function<bool()>& done) { return runtime_->RunUntil(done, kWaitMs); }

  // Waits for `event` among what the client recorded; a failure lists
  // what it did record.
  bool WaitFor(CefRefPtr<lwv_test::RecordingClient> client, const std::string& event) {
    if (WaitUntil([&] { return client->Saw(event); })) return true;
    ADD_FAILURE() << "no \"" << event << "\" among:" << Recorded(client);
    return false;
  }

  // The first recorded event that starts with `prefix`, after waiting for
  // one; empty when none came.
  std::string WaitForPrefix(CefRefPtr<lwv_test::RecordingClient> client,
                            const std::string& prefix) {
    std::string found;
    auto look = [&] {
      for (const std::string& event : client->Events()) {
        if (event.compare(0, prefix.size(), prefix) == 0) {
          found = event;
          return true;
        }
      }
      return false;
    };
    if (!WaitUntil(look)) {
      ADD_FAILURE() << "nothing like \"" << prefix << "\" among:" << Recorded(client);
    }
    return found;
  }

  void CloseAndWait(CefRefPtr<lwv_test::RecordingClient> client, CefRefPtr<CefBrowser> browser) {
    browser->GetHost()->CloseBrowser(true);
    ASSERT_TRUE(WaitUntil([&] { return client->closed(); })) << Recorded(client);
  }

  static std::string Recorded(CefRefPtr<lwv_test::RecordingClient> client) {
    std::string seen;
    for (const std::string& event : client->Events()) seen += "\n  " + event;
    return seen;
  }

  std::unique_ptr<lwv_test::ScopedCefRuntime> runtime_;
};

}  // namespace lwv_page_test

#endif  // TESTS_CEF_CHROMIUM_PAGE_TEST_BASE_H_
