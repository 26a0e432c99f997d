// Process life: sub-process entry, initialisation with the application's
// hooks, and shutdown.

#include "include/cef_app.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "include/base/cef_callback.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "runtime/process_state.h"
#include "tests/support/cef_runtime.h"

namespace {

using lwv_test::CountProcessThreads;
using lwv_test::ScopedCefRuntime;

// An application that records where and with what its hooks ran, and
// extends the command lines the way the shell's application object does.
class RecordingApp : public CefApp,
                     public CefBrowserProcessHandler,
                     public CefRenderProcessHandler {
 public:
  // Records the process type, thread and incoming command line on every call, but extends only the
  // browser process's command line (empty type), so sub-process runs record their type without any
  // switch added. InitializeRunsTheApplicationHooks expects the appended switches to land before
  // the positional argument "page".
  void OnBeforeCommandLineProcessing(const CefString& process_type,
                                     CefRefPtr<CefCommandLine> command_line) override {
    // Different hooks run on the UI, process-launcher and renderer threads, so each write to the
    // recorded fields is made under this lock.
    std::lock_guard<std::mutex> lock(mutex_);
    command_line_types.push_back(process_type.ToString());
    command_line_on_ui = CefCurrentlyOn(TID_UI);
    command_line_seen = command_line->GetCommandLineString().ToString();
    if (process_type.empty()) {
      command_line->AppendSwitch("disable-spell-checking");
      command_line->AppendSwitchWithValue("proxy-server", "proxy.example:8080");
    }
  }

  // Returning this for both handlers lets one object receive the browser and the renderer hooks,
  // so one set of fields shows every hook that ran.
  CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }

  void OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> command_line) override {
    std::lock_guard<std::mutex> lock(mutex_);
    child_launches++;
    child_on_launcher = CefCurrentlyOn(TID_PROCESS_LAUNCHER);
    // Only the zygote's command line gets the mode switch; SettingsShapeTheCommandLines reads it
    // back next to the settings' own no-sandbox switch.
    if (command_line->GetSwitchValue("type") == "zygote") {
      command_line->AppendSwitchWithValue("lwv-app-mode", "dev");
    }
  }

  // Posting a quit to the UI thread is what lets runtime.RunLoop() in
  // InitializeRunsTheApplicationHooks return once the renderer side has started.
  void OnWebKitInitialized() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      webkit_initialized++;
      webkit_on_renderer = CefCurrentlyOn(TID_RENDERER);
    }
    CefPostTask(TID_UI, CefCreateClosureTask(base::BindOnce([] { CefQuitMessageLoop(); })));
  }

  std::mutex mutex_;
  std::vector<std::string> command_line_types;
  bool command_line_on_ui = false;
  std::string command_line_seen;
  int child_launches = 0;
  bool child_on_launcher = false;
  int webkit_initialized = 0;
  bool webkit_on_renderer = false;

  IMPLEMENT_REFCOUNTING(RecordingApp);
};

// The args vector is taken by value, so the char pointers in argv stay valid until
// CefExecuteProcess returns; the trailing null is not counted in argc.
int Execute(std::vector<std::string> args, CefRefPtr<CefApp> app) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  return CefExecuteProcess(CefMainArgs(static_cast<int>(args.size()), argv.data()), app, nullptr);
}

// CefExecuteProcess returns -1 for the browser process (no --type, or an empty one) and runs no
// hook; for any non-empty type it runs the command-line hook with that type and returns 0. No case
// may launch a child or keep a reference to the application.
TEST(CefAppTest, ExecuteProcessRunsOnlySubProcesses) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* hook_type;  // null: the hook must not run
  };
  const Case cases[] = {
      {{"/opt/app/lumenweave"}, -1, nullptr},
      {{"/opt/app/lumenweave", "--template=lwv-template://a"}, -1, nullptr},
      {{"/opt/app/lumenweave", "--type="}, -1, nullptr},
      {{"/opt/app/lumenweave", "--type=renderer", "--lang=en-US"}, 0, "renderer"},
      {{"/opt/app/lumenweave", "--type=zygote", "--lwv-app-mode=dev"}, 0, "zygote"},
      {{"/opt/app/lumenweave", "--no-sandbox", "--type=gpu-process"}, 0, "gpu-process"},
  };
  // Taken once before all cases, so one comparison at the end covers every Execute call.
  const size_t threads_before = CountProcessThreads();
  for (const Case& c : cases) {
    CefRefPtr<RecordingApp> app = new RecordingApp();
    EXPECT_EQ(Execute(c.args, app), c.exit_code) << c.args.back();
    if (c.hook_type) {
      EXPECT_EQ(app->command_line_types, std::vector<std::string>{c.hook_type});
    } else {
      EXPECT_TRUE(app->command_line_types.empty()) << c.args.back();
    }
    EXPECT_EQ(app->child_launches, 0);
    // The local CefRefPtr must be the only reference left once Execute returns.
    EXPECT_TRUE(app->HasOneRef()) << "the layer must not keep the application";
  }
  // A null application must still run a sub-process to an exit code of 0.
  EXPECT_EQ(Execute({"/opt/app/lumenweave", "--type=utility"}, nullptr), 0);
  EXPECT_EQ(CountProcessThreads(), threads_before) << "a sub-process starts no threads";
  EXPECT_FALSE(cef_runtime::IsInitialized());
}

TEST(CefAppTest, InitializeRunsTheApplicationHooks) {
  CefRefPtr<RecordingApp> app = new RecordingApp();
  {
    ScopedCefRuntime runtime(app, CefSettings(), {"/opt/app/lumenweave", "--enable-thing=1", "page"});
    ASSERT_TRUE(runtime.initialized());
    EXPECT_TRUE(cef_runtime::IsInitialized());

    // The command-line hook ran during initialisation, on the main thread,
    // with the process's own arguments.
    EXPECT_EQ(app->command_line_types, std::vector<std::string>{""});
    EXPECT_TRUE(app->command_line_on_ui);
    EXPECT_EQ(app->command_line_seen, "/opt/app/lumenweave --enable-thing=1 page");
    // The stored browser command line includes the switches added by the hook, not just the
    // arguments the hook saw.
    CefRefPtr<CefCommandLine> browser = cef_runtime::GetBrowserCommandLine();
    ASSERT_TRUE(browser);
    EXPECT_EQ(browser->GetCommandLineString().ToString(),
              "/opt/app/lumenweave --enable-thing=1 --disable-spell-checking "
              "--proxy-server=proxy.example:8080 page");

    // The zygote was launched before initialisation returned, its command
    // line passing through the child hook on the launcher thread.
    EXPECT_EQ(app->child_launches, 1);
    EXPECT_TRUE(app->child_on_launcher);
    CefRefPtr<CefCommandLine> zygote = cef_runtime::GetZygoteCommandLine();
    ASSERT_TRUE(zygote);
    EXPECT_EQ(zygote->GetCommandLineString().ToString(),
              "/opt/app/lumenweave --type=zygote --lwv-app-mode=dev");

    // The renderer side starts on its own thread.
    ASSERT_TRUE(runtime.RunLoop());
    // RunLoop returned, so the quit posted from OnWebKitInitialized ran; exactly one renderer
    // start is expected.
    EXPECT_EQ(app->webkit_initialized, 1);
    EXPECT_TRUE(app->webkit_on_renderer);
  }
  // Leaving the scope shuts the runtime down, which must drop both the initialised state and the
  // stored command lines.
  EXPECT_FALSE(cef_runtime::IsInitialized());
  EXPECT_FALSE(cef_runtime::GetBrowserCommandLine());
  EXPECT_TRUE(app->HasOneRef()) << "shutdown must release the application";
}

TEST(CefAppTest, SettingsShapeTheCommandLines) {
  CefRefPtr<RecordingApp> app = new RecordingApp();
  CefSettings settings;
  // With command-line arguments disabled, the hook sees only the program path, and --enable-thing
  // never reaches the browser command line.
  settings.command_line_args_disabled = 1;
  settings.no_sandbox = 1;
  ScopedCefRuntime runtime(app, settings, {"/opt/app/lumenweave", "--enable-thing=1"});
  ASSERT_TRUE(runtime.initialized());
  EXPECT_EQ(app->command_line_seen, "/opt/app/lumenweave");
  EXPECT_FALSE(cef_runtime::GetBrowserCommandLine()->HasSwitch("enable-thing"));
  CefRefPtr<CefCommandLine> zygote = cef_runtime::GetZygoteCommandLine();
  EXPECT_TRUE(zygote->HasSwitch("no-sandbox"));
  EXPECT_EQ(zygote->GetSwitchValue("lwv-app-mode").ToString(), "dev");
}

TEST(CefAppTest, InitializeRefusesWhatItCannotDo) {
  const size_t threads_before = CountProcessThreads();
  CefSettings threaded;
  // A multi-threaded message loop is refused: threads must return to the baseline and posting to
  // IO must fail, since no runtime is running.
  threaded.multi_threaded_message_loop = 1;
  {
    ScopedCefRuntime refused(nullptr, threaded);
    EXPECT_FALSE(refused.initialized());
    EXPECT_EQ(lwv_test::WaitForProcessThreads(threads_before), threads_before);
    EXPECT_FALSE(CefPostTask(TID_IO, CefCreateClosureTask(base::BindOnce([] {}))));
  }
  {
    ScopedCefRuntime first;
    ASSERT_TRUE(first.initialized());
    // A second runtime while the first is alive is refused without disturbing the first, and the
    // test thread stays the UI thread.
    ScopedCefRuntime second;
    EXPECT_FALSE(second.initialized());
    EXPECT_TRUE(CefCurrentlyOn(TID_UI));
  }
  // The layer starts again after a shutdown, on a different thread too.
  bool again = false;
  // After the earlier shutdowns the runtime must initialise again, here with the new thread as its
  // UI thread.
  std::thread other([&again] {
    ScopedCefRuntime runtime;
    again = runtime.initialized() && CefCurrentlyOn(TID_UI);
  });
  other.join();
  EXPECT_TRUE(again);
  EXPECT_EQ(lwv_test::WaitForProcessThreads(threads_before), threads_before);
}

TEST(CefAppTest, ShutdownAndLoopCallsAwayFromTheUiThreadDoNothing) {
  ScopedCefRuntime runtime;
  ASSERT_TRUE(runtime.initialized());
  // CefShutdown and CefRunMessageLoop on a thread other than the UI thread must be ignored,
  // leaving the runtime initialised.
  std::thread other([] {
    CefShutdown();
    CefRunMessageLoop();  // returns at once instead of serving TID_UI's queue
  });
  other.join();
  EXPECT_TRUE(cef_runtime::IsInitialized());
  // The quit is queued first, so RunLoop on the UI thread serves it and returns instead of
  // blocking.
  ASSERT_TRUE(CefPostTask(TID_UI, CefCreateClosureTask(base::BindOnce([] { cef_quit_message_loop(); }))));
  EXPECT_TRUE(runtime.RunLoop());
}

}  // namespace
