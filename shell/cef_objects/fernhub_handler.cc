/*
 * Answers one intercepted request with a file downloaded through the file services. HandleRequest
 * keeps the callback, fills origin_ from the referrer when it is empty, takes a reference and
 * starts the download. OnDataReceived stores the status and bytes, resumes the request through the
 * callback and drops that reference. SetResponseHeaders and Read then serve what was stored.
 */
#include "shell/cef_objects/fernhub_handler.h"

#include "shell/cef_objects/api_request_utils.h"
#include "shell/core/logging.h"
#include "shell/core/url_utils.h"
#include "shell/core/utils.h"

namespace lwv_shell {

FernhubResourceHandler::FernhubResourceHandler(CefRefPtr<file_io::FileIOManagerBase> file_services,
                                               const char* url)
    : url_(url ? url : ""), file_services_(file_services) {}

bool FernhubResourceHandler::HandleRequest(CefRefPtr<CefRequest> request, bool& handle_request,
                                           CefRefPtr<CefCallback> callback) {
  // Only an empty origin_ is filled; a request without a referrer leaves it empty.
  if (origin_.empty()) {
    const std::string referrer = request->GetReferrerURL().ToString();
    if (!referrer.empty()) {
      // The parser's origin ends with '/'; an Origin header, which the
      // browser compares with the allowed origin, never does.
      origin_ = core::GetUrlOrigin(referrer.c_str());
      core::TrimString(&origin_, false, true, "/");
    }
  }
  callback_ = callback;
  // The download's reference, released by OnDataReceived.
  AddRef();
  // When the download cannot start, the reference taken above is given back at once, and the
  // request is answered 404 without waiting.
  if (!file_services_ || !file_services_->ReadDataFromURL(url_.c_str(), kMaxFileBytes,
                                                          &OnDataReceived, this)) {
    Release();
    LOG(ERROR) << "FernhubResourceHandler request failed";
    status_ = 404;
    handle_request = true;
    return true;
  }
  // The request now waits until OnDataReceived calls Continue on the kept callback.
  handle_request = false;
  return true;
}

void FernhubResourceHandler::OnDataReceived(bool success, const char* data, int length,
                                            void* user_data) {
  FernhubResourceHandler* handler = static_cast<FernhubResourceHandler*>(user_data);
  if (!handler) return;
  if (success) {
    handler->status_ = 200;
    handler->response_.SetData(data, length);
  } else {
    LOG(ERROR) << "FernhubResourceHandler request failed";
    handler->status_ = 404;
  }
  // Continue comes before Release, because Release may drop the last reference and free the
  // handler, after which its members must not be touched.
  handler->callback_->Continue();
  handler->Release();
}

void FernhubResourceHandler::SetResponseHeaders(CefRefPtr<CefResponse> response,
                                                int64_t& response_length,
                                                CefString& /*redirect_url*/) {
  response_length = response_.GetSize();
  // The extension is what follows the address's last '.', so an address
  // with a query after it gets no type.
  char mime_type[150];
  const bool typed = core::GetMimeTypeForExtension(core::GetFileExtension(url_.c_str()), mime_type,
                                                   sizeof(mime_type));
  // An unknown extension passes a null type rather than an empty one.
  SetStandardResponse(response, status_, typed ? mime_type : nullptr, response_length);
}

bool FernhubResourceHandler::Read(void* data_out, int bytes_to_read, int& bytes_read,
                                  CefRefPtr<CefResourceReadCallback> /*callback*/) {
  return response_.Read(data_out, bytes_to_read, &bytes_read);
}

}  // namespace lwv_shell
