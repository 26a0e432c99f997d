/*
 * Carries out the dev-mode developer actions on the main browser. Each method checks for the
 * browser first and returns without acting, or with an empty address, when none was given.
 * OpenDevTools reads the preference store on every call, so a changed setting applies to the next
 * request. Built-in DevTools need both the browser and the client, and the external route needs
 * both the address and the launcher.
 */
#include "shell/cef_objects/dev_mode_url_api_impl.h"

#include "shell/core/preference_keys.h"
#include "shell/core/utils.h"

namespace lwv_shell {

namespace {

// The external browser the DevTools address opens in.
constexpr char kDevToolsBrowserId[] = "brelt";

}  // namespace

DevModeUrlApiImpl::DevModeUrlApiImpl(CefRefPtr<CefClient> client, CefRefPtr<CefBrowser> browser,
                                     preferences::PreferenceManagerBase* preferences,
                                     PreviewManagerBase* preview_manager,
                                     const std::string& devtools_url)
    : client_(client),
      browser_(browser),
      preferences_(preferences),
      preview_manager_(preview_manager),
      devtools_url_(devtools_url) {}

std::string DevModeUrlApiImpl::GetCurrentUrl() {
  if (!browser_) return std::string();
  CefRefPtr<CefFrame> frame = browser_->GetMainFrame();
  // A browser with no main frame gives the same empty address as no browser at all.
  return frame ? frame->GetURL().ToString() : std::string();
}

void DevModeUrlApiImpl::GoBack() {
  if (browser_) browser_->GoBack();
}

void DevModeUrlApiImpl::GoForward() {
  if (browser_) browser_->GoForward();
}

void DevModeUrlApiImpl::Reload() {
  if (browser_) browser_->ReloadIgnoreCache();
}

void DevModeUrlApiImpl::GoToUrl(const char* url) {
  if (!browser_ || core::IsNullOrEmpty(url)) return;
  CefRefPtr<CefFrame> frame = browser_->GetMainFrame();
  // The comparison keeps a request for the page already shown from reloading it. Asking for the
  // current address leaves the page as it is.
  if (frame && frame->GetURL().ToString() != url) frame->LoadURL(url);
}

void DevModeUrlApiImpl::OpenDevTools() {
  // Without a store, or with the key unset (default false), the external browser route is taken.
  bool built_in = false;
  if (preferences_) {
    preferences_->GetBool(preferences::kSettingsSection, preferences::kUseBuiltInDevToolsKey,
                          &built_in, false);
  }
  if (built_in) {
    if (!browser_ || !client_) return;
    // An empty window description: the browser view's delegate decides
    // where the DevTools view goes.
    browser_->GetHost()->ShowDevTools(CefWindowInfo(), client_, CefBrowserSettings(),
                                      CefPoint(-1, -1));
    return;
  }
  // If either the address or the launcher is missing, nothing opens and nothing is reported.
  if (!devtools_url_.empty() && preview_manager_) {
    preview_manager_->OpenUrlInBrowser(devtools_url_.c_str(), kDevToolsBrowserId);
  }
}

}  // namespace lwv_shell
