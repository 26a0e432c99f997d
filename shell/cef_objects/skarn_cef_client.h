// The one browser client of the browser process.
//
// It is the browser layer's client of the main browser (and of the DevTools
// browsers it opens), and the hub through which the rest of the shell
// reaches the main browser and the shared services:
//  - it owns the platform object, the preferences store, the file-dialog
//    manager and the preview launcher it is given, holds a counted
//    reference to the file services, embeds the preview servers, and
//    creates the managers the local API handlers need on first use;
//  - it keeps the web application's loaded state with its listeners, the
//    templates waiting for it, the synchronous messages waiting for a
//    reply, the frame request registry and the close handshake;
//  - its callbacks carry the navigation policy, the request routing of the
//    main browser, the process-message dispatcher and the download of the
//    shell configuration.
// The sources are split by concern: skarn_cef_client.cc (construction,
// accessors, life span and loads), _messages.cc (dispatcher, close
// handshake, synchronous messages), _navigation.cc (navigation policy and
// display callbacks), _routing.cc (request routing and its path table),
// _configuration.cc (the configuration download).
//
// Threads. Life-span, load, display, drag, context-menu, navigation and
// process-message callbacks run on TID_UI, resource routing on TID_IO; each
// callback that expects a thread checks it with CurrentlyOn and does
// nothing elsewhere. The accessors, SendSynchronousMessage, OpenTemplate,
// RequestClose and the listener registration may be called from any
// thread. Each piece of shared state has its own lock; the order in which
// they may be nested is: dispatch, then template, then web application,
// then browser; web application before listeners; waiters before browser.
//
// Ownership. The entry point creates the client and keeps a reference; the
// browser layer and handlers take more. The managers created on first use,
// the file-dialog manager, the preferences store, the preview launcher and
// the preview servers are shared with the handlers that use them, so a new
// load, the close of the main browser or the client's end, which drop the
// client's share, never frees a manager a handler's worker or UI task is
// still using (nothing waits for those).
//
// The operations from CurrentlyOn on are the client's way to the browser
// layer's global functions and the desktop; tests replace them.

#ifndef SHELL_CEF_OBJECTS_SKARN_CEF_CLIENT_H_
#define SHELL_CEF_OBJECTS_SKARN_CEF_CLIENT_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "include/cef_client.h"
#include "include/cef_resource_request_handler.h"
#include "include/cef_task.h"
#include "runtime/mutex.h"
#include "shell/cef_objects/frame_request_registry.h"
#include "shell/cef_objects/shell_messages.h"
#include "shell/cef_objects/synchronous_ipc_message.h"
#include "shell/cef_objects/web_app_status_listener.h"
#include "shell/core/app_mode.h"
#include "shell/core/file_dialog_manager_base.h"
#include "shell/core/file_io_manager_base.h"
#include "shell/core/platform_utils_base.h"
#include "shell/core/preference_manager_base.h"
#include "shell/core/preview_manager_base.h"
#include "shell/core/synchronization.h"
#include "shell/http_server/server_manager.h"

namespace lwv_shell {

class DiskMonitor;
namespace audio_video {
class CaptureProcessManager;
class MediaManager;
}  // namespace audio_video
class OAuthManager;
class ImageCompressionManager;

namespace automation {
class AutomationManager;
}  // namespace automation

namespace cef_objects {

// True when the address's host, lower-cased, is one of the allowed
// domains or below one: where the main browser may go in normal mode and
// which pop-ups the external browser opens.
bool IsAllowedHost(const CefString& url);

class SkarnCefClient : public CefClient,
                       public CefLifeSpanHandler,
                       public CefDisplayHandler,
                       public CefDragHandler,
                       public CefRequestHandler,
                       public CefResourceRequestHandler,
                       public CefContextMenuHandler,
                       public CefLoadHandler {
 public:
  // How long the web application has to acknowledge "requestClose" before
  // the main browser is closed anyway, unless it set another limit.
  static constexpr int kDefaultCloseTimeoutMs = 500;
  // The dev-mode context-menu items.
  static constexpr int kRefreshCommandId = 26500;
  static constexpr int kOpenDevToolsUrlCommandId = 26501;
  // The dev toolbar's height in dev mode, which automation input skips.
  static constexpr int kDevToolbarHeight = 34;

  // Takes ownership of the file-dialog manager, the preview launcher, the
  // platform object and the preferences store (each may be null) and a
  // reference to the file services. On the main thread, before the message
  // loop runs.
  SkarnCefClient(FileDialogManagerBase* file_dialog_manager,
                 CefRefPtr<file_io::FileIOManagerBase> file_services,
                 PreviewManagerBase* preview_manager, core::PlatformUtilsBase* platform,
                 preferences::PreferenceManagerBase* preferences, int remote_debugging_port,
                 AppMode mode);
  SkarnCefClient(const SkarnCefClient&) = delete;
  SkarnCefClient& operator=(const SkarnCefClient&) = delete;

  // ---- Set-up (main thread) ----

  // Decides the zoom level of every browser of this client (and records it
  // in the preferences), then, outside automation mode, starts erasing old
  // browser caches in the background.
  void InitializeZoomLevel();

  // The termination status (cef_termination_status_t) of the main
  // browser's page when the engine ended it and closed the browser by
  // itself (a crash, a kill: a failure, not a close); -1 otherwise.
  int EngineLostStatus() const { return engine_lost_.load(); }

  // The automation manager of dev mode, shared with the requests that use
  // it: one still running when the shell lets it go keeps it alive.
  void SetAutomationManager(std::shared_ptr<automation::AutomationManager> manager);

  // ---- Accessors (any thread) ----

  // A counted reference to the main browser, or null before it exists and
  // after it closed.
  CefRefPtr<CefBrowser> GetMainBrowser();
  CefRefPtr<file_io::FileIOManagerBase> GetFileIOManager();
  core::PlatformUtilsBase* GetPlatformUtils() { return platform_.get(); }
  // For a synchronous use by a caller that holds a reference to the client;
  // a request's worker shares the store instead (GetSharedPreferenceManager).
  preferences::PreferenceManagerBase* GetPreferenceManager() { return preferences_.get(); }
  std::shared_ptr<preferences::PreferenceManagerBase> GetSharedPreferenceManager() {
    return preferences_;
  }
  // Shared with the dialog requests, whose task may run after the client
  // has gone.
  std::shared_ptr<FileDialogManagerBase> GetFileDialogManager() { return file_dialog_manager_; }
  // For a synchronous use by a caller that holds a reference to the client;
  // a request's worker shares the launcher instead (GetSharedPreviewManager).
  PreviewManagerBase* GetPreviewManager() { return preview_manager_.get(); }
  std::shared_ptr<PreviewManagerBase> GetSharedPreviewManager() { return preview_manager_; }
  // The preview servers of local files, shared with the requests that start
  // them.
  std::shared_ptr<http_server::ServerManager> GetPreviewServerManager() {
    return preview_servers_;
  }
  std::shared_ptr<automation::AutomationManager> GetAutomationManager();
  FrameRequestRegistry* GetFrameRequestRegistry() { return &frame_registry_; }
  AppMode GetAppMode() const { return mode_; }
  int GetRemoteDebuggingPort() const { return remote_debugging_port_; }

  // The image compression manager, created on first use; the caller shares
  // it for as long as it needs it. It is dropped at every main-frame load.
  std::shared_ptr<ImageCompressionManager> GetImageCompressionManager();
  // The disk monitor, created on first use with the file services and the
  // main browser; shared with the monitoring requests. It is dropped at
  // every main-frame load and when the main browser closes.
  std::shared_ptr<DiskMonitor> GetDiskMonitor();
  // The sign-in server's manager, created on first use with the main
  // browser and the logs folder; shared with the sign-in requests. Its
  // server stops, and the client lets it go, at every main-frame load and
  // when the main browser closes.
  std::shared_ptr<OAuthManager> GetOAuthManager();
  // The capture and media managers, created on first use and shared with
  // the audio/video requests; they live until the client goes (capture
  // processes stop when the main browser closes).
  std::shared_ptr<audio_video::CaptureProcessManager> GetCaptureProcessManager();
  std::shared_ptr<audio_video::MediaManager> GetMediaManager();

  bool IsWebAppLoaded();
  // The zoom level of every browser of this client, and its factor
  // 1.2 ^ level.
  double GetZoomLevel() const { return zoom_level_.load(); }
  double GetZoomFactor() const;
  // kDevToolbarHeight in dev mode while the main frame shows an address
  // that does not hold "devtoolbar=0"; 0 otherwise.
  int GetDevToolbarHeight();
  // "http://localhost:<remote-debugging port>", or the "devtools-url"
  // preference when it is stored (even empty).
  void GetDevToolsUrl(CefString& url);
  // Loads a non-empty address other than the current one into the main
  // frame of the main browser.
  void LoadUrlIfChanged(const CefString& url);
  // The shell's own page the main browser starts with while the
  // configuration download tells it the web application's address.
  std::string StartLoadingPage();
  // The message loop has ended (the window closed, the display or the
  // engine went away): a configuration download the shut-down cuts short
  // is no failure to tell anyone of.
  void OnMessageLoopEnded() { message_loop_ended_ = true; }
  // The host of the main frame's last address (not "about:blank"); "" at
  // first.
  std::string GetWebAppHost();
  int GetCloseTimeoutMs() const { return close_timeout_ms_.load(); }

  // ---- Web application status (any thread) ----

  // Null is ignored; a listener is kept once.
  void AddWebAppStatusListener(WebAppStatusListener* listener);
  void RemoveWebAppStatusListener(WebAppStatusListener* listener);
  // Stores the state and tells every listener, in registration order.
  void SetWebAppLoaded(bool loaded);

  // ---- Presets of the next dialog request (any thread) ----

  // The next dialog request answers with this path (automation scripts).
  void SetNextDialogPath(const char* path);
  // The next dialog request answers as if cancelled.
  void CancelNextDialog();
  // Hands both presets to the dialog request being routed and clears them.
  void TakeDialogPresets(std::string* next_dialog_path, bool* cancel_next_dialog);

  // ---- Synchronous messages (any thread but TID_UI) ----

  // The whole exchange: sends the message (SendSynchronousMessage), waits
  // for its reply or its time limit, and takes it off the waiter list
  // again, so it may be destroyed on return. The outcome is the message's
  // (replied(), reply(), timed_out()); returns what the send returned.
  bool ExchangeSynchronousMessage(SynchronousIPCMessage* message);
  // Takes the message off the waiter list (null is ignored).
  void RemoveSynchronousMessage(SynchronousIPCMessage* message);
  // Every waiting message fails at once (the main browser is gone).
  void FailSynchronousWaiters();

  // ---- Shell configuration (TID_IO) ----

  // The download's completion; user_data is the client.
  static void OnConfigDataReceived(bool success, const char* data, int length,
                                   void* user_data);
  // Picks the web application's address from the downloaded file, or from
  // the stored copy, navigates there and keeps a downloaded file that was
  // accepted as the new stored copy.
  void OnShellConfigDownloaded(bool success, const char* data, int length);

  // ---- Close handshake (TID_UI) ----

  // The delayed task armed by RequestClose: closes the main browser when
  // the web application has not acknowledged by now.
  void OnCloseAckTimeout();

  // ---- CefClient ----

  CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override { return this; }
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  CefRefPtr<CefDragHandler> GetDragHandler() override { return this; }
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }

  // The dispatcher. Acts only on messages of the main browser's main frame;
  // true when the message was recognised.
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                CefProcessId source_process,
                                CefRefPtr<CefProcessMessage> message) override;

  // ---- The client's own operations ----

  // Appends the request id to the message's arguments, lists it as a
  // waiter and sends it to the main frame. False, with the message failed
  // at once (its Wait returns), on TID_UI (the reply could only arrive on
  // the thread that would be waiting), without a main browser, and for a
  // null message or one without a request.
  virtual bool SendSynchronousMessage(SynchronousIPCMessage* message);

  // The main window's close check: false when the main browser is already
  // closing (the window may go); otherwise asks the web application with
  // "requestClose", arms the acknowledgement timeout and returns true (the
  // window stays).
  virtual bool RequestClose();

  // Queues a template address (null only flushes) and, once the web
  // application has loaded, sends every queued one to it as "openTemplate".
  virtual void OpenTemplate(const char* url);

  // ---- CefLifeSpanHandler ----

  // The first browser becomes the main browser; unless a start address was
  // configured, the shell configuration download starts.
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
  bool DoClose(CefRefPtr<CefBrowser> browser) override;
  // The main browser's end: the background managers stop and the message
  // loop is quit.
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;
  // Never opens a pop-up browser; http and https addresses on the allowed
  // domains go to the external browser.
  bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                     const CefString& target_url, const CefString& target_frame_name,
                     WindowOpenDisposition target_disposition, bool user_gesture,
                     const CefPopupFeatures& popupFeatures, CefWindowInfo& windowInfo,
                     CefRefPtr<CefClient>& client, CefBrowserSettings& settings,
                     CefRefPtr<CefDictionaryValue>& extra_info,
                     bool* no_javascript_access) override;

  // ---- CefDisplayHandler ----

  void OnAddressChange(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                       const CefString& url) override;
  void OnStatusMessage(CefRefPtr<CefBrowser> browser, const CefString& value) override;
  bool OnConsoleMessage(CefRefPtr<CefBrowser> browser, cef_log_severity_t level,
                        const CefString& message, const CefString& source, int line) override;

  // ---- CefDragHandler ----

  bool OnDragEnter(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> dragData,
                   DragOperationsMask mask) override;

  // ---- CefContextMenuHandler ----

  void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefContextMenuParams> params,
                           CefRefPtr<CefMenuModel> model) override;
  bool OnContextMenuCommand(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                            CefRefPtr<CefContextMenuParams> params, int command_id,
                            EventFlags event_flags) override;

  // ---- CefRequestHandler ----

  // In normal mode only the main browser may navigate, and only to the
  // allowed domains.
  bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                      CefRefPtr<CefRequest> request, bool user_gesture,
                      bool is_redirect) override;
  CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(
      CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
      bool is_navigation, bool is_download, const CefString& request_initiator,
      bool& disable_default_handling) override;

  // ---- CefResourceRequestHandler ----

  // The handler the shell answers a request of the main browser with, or
  // null (the request goes to the network).
  CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser> browser,
                                                   CefRefPtr<CefFrame> frame,
                                                   CefRefPtr<CefRequest> request) override;

  // ---- CefLoadHandler ----

  void OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                   TransitionType transition_type) override;
  void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                 int httpStatusCode) override;
  void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                   ErrorCode errorCode, const CefString& errorText,
                   const CefString& failedUrl) override;
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser,
                                 TerminationStatus status) override;

  // ---- Seams: the browser layer's global functions and the desktop ----

  virtual bool CurrentlyOn(CefThreadId thread_id);
  virtual void QuitMessageLoop();
  // A new message; a null name gives an empty name.
  virtual CefRefPtr<CefProcessMessage> CreateProcessMessage(const char* name);
  // Both post to TID_UI.
  virtual void PostDelayedTask(CefRefPtr<CefTask> task, int64_t delay_ms);
  virtual void PostTask(CefRefPtr<CefTask> task);
  // Lets a web application on a local application host read the
  // static-content service across origins; clears the whitelist otherwise.
  virtual void UpdateCrossOriginWhitelist(const char* app_url);
  // 96: the layer reports no display density.
  virtual double GetSystemDpi();
  // Activates the main window.
  virtual void BringToFront();
  // Only logged: the shell does not restart itself.
  virtual void RestartShell(bool restart);
  // "release": the channel of the shell configuration the shell asks for.
  virtual const char* GetReleaseChannel();
  // Closes the main browser (not forced) unless it is already closing.
  virtual void CloseBrowser();

 protected:
  // Deletes the owned services and managers; see the .cc for the order.
  ~SkarnCefClient() override;

  // The zoom level from the "zoom_percentage" preference or the display
  // density, recorded as "current_zoom_percentage"; 0 in automation mode.
  double CalculateZoomLevel();

 private:
  // Whether `browser` is the main browser (same identifier).
  bool IsMainBrowser(CefRefPtr<CefBrowser> browser);
  // The main frame of the main browser, or null.
  CefRefPtr<CefFrame> GetMainFrame();

  // Configuration download (skarn_cef_client_configuration.cc).
  void StartShellConfigDownload();
  // The download of `attempt` took too long: the user is told, and the
  // application still loads should the answer come later.
  void OnShellConfigWaitOver(int attempt);
  // Navigates to the application's address the configuration gave and
  // watches its document's load until it has shown.
  void LoadWebApp(const std::string& url);
  // The application's document of `attempt` has not arrived in time.
  void OnWebAppWaitOver(int attempt);
  // The main frame's load events while the application's document is
  // awaited (the shell's own data: pages are not it): an error before the
  // document arrived, or an error status once it loaded, shows the
  // failure page; any other end means the application has shown.
  void WatchWebAppLoadStart(const std::string& url);
  void WatchWebAppLoadEnd(const std::string& url, int http_status);
  void WatchWebAppLoadError(cef_errorcode_t error, const std::string& error_text,
                            const std::string& failed_url);
  // The user is told what failed and what to do, on the window and on
  // standard error, once per attempt: only while the start is `during`.
  enum class StartState;
  void ShowStartFailure(StartState during, const std::string& what_failed,
                        const std::string& what_to_do);
  // The failure page's retry button: the loading page and a new download,
  // only while the failure is shown (one download per click at most).
  void RetryShellConfigDownload();

  // The handlers of the page's messages (skarn_cef_client_messages.cc),
  // named in the message catalogue (shell_messages.cc); each runs inside
  // the dispatcher, with the message's arguments checked.
  friend struct ShellMessages;
  void HandleSetupRequestHandling(const BrowserCall& call);
  void HandleModifyRequestHandling(const BrowserCall& call);
  void HandleStartRequestHandling(const BrowserCall& call);
  void HandleStopRequestHandling(const BrowserCall& call);
  void HandleRemoveRequestHandling(const BrowserCall& call);
  void HandleCloseShell(const BrowserCall& call);
  void HandleAcknowledgeCloseRequest(const BrowserCall& call);
  void HandleWebAppHasLoaded(const BrowserCall& call);
  void HandleSetShellCloseTimeout(const BrowserCall& call);
  void HandleBringToFront(const BrowserCall& call);
  void HandleRequestDevToolsUrl(const BrowserCall& call);
  void HandleFlushBrowserLog(const BrowserCall& call);
  // The reply to a synchronous message, handed to its waiter.
  void HandleSynchronousReply(const BrowserCall& call);
  void HandleLog(const BrowserCall& call);

  // Routing steps (skarn_cef_client_routing.cc).
  CefRefPtr<CefResourceHandler> RouteMainFrameRequest(const std::string& url);
  CefRefPtr<CefResourceHandler> RouteSubFrameRequest(CefRefPtr<CefFrame> frame,
                                                     const std::string& url);

  // Lock order: dispatch_mutex_ before all others; template_mutex_ before
  // web_app_mutex_ before browser_mutex_; web_app_mutex_ before
  // listener_mutex_; waiter_mutex_ before browser_mutex_.

  // Held for the whole of each dispatch.
  cef_runtime::Mutex dispatch_mutex_;

  cef_runtime::RecursiveMutex browser_mutex_;
  CefRefPtr<CefBrowser> main_browser_ ABSL_GUARDED_BY(browser_mutex_);
  // The dialog presets.
  std::string next_dialog_path_ ABSL_GUARDED_BY(browser_mutex_);
  bool cancel_next_dialog_ ABSL_GUARDED_BY(browser_mutex_) = false;

  std::atomic<bool> closing_{false};
  std::atomic<bool> message_loop_ended_{false};
  // The main browser's page process ended (-1: it has not); set to
  // engine_lost_ when the browser then closed without being asked.
  std::atomic<int> main_termination_{-1};
  std::atomic<int> engine_lost_{-1};
  std::atomic<bool> awaiting_close_ack_{false};
  std::atomic<int> close_timeout_ms_{kDefaultCloseTimeoutMs};

  // Set by the constructor and released only by the destructor (in an
  // order of its own): read without a lock.
  std::shared_ptr<FileDialogManagerBase> file_dialog_manager_;
  CefRefPtr<file_io::FileIOManagerBase> file_services_;
  std::shared_ptr<PreviewManagerBase> preview_manager_;
  std::unique_ptr<core::PlatformUtilsBase> platform_;
  std::shared_ptr<preferences::PreferenceManagerBase> preferences_;
  const int remote_debugging_port_;
  const AppMode mode_;

  cef_runtime::RecursiveMutex web_app_mutex_;
  bool web_app_loaded_ ABSL_GUARDED_BY(web_app_mutex_) = false;

  cef_runtime::RecursiveMutex template_mutex_;
  std::vector<std::string> template_queue_ ABSL_GUARDED_BY(template_mutex_);

  cef_runtime::RecursiveMutex waiter_mutex_;
  std::vector<SynchronousIPCMessage*> waiters_ ABSL_GUARDED_BY(waiter_mutex_);

  cef_runtime::RecursiveMutex listener_mutex_;
  std::vector<WebAppStatusListener*> listeners_ ABSL_GUARDED_BY(listener_mutex_);

  // Started by InitializeZoomLevel; stopped when the main browser closes.
  std::unique_ptr<core::StoppableThread> cache_cleanup_thread_;

  FrameRequestRegistry frame_registry_;
  std::atomic<double> zoom_level_{0};
  const std::shared_ptr<http_server::ServerManager> preview_servers_ =
      std::make_shared<http_server::ServerManager>();

  // The managers created on first use, shared with their handlers.
  cef_runtime::Mutex managers_mutex_;
  std::shared_ptr<automation::AutomationManager> automation_manager_
      ABSL_GUARDED_BY(managers_mutex_);
  std::shared_ptr<ImageCompressionManager> image_compression_manager_
      ABSL_GUARDED_BY(managers_mutex_);
  std::shared_ptr<DiskMonitor> disk_monitor_ ABSL_GUARDED_BY(managers_mutex_);
  std::shared_ptr<OAuthManager> oauth_manager_ ABSL_GUARDED_BY(managers_mutex_);
  std::shared_ptr<audio_video::CaptureProcessManager> capture_process_manager_
      ABSL_GUARDED_BY(managers_mutex_);
  std::shared_ptr<audio_video::MediaManager> media_manager_ ABSL_GUARDED_BY(managers_mutex_);

  cef_runtime::Mutex web_app_host_mutex_;
  std::string web_app_host_ ABSL_GUARDED_BY(web_app_host_mutex_);

  // Where the start stands until the web application has shown: waiting
  // for the configuration, failed (the failure page shows), loading the
  // application's document (app_url_; app_committed_ once it arrived), or
  // done.
  enum class StartState { kNotStarted, kWaiting, kFailed, kLoadingApp, kAppShown };
  cef_runtime::Mutex start_mutex_;
  StartState start_state_ ABSL_GUARDED_BY(start_mutex_) = StartState::kNotStarted;
  int start_attempt_ ABSL_GUARDED_BY(start_mutex_) = 0;
  std::string app_url_ ABSL_GUARDED_BY(start_mutex_);
  bool app_committed_ ABSL_GUARDED_BY(start_mutex_) = false;

  IMPLEMENT_REFCOUNTING(SkarnCefClient);
};

}  // namespace cef_objects
}  // namespace lwv_shell

#endif  // SHELL_CEF_OBJECTS_SKARN_CEF_CLIENT_H_
