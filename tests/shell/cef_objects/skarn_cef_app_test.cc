/*
 * Checks the Skarn CEF app from three angles, through ShellAppPage running it over the in-process
 * engine. The first is the switches it writes into the browser and zygote command lines for each
 * mode, proxy and settings text. The second is the window.skarnShell object it injects into
 * main-frame documents only, per mode. The third is the script the renderer runs in the main frame
 * for each process message from the browser side, and how uncaught page exceptions are logged.
 * Each case builds a page, starts or opens it, then compares what the runtime recorded against
 * exact expected strings.
 */
#include "shell/cef_objects/skarn_cef_app.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "runtime/in_process_engine.h"
#include "runtime/process_state.h"
#include "shell/linux/platform_utils.h"
#include "tests/shell/cef_objects/shell_app_page.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace lwv_shell {
namespace cef_objects {
namespace {

using lwv_test::ShellAppPage;

// The switches of a command line, without the program.
std::string Switches(CefRefPtr<CefCommandLine> command_line) {
  if (!command_line) return "<none>";
  CefCommandLine::ArgumentList argv;
  command_line->GetArgv(argv);
  std::string text;
  // Starting at 1 skips argv[0], the program, and spaces go only between switches: argv {prog,
  // --a, --b} gives "--a --b", and a line holding only the program gives "".
  for (size_t i = 1; i < argv.size(); ++i) text += (i > 1 ? " " : "") + argv[i].ToString();
  return text;
}

// Each case pairs a mode, optional proxy settings and settings-file text with the exact switch
// strings expected, so switch order is part of what is checked.
TEST(SkarnCefAppTest, BrowserAndZygoteCommandLines) {
  ProxySettings full;
  full.proxy_server = "http://proxy:3128";
  full.proxy_bypass_list = "<local>";
  full.proxy_auto_detect = true;
  full.proxy_pac_url = "http://pac.example/p.pac";
  // off copies every field of full and only adds no_proxy_server; the "no proxy wins" case expects
  // --no-proxy-server alone, so the other four proxy switches are dropped once it is set.
  ProxySettings off = full;
  off.no_proxy_server = true;
  // The leading space is there because these switches are appended after --disable-spell-checking.
  const std::string gpu = " --disable-gpu --disable-gpu-compositing --disable-gpu-rasterization";

  struct Case {
    const char* label;
    AppMode mode;
    const ProxySettings* proxy;
    const char* settings;
    std::string browser;
    std::string zygote;
  };
  // By these cases, --disable-spell-checking is always on the browser line, and the zygote gets
  // --lwv-app-mode only in dev and automation. Automation gets the GPU switches with no settings
  // text at all, while dev with disable-gpu-rendering=false gets none.
  const Case cases[] = {
      {"normal", APP_MODE_NORMAL, nullptr, "", "--disable-spell-checking", "--type=zygote"},
      {"proxy", APP_MODE_NORMAL, &full, "",
       "--proxy-server=http://proxy:3128 --proxy-bypass-list=<local> --proxy-auto-detect "
       "--proxy-pac-url=http://pac.example/p.pac --disable-spell-checking",
       "--type=zygote"},
      {"no proxy wins", APP_MODE_NORMAL, &off, "", "--no-proxy-server --disable-spell-checking",
       "--type=zygote"},
      {"gpu off", APP_MODE_NORMAL, nullptr, "[Settings]\ndisable-gpu-rendering=true\n",
       "--disable-spell-checking" + gpu, "--type=zygote"},
      {"dev", APP_MODE_DEV, nullptr, "[Settings]\ndisable-gpu-rendering=false\n",
       "--disable-spell-checking", "--type=zygote --lwv-app-mode=dev"},
      {"automation", APP_MODE_AUTOMATION, nullptr, "",
       "--disable-spell-checking" + gpu +
           " --ignore-certificate-errors --disable-partial-raster --disable-skia-runtime-opts"
           " --deterministic-mode --override-use-software-gl-for-tests"
           " --disable-checker-imaging",
       "--type=zygote --lwv-app-mode=automation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The third argument is the settings text the app reads; a [Settings] section with
    // disable-gpu-rendering=true adds the GPU switches in normal mode.
    ShellAppPage page(c.mode, "", c.settings);
    // A null proxy means no proxy switches at all, as the "normal" case shows.
    ASSERT_TRUE(page.Start(c.proxy));
    EXPECT_EQ(c.browser, Switches(cef_runtime::GetBrowserCommandLine()));
    EXPECT_EQ(c.zygote, Switches(cef_runtime::GetZygoteCommandLine()));
  }

  // A sub-process's command line is left alone; other children get nothing.
  CefRefPtr<SkarnCefApp> app = new SkarnCefApp(nullptr, APP_MODE_AUTOMATION);
  CefRefPtr<CefCommandLine> renderer = CefCommandLine::CreateCommandLine();
  renderer->AppendSwitchWithValue("type", "renderer");
  // The process type "renderer" marks a sub-process, and its command line is expected to come back
  // unchanged.
  app->OnBeforeCommandLineProcessing("renderer", renderer);
  // Even in automation mode, where the browser line gets many switches, a child launch adds none,
  // so only the original --type remains.
  app->OnBeforeChildProcessLaunch(renderer);
  EXPECT_EQ("--type=renderer", Switches(renderer));
}

// What window.skarnShell holds in each mode, and that only main frames get
// it.
class ShellObjectTest : public testing::Test {
 protected:
  // Fixed folder overrides make userDocumentsFolder and appDataFolder in the expected text
  // machine-independent; appDataFolder is then expected as appdata/webapp under the temporary
  // directory.
  ShellObjectTest() {
    core::SetUserDocumentsFolderOverride("/home/user/Documents");
    core::SetAppDataFolderOverride(dir_.Join("appdata").c_str());
  }
  // Clearing in the destructor keeps the overrides from reaching later tests in the same process.
  ~ShellObjectTest() override { core::ClearFolderOverridesForTesting(); }

  // Builds the tail of skarnShell's printed form: the function members in order, with automation
  // inserting flushBrowserLog after requestDevToolsUrl. It ends with "}" because the expected
  // strings open with the versions' "{".
  static std::string Functions(bool automation) {
    std::string text =
        ", setupRequestHandling: function, modifyRequestHandling: function"
        ", startRequestHandling: function, stopRequestHandling: function"
        ", removeRequestHandling: function, closeShell: function"
        ", acknowledgeCloseRequest: function, webAppHasLoaded: function"
        ", setShellCloseTimeout: function, bringToFront: function"
        ", requestDevToolsUrl: function";
    if (automation) text += ", flushBrowserLog: function";
    return text +
           ", controlLookupCompleted: function, automationIdLookupCompleted: function"
           ", preAutomationScriptExecuteCompleted: function"
           ", postAutomationScriptExecuteCompleted: function, log: function}";
  }

  // Holds the appdata folder for the fixture's lifetime.
  lwv_test::ScopedTempDir dir_;
};

TEST_F(ShellObjectTest, FactsAndFunctionsPerMode) {
  // Normal and dev report the real OS facts, so the expected text is built from this machine's
  // values.
  std::unique_ptr<core::PlatformUtils> platform(core::PlatformUtils::Create());
  std::string os_name;
  int os_major = 0, os_minor = 0, os_architecture = 0;
  platform->GetOSInfo(&os_name, &os_major, &os_minor, &os_architecture);
  // Maps an architecture code to its printed form: 2 gives "64", 1 gives "32", anything else "-1".
  auto bits = [](int architecture) {
    return architecture == 2 ? "64" : architecture == 1 ? "32" : "-1";
  };
  const std::string versions =
      "{isPreReleaseBuild: false, shellVersion: \"14.2.4.0\", cefMajorVersion: 119, "
      "cefMinorVersion: 4, cefPatchVersion: 3, cefCommitNumber: 2864, "
      "cefCommitHash: \"c76a3b9f2e3fd582512e89fd0e901368bac1a822\", "
      "chromiumMajorVersion: 119, chromiumMinorVersion: 0, chromiumBuildVersion: 6045, "
      "chromiumPatchVersion: 159, ";
  const std::string folders = "userDocumentsFolder: \"/home/user/Documents\", appDataFolder: \"" +
                              dir_.Join("appdata/webapp") + "\", ";
  const std::string os_facts = "osName: \"" + os_name + "\", osMajorVersion: " +
                               std::to_string(os_major) + ", osMinorVersion: " +
                               std::to_string(os_minor) + ", osArchitecture: " +
                               bits(os_architecture) + ", lwvArchitecture: " +
                               bits(platform->GetShellArchitecture());

  struct Case {
    AppMode mode;
    std::string expected;
  };
  // Normal and dev differ only in isInternalShell. Automation also sets inAutomationMode, reports
  // fixed -1/unknown OS facts and has the extra function.
  const Case cases[] = {
      {APP_MODE_NORMAL, versions + "isInternalShell: false, inAutomationMode: false, " + folders +
                            os_facts + Functions(false)},
      {APP_MODE_DEV, versions + "isInternalShell: true, inAutomationMode: false, " + folders +
                         os_facts + Functions(false)},
      // Automation runs look the same on every machine.
      {APP_MODE_AUTOMATION,
       versions + "isInternalShell: true, inAutomationMode: true, " + folders +
           "osName: \"unknown\", osMajorVersion: -1, osMinorVersion: -1, osArchitecture: -1, "
           "lwvArchitecture: -1" +
           Functions(true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ShellAppPage page(c.mode);
    ASSERT_TRUE(page.Open());
    // Global(0, ...) reads the named global of frame index 0, the main frame, as printed text.
    EXPECT_EQ(c.expected, page.Global(0, "skarnShell"));
  }
}

TEST_F(ShellObjectTest, EveryMainFrameDocumentGetsItsOwnObjectAndSubFramesNone) {
  ShellAppPage page(APP_MODE_NORMAL);
  ASSERT_TRUE(page.Open());
  auto* engine = cef_runtime::InProcessEngine::Current();
  const int64_t main_id = page.browser()->GetMainFrame()->GetIdentifier();
  // Serve gives the sub-frame's address content, so its navigation completes in the in-process
  // engine.
  page.client()->Serve("https://app.example/frame.html", "frame");
  engine->AttachFrame(page.browser()->GetIdentifier(), main_id, "preview",
                      "https://app.example/frame.html");
  // Waiting for the second frame's context means the empty string below shows no object was
  // injected, rather than a context not yet made.
  ASSERT_TRUE(page.runtime().RunUntil(
      [&] { return page.Page().frames.size() == 2 && page.Page().frames[1].context_ready; }));
  // Frame index 1 is the attached sub-frame, and an empty string means the global is absent there.
  EXPECT_EQ("", page.Global(1, "skarnShell"));
  EXPECT_NE("", page.Global(0, "skarnShell"));

  // A new document of the main frame has the object again, with working
  // functions.
  page.client()->Serve("https://app.example/next.html", "next");
  engine->Navigate(page.browser()->GetIdentifier(), main_id, "https://app.example/next.html",
                   true);
  // Both the new URL and a ready context are required before reading the global of the new
  // document.
  ASSERT_TRUE(page.runtime().RunUntil([&] {
    auto info = page.Page();
    return info.frames[0].url == "https://app.example/next.html" && info.frames[0].context_ready;
  }));
  EXPECT_NE("", page.Global(0, "skarnShell"));
  // Calling a function shows the new document's object works, not just that it exists.
  EXPECT_FALSE(page.Call("skarnShell.webAppHasLoaded", {}).threw);
}

// The browser side's messages to the web application, and the script each
// one makes the renderer run in the main frame.
TEST(SkarnCefAppEventsTest, MessagesBecomeCustomEventScripts) {
  // Builds the script expected for events sent as a CustomEvent whose detail holds data and
  // messageId, kept in lwvShellEvent2. The request-completion messages instead use lwvShellEvent
  // and the "shellNotification" event with a transaction id and a succeeded string.
  auto named = [](const std::string& event, const std::string& data_literal,
                  const std::string& id) {
    return "window.lwvShellEvent2 = new CustomEvent(\"" + event + "\", { detail: { data: " +
           data_literal + ", messageId: " + id +
           " } }); window.skarnShell.dispatchEvent(window.lwvShellEvent2);";
  };
  // A tagged argument: only the field matching type is used when the message's list is filled.
  struct Arg {
    enum { kString, kBool, kInt } type;
    std::string text;
    bool flag;
    int number;
  };
  auto s = [](const std::string& text) { return Arg{Arg::kString, text, false, 0}; };
  auto b = [](bool flag) { return Arg{Arg::kBool, "", flag, 0}; };
  auto i = [](int number) { return Arg{Arg::kInt, "", false, number}; };

  struct Case {
    const char* name;
    std::vector<Arg> arguments;
    std::string script;  // "" when the message is refused
  };
  // A wrong count or a wrong type of arguments refuses a message, e.g. stopRequestCompleted
  // without its id or startRequestCompleted with an int id. messageId is "0" unless the message
  // carries one, and shellDragEnter skips its int argument, so {path, 4, path} gives a two-path
  // array with percent-encoded names.
  const Case cases[] = {
      {"setupRequestCompleted",
       {s("preview"), b(true), s("req-1")},
       "window.lwvShellEvent = new CustomEvent(\"shellNotification\", { detail: { "
       "transactionId: \"req-1\", succeeded: \"true\", name: \"setupRequestCompleted\", "
       "data: \"preview\" } }); window.skarnShell.dispatchEvent(window.lwvShellEvent);"},
      {"removeRequestCompleted",
       {s("it's \"x\""), b(false), s("7")},
       "window.lwvShellEvent = new CustomEvent(\"shellNotification\", { detail: { "
       "transactionId: \"7\", succeeded: \"false\", name: \"removeRequestCompleted\", "
       "data: \"it\\'s \\\"x\\\"\" } }); window.skarnShell.dispatchEvent(window.lwvShellEvent);"},
      {"stopRequestCompleted", {s("preview"), b(true)}, ""},
      {"startRequestCompleted", {s("preview"), b(true), i(3)}, ""},
      {"requestClose", {}, named("requestClose", "\"\"", "0")},
      {"requestDevToolsUrlCompleted",
       {s("http://127.0.0.1:9222/devtools")},
       named("requestDevToolsUrlCompleted", "\"http://127.0.0.1:9222/devtools\"", "0")},
      // Every kind of quote, backslashes and line terminators reach the
      // page as the text itself.
      {"openTemplate",
       {s("lwv-template://a\"b'c\\d\ne\rf\xE2\x80\xA8g\xE2\x80\xA9h\x01")},
       named("openTemplate",
             "\"lwv-template://a\\\"b\\'c\\\\d\\ne\\rf\\u2028g\\u2029h\\x01\"", "0")},
      {"openTemplate", {s("a"), s("b")}, ""},
      {"openTemplate", {i(1)}, ""},
      // A backslash in a path is part of a name, kept (escaped), never a '/'.
      {"shellDragEnter",
       {s("/home/u/my file.png"), i(4), s("/home/u/Downloads/..\\\"q\".gif")},
       named("shellDragEnter",
             "\"[\\\"/home/u/my%20file.png\\\",\\\"/home/u/Downloads/..%5C%22q%22.gif\\\"]\"",
             "0")},
      {"shellDragEnter", {}, ""},
      {"initiateControlLookup", {s("save-button"), i(41)},
       named("initiateControlLookup", "\"save-button\"", "41")},
      {"initiateControlLookup", {s("save-button")}, ""},
      {"automationIdFromPoint", {i(10), i(-20), i(42)},
       named("automationIdFromPoint", "\"{ \\\"x\\\": 10, \\\"y\\\": -20}\"", "42")},
      {"automationIdFromPoint", {i(10), i(20)}, ""},
      {"preAutomationScriptExecute", {i(43)}, named("preAutomationScriptExecute", "\"\"", "43")},
      // The id is written unsigned.
      {"postAutomationScriptExecute", {i(-1)},
       named("postAutomationScriptExecute", "\"\"", "4294967295")},
      {"fileModified",
       {s("/home/u/..\\it's \"x\".html"), b(true), b(false), b(true), s("[]")},
       named("fileModified",
             "\"{ \\\"path\\\": \\\"/home/u/..\\\\\\\\it\\'s \\\\\\\"x\\\\\\\".html\\\", "
             "\\\"deleted\\\": true, \\\"modified\\\": false, \\\"writabilityChanged\\\": true, "
             "\\\"addedUris\\\": [] }\"",
             "0")},
      {"directoryModified",
       {s("/home/u/site"), b(false), b(true), b(false), s("[\"/home/u/site/new.html\"]")},
       named("directoryModified",
             "\"{ \\\"path\\\": \\\"/home/u/site\\\", \\\"deleted\\\": false, "
             "\\\"modified\\\": true, \\\"writabilityChanged\\\": false, "
             "\\\"addedUris\\\": [\\\"/home/u/site/new.html\\\"] }\"",
             "0")},
      {"oauthResponse", {s("code=a\"b&state=c\\d")},
       named("oauthResponse",
             "\"{ \\\"oauthResponseUri\\\": \\\"code=a\\\\\\\"b&state=c\\\\\\\\d\\\" }\"", "0")},
      {"noSuchMessage", {}, ""},
  };

  // One page serves every case; counting scripts before each send lets each case see only its own
  // script.
  ShellAppPage page(APP_MODE_NORMAL);
  ASSERT_TRUE(page.Open());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh log capture per case keeps an earlier case's "Unknown process message" line from
    // satisfying a later one.
    lwv_test::ScopedLogCapture log;
    const size_t before = page.Scripts().size();
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(c.name);
    CefRefPtr<CefListValue> list = message->GetArgumentList();
    for (size_t n = 0; n < c.arguments.size(); ++n) {
      const Arg& a = c.arguments[n];
      // Setting by index n keeps each argument at its position, which the renderer's type checks
      // depend on.
      if (a.type == Arg::kString) list->SetString(n, a.text);
      if (a.type == Arg::kBool) list->SetBool(n, a.flag);
      if (a.type == Arg::kInt) list->SetInt(n, a.number);
    }
    page.browser()->GetMainFrame()->SendProcessMessage(PID_RENDERER, message);
    // For a refused message, waiting for its log line first ensures the unchanged script count
    // below is checked after the message was handled.
    if (c.script.empty()) {
      EXPECT_TRUE(page.runtime().RunUntil([&] {
        return log.Contains(
            std::string("Unknown process message received in the renderer. message name = ") +
            c.name);
      }));
      EXPECT_EQ(before, page.Scripts().size());
      continue;
    }
    ASSERT_TRUE(page.runtime().RunUntil([&] { return page.Scripts().size() > before; }));
    // A fresh snapshot is taken after the wait, so back() is the script this message caused.
    const auto scripts = page.Page().scripts;
    EXPECT_EQ(c.script, scripts.back().code);
    EXPECT_EQ(ShellAppPage::kPageUrl, scripts.back().script_url);
    EXPECT_EQ(0, scripts.back().start_line);
    EXPECT_EQ(page.browser()->GetMainFrame()->GetIdentifier(), scripts.back().frame);
  }
}

TEST(SkarnCefAppEventsTest, UncaughtExceptionsAreLoggedWithTheirStack) {
  ShellAppPage page(APP_MODE_NORMAL);
  ASSERT_TRUE(page.Open());
  lwv_test::ScopedLogCapture log;
  // Throws in the main frame with a message, source, line and column, plus two stack frames, the
  // second without a function name.
  cef_runtime::InProcessEngine::Current()->ThrowUncaught(
      page.browser()->GetIdentifier(), page.browser()->GetMainFrame()->GetIdentifier(),
      {"ReferenceError: x is not defined", "https://app.example/app.js", 7, 2},
      {{"https://app.example/app.js", "render", 7, 2}, {"https://app.example/app.js", "", 30, 1}});
  // The stack header comes after the exception lines, so waiting for it means the lines checked
  // below are all in the log.
  ASSERT_TRUE(page.runtime().RunUntil([&] { return log.Contains("JavaScript Stack"); }));
  const std::vector<std::string> lines = log.Lines();
  // The "] " prefix anchors the match to the log line's text after its header.
  auto at = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("] Uncaught javascript exception") != std::string::npos;
  });
  ASSERT_NE(lines.end(), at);
  // The exception line plus the two lines checked after it must exist before dereferencing them.
  ASSERT_GE(lines.end() - at, 3);
  // The message line is indented five spaces with source:line and no column, followed by a blank
  // line. Stack frames are indented ten spaces with line:column.
  EXPECT_EQ("     ReferenceError: x is not defined (https://app.example/app.js:7)", *(at + 1));
  EXPECT_EQ("", *(at + 2));
  EXPECT_TRUE(log.Contains("          render (https://app.example/app.js:7:2)"));
}

}  // namespace
}  // namespace cef_objects
}  // namespace lwv_shell
