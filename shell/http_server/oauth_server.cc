#include "shell/http_server/oauth_server.h"

#include <civetweb.h>
#include <pthread.h>
#include <strings.h>

#include <cstring>

#include "include/cef_process_message.h"
#include "shell/core/host_names.h"
#include "shell/core/logging.h"

namespace lwv_shell {

namespace {

constexpr char kListenHost[] = "127.0.0.1";

// A redirect that lacks the sign-in result: the browser learns at once
// instead of waiting for an answer that never comes.
void SendBadRequest(mg_connection* connection) {
  static const char kBody[] = "ERROR: 400 BAD_REQUEST";
  mg_printf(connection,
            "HTTP/1.1 400 BAD_REQUEST\r\nContent-Type: text/plain\r\nContent-Length: %zu\r\n"
            "Connection: close\r\n\r\n%s",
            sizeof(kBody) - 1, kBody);
}

// True when the request is the user's browser opening the redirect as a
// page of its own, as the sign-in site's redirect does. Any web page open
// in that browser can also reach the port (a no-cors fetch, a frame, a
// pre-flight or another method) and must not hand the web application a
// result of its choosing; browsers say what a request is for in their fetch
// metadata. One that sends none is taken at its word. The redirect comes
// from the sign-in site, so the request's site is never checked.
bool IsTopLevelNavigation(mg_connection* connection, const mg_request_info* request) {
  if (!request->request_method || strcmp(request->request_method, "GET") != 0) return false;
  const char* mode = mg_get_header(connection, "Sec-Fetch-Mode");
  const char* destination = mg_get_header(connection, "Sec-Fetch-Dest");
  return (!mode || strcasecmp(mode, "navigate") == 0) &&
         (!destination || strcasecmp(destination, "document") == 0);
}

}  // namespace

OAuthServer::OAuthServer(CefRefPtr<CefBrowser> browser) : browser_(browser) {}

OAuthServer::~OAuthServer() {
  if (state_ == kRunning) Stop();
}

http_server::MongooseWrapper* OAuthServer::CreateMongooseWrapper() {
  return new http_server::MongooseWrapper();
}

int OAuthServer::port() const { return wrapper_ && state_ == kRunning ? wrapper_->port() : 0; }

bool OAuthServer::StartServer(int port, const std::string& /*root_directory*/) {
  if (state_ != kNotStarted) {
    LOG(ERROR) << "StartServer(): the oauth server is already running.";
    return false;
  }
  wrapper_.reset(CreateMongooseWrapper());
  if (!wrapper_) {
    LOG(ERROR) << "mongoose_wrapper_ failed to instantiate in StartServer()";
    return false;
  }
  const std::string listen_address = std::string(kListenHost) + ":" + std::to_string(port);
  // No document root: the server serves no files, and a folder that went
  // away since the manager was made must not stop sign-ins.
  if (!wrapper_->Start(nullptr, this, listen_address.c_str(), &OAuthServer::HandleRequest)) {
    LOG(ERROR) << "OAuth server failed to listen on " << listen_address;
    return false;
  }
  const std::string address = std::string(kListenHost) + ":" + std::to_string(wrapper_->port());
  state_ = kRunning;
  if (!Start()) {
    state_ = kNotStarted;
    wrapper_->Stop();
    LOG(ERROR) << "OAuth server thread failed to start";
    return false;
  }
  LOG(INFO) << "Started OAuth server on port " << wrapper_->port() << " with url http://"
            << address;
  return true;
}

void OAuthServer::Run() {
  pthread_setname_np(pthread_self(), "lwv-oauth");
  while (!IsStopRequested()) wrapper_->Poll();
  state_ = kStopped;
  wrapper_->Stop();
}

int OAuthServer::HandleRequest(http_server::MongooseWrapper* wrapper, mg_connection* connection,
                               const mg_request_info* request, void* user_data) {
  auto* server = static_cast<OAuthServer*>(user_data);
  if (!server) return 0;
  if (wrapper->MatchUri(request, core::kSignInRedirectPath)) {
    if (!IsTopLevelNavigation(connection, request)) {
      wrapper->SendNotFound(connection);
      LOG(WARNING) << "OAuthServer EventHandler: the redirect request is not a GET that opens "
                      "a page. Send a 404 response back.";
      return 404;
    }
    std::string query;
    if (!wrapper->SendOAuthRedirect(connection, request, &query)) {
      SendBadRequest(connection);
      return 400;
    }
    server->SendSignInResult(query);
    return 302;
  }
  wrapper->SendNotFound(connection);
  LOG(WARNING) << "OAuthServer EventHandler: the request didn't match the required uri path. "
                  "Send a 404 response back.";
  return 404;
}

// On one of the embedded server's threads.
void OAuthServer::SendSignInResult(const std::string& query) {
  if (!browser_ || !browser_->IsValid()) return;
  CefRefPtr<CefFrame> frame = browser_->GetMainFrame();
  if (!frame) return;
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("oauthResponse");
  message->GetArgumentList()->SetString(0, query);
  frame->SendProcessMessage(PID_RENDERER, message);
}

}  // namespace lwv_shell
