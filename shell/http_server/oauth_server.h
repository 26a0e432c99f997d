// The sign-in loopback server: receives the redirect that ends a
// browser-based sign-in, sends the user's browser on to the sign-in site's
// success page and hands the redirect's query string (the sign-in result,
// still percent-encoded) to the web application as "oauthResponse".
//
// It listens on 127.0.0.1 at a port the system chooses as it binds, so no
// other program can take the port in between. Requests are answered on the
// embedded server's own threads while the server's thread keeps it running
// (see mongoose_wrapper.h); each redirect that the browser opens as a page
// sends one message (a web page cannot send one with a fetch, a frame or
// another method).

#ifndef SHELL_HTTP_SERVER_OAUTH_SERVER_H_
#define SHELL_HTTP_SERVER_OAUTH_SERVER_H_

#include <atomic>
#include <memory>
#include <string>

#include "include/cef_browser.h"
#include "shell/core/synchronization.h"
#include "shell/http_server/mongoose_wrapper.h"

namespace lwv_shell {

class OAuthServer : public core::StoppableThread {
 public:
  enum State { kNotStarted = 0, kRunning = 1, kStopped = 2 };

  // `browser` is the browser whose main frame hears of each sign-in.
  explicit OAuthServer(CefRefPtr<CefBrowser> browser);
  // Stops a running server.
  ~OAuthServer() override;

  // Listens on 127.0.0.1 at `port` (0: a port the system chooses; port()
  // tells which) and starts the thread. False, with an ERROR line (and the
  // wrapper's reason when it cannot listen), when the server already ran,
  // no wrapper can be made, the address cannot be listened on or the thread
  // cannot start; nothing runs then. `root_directory` is not used: the
  // server serves no files.
  virtual bool StartServer(int port, const std::string& root_directory);

  // The port listened on; 0 when not running.
  int port() const;
  State server_state() const { return state_.load(); }

 protected:
  void Run() override;
  // A seam for tests.
  virtual http_server::MongooseWrapper* CreateMongooseWrapper();

 private:
  static int HandleRequest(http_server::MongooseWrapper* wrapper, mg_connection* connection,
                           const mg_request_info* request, void* user_data);
  void SendSignInResult(const std::string& query);

  const CefRefPtr<CefBrowser> browser_;
  std::unique_ptr<http_server::MongooseWrapper> wrapper_;
  std::atomic<State> state_{kNotStarted};
};

}  // namespace lwv_shell

#endif  // SHELL_HTTP_SERVER_OAUTH_SERVER_H_
