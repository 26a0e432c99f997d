// What the developer tools of dev mode (the developer request path and the
// dev-mode context menu) do to the main browser: read its address, move in
// its history, reload, load another address, open DevTools.
//
// The interface exists so that the developer request handler's tests can
// drive a stand-in instead of a browser. Any thread may call it; browser
// actions are carried out on TID_UI later.

#ifndef SHELL_CEF_OBJECTS_DEV_MODE_URL_API_H_
#define SHELL_CEF_OBJECTS_DEV_MODE_URL_API_H_

#include <string>

namespace lwv_shell {

class DevModeUrlApi {
 public:
  virtual ~DevModeUrlApi() = default;

  // The main frame's address; "" without a browser.
  virtual std::string GetCurrentUrl() = 0;
  virtual void GoBack() = 0;
  virtual void GoForward() = 0;
  // Reloads, ignoring the cache.
  virtual void Reload() = 0;
  // Loads a non-empty address other than the current one into the main
  // frame; nothing otherwise.
  virtual void GoToUrl(const char* url) = 0;
  // The built-in DevTools window, or the DevTools address in the external
  // browser, as the preferences say.
  virtual void OpenDevTools() = 0;
};

}  // namespace lwv_shell

#endif  // SHELL_CEF_OBJECTS_DEV_MODE_URL_API_H_
