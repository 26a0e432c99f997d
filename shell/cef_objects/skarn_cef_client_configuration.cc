// The browser client's download of the shell configuration, which decides
// where the web application is loaded from, and the shell's own pages the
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

constexpr char kCheckServiceAdvice[] =
    "Check the network connection and that the service can be reached (a proxy or firewall "
    "may block it), then retry. The log says what the download got.";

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
  if (!file_services_ || !file_services_->ReadDataFromURL(url.c_str(), &OnConfigDataReceived,
                                                          this)) {
    LOG(ERROR) << "ReadDataFromURL call failed with config url:" << url;
    Release();
    ShowStartFailure("The configuration download from " + url + " could not be started.",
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
    ShowStartFailure("The shell could not read its own version.", "Reinstall the shell.");
    return;
  }
  const WebAppUrlChoice choice =
      ChooseWebAppUrl(downloaded, stored, shell_version, GetReleaseChannel());
  if (choice.url.empty()) {
    const std::string config_url = GetShellConfigUrl(preferences_.get(), platform_.get());
    if (downloaded.empty()) {
      ShowStartFailure("The configuration could not be downloaded from " + config_url + ".",
                       kCheckServiceAdvice);
    } else {
      ShowStartFailure("The configuration downloaded from " + config_url +
                           " gives no address of the application for shell version " +
                           shell_version + ".",
                       "The service may be being updated: retry in a while. If this persists, "
                       "the shell may need an update.");
    }
    return;
  }
  {
    cef_runtime::MutexLock lock(&start_mutex_);
    start_state_ = StartState::kAddressKnown;
  }
  if (choice.store_download && preferences_) {
    preferences_->SetString(preferences::kSettingsSection,
                            preferences::kLastKnownShellConfigKey, downloaded.c_str());
  }
  LOG(INFO) << "URL obtained from shell configuration: " << choice.url;
  LoadUrlIfChanged(choice.url);
}

void SkarnCefClient::OnShellConfigWaitOver(int attempt) {
  {
    cef_runtime::MutexLock lock(&start_mutex_);
    if (attempt != start_attempt_) return;
  }
  const std::string config_url = GetShellConfigUrl(preferences_.get(), platform_.get());
  ShowStartFailure("The configuration download from " + config_url + " got no answer within " +
                       std::to_string(kConfigWaitLimitMs / 1000) + " s.",
                   kCheckServiceAdvice);
}

void SkarnCefClient::ShowStartFailure(const std::string& what_failed,
                                      const std::string& what_to_do) {
  if (closing_ || message_loop_ended_) return;
  {
    cef_runtime::MutexLock lock(&start_mutex_);
    // Told already, or the application is on its way.
    if (start_state_ != StartState::kWaiting) return;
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
