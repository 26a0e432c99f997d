// The browser client's download of the shell configuration, which decides
// where the web application is loaded from, the watch over the
// application's document until it has shown, and the shell's own pages the
// window shows until then.

#include <string>

#include "include/base/cef_callback.h"
#include "include/wrapper/cef_closure_task.h"
#include "shell/cef_objects/shell_configuration.h"
#include "shell/cef_objects/skarn_cef_client.h"
#include "shell/cef_objects/start_page.h"
#include "shell/core/app_utilities.h"
#include "shell/core/logging.h"
#include "shell/core/preference_keys.h"

namespace lwv_shell {
namespace cef_objects {

namespace {

// How long the user waits on the loading page before being told that the
// service does not answer: well inside the quarter minute after which a
// user takes a window that shows nothing new for a hung program, and well
// above a slow but working service's answer time. The download itself goes
// on to its own limit, and the application still loads if it answers.
constexpr int64_t kConfigWaitLimitMs = 12000;

// The configuration is a small XML file (a few KiB: one entry per range of
// shell versions and channel); anything past 1 MiB is a broken or hostile
// answer, which is refused rather than held in memory and parsed.
constexpr int kMaxShellConfigBytes = 1 << 20;

constexpr char kCheckConnectionAdvice[] =
    "Check the network connection and that the service can be reached (a proxy or firewall "
    "may block it), then retry.";

std::string CheckServiceAdvice() {
  return std::string(kCheckConnectionAdvice) + " The log says what the download got.";
}

// How long the application's document may take to arrive once its address
// is known. A working service answers within a second; a machine busy with
// the start itself (Chromium's processes) has been seen to take ten, and one
// with every core busy over twenty. Unlike the configuration's, this wait
// ends the load: the failure page replaces the pending navigation, and the
// retry starts over, so a slow machine must not reach it.
constexpr int64_t kAppWaitLimitMs = 60000;

constexpr char kAppAnsweredAdvice[] =
    "The service may be being updated: retry in a while. If this persists, the log says more.";

// The shell's own pages are data: documents; their loads are not the
// application's.
bool IsShellPage(const std::string& url) { return url.rfind("data:", 0) == 0; }

std::string WaitingForConfigText(const std::string& config_url) {
  return "Fetching the configuration from " + config_url + " ...";
}

}  // namespace

std::string SkarnCefClient::StartLoadingPage() {
  return StartLoadingPageUrl(
      WaitingForConfigText(GetShellConfigUrl(preferences_.get(), platform_.get())));
}

void SkarnCefClient::StartShellConfigDownload() {
  // A start address given instead of the web application's (dev mode's
  // "url" preference, automation mode's blank page) means no download.
  if (!GetStartUrl(preferences_.get(), mode_).empty()) return;
  const std::string url = GetShellConfigUrl(preferences_.get(), platform_.get());
  LOG(INFO) << "Creating config xml request with url: " << url;
  int attempt = 0;
  {
    cef_runtime::MutexLock lock(&start_mutex_);
    start_state_ = StartState::kWaiting;
    attempt = ++start_attempt_;
  }
  PostDelayedTask(CefCreateClosureTask(base::BindOnce(&SkarnCefClient::OnShellConfigWaitOver,
                                                      this, attempt)),
                  kConfigWaitLimitMs);
  // The download holds a reference until its completion runs, which may be
  // after everyone else let the client go.
  AddRef();
  if (!file_services_ || !file_services_->ReadDataFromURL(url.c_str(), kMaxShellConfigBytes,
                                                          &OnConfigDataReceived, this)) {
    LOG(ERROR) << "ReadDataFromURL call failed with config url:" << url;
    Release();
    ShowStartFailure(StartState::kWaiting,
                     "The configuration download from " + url + " could not be started.",
                     "Restart the shell; if this persists, reinstall it.");
  }
}

void SkarnCefClient::OnConfigDataReceived(bool success, const char* data, int length,
                                          void* user_data) {
  if (!user_data) return;
  // Takes over the download's reference.
  CefRefPtr<SkarnCefClient> client(static_cast<SkarnCefClient*>(user_data));
  client->Release();
  client->OnShellConfigDownloaded(success, data, length);
}

void SkarnCefClient::OnShellConfigDownloaded(bool success, const char* data, int length) {
  // Ended after the main browser closed (or cut short by the shut-down):
  // there is no page left to choose an address for.
  if (!GetMainBrowser()) return;
  std::string downloaded;
  if (success && data && length > 0) downloaded.assign(data, static_cast<size_t>(length));
  if (downloaded.empty()) LOG(WARNING) << "Configuration download failed!";
  std::string stored;
  preferences::GetStoredString(preferences_.get(), preferences::kSettingsSection,
                               preferences::kLastKnownShellConfigKey, &stored);

  std::string shell_version;
  if (!platform_ || !platform_->GetShellVersion(&shell_version)) {
    LOG(ERROR) << "SkarnCefClient failed to process a shell config.";
    ShowStartFailure(StartState::kWaiting, "The shell could not read its own version.",
                     "Reinstall the shell.");
    return;
  }
  const WebAppUrlChoice choice =
      ChooseWebAppUrl(downloaded, stored, shell_version, GetReleaseChannel());
  if (choice.url.empty()) {
    const std::string config_url = GetShellConfigUrl(preferences_.get(), platform_.get());
    if (downloaded.empty()) {
      ShowStartFailure(StartState::kWaiting,
                       "The configuration could not be downloaded from " + config_url + ".",
                       CheckServiceAdvice());
    } else {
      ShowStartFailure(StartState::kWaiting,
                       "The configuration downloaded from " + config_url +
                           " gives no address of the application for shell version " +
                           shell_version + ".",
                       "The service may be being updated: retry in a while. If this persists, "
                       "the shell may need an update.");
    }
    return;
  }
  if (choice.store_download && preferences_) {
    preferences_->SetString(preferences::kSettingsSection,
                            preferences::kLastKnownShellConfigKey, downloaded.c_str());
  }
  LOG(INFO) << "URL obtained from shell configuration: " << choice.url;
  LoadWebApp(choice.url);
}

void SkarnCefClient::LoadWebApp(const std::string& url) {
  int attempt = 0;
  {
    cef_runtime::MutexLock lock(&start_mutex_);
    start_state_ = StartState::kLoadingApp;
    app_url_ = url;
    app_committed_ = false;
    attempt = start_attempt_;
  }
  PostDelayedTask(
      CefCreateClosureTask(base::BindOnce(&SkarnCefClient::OnWebAppWaitOver, this, attempt)),
      kAppWaitLimitMs);
  LoadUrlIfChanged(url);
}

void SkarnCefClient::OnWebAppWaitOver(int attempt) {
  std::string url;
  {
    cef_runtime::MutexLock lock(&start_mutex_);
    if (attempt != start_attempt_ || start_state_ != StartState::kLoadingApp ||
        app_committed_) {
      return;
    }
    url = app_url_;
  }
  ShowStartFailure(StartState::kLoadingApp,
                   "The application at " + url + " did not answer within " +
                       std::to_string(kAppWaitLimitMs / 1000) + " s.",
                   kCheckConnectionAdvice);
}

void SkarnCefClient::WatchWebAppLoadStart(const std::string& url) {
  if (IsShellPage(url)) return;
  cef_runtime::MutexLock lock(&start_mutex_);
  if (start_state_ == StartState::kLoadingApp) app_committed_ = true;
}

void SkarnCefClient::WatchWebAppLoadEnd(const std::string& url, int http_status) {
  if (IsShellPage(url)) return;
  // The lowest status of an error answer.
  constexpr int kFirstHttpError = 400;
  std::string app_url;
  {
    cef_runtime::MutexLock lock(&start_mutex_);
    if (start_state_ != StartState::kLoadingApp) return;
    if (http_status < kFirstHttpError) {
      start_state_ = StartState::kAppShown;
      return;
    }
    app_url = app_url_;
  }
  ShowStartFailure(StartState::kLoadingApp,
                   "The application at " + app_url + " answered HTTP " +
                       std::to_string(http_status) + ".",
                   kAppAnsweredAdvice);
}

void SkarnCefClient::WatchWebAppLoadError(cef_errorcode_t error, const std::string& error_text,
                                          const std::string& failed_url) {
  // An aborted load was replaced by another one, which is watched instead.
  if (error == ERR_ABORTED || IsShellPage(failed_url)) return;
  std::string app_url;
  {
    cef_runtime::MutexLock lock(&start_mutex_);
    if (start_state_ != StartState::kLoadingApp || app_committed_) return;
    app_url = app_url_;
  }
  ShowStartFailure(StartState::kLoadingApp,
                   "The application could not be loaded from " + app_url + " (" + error_text +
                       ").",
                   kCheckConnectionAdvice);
}

void SkarnCefClient::OnShellConfigWaitOver(int attempt) {
  {
    cef_runtime::MutexLock lock(&start_mutex_);
    if (attempt != start_attempt_) return;
  }
  const std::string config_url = GetShellConfigUrl(preferences_.get(), platform_.get());
  ShowStartFailure(StartState::kWaiting,
                   "The configuration download from " + config_url + " got no answer within " +
                       std::to_string(kConfigWaitLimitMs / 1000) + " s.",
                   CheckServiceAdvice());
}

void SkarnCefClient::ShowStartFailure(StartState during, const std::string& what_failed,
                                      const std::string& what_to_do) {
  if (closing_ || message_loop_ended_) return;
  {
    cef_runtime::MutexLock lock(&start_mutex_);
    // Told already, or the start has moved on.
    if (start_state_ != during) return;
    start_state_ = StartState::kFailed;
  }
  core::TellUser(what_failed + " " + what_to_do);
  LoadUrlIfChanged(
      StartFailurePageUrl(what_failed, what_to_do, BrowserLogPath(platform_.get())));
}

void SkarnCefClient::RetryShellConfigDownload() {
  if (closing_) return;
  {
    cef_runtime::MutexLock lock(&start_mutex_);
    if (start_state_ != StartState::kFailed) return;
  }
  LOG(INFO) << "Retrying the configuration download";
  LoadUrlIfChanged(StartLoadingPage());
  StartShellConfigDownload();
}

}  // namespace cef_objects
}  // namespace lwv_shell
