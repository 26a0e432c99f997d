/*
 * Owns at most one sign-in server behind a recursive lock. StartServer checks its arguments, makes
 * a server through the overridable CreateServer, lets it bind a port the system chooses and keeps
 * it only once it runs. StopServer takes the server out under the lock and stops it after
 * releasing the lock. The destructor stops any server still held.
 */
#include "shell/http_server/oauth_manager.h"

#include "shell/core/logging.h"

namespace lwv_shell {

OAuthManager::OAuthManager(CefRefPtr<CefBrowser> browser, const std::string& root_directory)
    : browser_(browser), root_directory_(root_directory) {}

OAuthManager::~OAuthManager() { StopServer(); }

OAuthServer* OAuthManager::CreateServer() { return new OAuthServer(browser_); }

int OAuthManager::StartServer(int* port) {
  if (!port) {
    LOG(ERROR) << "Invalid parameters in StartServer()";
    return kFailed;
  }
  if (root_directory_.empty() || !browser_) {
    LOG(ERROR) << "Root directory is empty or browser to notify is null in StartServer().";
    return kFailed;
  }
  cef_runtime::RecursiveMutexLock lock(&mutex_);
  // A second start while one runs reports kAlreadyRunning and leaves *port untouched.
  if (server_) return kAlreadyRunning;
  std::unique_ptr<OAuthServer> server(CreateServer());
  if (!server) {
    LOG(ERROR) << "An OAuth server could not be created.";
    return kFailed;
  }
  // Port 0: the system chooses a free port as the server binds it.
  if (!server->StartServer(0, root_directory_)) return kFailed;
  *port = server->port();
  // Kept only after a successful start, so server_ stays null after a failure and a later call can
  // try again.
  server_ = std::move(server);
  return kStarted;
}

bool OAuthManager::StopServer() {
  std::unique_ptr<OAuthServer> server;
  {
    cef_runtime::RecursiveMutexLock lock(&mutex_);
    server.swap(server_);
  }
  // A concurrent second call finds null here and returns false.
  if (!server) return false;
  server->Stop();
  return true;
}

}  // namespace lwv_shell
