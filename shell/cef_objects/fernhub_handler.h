// The static-content proxy: fetches one file of the maker's static-content
// service natively and answers the page with it, adding the shell's CORS
// headers, so that the web application can read files the service does not
// let other origins read. The routing decides which addresses come here.
//
// The fetch is the file services' URL download (a GET on the browser's IO
// thread with the download's own time limit); the request waits for it and
// is answered 200 with the bytes received, or 404 without a body when the
// download fails, runs out of time or passes kMaxFileBytes. The download holds a reference to the
// handler until it has reported, so a request the browser cancels meanwhile
// does not take the handler away under it.

#ifndef SHELL_CEF_OBJECTS_FERNHUB_HANDLER_H_
#define SHELL_CEF_OBJECTS_FERNHUB_HANDLER_H_

#include <cstdint>
#include <string>

#include "shell/cef_objects/resource_handler_base.h"
#include "shell/core/cef_utilities.h"
#include "shell/core/file_io_manager_base.h"

namespace lwv_shell {

class FernhubResourceHandler : public ResourceHandlerBase {
 public:
  // The largest file passed on. The service's files that come this way are
  // JSON, XML and HTML documents of some KiB and zip packages of templates
  // and assets of a few MiB to some tens of MiB; a larger answer is a broken
  // or hostile server (or something in between), and is held twice here
  // (the download's and the answer's copy) until the page has read it.
  static constexpr int kMaxFileBytes = 64 << 20;

  // `url` is the full address of the intercepted request. Null file
  // services answer 404.
  FernhubResourceHandler(CefRefPtr<file_io::FileIOManagerBase> file_services, const char* url);

  // Takes the origin from the referrer when the request has no Origin
  // header, and starts the download.
  bool HandleRequest(CefRefPtr<CefRequest> request, bool& handle_request,
                     CefRefPtr<CefCallback> callback) override;
  // The status, the standard headers and, when the address ends in an
  // extension the MIME table knows, its MIME type.
  void SetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& response_length,
                          CefString& redirect_url) override;
  bool Read(void* data_out, int bytes_to_read, int& bytes_read,
            CefRefPtr<CefResourceReadCallback> callback) override;
  void Cancel() override {}

  // The download's completion, on the IO thread; user_data is the handler,
  // whose download reference it releases.
  static void OnDataReceived(bool success, const char* data, int length, void* user_data);

 protected:
  ~FernhubResourceHandler() override = default;

 private:
  const std::string url_;
  int status_ = 404;
  CefRefPtr<CefCallback> callback_;
  ResponseData response_;
  CefRefPtr<file_io::FileIOManagerBase> file_services_;

  IMPLEMENT_REFCOUNTING(FernhubResourceHandler);
};

}  // namespace lwv_shell

#endif  // SHELL_CEF_OBJECTS_FERNHUB_HANDLER_H_
