/*
 * Parses an /api/oauth query on the IO thread and starts or stops the sign-in loopback server on a
 * worker from the threaded base. HandleRequest checks the manager and the method before
 * StartWorker. DoWork sets status_, fills response_ with the port when a server started, and then
 * resumes the request. SetResponseHeaders sends response_'s size only for 200, and Read streams
 * response_.
 */
#include "shell/cef_objects/oauth_resource_handler.h"

#include "shell/cef_objects/api_request_utils.h"
#include "shell/core/logging.h"

namespace lwv_shell {
namespace {

// The methods of /api/oauth, in any letter case.
const ApiMethodName kMethods[] = {
    {"startServer", OAuthResourceHandler::kStartServer},
    {"stopServer", OAuthResourceHandler::kStopServer},
};

}  // namespace

OAuthResourceHandler::OAuthResourceHandler(std::shared_ptr<OAuthManager> manager)
    : manager_(std::move(manager)) {}

bool OAuthResourceHandler::HandleRequest(CefRefPtr<CefRequest> request, bool& handle_request,
                                         CefRefPtr<CefCallback> callback) {
  handle_request = true;
  // Checked before the query is read, so a missing manager answers 500 even for a malformed
  // request.
  if (!manager_) {
    LOG(ERROR) << "The OAuth manager failed to instantiate.";
    status_ = 500;
    return true;
  }
  const core::QueryParameterMap params = ParseRequestQuery(request);
  if (params.empty()) {
    LOG(ERROR) << "Invalid parameters passed in OAuthHandler";
    status_ = 400;
    return true;
  }
  // The true flag ignores letter case, so "startserver" or "STOPSERVER" still match.
  method_ = FindApiMethod(QueryValue(params, "method"), kMethods, true, kNone);
  if (method_ == kNone) {
    LOG(ERROR) << "Invalid method passed in OAuthHandler";
    status_ = 400;
    return true;
  }
  callback_ = callback;
  return StartWorker(callback, handle_request, &status_);
}

void OAuthResourceHandler::DoWork() {
  if (method_ == kStartServer) {
    int port = 0;
    switch (manager_->StartServer(&port)) {
      case OAuthManager::kStarted:
        // For example port 8123 gives {"port":8123}; if formatting fails, a server that did start
        // is still answered 500.
        status_ = response_.SetFormatted("{\"port\":%i}", port) ? 200 : 500;
        break;
      case OAuthManager::kAlreadyRunning:
        status_ = 204;
        break;
      default:
        status_ = 500;
        break;
    }
  } else {
    // Only kStopServer reaches here, since HandleRequest lets no other method start a worker.
    status_ = manager_->StopServer() ? 200 : 500;
  }
  callback_->Continue();
}

void OAuthResourceHandler::SetResponseHeaders(CefRefPtr<CefResponse> response,
                                              int64_t& response_length,
                                              CefString& /*redirect_url*/) {
  // Only a 200 carries response_; 204 and 500 send zero length even if response_ holds text.
  response_length = status_ == 200 ? response_.GetSize() : 0;
  SetStandardResponse(response, status_, "text/json", response_length);
}

bool OAuthResourceHandler::Read(void* data_out, int bytes_to_read, int& bytes_read,
                                CefRefPtr<CefResourceReadCallback> /*callback*/) {
  return response_.Read(data_out, bytes_to_read, &bytes_read);
}

}  // namespace lwv_shell
