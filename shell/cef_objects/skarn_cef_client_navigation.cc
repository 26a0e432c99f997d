// The browser client's navigation policy and its display, drag, pop-up and
// context-menu callbacks.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "include/base/cef_callback.h"
#include "include/wrapper/cef_closure_task.h"
#include "shell/cef_objects/dev_mode_url_api_impl.h"
#include "shell/cef_objects/skarn_cef_client.h"
#include "shell/cef_objects/start_page.h"
#include "shell/cef_objects/trusted_document.h"
#include "shell/core/host_names.h"
#include "shell/core/logging.h"
#include "shell/core/main_window_holder.h"
#include "shell/core/synchronization.h"
#include "shell/core/url_utils.h"
#include "shell/core/utils.h"

namespace lwv_shell {
namespace cef_objects {

namespace {

// The external browser pop-ups open in.
constexpr char kPopupBrowserId[] = "brelt";

// A console error of the static-content service's feedback page that dev
// mode keeps off the log.
constexpr char kFilteredConsoleMessage[] =
    "Uncaught SecurityError: Failed to execute 'removeItem' on 'Storage': access is denied "
    "for this document.";

// The hosts the shell answers itself: what they serve (the local API, the
// capture page's folder) is never a document to run with the
// application's powers, in any mode.
bool IsShellOwnHost(const CefString& url) {
  const std::string host = core::ToLowerAscii(core::GetUrlHost(url.ToString().c_str()).c_str());
  for (const char* own : {core::kShellRequestHost, core::kCapturePageHost,
                          core::kCaptureRequestHost}) {
    if (host == own) return true;
  }
  return false;
}

// Hands a pop-up's address to the desktop's browser on a thread of its
// own: opening waits for the desktop's opener (`xdg-open`, for seconds on
// some desktops), which on the UI thread would freeze the whole window.
// Nobody waits for it: it is abandoned as soon as it has started and
// deletes itself once the open has ended.
class PopupOpener : public core::AbandonableThread {
 public:
  // Shares the launcher, as the client may go before the open ends.
  PopupOpener(std::shared_ptr<PreviewManagerBase> launcher, std::string url)
      : launcher_(std::move(launcher)), url_(std::move(url)) {}

 protected:
  void Run() override {
    if (launcher_->OpenUrl(url_.c_str(), kPopupBrowserId) != OPEN_URL_OPENED) {
      LOG(ERROR) << "OnBeforePopup() failed to open url '" << url_ << "' in the default browser";
    }
  }

 private:
  const std::shared_ptr<PreviewManagerBase> launcher_;
  const std::string url_;
};

}  // namespace

bool IsAllowedHost(const CefString& url) {
  const std::string host = core::ToLowerAscii(core::GetUrlHost(url.ToString().c_str()).c_str());
  for (const char* domain : core::kAllowedDomains) {
    if (core::HostMatchesDomain(host.c_str(), domain)) return true;
  }
  return false;
}

bool SkarnCefClient::OnBeforePopup(CefRefPtr<CefBrowser> /*browser*/,
                                   CefRefPtr<CefFrame> /*frame*/, const CefString& target_url,
                                   const CefString& /*target_frame_name*/,
                                   WindowOpenDisposition /*target_disposition*/,
                                   bool /*user_gesture*/,
                                   const CefPopupFeatures& /*popupFeatures*/,
                                   CefWindowInfo& /*windowInfo*/,
                                   CefRefPtr<CefClient>& /*client*/,
                                   CefBrowserSettings& /*settings*/,
                                   CefRefPtr<CefDictionaryValue>& /*extra_info*/,
                                   bool* /*no_javascript_access*/) {
  const std::string url = target_url.ToString();
  const std::string scheme = core::GetUrlScheme(url.c_str());
  // Only web pages go to the desktop's browser: another scheme on an
  // allowed host (file:, a custom handler) would have the desktop open
  // something other than a page.
  if ((scheme == "http" || scheme == "https") && IsAllowedHost(target_url) &&
      preview_manager_) {
    PopupOpener* opener = new PopupOpener(preview_manager_, url);
    if (!opener->Start()) {
      delete opener;  // it never ran
      LOG(ERROR) << "OnBeforePopup() failed to open url '" << url
                 << "' in the default browser: no thread to open it on";
    } else {
      opener->Abandon();
    }
  }
  return true;
}

void SkarnCefClient::OnAddressChange(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                     const CefString& url) {
  if (!CurrentlyOn(TID_UI) || !frame || !frame->IsMain() || !IsMainBrowser(browser)) return;
  frame_registry_.Clear();
  const std::string address = url.ToString();
  // Only a trusted document is the application's: a blob: or data:
  // document (whoever made it) leaves the recorded host and whitelist as
  // they were.
  if (!IsTrustedAddress(address)) return;
  const std::string host = core::GetUrlHost(address.c_str());
  if (host.empty()) return;
  {
    cef_runtime::MutexLock lock(&web_app_host_mutex_);
    web_app_host_ = host;
  }
  UpdateCrossOriginWhitelist(address.c_str());
}

void SkarnCefClient::OnStatusMessage(CefRefPtr<CefBrowser> browser, const CefString& value) {
  if (value.empty() || !IsMainBrowser(browser)) return;
  LOG(INFO) << "Status Message: " << core::EscapeForLog(value.ToString());
}

bool SkarnCefClient::OnConsoleMessage(CefRefPtr<CefBrowser> browser,
                                      cef_log_severity_t /*level*/, const CefString& message,
                                      const CefString& source, int line) {
  // Dev mode lets the layer print the console too.
  const bool handled = mode_ != APP_MODE_DEV;
  if (!browser || message.empty() || !IsMainBrowser(browser)) return handled;
  const std::string text = message.ToString();
  const std::string origin = source.ToString();
  if (mode_ == APP_MODE_DEV &&
      core::StartsWith(text.c_str(), kFilteredConsoleMessage, true) &&
      core::IsStaticContentPathAddress(origin, core::kFeedbackPagePath)) {
    return false;
  }
  LOG(INFO) << "CM: \"" << core::EscapeForLog(text) << "\" - " << core::EscapeForLog(origin)
            << ":" << line;
  return handled;
}

bool SkarnCefClient::OnDragEnter(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> dragData,
                                 DragOperationsMask /*mask*/) {
  if (!CurrentlyOn(TID_UI) || !dragData || !IsMainBrowser(browser)) return false;
  std::vector<CefString> paths;
  if (!dragData->GetFilePaths(paths) || paths.empty()) return false;
  CefRefPtr<CefProcessMessage> message = CreateProcessMessage("shellDragEnter");
  CefRefPtr<CefListValue> args = message->GetArgumentList();
  for (size_t i = 0; i < paths.size(); ++i) args->SetString(i, paths[i]);
  CefRefPtr<CefFrame> frame = browser->GetMainFrame();
  if (frame) frame->SendProcessMessage(PID_RENDERER, message);
  return false;
}

void SkarnCefClient::OnBeforeContextMenu(CefRefPtr<CefBrowser> /*browser*/,
                                         CefRefPtr<CefFrame> /*frame*/,
                                         CefRefPtr<CefContextMenuParams> /*params*/,
                                         CefRefPtr<CefMenuModel> model) {
  if (!CurrentlyOn(TID_UI) || !model) return;
  if (mode_ == APP_MODE_DEV) {
    model->AddItem(kRefreshCommandId, "Refresh");
    model->AddItem(kOpenDevToolsUrlCommandId, "Open Dev Tools URL");
  } else {
    model->Clear();
  }
}

bool SkarnCefClient::OnContextMenuCommand(CefRefPtr<CefBrowser> browser,
                                          CefRefPtr<CefFrame> /*frame*/,
                                          CefRefPtr<CefContextMenuParams> /*params*/,
                                          int command_id, EventFlags /*event_flags*/) {
  if (!CurrentlyOn(TID_UI) || mode_ != APP_MODE_DEV) return false;
  if (command_id == kRefreshCommandId) {
    if (browser) browser->ReloadIgnoreCache();
    return true;
  }
  if (command_id == kOpenDevToolsUrlCommandId) {
    CefString devtools_url;
    GetDevToolsUrl(devtools_url);
    DevModeUrlApiImpl(this, GetMainBrowser(), preferences_.get(), preview_manager_.get(),
                      devtools_url.ToString())
        .OpenDevTools();
    return true;
  }
  return false;
}

bool SkarnCefClient::OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                    CefRefPtr<CefRequest> request, bool /*user_gesture*/,
                                    bool /*is_redirect*/) {
  if (!CurrentlyOn(TID_UI) || !request) return false;
  const CefString url = request->GetURL();
  const bool main_browser = IsMainBrowser(browser);
  const bool main_frame = !frame || frame->IsMain();
  if (main_browser && main_frame && url.ToString() == StartRetryUrl()) {
    // After this navigation is refused: the retry navigates the same frame.
    PostTask(CefCreateClosureTask(
        base::BindOnce(&SkarnCefClient::RetryShellConfigDownload, this)));
    return true;
  }
  const bool cancel = (main_frame && IsShellOwnHost(url)) ||
                      (mode_ == APP_MODE_NORMAL && !(main_browser && IsAllowedHost(url)));
  LOG(INFO) << "OnBeforeBrowse() received request from "
            << (main_browser ? "main browser" : "unknown browser");
  if (cancel) {
    LOG(ERROR) << "OnBeforeBrowse() rejected request for url: " << url.ToString();
    return true;
  }
  LOG(INFO) << "OnBeforeBrowse() allowed request for url: " << url.ToString();
  return false;
}

void SkarnCefClient::UpdateCrossOriginWhitelist(const char* app_url) {
  core::ApplyCrossOriginWhitelist(core::BuildCrossOriginWhitelist(app_url));
}

void SkarnCefClient::BringToFront() {
  CefRefPtr<CefWindow> window = core::GetMainWindowHolder()->window();
  if (window) window->Activate();
}

}  // namespace cef_objects
}  // namespace lwv_shell
