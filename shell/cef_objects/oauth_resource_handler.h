// Answers /api/oauth on the shell's request host: starts the sign-in
// loopback server before the web application sends the user to the sign-in
// site (answering the port the redirect must go to), and stops it after.
//
// Methods, in any letter case: "startServer" answers {"port":P} (200) when
// it started a server, 204 without a body when one already runs, 500 when
// none could start; "stopServer" answers 200 when it stopped a server, 500
// when none ran. A request without parameters or with another method is
// 400. Every answer is "text/json".
//
// The manager is shared with the browser client, so a worker still
// starting or stopping a server keeps it alive when the client lets it go.

#ifndef SHELL_CEF_OBJECTS_OAUTH_RESOURCE_HANDLER_H_
#define SHELL_CEF_OBJECTS_OAUTH_RESOURCE_HANDLER_H_

#include <cstdint>
#include <memory>

#include "shell/cef_objects/resource_handler_base.h"
#include "shell/core/cef_utilities.h"
#include "shell/http_server/oauth_manager.h"

namespace lwv_shell {

class OAuthResourceHandler : public ThreadedResourceHandlerBase {
 public:
  enum Method { kNone = 0, kStartServer = 1, kStopServer = 2 };

  // A null manager answers 500.
  explicit OAuthResourceHandler(std::shared_ptr<OAuthManager> manager);

  bool HandleRequest(CefRefPtr<CefRequest> request, bool& handle_request,
                     CefRefPtr<CefCallback> callback) override;
  void SetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& response_length,
                          CefString& redirect_url) override;
  bool Read(void* data_out, int bytes_to_read, int& bytes_read,
            CefRefPtr<CefResourceReadCallback> callback) override;
  void Cancel() override {}

 protected:
  ~OAuthResourceHandler() override = default;
  void DoWork() override;

 private:
  int method_ = kNone;
  int status_ = 0;
  ResponseData response_;
  CefRefPtr<CefCallback> callback_;
  std::shared_ptr<OAuthManager> manager_;

  IMPLEMENT_REFCOUNTING(OAuthResourceHandler);
};

}  // namespace lwv_shell

#endif  // SHELL_CEF_OBJECTS_OAUTH_RESOURCE_HANDLER_H_
