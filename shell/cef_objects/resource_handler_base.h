// The base classes of every handler that answers a request inside the shell
// (the local API paths, the files of registered frames, the capture pages).
//
// One handler object is made for one request and handed to the browser,
// which holds it by reference and drives it on its IO thread, one call at a
// time: Open, then (for a single byte range) Skip, GetResponseHeaders, and
// Read until the body ends; Cancel at any time. A handler never starts work
// in its constructor.
//
// ResourceHandlerBase answers CORS pre-flights itself and otherwise hands
// the request to HandleRequest and the headers to SetResponseHeaders.
// ThreadedResourceHandlerBase runs the request's work (DoWork) on a worker
// thread of its own, so the IO thread never waits on a slow operation.
//
// Concrete handlers implement the reference counting (IMPLEMENT_REFCOUNTING)
// and Cancel, and keep their own status, body (ResponseData) and callback.
// Failures are answered by a status alone, with at most one log line.

#ifndef SHELL_CEF_OBJECTS_RESOURCE_HANDLER_BASE_H_
#define SHELL_CEF_OBJECTS_RESOURCE_HANDLER_BASE_H_

#include <cstdint>
#include <ctime>
#include <string>

#include "include/cef_resource_handler.h"
#include "shell/core/synchronization.h"

namespace lwv_shell {

class ResourceHandlerBase : public CefResourceHandler {
 public:
  ResourceHandlerBase() = default;
  ResourceHandlerBase(const ResourceHandlerBase&) = delete;
  ResourceHandlerBase& operator=(const ResourceHandlerBase&) = delete;

  // ---- The browser's operations ----

  // Cancels (handle_request = true, false) when request or callback is
  // missing. A pre-flight is answered at once; any other request goes to
  // HandleRequest, whose answer is returned.
  bool Open(CefRefPtr<CefRequest> request, bool& handle_request,
            CefRefPtr<CefCallback> callback) override;

  // The pre-flight headers, or SetResponseHeaders.
  void GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& response_length,
                          CefString& redirect_url) override;

  // Refuses (-2): only handlers that serve byte ranges skip.
  bool Skip(int64_t bytes_to_skip, int64_t& bytes_skipped,
            CefRefPtr<CefResourceSkipCallback> callback) override;

  // ---- The shell's operations ----

  // Status, MIME type and headers of an ordinary request. Does nothing.
  virtual void SetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& response_length,
                                  CefString& redirect_url);

  // Parses and checks the request and starts its work, answering as Open
  // does: handle_request = true with true answers at once with the status
  // already set; handle_request = false with true makes the browser wait
  // for callback->Continue(); handle_request = true with false cancels. The
  // default cancels.
  virtual bool HandleRequest(CefRefPtr<CefRequest> request, bool& handle_request,
                             CefRefPtr<CefCallback> callback);

  // The time of every Date and Expires header.
  virtual time_t GetCurrentTime();

 protected:
  ~ResourceHandlerBase() override = default;

  // Reads the method (OPTIONS and HEAD in any letter case), the header
  // "Origin" and a pre-flight's "Access-Control-Request-Headers" (both
  // named exactly) into the fields below.
  void InspectRequest(CefRefPtr<CefRequest> request);

  // Status 200, no body, and the CORS answer for `origin`.
  void SetPreflightResponseHeaders(CefRefPtr<CefResponse> response, int64_t& response_length);

  // Adds the headers of every ordinary answer: CORS for the requesting
  // origin (empty without one), no caching, Date and Expires, and
  // Content-Length when content_length >= 0.
  void AddStandardHeaders(CefResponse::HeaderMap* headers, int64_t content_length);

  // The whole answer of an ordinary request, the last step of most
  // SetResponseHeaders: `status`, the MIME type (none for null) and the
  // standard headers for a body of `content_length` bytes.
  void SetStandardResponse(CefRefPtr<CefResponse> response, int status, const char* mime_type,
                           int64_t content_length);

  // `seconds` as an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT").
  static std::string HttpDate(time_t seconds);

  bool is_preflight_ = false;
  bool is_head_ = false;
  std::string origin_;
  std::string requested_headers_;
};

class ThreadedResourceHandlerBase : public ResourceHandlerBase {
 public:
  // Runs one request's DoWork holding a reference to its handler, which may
  // therefore be destroyed on the worker when the browser has let it go.
  // Nobody waits for it: it is abandoned as soon as it has started and
  // deletes itself when DoWork has returned.
  class WorkerThread : public core::AbandonableThread {
   public:
    explicit WorkerThread(CefRefPtr<ThreadedResourceHandlerBase> handler);

   protected:
    void Run() override;

   private:
    CefRefPtr<ThreadedResourceHandlerBase> handler_;
  };

 protected:
  ~ThreadedResourceHandlerBase() override = default;

  // The request's work, on the worker: sets the status, fills the body and
  // then resumes the browser through the callback kept by HandleRequest.
  virtual void DoWork() = 0;

  // The last step of HandleRequest, once the handler keeps `callback`:
  // tells the browser to wait (handle_request = false) and starts the
  // worker. When no worker can be started, *status becomes 500 and
  // `callback` is resumed at once, so the request never hangs. Returns the
  // value for HandleRequest to return (true).
  bool StartWorker(CefRefPtr<CefCallback> callback, bool& handle_request, int* status);
};

}  // namespace lwv_shell

#endif  // SHELL_CEF_OBJECTS_RESOURCE_HANDLER_BASE_H_
