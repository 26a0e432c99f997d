// The sign-in server's owner: starts one server on request, stops it when
// asked, when the main frame loads again and when the main browser closes.
// Shared by the browser client and the sign-in handler's workers, so a
// worker never finds it deleted. Any thread; one lock serialises starts
// and stops.

#ifndef SHELL_HTTP_SERVER_OAUTH_MANAGER_H_
#define SHELL_HTTP_SERVER_OAUTH_MANAGER_H_

#include <memory>
#include <string>

#include "include/cef_browser.h"
#include "runtime/mutex.h"
#include "shell/http_server/oauth_server.h"

namespace lwv_shell {

class OAuthManager {
 public:
  enum StartResult { kStarted = 1, kFailed = 2, kAlreadyRunning = 3 };

  // `browser` hears of each sign-in; `root_directory` must not be empty
  // (the server serves no files from it).
  OAuthManager(CefRefPtr<CefBrowser> browser, const std::string& root_directory);
  virtual ~OAuthManager();
  OAuthManager(const OAuthManager&) = delete;
  OAuthManager& operator=(const OAuthManager&) = delete;

  // Starts a server and writes its port; see StartResult. The port is left
  // alone unless a server was started.
  virtual int StartServer(int* port);

  // Stops and deletes the server; whether one existed.
  virtual bool StopServer();

 protected:
  // A seam for tests: the server to start.
  virtual OAuthServer* CreateServer();

 private:
  // Set at construction and never changed.
  const CefRefPtr<CefBrowser> browser_;
  const std::string root_directory_;

  cef_runtime::RecursiveMutex mutex_;
  std::unique_ptr<OAuthServer> server_ ABSL_GUARDED_BY(mutex_);
};

}  // namespace lwv_shell

#endif  // SHELL_HTTP_SERVER_OAUTH_MANAGER_H_
