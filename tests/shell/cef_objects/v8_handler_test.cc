/*
 * Tests the handler behind the page's skarnShell functions. A single table of calls, each holding
 * its arguments and either the message an accepted call sends or null for a refused call, is run
 * through the in-process engine and, when it is installed, through Chromium, where the page first
 * applies each function's call contract and Execute runs afterwards. Further tests check the
 * contract of each catalogue entry, that refusals are logged with the caller's stack, that calls
 * from a sub-frame and unknown method names are refused, and that closeShell ends the log only of
 * a renderer process of its own.
 */
#include "shell/cef_objects/v8_handler.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "gtest/gtest.h"
#include "include/base/cef_callback.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "runtime/chromium/chromium_engine.h"
#include "runtime/v8_bridge.h"
#include "shell/cef_objects/shell_messages.h"
#include "shell/core/json.h"
#include "shell/core/logging.h"
#include "tests/shell/cef_objects/shell_app_page.h"
#include "tests/support/log_capture.h"

namespace lwv_shell {
namespace cef_objects {
namespace {

using cef_runtime::JsValue;
using lwv_test::ShellAppPage;

// The exception text for refused arguments, both as Execute throws it and as the contract's
// arguments_exception.
constexpr char kInvalid[] = "V8 Handler Execute method called with invalid parameters";

struct ArgumentCase {
  const char* function;
  std::vector<JsValue> arguments;
  const char* message;  // null: refused with the invalid-parameters exception
};

// Each function's argument test and the message an accepted call sends.
const std::vector<ArgumentCase>& ArgumentCases() {
  // NaN and the infinities are numbers that an int argument cannot carry.
  const double nan = std::nan("");
  const double infinity = HUGE_VAL;
  // The table is built on the first call and kept for the life of the process, so every test reads
  // the same rows. Lookup numbers are truncated toward zero: 2.9 becomes 2, -3.9 becomes -3, and
  // -2147483648.9 becomes -2147483648, while 2147483648.0 is refused. setShellCloseTimeout refuses
  // 1.5 and 3e9 outright, whereas preAutomationScriptExecuteCompleted truncates 7.9 to 7. A wrong
  // type or a wrong argument count is refused everywhere.
  static const auto* const cases = new std::vector<ArgumentCase>{
      {"setupRequestHandling", {"preview", "/home/u/site"},
       "setupRequestHandling(\"preview\", \"/home/u/site\", \"\")"},
      {"setupRequestHandling", {"preview", "/home/u/site", "r1"},
       "setupRequestHandling(\"preview\", \"/home/u/site\", \"r1\")"},
      {"setupRequestHandling", {"preview"}, nullptr},
      {"setupRequestHandling", {"preview", 5}, nullptr},
      {"setupRequestHandling", {"a", "b", "c", "d"}, nullptr},
      {"modifyRequestHandling", {"preview", "/new", "r2"},
       "modifyRequestHandling(\"preview\", \"/new\", \"r2\")"},
      {"startRequestHandling", {"preview"}, "startRequestHandling(\"preview\", \"\")"},
      {"stopRequestHandling", {"preview", "r3"}, "stopRequestHandling(\"preview\", \"r3\")"},
      {"removeRequestHandling", {"preview", "r4"}, "removeRequestHandling(\"preview\", \"r4\")"},
      {"removeRequestHandling", {"preview", "r4", "x"}, nullptr},
      {"removeRequestHandling", {}, nullptr},
      {"closeShell", {}, "closeShell()"},
      {"closeShell", {true}, "closeShell(true)"},
      {"closeShell", {true, false}, "closeShell(true, false)"},
      {"closeShell", {"yes"}, nullptr},
      {"closeShell", {true, true, true}, nullptr},
      {"acknowledgeCloseRequest", {}, "acknowledgeCloseRequest()"},
      {"acknowledgeCloseRequest", {1}, nullptr},
      {"webAppHasLoaded", {}, "webAppHasLoaded()"},
      {"setShellCloseTimeout", {2000}, "setShellCloseTimeout(2000)"},
      {"setShellCloseTimeout", {1.5}, nullptr},
      {"setShellCloseTimeout", {"2000"}, nullptr},
      {"setShellCloseTimeout", {3e9}, nullptr},
      {"setShellCloseTimeout", {}, nullptr},
      {"bringToFront", {}, "bringToFront()"},
      {"requestDevToolsUrl", {}, "requestDevToolsUrl()"},
      {"controlLookupCompleted", {"save", 1, 2.9, -3.9, 4, 5},
       "controlLookupCompleted(\"save\", 1, 2, -3, 4, 5)"},
      {"controlLookupCompleted", {"save", 1, 2, 3, 4}, nullptr},
      {"controlLookupCompleted", {1, 1, 2, 3, 4, 5}, nullptr},
      {"controlLookupCompleted", {"save", 1, 2, 3, 4, "5"}, nullptr},
      {"automationIdLookupCompleted", {"id", -2147483648.9, 2147483647.9, 0, 0, 6},
       "automationIdLookupCompleted(\"id\", -2147483648, 2147483647, 0, 0, 6)"},
      // Numbers an int cannot carry.
      {"automationIdLookupCompleted", {"id", nan, 0, 0, 0, 6}, nullptr},
      {"automationIdLookupCompleted", {"id", 0, infinity, 0, 0, 6}, nullptr},
      {"automationIdLookupCompleted", {"id", 0, 0, -infinity, 0, 6}, nullptr},
      {"automationIdLookupCompleted", {"id", 0, 0, 0, 2147483648.0, 6}, nullptr},
      {"preAutomationScriptExecuteCompleted", {7.9}, "preAutomationScriptExecuteCompleted(7)"},
      {"preAutomationScriptExecuteCompleted", {-7.9}, "preAutomationScriptExecuteCompleted(-7)"},
      {"preAutomationScriptExecuteCompleted", {"7"}, nullptr},
      {"postAutomationScriptExecuteCompleted", {8}, "postAutomationScriptExecuteCompleted(8)"},
      {"postAutomationScriptExecuteCompleted", {nan}, nullptr},
      {"postAutomationScriptExecuteCompleted", {-3e10}, nullptr},
      {"log", {"info", "saved"}, "log(\"info\", \"saved\")"},
      {"log", {"info"}, nullptr},
      {"log", {"info", true}, nullptr},
  };
  return *cases;
}

// The in-process engine runs each call's Execute while the page waits.
TEST(SkarnShellV8HandlerTest, ArgumentChecksAndTheMessageEachCallSends) {
  ShellAppPage page(APP_MODE_NORMAL);
  ASSERT_TRUE(page.Open());
  std::vector<std::string> expected_messages;
  const std::vector<ArgumentCase>& cases = ArgumentCases();
  for (const ArgumentCase& c : cases) {
    // The trace gives the row's index in the table, taken from the distance between the row's
    // address and the table's start.
    SCOPED_TRACE(std::string(c.function) + " #" + std::to_string(&c - cases.data()));
    cef_runtime::FunctionResult result =
        page.Call(std::string("skarnShell.") + c.function, c.arguments);
    if (!c.message) {
      // A refused call must throw exactly the invalid-parameters text, and no message is expected
      // for it.
      EXPECT_TRUE(result.threw);
      EXPECT_EQ(kInvalid, result.exception);
      continue;
    }
    EXPECT_FALSE(result.threw) << result.exception;
    EXPECT_EQ(JsValue(true), result.value);
    expected_messages.push_back(c.message);
    // The test waits after each accepted call until its message has arrived, so a missing or extra
    // message shows up at the row that caused it.
    ASSERT_TRUE(page.runtime().RunUntil(
        [&] { return page.client()->Described().size() == expected_messages.size(); }));
  }
  // Refused calls sent nothing; accepted ones went from the main frame.
  EXPECT_EQ(expected_messages, page.client()->Described());
  for (const std::string& received : page.client()->Messages()) {
    // Each received message is described with its source, and every one must come from the
    // renderer's main frame.
    EXPECT_NE(std::string::npos, received.find(" from renderer main")) << received;
  }
}

// The contract a page judges calls by is each function's catalogue entry
// with the texts Execute throws; names that are no function get none, so
// their calls wait for Execute.
TEST(SkarnShellV8HandlerTest, EachFunctionsCallContractIsItsCatalogueEntry) {
  CefRefPtr<SkarnShellV8Handler> handler = new SkarnShellV8Handler(false);
  for (const ShellMessage& entry : ShellMessages::All()) {
    SCOPED_TRACE(entry.name);
    CefV8CallContract contract;
    const bool has = handler->GetCallContract(entry.name, contract);
    // Only catalogue entries that go to the browser have a contract; entries in the other
    // direction get none.
    EXPECT_EQ(entry.direction == MessageDirection::kToBrowser, has);
    if (!has) continue;
    // The contract's argument description is taken straight from the catalogue's call entry, and
    // every contract restricts calls to the main frame.
    EXPECT_EQ(entry.call, contract.arguments);
    EXPECT_TRUE(contract.main_frame_only);
    EXPECT_EQ("V8 Handler Execute method called from an unknown frame", contract.frame_exception);
    EXPECT_EQ(kInvalid, contract.arguments_exception);
  }
  CefV8CallContract contract;
  // An unknown name gets no contract, so such a call is left for Execute to judge.
  EXPECT_FALSE(handler->GetCallContract("openFiles", contract));
}

// `value` as a script literal.
std::string ScriptLiteral(const JsValue& value) {
  // Numbers are printed with 17 significant digits so that a double survives the round trip; for
  // example, 2147483647.9 stays above the int range.
  if (const double* d = std::get_if<double>(&value.value)) {
    if (std::isnan(*d)) return "NaN";
    // NaN and the infinities have no decimal form, so they are written as the script's global
    // names.
    if (std::isinf(*d)) return *d > 0 ? "Infinity" : "-Infinity";
    std::ostringstream out;
    out.precision(17);
    out << *d;
    return out.str();
  }
  if (const bool* b = std::get_if<bool>(&value.value)) return *b ? "true" : "false";
  if (const std::string* text = std::get_if<std::string>(&value.value)) {
    // Encoding a string as JSON gives a quoted and escaped literal that the script can read back.
    return core::JsonToString(core::json(*text));
  }
  return "undefined";
}

// The same table in a page Chromium runs, where the page judges each call
// by the function's contract and Execute runs afterwards: the page gets
// the same answer as from Execute, the same messages go in the same
// order, and every refused call still reaches Execute, which logs it with
// the page's stack.
TEST(SkarnShellV8HandlerTest, ChromiumPagesJudgeEachCallAsExecuteDoes) {
  if (!cef_runtime::ChromiumAvailable()) GTEST_SKIP() << "Chromium is not installed";
  struct EngineChoice {
    // The engine choice is undone when this object leaves scope, including when an ASSERT returns
    // early.
    EngineChoice() { lwv_test::ChooseEngineForTest(&cef_runtime::CreateChromiumEngine); }
    ~EngineChoice() { lwv_test::ChooseEngineForTest(nullptr); }
  } chromium;
  const std::vector<ArgumentCase>& cases = ArgumentCases();
  // Builds a script array such as [['closeShell', [true,false,]],...]; the trailing commas are
  // valid in a script array literal.
  std::string table = "[";
  std::vector<std::string> expected_messages;
  size_t refusals = 0;
  for (const ArgumentCase& c : cases) {
    table += "['" + std::string(c.function) + "', [";
    for (const JsValue& argument : c.arguments) table += ScriptLiteral(argument) + ",";
    table += "]],";
    if (c.message) {
      expected_messages.push_back(c.message);
    } else {
      ++refusals;
    }
  }
  table += "]";

  // Capture starts before the page runs, so refusals that Execute logs later are counted.
  lwv_test::ScopedLogCapture log;
  ShellAppPage page(APP_MODE_NORMAL);
  ASSERT_TRUE(page.Start());
  CefRefPtr<lwv_test::MessageClient> client = new lwv_test::MessageClient();
  // The page calls each function with its arguments spread and logs either the returned value,
  // which a string join turns into "true", or the exception's message.
  client->Serve(ShellAppPage::kPageUrl,
                "<!doctype html><script>"
                "const cases = " + table + ";"
                "for (let i = 0; i < cases.length; ++i) {"
                "  try { console.log('case ' + i + ' ' + skarnShell[cases[i][0]](...cases[i][1])); }"
                "  catch (e) { console.log('case ' + i + ' threw ' + e.message); }"
                "}"
                "console.log('cases done');"
                "</script>");
  CefWindowInfo info;
  info.SetAsWindowless(0);
  CefBrowserHost::CreateBrowser(info, client.get(), ShellAppPage::kPageUrl,
                                CefBrowserSettings(), nullptr, nullptr);
  // Generous: a Chromium starting on a loaded machine.
  constexpr int64_t kChromiumWaitMs = 60000;
  ASSERT_TRUE(page.runtime().RunUntil(
      [&] { return client->Saw("OnConsoleMessage cases done"); }, kChromiumWaitMs))
      << ::testing::PrintToString(client->Events());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(std::string(cases[i].function) + " #" + std::to_string(i));
    // Rows with a message expect the page to log "true"; refused rows expect the
    // invalid-parameters text.
    const std::string answer = cases[i].message ? "true" : std::string("threw ") + kInvalid;
    EXPECT_TRUE(client->Saw("OnConsoleMessage case " + std::to_string(i) + " " + answer));
  }
  // Counts the log lines Execute writes for a refused call; the leading "] " matches the end of a
  // log line's prefix.
  const auto logged_refusals = [&log] {
    const std::vector<std::string> lines = log.Lines();
    return static_cast<size_t>(std::count_if(
        lines.begin(), lines.end(), [](const std::string& line) {
          return line.find("] V8 Handler Execute() called with invalid parameters") !=
                 std::string::npos;
        }));
  };
  // Execute runs after the page has already judged each call, so the test waits for both every
  // expected message and every refusal log line.
  EXPECT_TRUE(page.runtime().RunUntil([&] {
    return client->Described().size() >= expected_messages.size() &&
           logged_refusals() >= refusals;
  }, kChromiumWaitMs));
  EXPECT_EQ(expected_messages, client->Described());
  EXPECT_EQ(refusals, logged_refusals());
  EXPECT_TRUE(log.Contains(" (https://app.example/:1:"));

  CefRefPtr<CefBrowser> browser = client->browser();
  ASSERT_TRUE(browser);
  // The browser is closed and the test waits for the client to see it close.
  browser->GetHost()->CloseBrowser(true);
  EXPECT_TRUE(page.runtime().RunUntil([&] { return client->closed(); }, kChromiumWaitMs));
}

TEST(SkarnShellV8HandlerTest, ARefusalIsLoggedWithTheCallersStack) {
  ShellAppPage page(APP_MODE_NORMAL);
  ASSERT_TRUE(page.Open());
  lwv_test::ScopedLogCapture log;
  EXPECT_TRUE(page.Call("skarnShell.log", {"info"}).threw);
  EXPECT_TRUE(log.Contains("V8 Execute called with method=log"));
  EXPECT_TRUE(log.Contains("] V8 Handler Execute() called with invalid parameters"));
  // The stack line names the script frame that made the call, with its address, line and column.
  EXPECT_TRUE(log.Contains("          onClick (https://app.example/app.js:12:3)"));
}

// Runs `body` on the renderer thread and waits for it.
void OnRenderer(std::function<void()> body) {
  // body and done live on this stack, and their addresses stay valid because this function waits
  // until the task has set the promise.
  std::promise<void> done;
  CefPostTask(TID_RENDERER, CefCreateClosureTask(base::BindOnce(
                                [](std::function<void()>* run, std::promise<void>* finished) {
                                  (*run)();
                                  finished->set_value();
                                },
                                &body, &done)));
  done.get_future().wait();
}

// A shell function reached from another frame's script (a sub-frame that
// calls its parent's object), and a function whose name is no shell
// method, are refused.
TEST(SkarnShellV8HandlerTest, RefusesOtherFramesAndUnknownMethods) {
  ShellAppPage page(APP_MODE_NORMAL);
  ASSERT_TRUE(page.Open());
  page.client()->Serve("https://app.example/frame.html", "frame");
  // Attaches a sub-frame named "preview" under the main frame, which gives the page a second
  // script context.
  cef_runtime::InProcessEngine::Current()->AttachFrame(
      page.browser()->GetIdentifier(), page.browser()->GetMainFrame()->GetIdentifier(),
      "preview", "https://app.example/frame.html");
  // The test waits until both frames exist and the sub-frame's context is ready before its context
  // is used.
  ASSERT_TRUE(page.runtime().RunUntil(
      [&] { return page.Page().frames.size() == 2 && page.Page().frames[1].context_ready; }));
  const auto info = page.Page();

  struct Case {
    size_t frame_index;
    const char* function;
    const char* exception;
    const char* logged;
  };
  // The sub-frame is refused as an unknown frame even for a known method, and the main frame is
  // refused for a name that is no shell method; each refusal has its own exception text and log
  // line.
  const Case cases[] = {
      {1, "webAppHasLoaded", "V8 Handler Execute method called from an unknown frame",
       "] V8 Handler Execute method called from an unknown frame"},
      {0, "openFiles", "V8 Handler Execute method called with unknown method",
       "] V8 Handler Execute() called with unknown method \"openFiles\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    lwv_test::ScopedLogCapture log;
    cef_runtime::FunctionResult result;
    OnRenderer([&] {
      CefRefPtr<CefV8Context> context =
          cef_runtime::FindV8Context(info.frames[c.frame_index].context);
      ASSERT_TRUE(context);
      CefRefPtr<CefV8Value> function =
          CefV8Value::CreateFunction(c.function, new SkarnShellV8Handler(false));
      context->GetGlobal()->SetValue(c.function, function, V8_PROPERTY_ATTRIBUTE_NONE);
      cef_runtime::FunctionCall call;
      call.context = info.frames[c.frame_index].context;
      // The function's ID is found by looking up its name among the context's exported globals.
      for (const auto& global : cef_runtime::ExportContextSetup(context).globals) {
        if (global.first == c.function) {
          call.function_id = std::get<cef_runtime::JsFunction>(global.second.value).id;
        }
      }
      result = cef_runtime::CallV8Function(call);
    });
    EXPECT_TRUE(result.threw);
    EXPECT_EQ(c.exception, result.exception);
    EXPECT_TRUE(log.Contains(c.logged));
  }
  // Neither refused call may have sent a message.
  EXPECT_TRUE(page.client()->Described().empty());
}

// closeShell ends the log of a renderer process of its own, never the log
// of the browser process the renderer side may share.
TEST(SkarnShellV8HandlerTest, CloseShellEndsOnlyARendererProcesssLog) {
  // An empty process type stands for the browser process; "renderer" stands for a renderer process
  // of its own.
  for (const char* process_type : {"", "renderer"}) {
    SCOPED_TRACE(process_type);
    ShellAppPage page(APP_MODE_NORMAL, process_type);
    ASSERT_TRUE(page.Open());
    lwv_test::ScopedLogCapture log;
    EXPECT_FALSE(page.Call("skarnShell.closeShell", {}).threw);
    ASSERT_TRUE(page.runtime().RunUntil([&] { return !page.client()->Described().empty(); }));
    // A line logged after closeShell shows whether the log is still being written.
    LOG(INFO) << "after closeShell";
    const bool renderer = std::string(process_type) == "renderer";
    // Only in a renderer process does closeShell log "Session end" and stop the log, so the later
    // line is missing there and present in the browser process.
    EXPECT_EQ(renderer, log.Contains("Session end"));
    EXPECT_EQ(!renderer, log.Contains("after closeShell"));
  }
}

}  // namespace
}  // namespace cef_objects
}  // namespace lwv_shell
