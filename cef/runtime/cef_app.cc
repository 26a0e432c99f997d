// Process life: CefExecuteProcess, CefInitialize, the message loop and
// CefShutdown.

#include "include/cef_app.h"

#include <future>
#include <memory>
#include <mutex>
#include <utility>

#include "include/base/cef_callback.h"
#include "include/wrapper/cef_closure_task.h"
#include "runtime/browser_threads.h"
#include "runtime/engine.h"
#include "runtime/process_state.h"
#include "runtime/url_request_settings.h"

namespace cef_runtime {

namespace {

struct ProcessState {
  std::mutex mutex;
  bool initialized = false;
  CefSettings settings;
  CefRefPtr<CefApp> app;
  CefRefPtr<CefCommandLine> command_line;
  CefRefPtr<CefCommandLine> zygote_command_line;
  std::shared_ptr<Engine> engine;
};

ProcessState& State() {
  // Never destroyed, so nothing depends on the order of static destruction.
  static ProcessState* state = new ProcessState();
  return *state;
}

CefRefPtr<CefCommandLine> CommandLineFromArgs(const CefMainArgs& args) {
  CefRefPtr<CefCommandLine> command_line = CefCommandLine::CreateCommandLine();
  if (args.argc > 0 && args.argv) command_line->InitFromArgv(args.argc, args.argv);
  return command_line;
}

// The zygote's command line as the browser process would launch it: the
// same program with the zygote's type and the sandbox choice.
CefRefPtr<CefCommandLine> MakeZygoteCommandLine(CefRefPtr<CefCommandLine> browser,
                                                const CefSettings& settings) {
  CefCommandLine::ArgumentList argv;
  browser->GetArgv(argv);
  std::string program = argv.empty() ? std::string() : argv[0].ToString();
  const char* child_argv[] = {program.c_str()};
  CefRefPtr<CefCommandLine> zygote = CefCommandLine::CreateCommandLine();
  zygote->InitFromArgv(1, child_argv);
  zygote->AppendSwitchWithValue("type", "zygote");
  if (settings.no_sandbox) zygote->AppendSwitch("no-sandbox");
  return zygote;
}

// On TID_PROCESS_LAUNCHER.
void LaunchChild(CefRefPtr<CefApp> app, CefRefPtr<CefCommandLine> command_line,
                 std::promise<void>* launched) {
  CefRefPtr<CefBrowserProcessHandler> handler = app ? app->GetBrowserProcessHandler() : nullptr;
  if (handler) handler->OnBeforeChildProcessLaunch(command_line);
  launched->set_value();
}

}  // namespace

bool IsInitialized() {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().initialized;
}

CefRefPtr<CefCommandLine> GetBrowserCommandLine() {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().command_line;
}

CefRefPtr<CefCommandLine> GetZygoteCommandLine() {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().zygote_command_line;
}

std::shared_ptr<Engine> GetEngine() {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().engine;
}

}  // namespace cef_runtime

int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application,
                      void* /*windows_sandbox_info*/) {
  CefRefPtr<CefCommandLine> command_line = cef_runtime::CommandLineFromArgs(args);
  CefString type = command_line->GetSwitchValue("type");
  if (type.empty()) return -1;
  if (application) application->OnBeforeCommandLineProcessing(type, command_line);
  return 0;
}

bool CefInitialize(const CefMainArgs& args, const CefSettings& settings,
                   CefRefPtr<CefApp> application, void* /*windows_sandbox_info*/) {
  using namespace cef_runtime;
  ProcessState& state = State();
  if (settings.multi_threaded_message_loop) return false;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.initialized) return false;
  }
  if (!BrowserThreads::Start()) return false;

  CefRefPtr<CefCommandLine> command_line = CommandLineFromArgs(args);
  if (settings.command_line_args_disabled) {
    CefCommandLine::ArgumentList argv;
    command_line->GetArgv(argv);
    std::string program = argv.empty() ? std::string() : argv[0].ToString();
    const char* program_argv[] = {program.c_str()};
    command_line->InitFromArgv(1, program_argv);
  }
  if (application) application->OnBeforeCommandLineProcessing(CefString(), command_line);

  // The zygote is launched before initialisation returns, so its command
  // line (and the application's part in it) is settled from then on.
  CefRefPtr<CefCommandLine> zygote = MakeZygoteCommandLine(command_line, settings);
  std::promise<void> launched;
  std::future<void> launch_done = launched.get_future();
  if (CefPostTask(TID_PROCESS_LAUNCHER,
                  CefCreateClosureTask(base::BindOnce(&LaunchChild, application, zygote,
                                                      &launched)))) {
    launch_done.wait();
  }

  std::shared_ptr<Engine> engine = CreateInProcessEngine();
  // Published before the engine starts: what it starts (the renderer side)
  // may look for it at once.
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.initialized = true;
    state.settings = settings;
    state.app = application;
    state.command_line = command_line;
    state.zygote_command_line = zygote;
    state.engine = engine;
  }
  EngineStartParams params;
  params.settings = &settings;
  params.command_line = command_line;
  params.zygote_command_line = zygote;
  params.app = application;
  if (!engine->Start(params)) {
    CefShutdown();
    return false;
  }
  return true;
}

void CefShutdown() {
  using namespace cef_runtime;
  ProcessState& state = State();
  if (!IsInitialized() || !CefCurrentlyOn(TID_UI)) return;
  std::shared_ptr<Engine> engine = GetEngine();
  if (engine) engine->Stop();
  BrowserThreads::Stop();
  // After the threads, so no URL-request client is called during shutdown.
  CancelAndJoinURLRequests();
  CefRefPtr<CefApp> app;
  CefRefPtr<CefCommandLine> command_line;
  CefRefPtr<CefCommandLine> zygote;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.initialized = false;
    state.settings.Reset();
    app = std::move(state.app);
    command_line = std::move(state.command_line);
    zygote = std::move(state.zygote_command_line);
    engine = std::move(state.engine);
  }
  // Released here, outside the lock: the application's destructor is
  // application code.
}

void CefRunMessageLoop() { cef_runtime::BrowserThreads::RunMessageLoop(); }

void CefQuitMessageLoop() { cef_runtime::BrowserThreads::QuitMessageLoop(); }

extern "C" {

void cef_run_message_loop(void) { CefRunMessageLoop(); }
void cef_quit_message_loop(void) { CefQuitMessageLoop(); }
void cef_shutdown(void) { CefShutdown(); }

}  // extern "C"
