// Process life of the browser layer and the application object.
//
// Every process of the application calls CefExecuteProcess first. In the
// browser process (no "--type" switch) it returns -1 and the process goes
// on: CefInitialize on the main thread (which becomes TID_UI), then
// cef_run_message_loop until something calls cef_quit_message_loop, then
// cef_shutdown on the same thread. A process started with a "--type"
// switch gets its exit code from CefExecuteProcess and exits.

#ifndef CEF_INCLUDE_CEF_APP_H_
#define CEF_INCLUDE_CEF_APP_H_

#include "include/capi/cef_app_capi.h"
#include "include/cef_base.h"
#include "include/cef_browser_process_handler.h"
#include "include/cef_command_line.h"
#include "include/cef_render_process_handler.h"

// The application object: the application's hooks into process start-up
// and its process handlers.
class CefApp : public virtual CefBaseRefCounted {
 public:
  // Runs before the process's command line configures the browser, with the
  // process type ("" in the browser process, where it runs on the main
  // thread during CefInitialize) and the command line, which the
  // application may extend.
  virtual void OnBeforeCommandLineProcessing(
      const CefString& /*process_type*/,
      CefRefPtr<CefCommandLine> /*command_line*/) {}

  // The handler of browser-process callbacks; none by default.
  virtual CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() { return nullptr; }

  // The handler of renderer-side callbacks; none by default.
  virtual CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() { return nullptr; }
};

// Runs a sub-process. Returns -1 in the browser process (no "--type", or an
// empty one) without doing anything else. With a "--type" switch it calls
// the application's OnBeforeCommandLineProcessing with that type and
// returns the sub-process's exit code: 0, since this layer runs the
// renderer side inside the browser process and a sub-process has nothing
// left to do. `windows_sandbox_info` is unused (null).
int CefExecuteProcess(const CefMainArgs& args,
                      CefRefPtr<CefApp> application,
                      void* windows_sandbox_info);

// Starts the layer in the browser process, on the thread that will run the
// message loop (it becomes TID_UI): starts the other threads, builds the
// command line from `args` (only the program when
// settings.command_line_args_disabled) and runs the application's
// OnBeforeCommandLineProcessing on it, starts the browser engine and the
// renderer side, and launches the zygote (its command line passing through
// OnBeforeChildProcessLaunch). False when already initialised or when
// settings.multi_threaded_message_loop is set; nothing is started then.
bool CefInitialize(const CefMainArgs& args,
                   const CefSettings& settings,
                   CefRefPtr<CefApp> application,
                   void* windows_sandbox_info);

// On TID_UI: stops the engine and every layer thread (waiting for the
// tasks they are running); queued tasks are released without running. URL
// requests still running are then cancelled and their transfers waited
// for, without calling their clients. The layer may be initialised again
// afterwards. Nothing on another thread.
void CefShutdown();

// On TID_UI: runs tasks until CefQuitMessageLoop. Nothing elsewhere.
void CefRunMessageLoop();

// From any thread: makes the running message loop return after its
// current task. When no loop runs, the next one returns at once.
void CefQuitMessageLoop();

#endif  // CEF_INCLUDE_CEF_APP_H_
