// The request pipeline: drives a CefResourceHandler through one request on
// TID_IO and hands the response to whoever issued the request (an engine
// serving a page, or a test).
//
//   CefRefPtr<ResourceLoad> load = ResourceLoad::Start(handler, request, client);
//   ...
//   load->Cancel();  // optional, from any thread
//
// The handler is driven as the resource-handler contract describes (see
// include/cef_resource_handler.h): Open, Skip for a single byte range
// "bytes=N-[M]" with N > 0, GetResponseHeaders, then Read until the end, an
// error, or response_length bytes. The handler gets a read-only copy of the
// request. The Range header is read as the browser reads it: the unit
// "bytes" in any letter case followed by '=', blanks around the numbers. A
// header in bytes that the browser would refuse (no '=', a part that is not
// digits, an end before its start), or with blanks before its '=', fails
// the load with ERR_REQUEST_RANGE_NOT_SATISFIABLE before Open; several
// ranges, a suffix range and other units reach the handler unskipped, for
// it to answer.
//
// A handler that already holds its body in memory may also be a
// BodyLender: the pipeline then borrows its bytes instead of having Read
// copy them into the pipeline's buffer.
//
// A load ends exactly once, with the client's OnComplete. Loads that wait
// on a handler's callback when the layer shuts down are abandoned; issuers
// end or cancel their loads before shutdown.

#ifndef CEF_RUNTIME_RESOURCE_PIPELINE_H_
#define CEF_RUNTIME_RESOURCE_PIPELINE_H_

#include <cstddef>
#include <cstdint>

#include "include/cef_request.h"
#include "include/cef_resource_handler.h"
#include "include/cef_response.h"

namespace cef_runtime {

// Receives the outcome of one load, always on TID_IO, in this order:
// OnResponseStarted at most once, OnData any number of times, OnComplete
// once.
class ResourceLoadClient : public virtual CefBaseRefCounted {
 public:
  // The handler's headers. `response` is read-only; `response_length` is
  // -1 when unknown; a non-empty `redirect_url` means the handler redirected
  // the request (no body follows).
  virtual void OnResponseStarted(CefRefPtr<CefResponse> response, int64_t response_length,
                                 const CefString& redirect_url) = 0;

  // The next piece of the body, valid only during the call.
  virtual void OnData(const void* data, size_t length) = 0;

  // ERR_NONE when the body is complete (or there was none); ERR_ABORTED
  // when the handler or the issuer cancelled; another code when the handler
  // failed (its error, or ERR_REQUEST_RANGE_NOT_SATISFIABLE when the range
  // was malformed or could not be skipped).
  virtual void OnComplete(cef_errorcode_t error) = 0;
};

// What a resource handler implements, besides CefResourceHandler, to lend
// the pipeline its bytes; the pipeline calls Lend in place of Read, with
// the same order and limits, on TID_IO.
class BodyLender {
 public:
  // Up to `max_bytes` bytes of the body. Data now: `*data` points at
  // bytes_read > 0 bytes, which stay valid and unchanged until the
  // handler's next Lend or Cancel, and true. Later: bytes_read = 0, true,
  // then the callback's Continue: > 0 when bytes are ready (Lend is called
  // again), 0 at the end of the body, < 0 an error code. End of body:
  // bytes_read = 0 and false. Error: bytes_read < 0 (the error code) and
  // false.
  virtual bool Lend(const char** data, int max_bytes, int& bytes_read,
                    CefRefPtr<CefResourceReadCallback> callback) = 0;

 protected:
  virtual ~BodyLender() = default;
};

class ResourceLoad : public virtual CefBaseRefCounted {
 public:
  // Starts the load on TID_IO. Null (and nothing is called) for a null
  // argument or when TID_IO does not accept tasks.
  static CefRefPtr<ResourceLoad> Start(CefRefPtr<CefResourceHandler> handler,
                                       CefRefPtr<CefRequest> request,
                                       CefRefPtr<ResourceLoadClient> client);

  // Cancels from any thread: unless the load has ended, the handler's
  // Cancel runs and the client gets OnComplete(ERR_ABORTED). A buffer the
  // handler is still filling stays valid until it calls its callback.
  virtual void Cancel() = 0;

  // Back-pressure, for clients that hand the body on to a slower consumer.
  // The load whose client is in OnData on this thread, or null elsewhere.
  static CefRefPtr<ResourceLoad> Delivering();
  // During OnData (TID_IO): once OnData returns, the handler is asked for
  // nothing more until Resume. Cancel still ends a paused load.
  virtual void Pause() = 0;
  // Any thread: the paused load goes on (nothing when it is not paused).
  virtual void Resume() = 0;
};

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_RESOURCE_PIPELINE_H_
