// Downloading a URL into memory for FileIOManagerBase::ReadDataFromURL.
//
// The download runs on the IO thread: StartURLRequest creates the request
// there, and the delegate collects the body and calls the caller's callback
// once, on the IO thread, when the request ends (or as failed when the
// delegate goes without its request having ended: a shut-down). Only a
// completed request with an HTTP status of 200-299 counts as success. A
// download that has not completed within its time limit is cancelled and
// reported as failed, so a server that never answers cannot hold the caller
// forever; one whose body passes the caller's byte limit is cancelled as
// soon as the layer reports its length (or the bytes received) passing it,
// and reported as failed, so a server cannot make the shell hold more than
// the caller expects.

#ifndef SHELL_CORE_URL_REQUEST_DELEGATE_H_
#define SHELL_CORE_URL_REQUEST_DELEGATE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "include/cef_urlrequest.h"
#include "shell/core/file_io_manager_base.h"

namespace lwv_shell {
namespace file_io {

// The time a download may take from its start to its completion.
constexpr int64_t kDownloadTimeLimitMs = 30000;

class URLRequestDelegate : public CefURLRequestClient {
 public:
  // A null callback only logs the completion. A body of more than
  // max_body_bytes (a negative value counts as 0) fails the download.
  URLRequestDelegate(int max_body_bytes, ReadDataFromURLCallback callback, void* user_data);
  URLRequestDelegate(const URLRequestDelegate&) = delete;
  URLRequestDelegate& operator=(const URLRequestDelegate&) = delete;

  // On the IO thread, right after the request was created: cancels it when
  // it has not completed time_limit_ms later. A null request (one that
  // could not be started) completes the download as failed at once.
  void WatchRequest(CefRefPtr<CefURLRequest> request, int64_t time_limit_ms);

  // CefURLRequestClient.
  void OnRequestComplete(CefRefPtr<CefURLRequest> request) override;
  void OnUploadProgress(CefRefPtr<CefURLRequest> request, int64_t current,
                        int64_t total) override;
  void OnDownloadProgress(CefRefPtr<CefURLRequest> request, int64_t current,
                          int64_t total) override;
  void OnDownloadData(CefRefPtr<CefURLRequest> request, const void* data,
                      size_t data_length) override;
  // Never authenticates.
  bool GetAuthCredentials(bool isProxy, const CefString& host, int port,
                          const CefString& realm, const CefString& scheme,
                          CefRefPtr<CefAuthCallback> callback) override;

 private:
  ~URLRequestDelegate() override;

  void OnTimeLimit(int64_t time_limit_ms);
  // Marks the body as too large and cancels the request.
  void RefuseBody(CefRefPtr<CefURLRequest> request);
  // Calls the callback once.
  void Finish(bool success);

  const int max_body_bytes_;
  std::string body_;
  int received_ = 0;        // never more than max_body_bytes_
  bool too_large_ = false;  // the body passed max_body_bytes_
  ReadDataFromURLCallback callback_;
  void* user_data_;
  CefRefPtr<CefURLRequest> request_;  // while running, to cancel it
  bool finished_ = false;

  IMPLEMENT_REFCOUNTING(URLRequestDelegate);
};

// The IO-thread step of a download: a GET of `url` through
// manager->CreateURLRequest, watched by the delegate for time_limit_ms.
void StartURLRequest(CefRefPtr<FileIOManagerBase> manager, const CefString& url,
                     CefRefPtr<URLRequestDelegate> delegate, int64_t time_limit_ms);

}  // namespace file_io
}  // namespace lwv_shell

#endif  // SHELL_CORE_URL_REQUEST_DELEGATE_H_
