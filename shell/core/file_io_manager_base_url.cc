// URL downloads, task posting and the processor-time limit test of the file
// services.

#include <algorithm>
#include <ctime>

#include "include/cef_request.h"
#include "include/cef_response.h"
#include "include/cef_task.h"
#include "include/cef_urlrequest.h"
#include "include/wrapper/cef_closure_task.h"
#include "shell/core/file_io_manager_base.h"
#include "shell/core/logging.h"
#include "shell/core/url_request_delegate.h"
#include "shell/core/utils.h"

namespace lwv_shell {
namespace file_io {

namespace {

// Room for a typical configuration file or proxied resource, so most
// bodies arrive without the buffer growing.
constexpr size_t kInitialBodyCapacity = 8200;

}  // namespace

URLRequestDelegate::URLRequestDelegate(int max_body_bytes, ReadDataFromURLCallback callback,
                                       void* user_data)
    : max_body_bytes_(max_body_bytes < 0 ? 0 : max_body_bytes),
      callback_(callback),
      user_data_(user_data) {
  body_.reserve(std::min(kInitialBodyCapacity, static_cast<size_t>(max_body_bytes_)));
}

URLRequestDelegate::~URLRequestDelegate() {
  // A download that the shut-down cut short is never completed by the
  // layer, which stops telling clients anything; its caller still gets its
  // one callback, or a reference it passed as user data would be lost.
  if (!finished_) Finish(false);
}

void URLRequestDelegate::WatchRequest(CefRefPtr<CefURLRequest> request, int64_t time_limit_ms) {
  if (finished_) return;  // completed while it was being created
  if (!request) {
    LOG(ERROR) << "CefRequest failed with error " << ERR_FAILED << " (request not started)";
    Finish(false);
    return;
  }
  request_ = request;
  CefPostDelayedTask(TID_IO,
                     CefCreateClosureTask(base::BindOnce(&URLRequestDelegate::OnTimeLimit, this,
                                                         time_limit_ms)),
                     time_limit_ms);
}

void URLRequestDelegate::OnTimeLimit(int64_t time_limit_ms) {
  if (finished_ || !request_) return;
  LOG(ERROR) << "URL request did not complete within " << time_limit_ms << " ms; cancelled";
  // The completion the cancel causes clears request_; the local reference
  // keeps the request alive should that ever happen during the call.
  CefRefPtr<CefURLRequest> request = request_;
  request->Cancel();
}

void URLRequestDelegate::OnRequestComplete(CefRefPtr<CefURLRequest> request) {
  if (finished_ || !request) return;
  const CefURLRequest::Status status = request->GetRequestStatus();
  CefRefPtr<CefResponse> response = request->GetResponse();
  const int http_status = response ? response->GetStatus() : 0;
  const bool http_ok = http_status >= 200 && http_status <= 299;
  Finish(status == UR_SUCCESS && http_ok && !too_large_);

  // The refusal first: it is what cancelled the request.
  if (too_large_) {
    LOG(ERROR) << "CefRequest failed: the response body is larger than the limit of "
               << max_body_bytes_ << " bytes";
  } else if (status != UR_SUCCESS) {
    LOG(ERROR) << "CefRequest failed with error " << request->GetRequestError();
  } else if (!http_ok) {
    LOG(ERROR) << "CefRequest failed with HTTP status " << http_status;
  }
}

void URLRequestDelegate::Finish(bool success) {
  finished_ = true;
  request_ = nullptr;  // the request holds this delegate too
  if (callback_) {
    callback_(success, received_ > 0 ? body_.data() : nullptr, received_, user_data_);
  } else {
    LOG(ERROR) << "No callback function provided to URLRequestDelegate";
  }
  // The pending time-limit task keeps this delegate for the rest of the
  // limit; the body is not needed any more.
  std::string().swap(body_);
}

void URLRequestDelegate::OnUploadProgress(CefRefPtr<CefURLRequest> /*request*/,
                                          int64_t /*current*/, int64_t /*total*/) {}

void URLRequestDelegate::OnDownloadProgress(CefRefPtr<CefURLRequest> request,
                                            int64_t /*current*/, int64_t total) {
  // The announced length (-1 when unknown) refuses a body that would not
  // fit before the rest of it is transferred.
  if (!too_large_ && total > max_body_bytes_) RefuseBody(request);
}

void URLRequestDelegate::OnDownloadData(CefRefPtr<CefURLRequest> request, const void* data,
                                        size_t data_length) {
  if (!data || data_length == 0 || too_large_) return;
  // received_ never passes max_body_bytes_, so the difference cannot
  // overflow; the limit also keeps the length an int for the callback.
  if (data_length > static_cast<size_t>(max_body_bytes_ - received_)) {
    RefuseBody(request);
    return;
  }
  body_.append(static_cast<const char*>(data), data_length);
  received_ += static_cast<int>(data_length);
}

void URLRequestDelegate::RefuseBody(CefRefPtr<CefURLRequest> request) {
  too_large_ = true;
  // What arrived so far is of no use to the caller.
  std::string().swap(body_);
  received_ = 0;
  if (request) request->Cancel();
}

bool URLRequestDelegate::GetAuthCredentials(bool /*isProxy*/, const CefString& /*host*/,
                                            int /*port*/, const CefString& /*realm*/,
                                            const CefString& /*scheme*/,
                                            CefRefPtr<CefAuthCallback> /*callback*/) {
  return false;
}

void StartURLRequest(CefRefPtr<FileIOManagerBase> manager, const CefString& url,
                     CefRefPtr<URLRequestDelegate> delegate, int64_t time_limit_ms) {
  CefRefPtr<CefRequest> request = CefRequest::Create();
  request->SetMethod("GET");
  request->SetURL(url);
  delegate->WatchRequest(manager->CreateURLRequest(request, delegate.get()), time_limit_ms);
}

bool FileIOManagerBase::ReadDataFromURL(const char* url, int max_body_bytes,
                                        ReadDataFromURLCallback callback, void* user_data) {
  if (core::IsNullOrEmpty(url) || !callback || max_body_bytes < 0) return false;
  CefRefPtr<URLRequestDelegate> delegate =
      new URLRequestDelegate(max_body_bytes, callback, user_data);
  PostTask(TID_IO, CefCreateClosureTask(base::BindOnce(&StartURLRequest,
                                                       CefRefPtr<FileIOManagerBase>(this),
                                                       CefString(url), delegate,
                                                       kDownloadTimeLimitMs)));
  return true;
}

bool FileIOManagerBase::HasTimedOut(int timeout_ms, clock_t start) {
  if (timeout_ms <= 0) return false;
  // clock() counts the processor time of every thread of the process.
  const int64_t used_ms = static_cast<int64_t>(clock() - start) * 1000 / CLOCKS_PER_SEC;
  return used_ms > timeout_ms;
}

void FileIOManagerBase::PostTask(cef_thread_id_t thread, CefRefPtr<CefTask> task) {
  CefPostTask(thread, task);
}

CefRefPtr<CefURLRequest> FileIOManagerBase::CreateURLRequest(
    CefRefPtr<CefRequest> request, CefRefPtr<CefURLRequestClient> client) {
  return CefURLRequest::Create(request, client, nullptr);
}

}  // namespace file_io
}  // namespace lwv_shell
