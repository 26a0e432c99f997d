/*
 * Serves one folder on loopback through the wrapper it owns. StartServer starts the embedded
 * server with the folder as document root and HandleRequest as callback, then starts the thread.
 * That thread's Run polls the wrapper until a stop is requested and then stops it. base_url_ is
 * set only after both steps succeed.
 */
#include "shell/http_server/preview_server.h"

#include <civetweb.h>
#include <pthread.h>
#include <strings.h>

#include "shell/core/logging.h"
#include "shell/core/utils.h"

namespace lwv_shell {
namespace http_server {

namespace {

// Loopback only; port 0 lets the system choose a free port as it binds.
constexpr char kListenAddress[] = "127.0.0.1:0";

}  // namespace

PreviewServer::PreviewServer(MongooseWrapper* wrapper) : wrapper_(wrapper) {}

PreviewServer::~PreviewServer() {
  if (state() == core::STARTED) Stop();
}

bool PreviewServer::StartServer(const char* document_root) {
  if (!wrapper_) return false;
  if (core::IsNullOrEmpty(document_root)) {
    LOG(ERROR) << "Invalid document root passed to StartServer()";
    return false;
  }
  if (!wrapper_->Start(document_root, this, kListenAddress, &PreviewServer::HandleRequest)) {
    LOG(ERROR) << "Failed to start preview server";
    return false;
  }
  const int port = wrapper_->port();
  const std::string url = "http://localhost:" + std::to_string(port) + "/";
  // If the thread cannot start, the embedded server is stopped again, so nothing listens and
  // base_url_ stays empty.
  if (!Start()) {
    wrapper_->Stop();
    LOG(ERROR) << "Failed to start preview server thread";
    return false;
  }
  base_url_ = url;
  LOG(INFO) << "Started preview server on port " << port << " with url " << base_url_;
  return true;
}

void PreviewServer::Run() {
  pthread_setname_np(pthread_self(), "lwv-preview");
  while (!IsStopRequested()) wrapper_->Poll();
  wrapper_->Stop();
}

int PreviewServer::HandleRequest(MongooseWrapper* wrapper, mg_connection* connection,
                                 const mg_request_info* request, void* /*user_data*/) {
  const char* fetch_site = mg_get_header(connection, "Sec-Fetch-Site");
  // A request without the header is served; only the value cross-site, in any letter case, is
  // refused.
  if (fetch_site && strcasecmp(fetch_site, "cross-site") == 0) {
    wrapper->SendNotFound(connection);
    return 404;
  }
  return wrapper->ServeDirectory(connection, request);
}

}  // namespace http_server
}  // namespace lwv_shell
