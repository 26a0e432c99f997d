// Process life: CefExecuteProcess, CefInitialize, the message loop and
// CefShutdown.

#include "include/cef_app.h"

#include <future>
#include <memory>
#include <utility>

#include "include/base/cef_callback.h"
#include "include/wrapper/cef_closure_task.h"
#include "runtime/browser_impl.h"
#include "runtime/browser_threads.h"
#include "runtime/engine.h"
#include "runtime/engine_choice.h"
#include "runtime/layer_log.h"
#include "runtime/mutex.h"
#include "runtime/process_message_router.h"
#include "runtime/process_state.h"
#include "runtime/v8_bridge.h"

namespace cef_runtime {

namespace {

// The process-wide record that CefInitialize fills and CefShutdown empties. Every reader takes the
// mutex and leaves with a ref-counted or shared copy, so what it got stays usable after the lock
// drops.
struct ProcessState {
  Mutex mutex;
  bool initialized ABSL_GUARDED_BY(mutex) = false;
  CefSettings settings ABSL_GUARDED_BY(mutex);
  CefRefPtr<CefApp> app ABSL_GUARDED_BY(mutex);
  CefRefPtr<CefCommandLine> command_line ABSL_GUARDED_BY(mutex);
  std::shared_ptr<Engine> engine ABSL_GUARDED_BY(mutex);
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

}  // namespace

// Answers 0 while the layer is not initialised. Otherwise it is the embedder's setting as
// CefInitialize stored it.
int UncaughtExceptionStackSize() {
  ProcessState& state = State();
  MutexLock lock(&state.mutex);
  return state.initialized ? state.settings.uncaught_exception_stack_size : 0;
}

bool IsInitialized() {
  ProcessState& state = State();
  MutexLock lock(&state.mutex);
  return state.initialized;
}

CefRefPtr<CefCommandLine> GetBrowserCommandLine() {
  ProcessState& state = State();
  MutexLock lock(&state.mutex);
  return state.command_line;
}

// The shared_ptr copy keeps the engine alive for the caller even after CefShutdown moves it out of
// the state.
std::shared_ptr<Engine> GetEngine() {
  ProcessState& state = State();
  MutexLock lock(&state.mutex);
  return state.engine;
}

}  // namespace cef_runtime

// Without a "type" switch it returns -1 and the app is not called. With one, the app may adjust
// the command line and the call returns 0.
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
  // Refused because TID_UI is the calling thread itself, and its queue is served only through
  // CefRunMessageLoop.
  if (settings.multi_threaded_message_loop) return false;
  {
    MutexLock lock(&state.mutex);
    // The lock is released before starting the threads. A racing second call is still stopped by
    // BrowserThreads::Start, which fails while the threads run.
    if (state.initialized) return false;
  }
  if (!BrowserThreads::Start()) return false;

  CefRefPtr<CefCommandLine> command_line = CommandLineFromArgs(args);
  // Keeps only the program and drops every switch and argument parsed from argv.
  if (settings.command_line_args_disabled) {
    CefString program = command_line->GetProgram();
    command_line->InitFromArgv(0, nullptr);
    command_line->SetProgram(program);
  }
  // The empty process type tells the app this is the browser process.
  if (application) application->OnBeforeCommandLineProcessing(CefString(), command_line);

  std::shared_ptr<Engine> engine = CreateEngine();
  // Published before the engine starts: what it starts (the renderer side)
  // may look for it at once.
  {
    MutexLock lock(&state.mutex);
    state.initialized = true;
    state.settings = settings;
    state.app = application;
    state.command_line = command_line;
    state.engine = engine;
  }
  OpenLayerLog(CefString(&settings.log_file).ToString(), settings.log_severity);
  StartProcessMessageRouter(application);
  // Registering again in a later initialise adds nothing, since AddShutdownHook ignores a hook it
  // already has.
  BrowserThreads::AddShutdownHook(TID_RENDERER, &ReleaseAllV8Contexts);
  EngineStartParams params;
  params.settings = &settings;
  params.command_line = command_line;
  params.app = application;
  params.host = GetEngineHost();
  // CefShutdown can undo everything here because `initialized` is already true and this thread is
  // TID_UI, so its checks pass.
  if (!engine->Start(params)) {
    CefShutdown();
    return false;
  }
  return true;
}

void CefShutdown() {
  using namespace cef_runtime;
  ProcessState& state = State();
  // IsInitialized takes the lock on its own, so the state is not held here. A call made off TID_UI
  // does nothing.
  if (!IsInitialized() || !CefCurrentlyOn(TID_UI)) return;
  // Nothing reaches the embedder from here on: messages stop, browsers
  // still open are abandoned without callbacks (the embedder should have
  // closed them), the engine stops, then the threads.
  StopProcessMessageRouter();
  // The list keeps the browsers referenced until after the state reset, so their last releases
  // happen outside every lock.
  std::vector<CefRefPtr<BrowserImpl>> abandoned = BrowserImpl::All();
  for (auto& browser : abandoned) browser->Abandon();
  std::shared_ptr<Engine> engine = GetEngine();
  if (engine) engine->Stop();
  BrowserThreads::Stop();
  CloseLayerLog();
  CefRefPtr<CefApp> app;
  CefRefPtr<CefCommandLine> command_line;
  {
    // The app, command line and engine are moved into locals. Their last references therefore drop
    // when the function returns, not under the mutex.
    MutexLock lock(&state.mutex);
    state.initialized = false;
    state.settings.Reset();
    app = std::move(state.app);
    command_line = std::move(state.command_line);
    engine = std::move(state.engine);
  }
  abandoned.clear();
  // Released here, outside the lock: the application's destructor is
  // application code.
}

void CefRunMessageLoop() {
  // Another thread's call returns at once: only TID_UI may serve its queue.
  if (!CefCurrentlyOn(TID_UI)) return;
  cef_runtime::BrowserThreads::RunMessageLoop();
}

void CefQuitMessageLoop() { cef_runtime::BrowserThreads::QuitMessageLoop(); }

extern "C" {

// Plain C entry points that forward to the C++ functions above.
void cef_run_message_loop(void) { CefRunMessageLoop(); }
void cef_quit_message_loop(void) { CefQuitMessageLoop(); }
void cef_shutdown(void) { CefShutdown(); }

}  // extern "C"
