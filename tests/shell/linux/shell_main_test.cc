// The browser process's whole run inside the test: ShellMain on the test's
// thread (which becomes the layer's UI thread) with the in-process engine,
// real files in temporary folders and a real X11 window, while a second
// thread acts as the window manager and as the web application's page.

#include "shell/linux/shell_main.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "include/cef_app.h"
#include "runtime/in_process_engine.h"
#include "shell/core/main_window_holder.h"
#include "shell/core/platform_utils_base.h"
#include "shell/core/preference_keys.h"
#include "shell/linux/file_io_manager.h"
#include "tests/support/api_request.h"
#include "tests/support/cef_runtime.h"
#include "tests/support/stand_in_zenity.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_http_server.h"
#include "tests/support/x11_test_client.h"
#include "tests/support/x11_windows.h"

namespace lwv_shell {
namespace {

using cef_runtime::InProcessEngine;
using lwv_test::ScopedEnv;
using lwv_test::ScopedTempDir;

// Polls `done` every few milliseconds for up to ten seconds.
bool WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// The page of the shell's main browser, seen from the page's side.
class PageSide {
 public:
  // Waits for the main browser's page; false when none came.
  bool Find() {
    return WaitFor([&] {
      InProcessEngine* engine = InProcessEngine::Current();
      if (!engine || engine->Pages().empty()) return false;
      browser_ = engine->Pages().front();
      return true;
    });
  }

  InProcessEngine::PageInfo Snapshot() {
    InProcessEngine::PageInfo info;
    InProcessEngine* engine = InProcessEngine::Current();
    if (engine) engine->Snapshot(browser_, &info);
    return info;
  }

  // A request of the main frame, answered into `done` on the layer's
  // thread; false when there is no frame to make it.
  bool Fetch(CefRefPtr<CefRequest> request, std::function<void(int status)> done) {
    const InProcessEngine::PageInfo info = Snapshot();
    if (info.frames.empty()) return false;
    InProcessEngine::Current()->Fetch(
        browser_, info.frames[0].id, request, [done](InProcessEngine::FetchResult result) {
          done(result.response ? result.response->GetStatus() : 0);
        });
    return true;
  }

  bool HasScript(const std::string& part) {
    for (const auto& script : Snapshot().scripts) {
      if (script.code.find(part) != std::string::npos) return true;
    }
    return false;
  }

  // Calls window.skarnShell.<name>() of the main frame; false when it threw
  // or did not return.
  bool Call(const std::string& name) {
    auto result = std::make_shared<std::promise<bool>>();
    const InProcessEngine::PageInfo info = Snapshot();
    if (info.frames.empty()) return false;
    InProcessEngine::Current()->CallFunction(
        browser_, info.frames[0].id, "skarnShell." + name, {}, {},
        [result](cef_runtime::FunctionResult r) { result->set_value(!r.threw); });
    auto future = result->get_future();
    return future.wait_for(std::chrono::seconds(10)) == std::future_status::ready &&
           future.get();
  }

 private:
  cef_runtime::BrowserId browser_ = 0;
};

class ShellMainTest : public testing::Test {
 protected:
  ShellMainTest()
      : app_data_("LWV_APP_DATA_DIR", dir_.Join("appdata").c_str()),
        documents_("LWV_USER_DOC_DIR", dir_.Join("documents").c_str()),
        home_("HOME", dir_.Join("home").c_str()),
        engine_("LWV_BROWSER_ENGINE", "in-process"),
        // Nothing of the run may reach the maker's real service.
        static_content_("LWV_STATIC_CONTENT_URL", "http://127.0.0.1:9") {}
  ~ShellMainTest() override { core::ClearFolderOverridesForTesting(); }

  void WriteSettings(const std::string& settings) {
    const std::string folder = dir_.Join("appdata/preferences");
    CefRefPtr<file_io::FileIOManager> files(new file_io::FileIOManager());
    files->CreateDirectory(folder.c_str());  // may exist
    ASSERT_TRUE(lwv_test::WriteTextFile(folder + "/settings.conf", settings));
  }

  // The application's own document, over http (only such a document gets
  // the bridge), named in the settings as the page to open.
  void ServeApplication(lwv_test::TestHttpServer* application) {
    application->Handle("/app.html", [](const lwv_test::TestHttpServer::Request&) {
      return lwv_test::TestHttpServer::Reply{200, "text/html", "<p>app</p>", {}};
    });
    ASSERT_TRUE(application->Start());
    WriteSettings(std::string("[Settings]\n") + preferences::kEnableDevModeKey + "=true\nurl=" +
                  application->Url("/app.html") + "\nverbose-logging=true\n");
  }

  std::string BrowserLog() {
    return lwv_test::ReadTextFile(dir_.Join("appdata/logs/browser.log"));
  }

  // Runs the browser process with `page_side` on a thread of its own; the
  // exit code. A run the page side did not bring to its end is stopped
  // after ten seconds more (and fails), so a broken close never hangs.
  // `argument`, when given, follows the program's name.
  int Run(const std::function<void()>& page_side, std::string argument = "") {
    std::string program = std::string(LWV_SOURCE_DIR) + "/lumenweave";
    char* argv[] = {&program[0], argument.empty() ? nullptr : &argument[0], nullptr};
    std::atomic<bool> returned{false};
    std::thread page([&] {
      page_side();
      if (!WaitFor([&] { return returned.load(); })) {
        ADD_FAILURE() << "the shell did not end";
        CefQuitMessageLoop();
      }
    });
    const int exit_code = ShellMain(argument.empty() ? 1 : 2, argv);
    returned = true;
    page.join();
    return exit_code;
  }

  // The main window's X11 window once it is shown; 0 when none came.
  static unsigned long WaitForMainWindow(lwv_test::X11TestClient* x) {
    unsigned long window = 0;
    WaitFor([&] {
      window = core::GetMainWindowHolder()->native_handle();
      return window != 0 && x->CanBeSeen(window);
    });
    return window;
  }

  ScopedTempDir dir_;
  ScopedEnv app_data_;
  ScopedEnv documents_;
  ScopedEnv home_;
  ScopedEnv engine_;
  ScopedEnv static_content_;
};

// The web application acknowledges the close request and closes the shell
// itself, as it does after asking to save: no time limit runs out.
TEST_F(ShellMainTest, ThePageAcknowledgesAndClosesTheShell) {
  lwv_test::TestHttpServer application;
  ASSERT_NO_FATAL_FAILURE(ServeApplication(&application));
  bool saw_title = false, saw_request = false, acknowledged = false, closed = false;
  const int exit_code = Run([&] {
    lwv_test::X11TestClient x;
    PageSide page;
    if (!x.connected() || !page.Find()) return;
    const unsigned long window = WaitForMainWindow(&x);
    saw_title = x.GetUtf8Property(window, "_NET_WM_NAME") == "Vorlax Lumen Weave";
    WaitFor([&] {
      const auto info = page.Snapshot();
      return !info.frames.empty() && info.frames[0].context_ready;
    });
    page.Call("webAppHasLoaded");
    x.SendDeleteWindow(window);
    saw_request = WaitFor([&] { return page.HasScript("new CustomEvent(\"requestClose\""); });
    acknowledged = page.Call("acknowledgeCloseRequest");
    closed = page.Call("closeShell");
  });
  EXPECT_EQ(0, exit_code);
  EXPECT_TRUE(saw_title);
  EXPECT_TRUE(saw_request);
  EXPECT_TRUE(acknowledged);
  EXPECT_TRUE(closed);
  const std::string log = BrowserLog();
  EXPECT_NE(std::string::npos, log.find("Web application has loaded."));
  EXPECT_EQ(std::string::npos, log.find("Timed out waiting for close acknowledgment"));
  EXPECT_NE(std::string::npos, log.find("Application shutdown. Exit code = 0"));
}

// The close button while a native dialog waits for the user: the dialog
// is cancelled and the shell closes at once as on a signal, keeping the
// window's geometry, without asking the page (which never answers).
TEST_F(ShellMainTest, TheCloseButtonDuringADialogCancelsItAndCloses) {
  lwv_test::TestHttpServer application;
  ASSERT_NO_FATAL_FAILURE(ServeApplication(&application));
  lwv_test::StandInZenity zenity;
  zenity.HoldOpen();
  bool dialog_shown = false, dialog_cancelled = false;
  std::atomic<int> dialog_status{-1};
  int width = 0;
  const int exit_code = Run([&] {
    lwv_test::X11TestClient x;
    PageSide page;
    if (!x.connected() || !page.Find()) return;
    const unsigned long window = WaitForMainWindow(&x);
    x.MoveResize(window, 30, 40, 777, 555);
    WaitFor([&] { return (width = x.GetRootGeometry(window).width) == 777; });
    WaitFor([&] {
      const auto info = page.Snapshot();
      return !info.frames.empty() && info.frames[0].context_ready;
    });
    page.Call("webAppHasLoaded");
    page.Fetch(lwv_test::MakeApiRequest(lwv_test::ApiUrl("/api/dialog", "mode=saveas")),
               [&](int status) { dialog_status = status; });
    dialog_shown = WaitFor([&] { return zenity.HeldRunning(); });
    x.SendDeleteWindow(window);
    dialog_cancelled = WaitFor([&] { return !zenity.HeldRunning(); });
    zenity.EndHeld();
  });
  EXPECT_EQ(0, exit_code);
  EXPECT_TRUE(dialog_shown);
  EXPECT_TRUE(dialog_cancelled);
  // Answered as a cancelled dialog, or not at all when the page went first.
  EXPECT_TRUE(dialog_status == 204 || dialog_status == -1) << dialog_status.load();
  const std::string log = BrowserLog();
  EXPECT_NE(std::string::npos, log.find("The close button was pressed while a native dialog was "
                                        "open: the dialog is cancelled and the shell closes"));
  EXPECT_NE(std::string::npos, log.find("Application shutdown. Exit code = 0"));
  EXPECT_EQ(std::string::npos, log.find("Timed out waiting for close acknowledgment"));
  EXPECT_EQ(std::string::npos, log.find("did not close in time"));
  const std::string settings =
      lwv_test::ReadTextFile(dir_.Join("appdata/preferences/settings.conf"));
  EXPECT_NE(std::string::npos, settings.find("width=" + std::to_string(width))) << settings;
}

// A page that never answers: the close request reaches it, the time limit
// runs out and the shell closes anyway.
TEST_F(ShellMainTest, APageThatNeverAnswersIsClosedAfterTheTimeLimit) {
  WriteSettings("[Settings]\nverbose-logging=true\n");
  bool saw_request = false;
  const int exit_code = Run([&] {
    lwv_test::X11TestClient x;
    PageSide page;
    if (!x.connected() || !page.Find()) return;
    x.SendDeleteWindow(WaitForMainWindow(&x));
    saw_request = WaitFor([&] { return page.HasScript("new CustomEvent(\"requestClose\""); });
  });
  EXPECT_EQ(0, exit_code);
  EXPECT_TRUE(saw_request);
  const std::string log = BrowserLog();
  EXPECT_NE(std::string::npos,
            log.find("Timed out waiting for close acknowledgment. Forcing browser close."));
  EXPECT_NE(std::string::npos, log.find("Session end"));
  EXPECT_EQ(0u, core::GetMainWindowHolder()->native_handle());
}

// A session that logs out sends SIGTERM: the shell closes as after the
// close button, even though the page never answers and a preference has
// just changed, keeps the window's new geometry, and exits as after a
// normal close.
TEST_F(ShellMainTest, ATerminationSignalClosesAndSavesLikeTheCloseButton) {
  WriteSettings("[Settings]\nverbose-logging=true\n");
  // A configuration service that never answers: its download is still
  // running at the shut-down, which must not keep the browser client (and
  // its threads) past the end; the sanitizer builds see what is left.
  lwv_test::TestHttpServer service;
  service.HoldWithoutAnswer("/skarn/config/shell_config.xml");
  ASSERT_TRUE(service.Start());
  ScopedEnv silent_service("LWV_STATIC_CONTENT_URL", service.Url("").c_str());
  bool config_asked = false;
  int width = 0, height = 0;
  const int exit_code = Run([&] {
    lwv_test::X11TestClient x;
    PageSide page;
    if (!x.connected() || !page.Find()) return;
    const unsigned long window = WaitForMainWindow(&x);
    x.MoveResize(window, 40, 50, 812, 613);
    WaitFor([&] {
      const auto geometry = x.GetRootGeometry(window);
      width = geometry.width;
      height = geometry.height;
      return width == 812 && height == 613;
    });
    config_asked = WaitFor([&] { return !service.requests().empty(); });
    kill(getpid(), SIGTERM);
  });
  EXPECT_EQ(0, exit_code);
  EXPECT_TRUE(config_asked);
  const std::string settings =
      lwv_test::ReadTextFile(dir_.Join("appdata/preferences/settings.conf"));
  EXPECT_NE(std::string::npos, settings.find("width=" + std::to_string(width))) << settings;
  EXPECT_NE(std::string::npos, settings.find("height=" + std::to_string(height))) << settings;
  const std::string log = BrowserLog();
  EXPECT_NE(std::string::npos, log.find("Closing on signal 15"));
  EXPECT_NE(std::string::npos, log.find("Application shutdown. Exit code = 0"));
  EXPECT_EQ(std::string::npos, log.find("did not close in time"));
}

// Settings that cannot be written (the file's link leads into a folder
// that is gone, which fails even for root): the shut-down's save tells the
// user which file and why, instead of the next start quietly loading the
// old one.
TEST_F(ShellMainTest, SettingsThatCannotBeSavedAtShutDownAreReported) {
  const std::string settings = dir_.Join("appdata/preferences/settings.conf");
  CefRefPtr<file_io::FileIOManager> files(new file_io::FileIOManager());
  ASSERT_TRUE(files->CreateDirectory(dir_.Join("appdata/preferences").c_str()));
  ASSERT_EQ(0, symlink(dir_.Join("gone/settings.conf").c_str(), settings.c_str()));
  const int exit_code = Run([&] {
    lwv_test::X11TestClient x;
    if (!x.connected() || !WaitForMainWindow(&x)) return;
    kill(getpid(), SIGTERM);
  });
  EXPECT_EQ(0, exit_code);
  const std::string log = BrowserLog();
  EXPECT_NE(std::string::npos,
            log.find("] The settings could not be saved to " + settings +
                     " (No such file or directory); changes made since the last save are lost"))
      << log;
}

// A user who starts the shell a second time gets the first one's window in
// front; the second start ends at once and touches nothing of the first.
// The template it names is not handed over, and the user is told so.
TEST_F(ShellMainTest, ASecondStartBringsTheFirstOnesWindowToTheFrontAndEnds) {
  WriteSettings("[Settings]\nverbose-logging=true\n");
  const std::string settings_before =
      lwv_test::ReadTextFile(dir_.Join("appdata/preferences/settings.conf"));
  // The first instance: it holds the lock, which names it, and shows a
  // window marked as its own.
  constexpr long kFirstPid = 424242;
  const int first = open(dir_.Join("appdata/instance.lock").c_str(),
                         O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(first, 0);
  ASSERT_EQ(0, flock(first, LOCK_EX));
  const std::string pid_text = std::to_string(kFirstPid) + "\n";
  ASSERT_EQ(static_cast<ssize_t>(pid_text.size()), write(first, pid_text.data(), pid_text.size()));
  lwv_test::X11Windows windows;
  lwv_test::X11TestClient x;
  ASSERT_TRUE(windows.connected() && x.connected());
  const unsigned long window = windows.CreateWindow(0, 10, 10, 200, 100);
  x.SetLongs(window, "_NET_WM_PID", "CARDINAL", {kFirstPid});
  x.Settle();
  x.TakeRootMessages();

  EXPECT_EQ(0, Run([] {}, "--template=lwv-template://banner"));
  x.Settle();
  bool activated = false;
  for (const auto& message : x.TakeRootMessages()) {
    activated |= message.window == window && message.type == "_NET_ACTIVE_WINDOW";
  }
  EXPECT_TRUE(activated);
  const std::string log = BrowserLog();
  EXPECT_NE(std::string::npos,
            log.find("The shell already runs (process 424242); its window was brought to the "
                     "front, and this start ends; the template lwv-template://banner was not "
                     "opened"));
  EXPECT_EQ(std::string::npos, log.find("Application shutdown"));
  EXPECT_EQ(settings_before,
            lwv_test::ReadTextFile(dir_.Join("appdata/preferences/settings.conf")));
  close(first);
}

// The layer cannot start (here: it already runs in this process), or there
// is no display for the window: the process ends with an error and the
// code of its cause instead of running a message loop nothing could ever
// end.
TEST_F(ShellMainTest, WithoutTheLayerOrAWindowTheProcessEndsWithAnError) {
  WriteSettings("[Settings]\nverbose-logging=true\n");
  std::string program = std::string(LWV_SOURCE_DIR) + "/lumenweave";
  char* argv[] = {&program[0], nullptr};
  {
    lwv_test::ScopedCefRuntime running;
    ASSERT_TRUE(running.initialized());
    EXPECT_EQ(kExitCodeLayerFailed, ShellMain(1, argv));
    EXPECT_NE(std::string::npos, BrowserLog().find("] The browser layer could not be initialised"));
  }
  {
    // Said before the layer starts anything.
    ScopedEnv no_display("DISPLAY", nullptr);
    EXPECT_EQ(kExitCodeNoDisplay, ShellMain(1, argv));
    EXPECT_NE(std::string::npos, BrowserLog().find("] No X display: DISPLAY is not set"));
    EXPECT_EQ(std::string::npos, BrowserLog().find("Application shutdown"));
  }
}

}  // namespace
}  // namespace lwv_shell
