// Construction, accessors, zoom, web-application status, templates, life
// span and loads of the browser client.

#include "shell/cef_objects/skarn_cef_client.h"

#include "shell/audio_video/capture_process_manager.h"
#include "shell/audio_video/media_manager.h"
#include "shell/cef_objects/disk_monitor.h"
#include "shell/http_server/oauth_manager.h"

#include <algorithm>
#include <cmath>

#include "include/cef_app.h"
#include "shell/core/image_compression_manager.h"
#include "shell/core/logging.h"
#include "shell/core/preference_keys.h"
#include "shell/core/utils.h"

namespace lwv_shell {
namespace cef_objects {

namespace {

// How long the shut-down waits for capture browsers to close.
constexpr int kCaptureStopTimeoutMs = 2000;

// A CEF zoom level scales the page by 1.2 to its power.
constexpr double kZoomStep = 1.2;
// The display density that counts as 100 %, and the highest one followed.
constexpr double kBaseDpi = 96.0;
constexpr double kMaxDpi = 192.0;

}  // namespace

SkarnCefClient::SkarnCefClient(FileDialogManagerBase* file_dialog_manager,
                               CefRefPtr<file_io::FileIOManagerBase> file_services,
                               PreviewManagerBase* preview_manager,
                               core::PlatformUtilsBase* platform,
                               preferences::PreferenceManagerBase* preferences,
                               int remote_debugging_port, AppMode mode)
    : file_dialog_manager_(file_dialog_manager),
      file_services_(file_services),
      preview_manager_(preview_manager),
      platform_(platform),
      preferences_(preferences),
      remote_debugging_port_(remote_debugging_port),
      mode_(mode),
      frame_registry_(file_services) {}

// Releases in a fixed order. The cache eraser stops first, while the file services it works over
// are still held. The dialog and preview shares go next. The capture and media managers go before
// the platform object. The waiter and listener lists are emptied last, then the image compression
// manager.
SkarnCefClient::~SkarnCefClient() {
  // Normally stopped when the main browser closed; a client that never had
  // one must not leave the eraser running over the services it deletes.
  if (cache_cleanup_thread_) cache_cleanup_thread_->Stop();
  // Stop runs before the reset, so the thread has ended before its object is deleted.
  cache_cleanup_thread_.reset();
  // Runs while the client still holds its reference to the file services.
  if (file_services_) file_services_->DeleteZipTempFolder();
  file_dialog_manager_.reset();
  preview_manager_.reset();
  {
    // Capture processes and their browsers hold the platform object.
    cef_runtime::MutexLock lock(&managers_mutex_);
    // The capture manager was built with a raw pointer to the platform object, so the client drops
    // its share before platform_ is reset below.
    capture_process_manager_.reset();
    media_manager_.reset();
  }
  // Only after the capture manager share is gone; the unique_ptr deletes the platform object here.
  platform_.reset();
  preferences_.reset();
  {
    // Both recursive locks are held together, so no Add/Remove or wait can change either list
    // while they are emptied.
    cef_runtime::RecursiveMutexLock waiters(&waiter_mutex_);
    // The vectors hold raw pointers, so clearing them deletes neither the messages nor the
    // listeners.
    waiters_.clear();
    cef_runtime::RecursiveMutexLock listeners(&listener_mutex_);
    listeners_.clear();
  }
  {
    cef_runtime::MutexLock lock(&managers_mutex_);
    image_compression_manager_.reset();
  }
  // The preview servers stop with their manager once no request shares it
  // any more; the file services and the main browser are released with
  // theirs.
}

// ---- Set-up ----

void SkarnCefClient::InitializeZoomLevel() {
  // Computed once here and applied to each browser at every load end (OnLoadEnd).
  zoom_level_ = CalculateZoomLevel();
  LOG(INFO) << "browser zoom level = " << zoom_level_.load();
  LOG(INFO) << "Running the stable build";
  // No cache eraser runs in automation mode or without file services; the unique_ptr takes
  // ownership of the returned thread.
  if (mode_ != APP_MODE_AUTOMATION && file_services_) {
    cache_cleanup_thread_.reset(file_services_->StartCacheCleanup(platform_.get()));
  }
}

double SkarnCefClient::CalculateZoomLevel() {
  // Automation mode gives level 0 (factor 1) and returns before anything is recorded in the
  // preferences.
  if (mode_ == APP_MODE_AUTOMATION) return 0;
  int percentage = 0;
  double factor = 1;
  int recorded = 100;
  // A missing preference or a value of 0 or below falls through to the display density.
  if (preferences_ &&
      preferences_->GetInt(preferences::kSettingsSection, preferences::kZoomPercentageKey,
                           &percentage, 0) &&
      percentage > 0) {
    LOG(INFO) << "User has set zoom percentage to " << percentage << "%";
    // For example, 125 gives factor 1.25.
    factor = percentage / 100.0;
    // The user's own number, not 100 x factor, which floating point may
    // put just below it.
    recorded = percentage;
  } else {
    // The density is clamped to 96..192, so the factor lies in 1..2. For example, 120 dpi gives
    // 1.25, 72 dpi gives 1, and 240 dpi gives 2.
    factor = std::min(std::max(GetSystemDpi(), kBaseDpi), kMaxDpi) / kBaseDpi;
    // The cast truncates: factor 1.25 records 125.
    recorded = static_cast<int>(100 * factor);
  }
  if (preferences_) {
    preferences_->SetInt(preferences::kSettingsSection, preferences::kCurrentZoomPercentageKey,
                         recorded);
  }
  // A log base 1.2. Factor 1 gives 0, 1.25 gives about 1.224, and 2 gives about 3.80.
  return std::log(factor) / std::log(kZoomStep);
}

void SkarnCefClient::SetAutomationManager(
    std::shared_ptr<automation::AutomationManager> manager) {
  cef_runtime::MutexLock lock(&managers_mutex_);
  automation_manager_ = std::move(manager);
}

// ---- Accessors ----

CefRefPtr<CefBrowser> SkarnCefClient::GetMainBrowser() {
  // Returns a counted copy, so the caller keeps the browser after the lock is released.
  cef_runtime::RecursiveMutexLock lock(&browser_mutex_);
  return main_browser_;
}

CefRefPtr<file_io::FileIOManagerBase> SkarnCefClient::GetFileIOManager() {
  // No lock: the member is set only in the constructor and released only in the destructor.
  return file_services_;
}

std::shared_ptr<automation::AutomationManager> SkarnCefClient::GetAutomationManager() {
  cef_runtime::MutexLock lock(&managers_mutex_);
  return automation_manager_;
}

std::shared_ptr<DiskMonitor> SkarnCefClient::GetDiskMonitor() {
  // Taken before the managers' lock: the browser's lock is never nested
  // inside it.
  CefRefPtr<CefBrowser> browser = GetMainBrowser();
  cef_runtime::MutexLock lock(&managers_mutex_);
  // Created once, with the browser fetched above. A first call before the main browser exists
  // builds the monitor with a null browser.
  if (!disk_monitor_) disk_monitor_ = std::make_shared<DiskMonitor>(file_services_, browser);
  return disk_monitor_;
}

std::shared_ptr<OAuthManager> SkarnCefClient::GetOAuthManager() {
  CefRefPtr<CefBrowser> browser = GetMainBrowser();
  char logs[core::kPathBufferSize] = {0};
  // Without a platform object, or when the folder cannot be read, the manager gets an empty logs
  // path.
  if (!platform_ || !platform_->GetLogsFolder(logs, sizeof(logs))) logs[0] = '\0';
  cef_runtime::MutexLock lock(&managers_mutex_);
  // Only the first call's browser and logs folder are used; later calls return the same manager
  // until a load or close drops it.
  if (!oauth_manager_) oauth_manager_ = std::make_shared<OAuthManager>(browser, logs);
  return oauth_manager_;
}

std::shared_ptr<audio_video::CaptureProcessManager> SkarnCefClient::GetCaptureProcessManager() {
  cef_runtime::MutexLock lock(&managers_mutex_);
  if (!capture_process_manager_) {
    // Receives the raw platform pointer, which stays valid until the destructor resets platform_.
    capture_process_manager_ =
        std::make_shared<audio_video::CaptureProcessManager>(file_services_, platform_.get());
  }
  return capture_process_manager_;
}

std::shared_ptr<audio_video::MediaManager> SkarnCefClient::GetMediaManager() {
  cef_runtime::MutexLock lock(&managers_mutex_);
  if (!media_manager_) media_manager_ = std::make_shared<audio_video::MediaManager>();
  return media_manager_;
}

std::shared_ptr<ImageCompressionManager> SkarnCefClient::GetImageCompressionManager() {
  cef_runtime::MutexLock lock(&managers_mutex_);
  if (!image_compression_manager_) {
    image_compression_manager_ = std::make_shared<ImageCompressionManager>();
  }
  return image_compression_manager_;
}

bool SkarnCefClient::IsWebAppLoaded() {
  cef_runtime::RecursiveMutexLock lock(&web_app_mutex_);
  return web_app_loaded_;
}

// The inverse of CalculateZoomLevel: level 1.224 gives about 1.25.
double SkarnCefClient::GetZoomFactor() const { return std::pow(kZoomStep, zoom_level_.load()); }

int SkarnCefClient::GetDevToolbarHeight() {
  // Outside dev mode there is never a toolbar.
  if (mode_ != APP_MODE_DEV) return 0;
  CefRefPtr<CefFrame> frame = GetMainFrame();
  if (!frame) return 0;
  const std::string url = frame->GetURL().ToString();
  // A plain substring search anywhere in the address. For example, "...?devtoolbar=0" gives 0.
  if (url.empty() || url.find("devtoolbar=0") != std::string::npos) return 0;
  return kDevToolbarHeight;
}

void SkarnCefClient::GetDevToolsUrl(CefString& url) {
  cef_runtime::RecursiveMutexLock lock(&browser_mutex_);
  std::string address = "http://localhost:" + std::to_string(remote_debugging_port_);
  preferences::GetStoredString(preferences_.get(), preferences::kSettingsSection,
                               preferences::kDevToolsUrlKey, &address);
  url = address;
}

void SkarnCefClient::LoadUrlIfChanged(const CefString& url) {
  cef_runtime::RecursiveMutexLock lock(&browser_mutex_);
  // Nothing happens without a main browser or with an empty address.
  if (!main_browser_ || url.empty()) return;
  CefRefPtr<CefFrame> frame = main_browser_->GetMainFrame();
  // Comparing with the current address avoids reloading a page that is already shown.
  if (frame && frame->GetURL() != url) frame->LoadURL(url);
}

std::string SkarnCefClient::GetWebAppHost() {
  cef_runtime::MutexLock lock(&web_app_host_mutex_);
  return web_app_host_;
}

bool SkarnCefClient::IsMainBrowser(CefRefPtr<CefBrowser> browser) {
  if (!browser) return false;
  cef_runtime::RecursiveMutexLock lock(&browser_mutex_);
  // Browsers are compared by identifier, not by pointer, since callbacks may pass a different
  // reference to the same browser.
  return main_browser_ && main_browser_->GetIdentifier() == browser->GetIdentifier();
}

CefRefPtr<CefFrame> SkarnCefClient::GetMainFrame() {
  cef_runtime::RecursiveMutexLock lock(&browser_mutex_);
  return main_browser_ ? main_browser_->GetMainFrame() : nullptr;
}

// ---- Web application status ----

void SkarnCefClient::AddWebAppStatusListener(WebAppStatusListener* listener) {
  if (!listener) return;
  cef_runtime::RecursiveMutexLock lock(&listener_mutex_);
  // Adding a listener already present does nothing, so each appears at most once.
  if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) {
    listeners_.push_back(listener);
  }
}

void SkarnCefClient::RemoveWebAppStatusListener(WebAppStatusListener* listener) {
  if (!listener) return;
  cef_runtime::RecursiveMutexLock lock(&listener_mutex_);
  auto found = std::find(listeners_.begin(), listeners_.end(), listener);
  // Only one entry can exist, because Add refuses duplicates.
  if (found != listeners_.end()) listeners_.erase(found);
}

void SkarnCefClient::SetWebAppLoaded(bool loaded) {
  // The state is stored and each listener is called on the caller's thread while both locks are
  // held, taken in the order web application before listeners.
  cef_runtime::RecursiveMutexLock lock(&web_app_mutex_);
  web_app_loaded_ = loaded;
  cef_runtime::RecursiveMutexLock listeners(&listener_mutex_);
  for (WebAppStatusListener* listener : listeners_) listener->OnWebAppStatus(loaded);
}

// ---- Dialog presets ----

void SkarnCefClient::SetNextDialogPath(const char* path) {
  cef_runtime::RecursiveMutexLock lock(&browser_mutex_);
  // A null path clears the preset to "".
  next_dialog_path_ = path ? path : "";
}

void SkarnCefClient::CancelNextDialog() {
  cef_runtime::RecursiveMutexLock lock(&browser_mutex_);
  cancel_next_dialog_ = true;
}

void SkarnCefClient::TakeDialogPresets(std::string* next_dialog_path, bool* cancel_next_dialog) {
  cef_runtime::RecursiveMutexLock lock(&browser_mutex_);
  // Either out pointer may be null. Both presets are cleared anyway, so they apply to one dialog
  // request only.
  if (next_dialog_path) *next_dialog_path = next_dialog_path_;
  if (cancel_next_dialog) *cancel_next_dialog = cancel_next_dialog_;
  next_dialog_path_.clear();
  cancel_next_dialog_ = false;
}

// ---- Templates ----

void SkarnCefClient::OpenTemplate(const char* url) {
  // The template lock is taken first, then the web application lock (inside IsWebAppLoaded), then
  // the browser lock, in the documented order.
  cef_runtime::RecursiveMutexLock lock(&template_mutex_);
  if (core::IsNonEmpty(url)) template_queue_.push_back(url);
  // Addresses stay queued until the web application has loaded; a later call, even with null,
  // sends them.
  if (!IsWebAppLoaded() || template_queue_.empty()) return;
  cef_runtime::RecursiveMutexLock browser_lock(&browser_mutex_);
  if (!main_browser_) {
    LOG(ERROR) << "OpenTemplate called when main browser pointer is null.";
    // The queue is kept, so the templates go out on a later call.
    return;
  }
  CefRefPtr<CefFrame> frame = main_browser_->GetMainFrame();
  // One "openTemplate" message per address, in queue order, with the address as argument 0.
  for (const std::string& address : template_queue_) {
    CefRefPtr<CefProcessMessage> message = CreateProcessMessage("openTemplate");
    message->GetArgumentList()->SetString(0, address);
    // Without a main frame nothing is sent, yet the queue is still cleared below.
    if (frame) frame->SendProcessMessage(PID_RENDERER, message);
    LOG(INFO) << "Opening template with url=" << address;
  }
  template_queue_.clear();
}

// ---- Life span ----

void SkarnCefClient::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
  // Only acts on TID_UI and for a non-null browser.
  if (!CurrentlyOn(TID_UI) || !browser) return;
  {
    cef_runtime::RecursiveMutexLock lock(&browser_mutex_);
    // Later browsers of this client (DevTools) are not adopted.
    if (main_browser_) return;
    main_browser_ = browser;
  }
  // The configuration download starts only outside automation mode.
  if (mode_ != APP_MODE_AUTOMATION) StartShellConfigDownload();
}

bool SkarnCefClient::DoClose(CefRefPtr<CefBrowser> browser) {
  if (!CurrentlyOn(TID_UI)) return false;
  // closing_ records that the main browser's close was asked for. OnBeforeClose reads it to tell a
  // close from an engine loss. Returning false lets the close go on.
  if (IsMainBrowser(browser)) closing_ = true;
  return false;
}

void SkarnCefClient::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
  if (!CurrentlyOn(TID_UI)) return;
  // Replies can no longer come: a script waiting for one goes on now, not
  // after its time limit.
  if (IsMainBrowser(browser)) FailSynchronousWaiters();
  cef_runtime::RecursiveMutexLock lock(&browser_mutex_);
  // Only the main browser's close goes past here; DevTools browsers are ignored.
  if (!main_browser_ || !browser || main_browser_->GetIdentifier() != browser->GetIdentifier()) {
    return;
  }
  // Only a browser that closed without being asked, after its page process ended, is an engine
  // loss. For example, termination status 2 makes EngineLostStatus() return 2.
  if (!closing_ && main_termination_ >= 0) engine_lost_ = main_termination_.load();
  if (cache_cleanup_thread_) {
    cache_cleanup_thread_->Stop();
    cache_cleanup_thread_.reset();
  }
  std::shared_ptr<DiskMonitor> disk_monitor;
  std::shared_ptr<OAuthManager> oauth;
  {
    cef_runtime::MutexLock managers(&managers_mutex_);
    // Taken out under the lock and destroyed outside it, so their destructors never run while
    // managers_mutex_ is held.
    disk_monitor.swap(disk_monitor_);
    oauth.swap(oauth_manager_);
  }
  disk_monitor.reset();
  if (oauth) oauth->StopServer();
  // From here GetMainBrowser returns null and no later message or load is taken as the main
  // browser's.
  main_browser_ = nullptr;
  // The loop ends once the capture browsers have closed too (or after a
  // time limit), so none is left open at shut-down.
  std::shared_ptr<audio_video::CaptureProcessManager> captures;
  {
    cef_runtime::MutexLock managers(&managers_mutex_);
    // Copied under the lock so StopAll runs without managers_mutex_ held.
    captures = capture_process_manager_;
  }
  if (captures) {
    // The captured reference keeps the client alive until StopAll's callback has quit the loop.
    CefRefPtr<SkarnCefClient> self(this);
    captures->StopAll(kCaptureStopTimeoutMs, [self] { self->QuitMessageLoop(); });
  } else {
    QuitMessageLoop();
  }
}

// ---- Loads ----

void SkarnCefClient::OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                 TransitionType /*transition_type*/) {
  // Only the main frame of the main browser counts; sub-frames and other browsers are ignored.
  if (!frame || !frame->IsMain() || !IsMainBrowser(browser)) return;
  // The web application counts as unloaded at every main-frame load, and each listener is told so.
  SetWebAppLoaded(false);
  LOG(INFO) << "Load start for main browser frame";
  WatchWebAppLoadStart(frame->GetURL().ToString());
  std::shared_ptr<ImageCompressionManager> image_compression;
  std::shared_ptr<DiskMonitor> disk_monitor;
  std::shared_ptr<OAuthManager> oauth;
  {
    cef_runtime::MutexLock lock(&managers_mutex_);
    // Unlike at close, the image compression manager is dropped here too.
    image_compression.swap(image_compression_manager_);
    disk_monitor.swap(disk_monitor_);
    oauth.swap(oauth_manager_);
  }
  // Outside the lock: a manager no handler shares any more is destroyed
  // here; a sign-in server stops even while a request still holds its
  // manager.
  image_compression.reset();
  disk_monitor.reset();
  if (oauth) oauth->StopServer();
}

void SkarnCefClient::OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                               int httpStatusCode) {
  if (!browser) return;
  if (frame && frame->IsMain() && IsMainBrowser(browser)) {
    LOG(INFO) << "Load end for main browser frame. status= " << httpStatusCode;
    WatchWebAppLoadEnd(frame->GetURL().ToString(), httpStatusCode);
  }
  // Applied to every browser of this client at every load end, including sub-frames and DevTools
  // browsers.
  browser->GetHost()->SetZoomLevel(zoom_level_.load());
}

void SkarnCefClient::OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                 ErrorCode errorCode, const CefString& errorText,
                                 const CefString& failedUrl) {
  if (!frame || !frame->IsMain() || !IsMainBrowser(browser)) return;
  LOG(INFO) << "Load error for main browser frame. error_code=\"" << errorCode
            << "\" error_msg=\"" << errorText.ToString() << "\" url=\"" << failedUrl.ToString()
            << "\"";
  WatchWebAppLoadError(errorCode, errorText.ToString(), failedUrl.ToString());
}

void SkarnCefClient::OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser,
                                               TerminationStatus status) {
  LOG(FATAL) << "Render process terminated. status=" << status;
  // Kept for OnBeforeClose, which turns it into engine_lost_ when no close was asked.
  if (IsMainBrowser(browser)) main_termination_ = status;
}

// ---- Seams ----

bool SkarnCefClient::CurrentlyOn(CefThreadId thread_id) { return CefCurrentlyOn(thread_id); }

void SkarnCefClient::QuitMessageLoop() { CefQuitMessageLoop(); }

CefRefPtr<CefProcessMessage> SkarnCefClient::CreateProcessMessage(const char* name) {
  // A null name gives a message with an empty name.
  return CefProcessMessage::Create(name ? name : "");
}

void SkarnCefClient::PostDelayedTask(CefRefPtr<CefTask> task, int64_t delay_ms) {
  CefPostDelayedTask(TID_UI, task, delay_ms);
}

void SkarnCefClient::PostTask(CefRefPtr<CefTask> task) { CefPostTask(TID_UI, task); }

double SkarnCefClient::GetSystemDpi() {
  LOG(INFO) << "System DPI: " << 96;
  // Always 96, so the density path gives factor 1, level 0 and a recorded 100.
  return kBaseDpi;
}

// The flag is ignored; the shell is not restarted.
void SkarnCefClient::RestartShell(bool /*restart*/) { LOG(INFO) << "Restarting shell"; }

const char* SkarnCefClient::GetReleaseChannel() { return "release"; }

}  // namespace cef_objects
}  // namespace lwv_shell
