/*
 * Implements the request flow shared by the API handlers. Open records the Origin and the
 * preflight and HEAD markers through InspectRequest, answers OPTIONS itself, and passes every
 * other request to the subclass's HandleRequest. GetResponseHeaders chooses between the preflight
 * headers and the subclass's headers in the same way. SetStandardResponse gives subclasses a
 * single set of CORS, no-cache, date and length headers. ThreadedResourceHandlerBase adds
 * StartWorker, which runs the subclass's DoWork on a new thread that holds a reference to the
 * handler until DoWork returns.
 */
#include "shell/cef_objects/resource_handler_base.h"

#include <pthread.h>

#include <string>

#include "shell/cef_objects/api_request_utils.h"
#include "shell/core/logging.h"
#include "shell/core/url_utils.h"
#include "shell/core/utils.h"

namespace lwv_shell {
namespace {

constexpr char kAllowedMethods[] = "POST,PUT,GET,DELETE,OPTIONS";
constexpr char kPreflightMaxAgeSeconds[] = "3600";
constexpr char kNoCaching[] = "max-age=0, no-cache, no-store";

}  // namespace

bool ResourceHandlerBase::Open(CefRefPtr<CefRequest> request, bool& handle_request,
                               CefRefPtr<CefCallback> callback) {
  // handle_request true with a false return cancels the request at once.
  if (!request || !callback) {
    LOG(ERROR) << "Request ignored: Invalid parameters passed to Open";
    handle_request = true;
    return false;
  }
  InspectRequest(request);
  // A preflight does no work: it is answered immediately, and GetResponseHeaders sends the CORS
  // headers.
  if (is_preflight_) {
    handle_request = true;
    return true;
  }
  return HandleRequest(request, handle_request, callback);
}

void ResourceHandlerBase::GetResponseHeaders(CefRefPtr<CefResponse> response,
                                             int64_t& response_length,
                                             CefString& redirect_url) {
  if (is_preflight_) {
    SetPreflightResponseHeaders(response, response_length);
  } else {
    SetResponseHeaders(response, response_length, redirect_url);
  }
}

bool ResourceHandlerBase::Skip(int64_t bytes_to_skip, int64_t& bytes_skipped,
                               CefRefPtr<CefResourceSkipCallback> /*callback*/) {
  LOG(ERROR) << "Skip called in resource handler base class. Requested to skip "
             << bytes_to_skip << "bytes. Request canceled.";
  // A negative count with false reports that the skip failed, which ends the request.
  bytes_skipped = -2;
  return false;
}

void ResourceHandlerBase::SetResponseHeaders(CefRefPtr<CefResponse> /*response*/,
                                             int64_t& /*response_length*/,
                                             CefString& /*redirect_url*/) {}

// Used by subclasses that do not override it: returning false with handle_request true cancels the
// request.
bool ResourceHandlerBase::HandleRequest(CefRefPtr<CefRequest> /*request*/, bool& handle_request,
                                        CefRefPtr<CefCallback> /*callback*/) {
  handle_request = true;
  return false;
}

time_t ResourceHandlerBase::GetCurrentTime() { return time(nullptr); }

std::string ResourceHandlerBase::HttpDate(time_t seconds) {
  char date[200];
  // Date is empty if formatting fails.
  return core::FormatHttpDate(seconds, date, sizeof(date)) ? date : "";
}

void ResourceHandlerBase::InspectRequest(CefRefPtr<CefRequest> request) {
  CefRequest::HeaderMap headers;
  request->GetHeaderMap(headers);
  auto origin = headers.find("Origin");
  if (origin != headers.end()) origin_ = origin->second.ToString();
  // Compared in lower case, so both "OPTIONS" and "options" mark a preflight.
  const std::string method = core::ToLowerAscii(request->GetMethod().ToString().c_str());
  if (method == "options") {
    is_preflight_ = true;
    auto requested = headers.find("Access-Control-Request-Headers");
    // Echoed later as Access-Control-Allow-Headers, so the headers the page asked for are allowed.
    if (requested != headers.end()) requested_headers_ = requested->second.ToString();
  }
  if (method == "head") is_head_ = true;
}

void ResourceHandlerBase::SetPreflightResponseHeaders(CefRefPtr<CefResponse> response,
                                                      int64_t& response_length) {
  response_length = 0;
  if (!response) return;
  CefResponse::HeaderMap headers;
  // Echoes the request's Origin, or an empty value when the request sent none.
  headers.insert({"Access-Control-Allow-Origin", origin_});
  headers.insert({"Access-Control-Allow-Methods", kAllowedMethods});
  headers.insert({"Access-Control-Max-Age", kPreflightMaxAgeSeconds});
  if (!requested_headers_.empty()) {
    headers.insert({"Access-Control-Allow-Headers", requested_headers_});
  }
  headers.insert({"Date", HttpDate(GetCurrentTime())});
  response->SetHeaderMap(headers);
  // Status 200 with the length already set to 0 above.
  response->SetStatus(200);
}

void ResourceHandlerBase::AddStandardHeaders(CefResponse::HeaderMap* headers,
                                             int64_t content_length) {
  if (!headers) return;
  headers->insert({"Access-Control-Allow-Origin", origin_});
  headers->insert({"Cache-Control", kNoCaching});
  const std::string now = HttpDate(GetCurrentTime());
  headers->insert({"Date", now});
  // Expires equals Date, which together with Cache-Control keeps the answer out of any cache.
  headers->insert({"Expires", now});
  // A negative length leaves Content-Length out.
  if (content_length >= 0) headers->insert({"Content-Length", std::to_string(content_length)});
}

void ResourceHandlerBase::SetStandardResponse(CefRefPtr<CefResponse> response, int status,
                                              const char* mime_type, int64_t content_length) {
  CefResponse::HeaderMap headers;
  AddStandardHeaders(&headers, content_length);
  SetApiResponse(response, status, mime_type, headers);
}

ThreadedResourceHandlerBase::WorkerThread::WorkerThread(
    CefRefPtr<ThreadedResourceHandlerBase> handler)
    : handler_(handler) {}

void ThreadedResourceHandlerBase::WorkerThread::Run() {
  pthread_setname_np(pthread_self(), "lwv-resource");
  handler_->DoWork();
  // Drops the thread's reference once DoWork has resumed the request, so the handler can be freed
  // with its last owner.
  handler_ = nullptr;
}

bool ThreadedResourceHandlerBase::StartWorker(CefRefPtr<CefCallback> callback,
                                              bool& handle_request, int* status) {
  // false makes CEF wait for callback->Continue, which DoWork calls once status is set.
  handle_request = false;
  // The worker holds a reference to this handler, which keeps the handler alive while DoWork runs
  // on another thread.
  WorkerThread* worker = new WorkerThread(this);
  if (!worker->Start()) {
    delete worker;  // it never ran; its reference to the handler goes with it
    LOG(ERROR) << "Unable to start the worker thread of a request; answering 500.";
    if (status) *status = 500;
    // Resumes the request so that the 500 is sent, since no DoWork will ever call Continue.
    if (callback) callback->Continue();
    return true;
  }
  worker->Abandon();
  return true;
}

}  // namespace lwv_shell
