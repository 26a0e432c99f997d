// The message catalogue: every entry is heard on the side it goes to, a
// known message with arguments that do not fit is logged as such, and an
// unknown one as before.

#include "shell/cef_objects/shell_messages.h"

#include <atomic>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "include/base/cef_callback.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "tests/shell/cef_objects/client_test_fixture.h"
#include "tests/shell/cef_objects/shell_app_page.h"
#include "tests/support/log_capture.h"

namespace lwv_shell {
namespace cef_objects {
namespace {

using lwv_test::ShellAppPage;

// A message argument: 's' string, 'b' bool, 'i' int.
struct CatalogueArg {
  char type;
};

CefRefPtr<CefProcessMessage> CatalogueMessage(const std::string& name,
                                              const std::vector<CatalogueArg>& arguments) {
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(name);
  CefRefPtr<CefListValue> list = message->GetArgumentList();
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i].type == 's') list->SetString(i, "x");
    if (arguments[i].type == 'b') list->SetBool(i, false);
    if (arguments[i].type == 'i') list->SetInt(i, 1);
  }
  return message;
}

// Arguments that fit `kinds` (see ShellMessage): every letter given, any
// value where any fits.
std::vector<CatalogueArg> FittingArguments(const char* kinds) {
  std::vector<CatalogueArg> arguments;
  for (const char* kind = kinds; *kind && *kind != '*'; ++kind) {
    if (*kind == '|') continue;
    arguments.push_back({*kind == '.' ? 's' : *kind == 'n' ? 'i' : *kind});
  }
  return arguments;
}

// Argument lists that do not fit `kinds`: one argument short of the
// required ones, one past the last allowed, and the first typed argument
// of another type.
std::vector<std::vector<CatalogueArg>> MisfittingArguments(const char* kinds) {
  const std::string text = kinds;
  std::vector<std::vector<CatalogueArg>> misfits;
  const std::vector<CatalogueArg> fitting = FittingArguments(kinds);
  const size_t required = text.find_first_of("|*") == std::string::npos
                              ? text.size()
                              : text.find_first_of("|*");
  if (required > 0) misfits.emplace_back(fitting.begin(), fitting.begin() + required - 1);
  if (text.find('*') == std::string::npos) {
    misfits.push_back(fitting);
    misfits.back().push_back({'s'});
  }
  const std::string typed = text.substr(0, text.find('*'));
  for (size_t i = 0, position = 0; i < typed.size(); ++i) {
    if (typed[i] == '|') continue;
    if (typed[i] != '.') {
      misfits.push_back(fitting);
      misfits.back()[position].type = typed[i] == 's' ? 'i' : 's';
      break;
    }
    ++position;
  }
  return misfits;
}

// The page's arguments for a call that fits `kinds`, the optional ones
// too when `optional`; numbers with a fraction where any number fits.
std::vector<cef_runtime::JsValue> CallArguments(const char* kinds, bool optional) {
  std::vector<cef_runtime::JsValue> arguments;
  for (const char* kind = kinds; *kind && (optional || *kind != '|'); ++kind) {
    if (*kind == 's') arguments.emplace_back("x");
    if (*kind == 'b') arguments.emplace_back(false);
    if (*kind == 'i') arguments.emplace_back(1);
    if (*kind == 'n') arguments.emplace_back(1.5);
  }
  return arguments;
}

// The argument types of a described message: name("x", false, 1) gives
// 's', 'b', 'i'.
std::vector<CatalogueArg> DescribedArguments(const std::string& described) {
  std::vector<CatalogueArg> arguments;
  const size_t open = described.find('(');
  const std::string inside = described.substr(open + 1, described.size() - open - 2);
  for (size_t start = 0; start < inside.size();) {
    size_t end = inside.find(", ", start);
    if (end == std::string::npos) end = inside.size();
    const std::string token = inside.substr(start, end - start);
    arguments.push_back(
        {token[0] == '"' ? 's' : token == "true" || token == "false" ? 'b' : 'i'});
    start = end + 2;
  }
  return arguments;
}

// Runs `body` on `thread` and waits for it, the test's loop running.
bool RunOn(CefThreadId thread, lwv_test::ScopedCefRuntime& runtime,
           const std::function<void()>& body) {
  std::atomic<bool> done(false);
  CefPostTask(thread, CefCreateClosureTask(base::BindOnce(
                          [](const std::function<void()>* run, std::atomic<bool>* flag) {
                            (*run)();
                            *flag = true;
                          },
                          &body, &done)));
  return runtime.RunUntil([&] { return done.load(); });
}

TEST(ShellMessagesTest, ArgumentKinds) {
  struct Case {
    const char* kinds;
    std::vector<CatalogueArg> arguments;
    bool fits;
  };
  const Case cases[] = {
      {"", {}, true},
      {"", {{'s'}}, false},
      {"sbs", {{'s'}, {'b'}, {'s'}}, true},
      {"sbs", {{'s'}, {'i'}, {'s'}}, false},
      {"sbs", {{'s'}, {'b'}}, false},
      {"sbs", {{'s'}, {'b'}, {'s'}, {'s'}}, false},
      {"ss|s", {{'s'}, {'s'}}, true},
      {"ss|s", {{'s'}, {'s'}, {'s'}}, true},
      {"ss|s", {{'s'}}, false},
      {"|bb", {}, true},
      {"|bb", {{'b'}, {'s'}}, false},
      {"|bb", {{'b'}, {'b'}, {'b'}}, false},
      {"i", {{'i'}}, true},
      {"n", {{'i'}}, true},
      {"i", {{'s'}}, false},
      {"..", {{'i'}, {'s'}}, true},
      {"..", {{'i'}}, false},
      {".*", {}, false},
      {".*", {{'b'}, {'i'}, {'s'}}, true},
      {"*", {}, true},
      {"*", {{'b'}, {'i'}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kinds) + " with " + std::to_string(c.arguments.size()));
    EXPECT_EQ(c.fits, ShellMessages::Fits(c.kinds, CatalogueMessage("m", c.arguments)
                                                       ->GetArgumentList()));
  }
  EXPECT_TRUE(ShellMessages::Fits("", CefRefPtr<CefListValue>()));
  EXPECT_FALSE(ShellMessages::Fits("s", CefRefPtr<CefListValue>()));
}

// The renderer side: every page function sends its message with arguments
// the browser side takes, and every message for the page becomes an event
// unless its arguments do not fit.
TEST(ShellMessagesTest, TheRendererSideHearsEveryEntry) {
  ShellAppPage page(APP_MODE_AUTOMATION);
  ASSERT_TRUE(page.Open());
  const std::string unknown = "Unknown process message received in the renderer. message name = ";
  CefRefPtr<CefFrame> frame = page.browser()->GetMainFrame();
  // What the application object made of `message`: handled, and whether
  // a script ran.
  auto deliver = [&](CefRefPtr<CefProcessMessage> message, bool* ran) {
    const size_t before = page.Scripts().size();
    bool handled = false;
    EXPECT_TRUE(RunOn(TID_RENDERER, page.runtime(), [&] {
      handled = page.app()->OnProcessMessageReceived(page.browser(), frame, PID_BROWSER, message);
    }));
    if (handled) {
      EXPECT_TRUE(page.runtime().RunUntil([&] { return page.Scripts().size() > before; }));
    }
    *ran = page.Scripts().size() > before;
    return handled;
  };

  for (const ShellMessage& entry : ShellMessages::All()) {
    SCOPED_TRACE(entry.name);
    if (entry.direction == MessageDirection::kToBrowser) {
      for (bool optional : {false, true}) {
        const size_t before = page.client()->Described().size();
        cef_runtime::FunctionResult result = page.Call(std::string("skarnShell.") + entry.name,
                                                       CallArguments(entry.call, optional));
        EXPECT_FALSE(result.threw) << result.exception;
        ASSERT_TRUE(page.runtime().RunUntil(
            [&] { return page.client()->Described().size() > before; }));
        const std::string sent = page.client()->Described().back();
        EXPECT_EQ(std::string(entry.name) + "(", sent.substr(0, sent.find('(') + 1));
        EXPECT_TRUE(ShellMessages::Fits(
            entry.arguments, CatalogueMessage(entry.name, DescribedArguments(sent))
                                 ->GetArgumentList()))
            << sent;
      }
      continue;
    }
    bool ran = false;
    {
      lwv_test::ScopedLogCapture log;
      EXPECT_TRUE(deliver(CatalogueMessage(entry.name, FittingArguments(entry.arguments)), &ran));
      EXPECT_TRUE(ran);
      EXPECT_FALSE(log.Contains(unknown + entry.name));
      EXPECT_FALSE(log.Contains("bad arguments"));
    }
    for (const std::vector<CatalogueArg>& misfit : MisfittingArguments(entry.arguments)) {
      SCOPED_TRACE(misfit.size());
      lwv_test::ScopedLogCapture misfit_log;
      EXPECT_FALSE(deliver(CatalogueMessage(entry.name, misfit), &ran));
      EXPECT_FALSE(ran);
      EXPECT_TRUE(misfit_log.Contains(std::string("] bad arguments for ") + entry.name));
      EXPECT_TRUE(misfit_log.Contains(unknown + entry.name));
    }
  }

  lwv_test::ScopedLogCapture log;
  bool ran = false;
  // A name of the other direction is unknown here.
  EXPECT_FALSE(deliver(CatalogueMessage("webAppHasLoaded", {}), &ran));
  EXPECT_FALSE(ran);
  EXPECT_TRUE(log.Contains(unknown + "webAppHasLoaded"));
  EXPECT_FALSE(log.Contains("bad arguments"));
}

class ShellMessagesClientTest : public lwv_test::ClientTest {
 protected:
  // The dispatcher's answer to `message` from the main browser's main
  // frame.
  bool Dispatch(CefRefPtr<CefBrowser> browser, CefRefPtr<CefProcessMessage> message) {
    bool handled = false;
    EXPECT_TRUE(RunOn(TID_UI, runtime_, [&] {
      handled = client_->OnProcessMessageReceived(browser, browser->GetMainFrame(),
                                                  PID_RENDERER, message);
    }));
    return handled;
  }

  // The texts of the ERROR lines about `name` logged from the from-th
  // line on.
  std::vector<std::string> ErrorsSince(size_t from, const std::string& name) {
    std::vector<std::string> errors;
    const std::vector<std::string> lines = log_.Lines();
    for (size_t i = from; i < lines.size(); ++i) {
      const size_t text = lines[i].find("] ");
      if (lines[i][0] != 'E' || text == std::string::npos) continue;
      if (lines[i].find(name, text) != std::string::npos) {
        errors.push_back(lines[i].substr(text + 2));
      }
    }
    return errors;
  }
};

// The browser side: every page message is handled and answered as its
// entry says; one whose arguments do not fit is logged and not handled.
TEST_F(ShellMessagesClientTest, TheBrowserSideHearsEveryEntry) {
  const std::string unknown = "Unknown process message received in browser process. "
                              "message name = ";
  for (const ShellMessage& entry : ShellMessages::All()) {
    if (entry.direction != MessageDirection::kToBrowser) continue;
    SCOPED_TRACE(entry.name);
    // A client of its own: closeShell closes the browser.
    MakeDevClient();
    CefRefPtr<CefBrowser> browser = Open(pages_.Url("/app/"));
    ASSERT_TRUE(browser);
    for (const std::vector<CatalogueArg>& misfit : MisfittingArguments(entry.arguments)) {
      SCOPED_TRACE(misfit.size());
      const size_t from = log_.Lines().size();
      EXPECT_FALSE(Dispatch(browser, CatalogueMessage(entry.name, misfit)));
      EXPECT_EQ(std::vector<std::string>({std::string("bad arguments for ") + entry.name,
                                          unknown + entry.name}),
                ErrorsSince(from, entry.name));
    }
    const size_t replies = page_->Messages().size();
    const size_t from = log_.Lines().size();
    EXPECT_TRUE(Dispatch(browser, CatalogueMessage(entry.name, FittingArguments(entry.arguments))));
    for (size_t i = from; i < log_.Lines().size(); ++i) {
      EXPECT_EQ(std::string::npos, log_.Lines()[i].find(unknown)) << log_.Lines()[i];
    }
    if (entry.reply) {
      ASSERT_TRUE(runtime_.RunUntil([&] { return page_->Messages().size() > replies; }));
      EXPECT_EQ(entry.reply, page_->Messages().back().name);
    }
  }

  MakeDevClient();
  CefRefPtr<CefBrowser> browser = Open(pages_.Url("/app/"));
  ASSERT_TRUE(browser);
  const size_t from = log_.Lines().size();
  // A name of the other direction is unknown here.
  EXPECT_FALSE(Dispatch(browser, CatalogueMessage(ShellMessages::kRequestClose, {})));
  EXPECT_EQ(std::vector<std::string>({unknown + "requestClose"}),
            ErrorsSince(from, "requestClose"));
}

}  // namespace
}  // namespace cef_objects
}  // namespace lwv_shell
