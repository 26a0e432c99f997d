// What a Chromium page asks of the desktop: its own dialogs (alert,
// confirm, prompt, leaving the page) and file inputs through the native
// dialog library (a stand-in program answers), context menus built by the
// embedder, and pop-ups the embedder refuses or nobody is asked about.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "include/cef_browser.h"
#include "runtime/chromium/chromium_process.h"
#include "tests/cef/chromium/chromium_fixture.h"
#include "tests/support/stand_in_zenity.h"
#include "tests/support/temp_dir.h"

namespace {

using lwv_chromium_test::ChromiumTest;
using lwv_chromium_test::Html;
using lwv_test::RecordingClient;

class ChromiumPageUiTest : public ChromiumTest {
 protected:
  void SetUp() override {
    ChromiumTest::SetUp();
    if (IsSkipped()) return;
    CefString(&settings_.log_file) = log_.Join("layer.log");
    settings_.log_severity = LOGSEVERITY_WARNING;
    StartLayer(nullptr, settings_);
  }

  // What the layer has logged so far; LogSince(size) is what came after.
  std::string Log() const { return lwv_test::ReadTextFile(log_.Join("layer.log")); }
  std::string LogSince(size_t size) const {
    const std::string log = Log();
    return size < log.size() ? log.substr(size) : "";
  }

  static void Click(CefRefPtr<CefBrowser> browser, int x, int y,
                    cef_mouse_button_type_t button = MBT_LEFT) {
    CefMouseEvent mouse;
    mouse.x = x;
    mouse.y = y;
    browser->GetHost()->SendMouseMoveEvent(mouse, false);
    browser->GetHost()->SendMouseClickEvent(mouse, button, false, 1);
    browser->GetHost()->SendMouseClickEvent(mouse, button, true, 1);
  }

  static bool Has(const std::vector<std::string>& arguments, const std::string& argument) {
    return std::find(arguments.begin(), arguments.end(), argument) != arguments.end();
  }

  static int Count(CefRefPtr<RecordingClient> client, const std::string& event) {
    const std::vector<std::string> events = client->Events();
    return static_cast<int>(std::count(events.begin(), events.end(), event));
  }

  // None of the pop-ups at `urls` was a browser of its own or fetched its
  // page, and `browser` stayed where it was.
  static void ExpectNoPopupOpened(CefRefPtr<RecordingClient> client,
                                  CefRefPtr<CefBrowser> browser,
                                  const std::vector<std::string>& urls) {
    EXPECT_EQ(1, Count(client, "OnAfterCreated"));
    for (const std::string& event : client->Events()) {
      for (const std::string& url : urls) {
        EXPECT_EQ(std::string::npos, event.find(url + " navigation")) << event;
      }
    }
    EXPECT_EQ("https://app.example/", browser->GetMainFrame()->GetURL().ToString());
  }

  lwv_test::ScopedTempDir log_;
  CefSettings settings_;
};

TEST_F(ChromiumPageUiTest, PageDialogsAreTheDesktopsAndAnswerThePage) {
  lwv_test::StandInZenity zenity;
  CefRefPtr<RecordingClient> client = new RecordingClient();
  client->Serve("https://app.example/", Html("main"));
  CefRefPtr<CefBrowser> browser = Create(client, "https://app.example/");
  ASSERT_TRUE(WaitFor(client, "OnLoadEnd main 200"));

  const struct {
    const char* script;
    std::vector<std::string> answers;
    int status;
    const char* logged;
    const char* kind;
    const char* text;
    // The layer's log line for a dialog that failed; "" for none.
    const char* failure;
  } kCases[] = {
      {"alert('Hello there'); console.log('alert done')", {}, 0, "alert done", "--info",
       "--text=Hello there", ""},
      {"console.log('confirm ' + confirm('Sure?'))", {}, 0, "confirm true", "--question",
       "--text=Sure?", ""},
      {"console.log('confirm ' + confirm('Really?'))", {}, 1, "confirm false", "--question",
       "--text=Really?", ""},
      {"console.log('prompt ' + prompt('Name?', 'proposed'))", {"typed text"}, 0,
       "prompt typed text", "--entry", "--entry-text=proposed", ""},
      {"console.log('prompt ' + prompt('Name?', 'proposed'))", {}, 1, "prompt null", "--entry",
       "--entry-text=proposed", ""},
      // A dialog program that fails answers the page as a cancel; only the
      // log says why.
      {"alert('Broken'); console.log('broken alert done')", {}, 255, "broken alert done",
       "--info", "--text=Broken",
       "ERROR] Chromium engine: a page's alert dialog failed: zenity failed with status 255"},
      {"console.log('broken confirm ' + confirm('Broken?'))", {}, 255, "broken confirm false",
       "--question", "--text=Broken?",
       "ERROR] Chromium engine: a page's confirm dialog failed: zenity failed with status 255"},
      {"console.log('broken prompt ' + prompt('Broken?', ''))", {"half"}, 255,
       "broken prompt null", "--entry", "--text=Broken?",
       "ERROR] Chromium engine: a page's prompt dialog failed: zenity failed with status 255"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.script);
    zenity.Answer(c.answers, c.status);
    const size_t logged_before = Log().size();
    Run(browser, c.script);
    ASSERT_TRUE(WaitFor(client, std::string("OnConsoleMessage ") + c.logged));
    const std::vector<std::string> arguments = zenity.Arguments();
    EXPECT_TRUE(Has(arguments, c.kind));
    EXPECT_TRUE(Has(arguments, c.text));
    EXPECT_TRUE(Has(arguments, "--title=https://app.example says"));
    // The line is written before the page is answered.
    const std::string logged = LogSince(logged_before);
    if (*c.failure) {
      EXPECT_NE(std::string::npos, logged.find(c.failure)) << logged;
    } else {
      EXPECT_EQ(std::string::npos, logged.find("dialog failed")) << logged;
    }
  }
  CloseAndWait(client, browser);
}

TEST_F(ChromiumPageUiTest, LeavingAPageThatAsksGoesOnlyWhenTheUserAgrees) {
  lwv_test::StandInZenity zenity;
  CefRefPtr<RecordingClient> client = new RecordingClient();
  client->Serve("https://app.example/", Html(
      "<script>addEventListener('beforeunload', e => { e.preventDefault(); "
      "e.returnValue = ''; });"
      "addEventListener('click', () => console.log('touched'));</script>"));
  client->Serve("https://app.example/next", Html("next"));
  CefRefPtr<CefBrowser> browser = Create(client, "https://app.example/");
  ASSERT_TRUE(WaitFor(client, "OnLoadingStateChange done"));
  // A page the user never touched may not hold them back.
  Click(browser, 10, 10);
  ASSERT_TRUE(WaitFor(client, "OnConsoleMessage touched"));

  zenity.Cancel();
  browser->GetMainFrame()->LoadURL("https://app.example/next");
  ASSERT_TRUE(WaitUntil([&] { return Count(client, "OnLoadingStateChange done") == 2; }))
      << Recorded(client);
  EXPECT_TRUE(Has(zenity.Arguments(), "--question"));
  EXPECT_FALSE(client->Saw("OnBeforeBrowse main https://app.example/next"));
  EXPECT_EQ("https://app.example/", browser->GetMainFrame()->GetURL().ToString());
  // The page has finished refusing once it answers again: Chromium drops,
  // unasked, a navigation that comes while the refusal is on its way.
  Run(browser, "console.log('stayed')");
  ASSERT_TRUE(WaitFor(client, "OnConsoleMessage stayed"));

  zenity.Answer({});
  browser->GetMainFrame()->LoadURL("https://app.example/next");
  ASSERT_TRUE(WaitFor(client, "OnAddressChange main https://app.example/next"));
  EXPECT_TRUE(zenity.Ran());
  CloseAndWait(client, browser);
}

TEST_F(ChromiumPageUiTest, ADialogOpenAtShutdownClosesAndTheNextStartShowsDialogsAgain) {
  // A dialog program that waits for a user who never comes, and says who
  // it is once it runs.
  lwv_test::ScopedTempDir bin;
  const std::string pid_path = bin.Join("pid");
  lwv_test::WriteTextFile(bin.Join("zenity"),
                          "#!/bin/sh\n"
                          "dir=$(dirname \"$0\")\n"
                          "echo $$ > \"$dir/pid.part\" && mv \"$dir/pid.part\" \"$dir/pid\"\n"
                          "exec sleep 600\n");
  chmod(bin.Join("zenity").c_str(), 0755);
  {
    lwv_test::ScopedEnv path("PATH", (bin.path() + ":" + getenv("PATH")).c_str());
    CefRefPtr<RecordingClient> client = new RecordingClient();
    client->Serve("https://app.example/", Html("main"));
    CefRefPtr<CefBrowser> browser = Create(client, "https://app.example/");
    ASSERT_TRUE(WaitFor(client, "OnLoadEnd main 200"));
    Run(browser, "alert('Nobody answers')");
    ASSERT_TRUE(WaitUntil([&] { return access(pid_path.c_str(), F_OK) == 0; }))
        << "the dialog program never ran";
  }

  // Should shutdown wait for the dialog, the watchdog ends the program at
  // its limit, so the test fails instead of hanging.
  std::mutex mutex;
  std::condition_variable stopped_changed;
  bool stopped = false;
  bool had_to_end_it = false;
  const pid_t dialog = static_cast<pid_t>(std::stol(lwv_test::ReadTextFile(pid_path)));
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mutex);
    if (!stopped_changed.wait_for(lock, std::chrono::milliseconds(lwv_page_test::kWaitMs),
                                  [&] { return stopped; })) {
      kill(dialog, SIGKILL);
      had_to_end_it = true;
    }
  });
  StopLayer();
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopped = true;
  }
  stopped_changed.notify_all();
  watchdog.join();
  EXPECT_FALSE(had_to_end_it) << "shutdown waited for the user to close a page's dialog";

  StartLayer();
  lwv_test::StandInZenity zenity;
  CefRefPtr<RecordingClient> client = new RecordingClient();
  client->Serve("https://app.example/", Html("main"));
  CefRefPtr<CefBrowser> browser = Create(client, "https://app.example/");
  ASSERT_TRUE(WaitFor(client, "OnLoadEnd main 200"));
  Run(browser, "alert('Hello again'); console.log('alert done')");
  ASSERT_TRUE(WaitFor(client, "OnConsoleMessage alert done"));
  EXPECT_TRUE(Has(zenity.Arguments(), "--text=Hello again"));
  CloseAndWait(client, browser);
}

TEST_F(ChromiumPageUiTest, AFileInputGetsTheFileTheUserChose) {
  lwv_test::StandInZenity zenity;
  lwv_test::ScopedTempDir folder;
  const std::string path = folder.Join("chosen file.txt");
  lwv_test::WriteTextFile(path, "hello");
  CefRefPtr<RecordingClient> client = new RecordingClient();
  client->Serve("https://app.example/", Html(
      "<input type=file id=f style='position:absolute;left:0;top:0;width:200px;height:40px'>"
      "<script>f.addEventListener('change', () => console.log("
      "'file ' + f.files[0].name + ' ' + f.files[0].size));</script>"));
  CefRefPtr<CefBrowser> browser = Create(client, "https://app.example/");
  ASSERT_TRUE(WaitFor(client, "OnLoadEnd main 200"));
  zenity.Answer({path});
  Click(browser, 50, 20);
  EXPECT_TRUE(WaitFor(client, "OnConsoleMessage file chosen file.txt 5"));
  EXPECT_TRUE(Has(zenity.Arguments(), "--file-selection"));

  // A name zenity could not print (not UTF-8) is no choice; the log says why.
  zenity.Answer({"(null)"});
  Click(browser, 50, 20);
  const char kFailure[] =
      "ERROR] Chromium engine: a page's file dialog failed: the chosen name cannot be reported";
  EXPECT_TRUE(WaitUntil([&] { return Log().find(kFailure) != std::string::npos; })) << Log();
  CloseAndWait(client, browser);
}

TEST_F(ChromiumPageUiTest, ContextMenusShowTheEmbeddersItemsOrNothing) {
  CefRefPtr<RecordingClient> client = new RecordingClient();
  client->Serve("https://app.example/", Html(""));
  client->clear_menu = true;
  CefRefPtr<CefBrowser> browser = Create(client, "https://app.example/");
  ASSERT_TRUE(WaitFor(client, "OnLoadEnd main 200"));
  const char kCountMenus[] =
      "console.log('menus ' + document.querySelectorAll('body > div').length)";

  // An empty model: no menu at all.
  Click(browser, 50, 40, MBT_RIGHT);
  ASSERT_TRUE(WaitFor(client, "OnBeforeContextMenu 50,40 items 1"));
  Run(browser, kCountMenus);
  EXPECT_TRUE(WaitFor(client, "OnConsoleMessage menus 0"));

  // Items: shown where the user asked; the chosen one reaches the embedder.
  client->menu_items = {{101, "First"}, {102, "Second"}};
  Click(browser, 60, 30, MBT_RIGHT);
  ASSERT_TRUE(WaitFor(client, "OnBeforeContextMenu 60,30 items 1"));
  Run(browser, kCountMenus);
  ASSERT_TRUE(WaitFor(client, "OnConsoleMessage menus 1"));
  Click(browser, 80, 30 + 14);  // the first row
  EXPECT_TRUE(WaitFor(client, "OnContextMenuCommand 101"));
  EXPECT_FALSE(client->Saw("OnContextMenuCommand 102"));
  Run(browser, "console.log('after choice ' + document.querySelectorAll('body > div').length)");
  EXPECT_TRUE(WaitFor(client, "OnConsoleMessage after choice 0"));
  CloseAndWait(client, browser);
}

TEST_F(ChromiumPageUiTest, RefusedPopupsNeverOpen) {
  CefRefPtr<RecordingClient> client = new RecordingClient();
  client->Serve("https://app.example/", Html(
      "<style>body { margin: 0 } a, button { display: block; width: 100px; height: 40px }"
      "</style><a href='https://app.example/tab' target=_blank>tab</a>"
      "<button onclick=\"const w = window.open('https://app.example/pop', 'named', "
      "'width=200,height=100'); const t = setInterval(() => { if (!w || w.closed) { "
      "clearInterval(t); console.log('pop closed'); } }, 20);\">pop</button>"));
  client->Serve("https://app.example/tab", Html("tab"));
  client->Serve("https://app.example/pop", Html("pop"));
  CefRefPtr<CefBrowser> browser = Create(client, "https://app.example/");
  ASSERT_TRUE(WaitFor(client, "OnLoadEnd main 200"));
  Click(browser, 20, 20);
  ASSERT_TRUE(WaitFor(client, "OnBeforePopup main https://app.example/tab gesture"));
  Click(browser, 20, 60);
  ASSERT_TRUE(WaitFor(client, "OnBeforePopup main https://app.example/pop gesture"));
  EXPECT_TRUE(WaitFor(client, "OnConsoleMessage pop closed"));
  ExpectNoPopupOpened(client, browser, {"https://app.example/tab", "https://app.example/pop"});
  CloseAndWait(client, browser);
}

// Chromium tells every open() of a page, also those its pop-up blocker
// stops: a sub-frame's open()s without a click, to an address of its
// choice, are never what the user's next click on a link opens.
TEST_F(ChromiumPageUiTest, APopupIsAskedForWithItsOwnAddressNotABlockedOnes) {
  for (const int blocked : {0, 3}) {
    SCOPED_TRACE(blocked);
    CefRefPtr<RecordingClient> client = new RecordingClient();
    client->Serve("https://app.example/", Html(
        "<style>body { margin: 0 } a { display: block; width: 100px; height: 40px }</style>"
        "<a href='https://app.example/legit' target=_blank>legit</a>"
        "<iframe src='https://other.example/frame'></iframe>"));
    client->Serve("https://other.example/frame", Html(
        "<script>for (let i = 0; i < " + std::to_string(blocked) + "; ++i) "
        "console.log('blocked ' + window.open('https://app.example/blocked'));"
        "console.log('opens done')</script>"));
    client->Serve("https://app.example/legit", Html("legit"));
    CefRefPtr<CefBrowser> browser = Create(client, "https://app.example/");
    ASSERT_TRUE(WaitFor(client, "OnLoadEnd main 200"));
    ASSERT_TRUE(WaitFor(client, "OnConsoleMessage opens done"));
    EXPECT_EQ(blocked, Count(client, "OnConsoleMessage blocked null"));
    Click(browser, 20, 20);
    ASSERT_TRUE(WaitFor(client, "OnBeforePopup main https://app.example/legit gesture"));
    for (const std::string& event : client->Events()) {
      EXPECT_EQ(std::string::npos, event.find("/blocked")) << event;
    }
    ExpectNoPopupOpened(client, browser, {"https://app.example/legit"});
    CloseAndWait(client, browser);
  }
}

// Chromium lets only the first open() of a click through its pop-up
// blocker, so a pop-up opened by a pop-up is never reached unless the
// blocker is off. The engine does not turn it off; a program in
// Chromium's place does, and passes everything else on.
class ChromiumUnblockedPopupTest : public ChromiumPageUiTest {
 protected:
  void SetUp() override {
    const std::string chromium = cef_runtime::FindChromiumProgram();
    if (!chromium.empty()) {
      const std::string wrapper = bin_.Join("chromium");
      ASSERT_TRUE(lwv_test::WriteTextFile(
          wrapper, "#!/bin/sh\nexec '" + chromium + "' --disable-popup-blocking \"$@\"\n"));
      ASSERT_EQ(0, chmod(wrapper.c_str(), 0755));
      program_.emplace("LWV_CHROMIUM_PATH", wrapper.c_str());
    }
    ChromiumPageUiTest::SetUp();
  }

 private:
  lwv_test::ScopedTempDir bin_;
  std::optional<lwv_test::ScopedEnv> program_;
};

TEST_F(ChromiumUnblockedPopupTest, APopupOfARefusedPopupNeverOpensNorStopsTheOpener) {
  CefRefPtr<RecordingClient> client = new RecordingClient();
  client->Serve("https://app.example/", Html(
      "<style>body { margin: 0 } button { display: block; width: 100px; height: 40px }"
      "</style><button onclick=\"const w = window.open('https://app.example/pop'); "
      "const v = w && w.open('https://app.example/pop2'); console.log('nested ' + !!v); "
      "setTimeout(() => console.log('opener runs'), 20);\">pop</button>"));
  client->Serve("https://app.example/pop", Html("pop"));
  client->Serve("https://app.example/pop2", Html("pop2"));
  CefRefPtr<CefBrowser> browser = Create(client, "https://app.example/");
  ASSERT_TRUE(WaitFor(client, "OnLoadEnd main 200"));
  Click(browser, 20, 20);
  ASSERT_TRUE(WaitFor(client, "OnBeforePopup main https://app.example/pop gesture"));
  // The second open() returns, and the opener's timers still fire: nothing
  // holds the opener's renderer inside it.
  ASSERT_TRUE(WaitFor(client, "OnConsoleMessage nested true"));
  EXPECT_TRUE(WaitFor(client, "OnConsoleMessage opener runs"));
  ExpectNoPopupOpened(client, browser, {"https://app.example/pop", "https://app.example/pop2"});
  CloseAndWait(client, browser);
}

}  // namespace
