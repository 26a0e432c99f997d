// The shell's application object, one per process, browser and sub-process
// alike.
//
// Browser side (the browser process's main thread during CefInitialize,
// and the process-launcher thread): appends the shell's switches to the
// browser's command line and passes the mode to the zygote.
//
// Renderer side (TID_RENDERER): puts `window.skarnShell` with the shell's
// facts and functions on every main-frame document, turns the messages the
// browser process sends to the web application into DOM events dispatched
// on that object, and logs uncaught script exceptions. It reaches the
// browser side only through process messages.
//
// The facts are set once, right after construction (the operating
// system's may still be looked up on a thread of their own then, and their
// readers wait for that), and the proxy record once before CefInitialize;
// afterwards both are only read.

#ifndef SHELL_CEF_OBJECTS_SKARN_CEF_APP_H_
#define SHELL_CEF_OBJECTS_SKARN_CEF_APP_H_

#include <future>
#include <memory>
#include <string>

#include "include/cef_app.h"
#include "runtime/mutex.h"
#include "shell/core/app_mode.h"
#include "shell/core/app_utilities.h"
#include "shell/core/platform_utils_base.h"
#include "shell/core/preference_manager_base.h"

namespace lwv_shell {
namespace cef_objects {

class SkarnCefApp : public CefApp, public CefRenderProcessHandler,
                    public CefBrowserProcessHandler {
 public:
  // `preferences` is not owned and may be null; it must outlive
  // CefInitialize.
  SkarnCefApp(preferences::PreferenceManagerBase* preferences, AppMode mode);

  // The shell's version and folders, and outside automation mode the
  // operating system's facts and the shell's architecture. Nothing for
  // null.
  void InitPlatformInfo(core::PlatformUtilsBase* platform);
  // The same, but the operating system's facts, which take programs to
  // find (each slow to start on a busy machine), are looked up on a thread
  // of their own ("lwv-os-facts") through `platform`, kept until then: the
  // browser process's start goes on meanwhile, and the first document that
  // gets `window.skarnShell` waits for them.
  void InitPlatformInfoInBackground(std::unique_ptr<core::PlatformUtilsBase> platform);

  void SetProxySettings(const ProxySettings& settings);

  // CefApp
  // In the browser process (empty type): the proxy switches,
  // "disable-spell-checking", the GPU switches when the preference
  // "disable-gpu-rendering" is true or in automation mode, and the
  // deterministic-rendering switches in automation mode. A sub-process's
  // call only notes its type.
  void OnBeforeCommandLineProcessing(const CefString& process_type,
                                     CefRefPtr<CefCommandLine> command_line) override;
  CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }

  // CefBrowserProcessHandler
  // The zygote gets "--lwv-app-mode=dev" or "=automation" (nothing in
  // normal mode); the renderers forked from it inherit the mode.
  void OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> command_line) override;

  // CefRenderProcessHandler
  void OnWebKitInitialized() override;
  void OnBrowserCreated(CefRefPtr<CefBrowser> browser,
                        CefRefPtr<CefDictionaryValue> extra_info) override;
  void OnBrowserDestroyed(CefRefPtr<CefBrowser> browser) override;
  // Main frames only: a new `skarnShell` object with the facts and one
  // function per shell method, all bound to one new handler.
  void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefV8Context> context) override;
  void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                         CefRefPtr<CefV8Context> context) override;
  void OnUncaughtException(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefV8Context> context,
                           CefRefPtr<CefV8Exception> exception,
                           CefRefPtr<CefV8StackTrace> stack_trace) override;
  // A message from the browser process whose name and arguments are known
  // becomes an event; anything else is logged and not handled.
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                CefProcessId source_process,
                                CefRefPtr<CefProcessMessage> message) override;

  // Runs in the browser's main frame a script that dispatches on
  // window.skarnShell a CustomEvent "shellNotification" kept in the global
  // `lwvShellEvent`, whose detail holds transactionId, succeeded ("true" or
  // "false"), name and data, all strings. Nothing for a null browser,
  // transaction id or name; null data counts as "".
  void DispatchShellNotification(CefRefPtr<CefBrowser> browser, const char* transaction_id,
                                 bool succeeded, const char* name, const char* data);
  // The same for the CustomEvent `event_name`, kept in `lwvShellEvent2`,
  // whose detail holds data (a string) and messageId (a number, the id
  // read as unsigned). Nothing for a null browser or an empty name.
  void DispatchShellEvent(CefRefPtr<CefBrowser> browser, const char* event_name,
                          const char* data, int message_id);

 protected:
  ~SkarnCefApp() override = default;

 private:
  void AppendProxySwitches(CefRefPtr<CefCommandLine> command_line) const;
  // The facts that do not depend on the operating system.
  void InitShellFacts(core::PlatformUtilsBase* platform);
  void SetFacts(CefRefPtr<CefV8Value> shell) const;
  void SetFunctions(CefRefPtr<CefV8Value> shell) const;
  // The event a known message becomes; false for an unknown name or a
  // failed argument test.
  bool DispatchMessage(CefRefPtr<CefBrowser> browser, const std::string& name,
                       CefRefPtr<CefListValue> arguments);
  static void RunInMainFrame(CefRefPtr<CefBrowser> browser, const std::string& script);

  // Held for the whole of each process message's dispatch, so one
  // renderer's events are handled one at a time; it guards no field.
  cef_runtime::Mutex lock_;

  const AppMode mode_;
  preferences::PreferenceManagerBase* const preferences_;
  // Set by the entry point (InitPlatformInfo, SetProxySettings) and by the
  // layer's start of this process, before any browser or message exists:
  // read without the lock.
  ProxySettings proxy_settings_;
  std::string shell_version_;
  std::string user_documents_folder_;
  std::string app_data_folder_;
  struct OsFacts {
    std::string name = "unknown";
    int major_version = -1;
    int minor_version = -1;
    int architecture = core::ARCHITECTURE_UNKNOWN;
    int shell_architecture = core::ARCHITECTURE_UNKNOWN;
  };
  static OsFacts ReadOsFacts(core::PlatformUtilsBase* platform);
  // Empty (the defaults hold) in automation mode and before
  // InitPlatformInfo; shared, so that readers on any thread may wait.
  std::shared_future<OsFacts> os_facts_;
  // Set when the layer starts this process as a sub-process of that type.
  std::string process_type_;

  IMPLEMENT_REFCOUNTING(SkarnCefApp);
};

}  // namespace cef_objects
}  // namespace lwv_shell

#endif  // SHELL_CEF_OBJECTS_SKARN_CEF_APP_H_
