// The browser client's download of the shell configuration, which decides
// where the web application is loaded from.

#include <string>

#include "shell/cef_objects/shell_configuration.h"
#include "shell/cef_objects/skarn_cef_client.h"
#include "shell/core/app_utilities.h"
#include "shell/core/logging.h"
#include "shell/core/preference_keys.h"

namespace lwv_shell {
namespace cef_objects {

void SkarnCefClient::StartShellConfigDownload() {
  // A start address given instead of the web application's (dev mode's
  // "url" preference, automation mode's blank page) means no download.
  if (!GetStartUrl(preferences_.get(), mode_).empty()) return;
  const std::string url = GetShellConfigUrl(preferences_.get(), platform_.get());
  LOG(INFO) << "Creating config xml request with url: " << url;
  // The download holds a reference until its completion runs, which may be
  // after everyone else let the client go.
  AddRef();
  if (!file_services_ || !file_services_->ReadDataFromURL(url.c_str(), &OnConfigDataReceived,
                                                          this)) {
    LOG(ERROR) << "ReadDataFromURL call failed with config url:" << url;
    Release();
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
    return;
  }
  const WebAppUrlChoice choice =
      ChooseWebAppUrl(downloaded, stored, shell_version, GetReleaseChannel());
  if (choice.url.empty()) return;
  if (choice.store_download && preferences_) {
    preferences_->SetString(preferences::kSettingsSection,
                            preferences::kLastKnownShellConfigKey, downloaded.c_str());
  }
  LOG(INFO) << "URL obtained from shell configuration: " << choice.url;
  LoadUrlIfChanged(choice.url);
}

}  // namespace cef_objects
}  // namespace lwv_shell
