// The browser client with the in-process engine acting as the web
// application, for the tests of automation input: a dev-mode page at a
// chosen zoom with or without the dev toolbar, work run on a script thread
// while the test's thread serves TID_UI, and the replies the page gives to
// the automation's synchronous lookups.

#ifndef TESTS_SHELL_AUTOMATION_AUTOMATION_INPUT_FIXTURE_H_
#define TESTS_SHELL_AUTOMATION_AUTOMATION_INPUT_FIXTURE_H_

#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/automation/browser_actions.h"
#include "tests/shell/cef_objects/client_test_fixture.h"

namespace lwv_test {

// One member of a rectangle reply: an integer, a number or a text.
struct ReplyValue {
  enum Type { kInt, kDouble, kString } type = kInt;
  int int_value = 0;
  double double_value = 0;
  std::string text;
  ReplyValue(int value) : type(kInt), int_value(value) {}  // NOLINT: table rows
  ReplyValue(double value) : type(kDouble), double_value(value) {}  // NOLINT
  ReplyValue(const char* value) : type(kString), text(value) {}  // NOLINT
};

class AutomationInputTest : public ClientTest {
 protected:
  void SetUp() override { lwv_shell::automation::ResetMouseState(); }
  void TearDown() override { lwv_shell::automation::ResetMouseState(); }

  // A dev-mode client at `zoom_percentage` (0: 100 %) whose main browser
  // shows a page with the dev toolbar (34 pixels) or without it.
  CefRefPtr<CefBrowser> OpenPage(int zoom_percentage, bool toolbar) {
    const std::string url = pages_.Url(toolbar ? "/app/" : "/app/?devtoolbar=0");
    MakeClient(lwv_shell::APP_MODE_DEV,
               [&](lwv_shell::preferences::PreferenceManager* preferences) {
                 preferences->SetString(lwv_shell::preferences::kSettingsSection,
                                        lwv_shell::preferences::kUrlKey, url.c_str());
                 if (zoom_percentage > 0) {
                   preferences->SetInt(lwv_shell::preferences::kSettingsSection,
                                       lwv_shell::preferences::kZoomPercentageKey,
                                       zoom_percentage);
                 }
               });
    client_->InitializeZoomLevel();
    browser_ = Open(url);
    return browser_;
  }

  // Runs `work` on a thread of its own, as a script would, while this
  // thread serves TID_UI; false when it did not finish in time.
  bool RunOnScriptThread(const std::function<void()>& work, int64_t timeout_ms = 20000) {
    std::atomic<bool> done(false);
    std::thread script([&] {
      work();
      done = true;
    });
    const bool finished = runtime_.RunUntil([&] { return done.load(); }, timeout_ms);
    script.join();
    return finished;
  }

  // The input the page has received so far.
  std::vector<cef_runtime::InProcessEngine::InputRecord> Input() {
    cef_runtime::InProcessEngine::PageInfo info;
    if (!browser_ || !Engine()->Snapshot(browser_->GetIdentifier(), &info)) return {};
    return info.input;
  }

  // The reply `name` carrying `values` from argument 0 on, then the
  // request's id (its last argument), as the page's bridge sends it.
  static CefRefPtr<CefProcessMessage> Reply(const std::string& name,
                                            const std::vector<ReplyValue>& values,
                                            CefRefPtr<CefProcessMessage> request) {
    CefRefPtr<CefProcessMessage> reply = CefProcessMessage::Create(name);
    CefRefPtr<CefListValue> args = reply->GetArgumentList();
    for (size_t i = 0; i < values.size(); ++i) {
      switch (values[i].type) {
        case ReplyValue::kInt:
          args->SetInt(i, values[i].int_value);
          break;
        case ReplyValue::kDouble:
          args->SetDouble(i, values[i].double_value);
          break;
        case ReplyValue::kString:
          args->SetString(i, values[i].text);
          break;
      }
    }
    CefRefPtr<CefListValue> request_args = request->GetArgumentList();
    args->SetInt(values.size(), request_args->GetInt(request_args->GetSize() - 1));
    return reply;
  }

  // The page answers each `request` with the reply `reply` carrying the
  // next of `replies` (the last one again once they run out); an empty
  // one means no answer at all.
  void AnswerInTurn(const std::string& request, const std::string& reply,
                    std::vector<std::vector<ReplyValue>> replies) {
    auto count = std::make_shared<size_t>(0);
    page_->AnswerWith(request, [reply, replies, count](CefRefPtr<CefProcessMessage> message) {
      const size_t index = std::min((*count)++, replies.size() - 1);
      if (replies[index].empty()) return CefRefPtr<CefProcessMessage>();
      return Reply(reply, replies[index], message);
    });
  }

  CefRefPtr<CefBrowser> browser_;
};

}  // namespace lwv_test

#endif  // TESTS_SHELL_AUTOMATION_AUTOMATION_INPUT_FIXTURE_H_
