// HTTP and HTTPS requests made by the application outside any browser.
//
// CefURLRequest::Create starts the request at once. The client's methods
// run on the thread that created the request, which must be one of the
// layer's named threads (TID_UI or TID_IO in practice). The request object
// stays alive while the request runs, whether or not the caller keeps it.
// CefShutdown cancels the requests still running; their clients are not
// called after it.
//
// An HTTP error status such as 404 is still a completed request: the status
// is UR_SUCCESS and the response carries the HTTP status. UR_FAILED means
// no usable response arrived (the server could not be reached, the
// connection broke, or no data came for the runtime's time limit); the
// error code then says why.

#ifndef CEF_INCLUDE_CEF_URLREQUEST_H_
#define CEF_INCLUDE_CEF_URLREQUEST_H_

#include <cstddef>
#include <cstdint>

#include "include/cef_auth_callback.h"
#include "include/cef_base.h"
#include "include/cef_request.h"
#include "include/cef_request_context.h"
#include "include/cef_response.h"

class CefURLRequestClient;

class CefURLRequest : public virtual CefBaseRefCounted {
 public:
  typedef cef_urlrequest_status_t Status;
  typedef cef_errorcode_t ErrorCode;

  // Starts `request` (copied: later changes do not affect it). Redirects
  // are followed. `request_context` null means the global context. Returns
  // null when called off the layer's named threads, or for a null request
  // or client. An address the request cannot be made for (no http or
  // https address) still returns a request, which then fails.
  static CefRefPtr<CefURLRequest> Create(CefRefPtr<CefRequest> request,
                                         CefRefPtr<CefURLRequestClient> client,
                                         CefRefPtr<CefRequestContext> request_context);

  // The request as it was started (read-only).
  virtual CefRefPtr<CefRequest> GetRequest() = 0;
  virtual CefRefPtr<CefURLRequestClient> GetClient() = 0;

  // UR_IO_PENDING while running, then UR_SUCCESS, UR_CANCELED or UR_FAILED.
  virtual Status GetRequestStatus() = 0;

  // ERR_NONE unless the request failed or was cancelled (ERR_ABORTED).
  virtual ErrorCode GetRequestError() = 0;

  // The response (read-only) once its headers have arrived, else null.
  virtual CefRefPtr<CefResponse> GetResponse() = 0;

  // Stops the request. From the creating thread; the client's
  // OnRequestComplete follows with UR_CANCELED unless it was already called
  // (a transfer that had ended but not yet been reported counts as
  // cancelled, since data after the cancel is not delivered).
  virtual void Cancel() = 0;
};

class CefURLRequestClient : public virtual CefBaseRefCounted {
 public:
  // The request has ended; its status tells how.
  virtual void OnRequestComplete(CefRefPtr<CefURLRequest> request) = 0;

  // Bytes of the body sent so far and in all (-1 when unknown).
  virtual void OnUploadProgress(CefRefPtr<CefURLRequest> request,
                                int64_t current, int64_t total) = 0;

  // Bytes of the response body received so far and in all (-1 when
  // unknown).
  virtual void OnDownloadProgress(CefRefPtr<CefURLRequest> request,
                                  int64_t current, int64_t total) = 0;

  // The next piece of the response body, valid only during the call.
  virtual void OnDownloadData(CefRefPtr<CefURLRequest> request,
                              const void* data, size_t data_length) = 0;

  // The server (or proxy, with `isProxy`) asks for credentials. Return true
  // and later call the callback to answer, or false to complete the request
  // with the refusal.
  virtual bool GetAuthCredentials(bool isProxy,
                                  const CefString& host,
                                  int port,
                                  const CefString& realm,
                                  const CefString& scheme,
                                  CefRefPtr<CefAuthCallback> callback) = 0;
};

#endif  // CEF_INCLUDE_CEF_URLREQUEST_H_
