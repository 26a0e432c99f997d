// DevModeUrlApi on the main browser. The browser client makes one for each
// developer request (the handler owns and deletes it) and a temporary one
// for the dev-mode context menu.

#ifndef SHELL_CEF_OBJECTS_DEV_MODE_URL_API_IMPL_H_
#define SHELL_CEF_OBJECTS_DEV_MODE_URL_API_IMPL_H_

#include <string>

#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "shell/cef_objects/dev_mode_url_api.h"
#include "shell/core/preference_manager_base.h"
#include "shell/core/preview_manager_base.h"

namespace lwv_shell {

class DevModeUrlApiImpl : public DevModeUrlApi {
 public:
  // `client` becomes the client of a built-in DevTools browser. `browser`
  // (the main browser) may be null: every operation then does nothing. The
  // store and the launcher, either of which may be null, are not owned: the
  // shell passes the client's own, which the reference to the client keeps
  // alive as long as this object, also on a request's worker.
  DevModeUrlApiImpl(CefRefPtr<CefClient> client, CefRefPtr<CefBrowser> browser,
                    preferences::PreferenceManagerBase* preferences,
                    PreviewManagerBase* preview_manager, const std::string& devtools_url);
  ~DevModeUrlApiImpl() override = default;

  std::string GetCurrentUrl() override;
  void GoBack() override;
  void GoForward() override;
  void Reload() override;
  void GoToUrl(const char* url) override;
  // With "use-built-in-devtools" set, the browser's own DevTools with the
  // client, nothing inspected; otherwise the DevTools address in the
  // external browser "brelt" (nothing when the address is empty).
  void OpenDevTools() override;

 private:
  CefRefPtr<CefClient> client_;
  CefRefPtr<CefBrowser> browser_;
  preferences::PreferenceManagerBase* preferences_;
  PreviewManagerBase* preview_manager_;
  const std::string devtools_url_;
};

}  // namespace lwv_shell

#endif  // SHELL_CEF_OBJECTS_DEV_MODE_URL_API_IMPL_H_
