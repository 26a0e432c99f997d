// Answering one resource request from application code.
//
// The layer drives a handler on its IO thread, one call at a time, in this
// order:
//   1. Open. To answer at once set handle_request = true and return true;
//      to decide later set handle_request = false, return true and call the
//      callback's Continue (or Cancel) from any thread; to cancel set
//      handle_request = true and return false (false cancels whatever
//      handle_request says).
//   2. Skip, only when the request carries one byte range "bytes=N-[M]"
//      with N > 0: the handler discards the first N bytes of its body. A
//      malformed range in bytes fails the request before Open.
//   3. GetResponseHeaders.
//   4. Read, repeatedly, until it reports the end, an error, or
//      response_length bytes have been delivered. The layer never asks for
//      more bytes than response_length leaves.
// Cancel may come at any point after Open when the request is cancelled or
// fails; the handler then stops its work.

#ifndef CEF_INCLUDE_CEF_RESOURCE_HANDLER_H_
#define CEF_INCLUDE_CEF_RESOURCE_HANDLER_H_

#include <cstdint>

#include "include/cef_base.h"
#include "include/cef_callback.h"
#include "include/cef_request.h"
#include "include/cef_response.h"

// Completes a Skip that the handler deferred.
class CefResourceSkipCallback : public virtual CefBaseRefCounted {
 public:
  // `bytes_skipped` > 0: that many bytes were skipped (Skip is called again
  // for any rest); 0 or less: the skip failed.
  virtual void Continue(int64_t bytes_skipped) = 0;
};

// Completes a Read that the handler deferred.
class CefResourceReadCallback : public virtual CefBaseRefCounted {
 public:
  // `bytes_read` > 0: that many bytes are in the buffer Read was given;
  // 0: the body is complete; < 0: the request fails with that error code.
  virtual void Continue(int bytes_read) = 0;
};

class CefResourceHandler : public virtual CefBaseRefCounted {
 public:
  // See the order above. The default cancels the request.
  virtual bool Open(CefRefPtr<CefRequest> /*request*/, bool& handle_request,
                    CefRefPtr<CefCallback> /*callback*/) {
    handle_request = false;
    return false;
  }

  // Fills `response` (status, MIME type, headers, or an error), sets
  // `response_length` to the body length or -1 when unknown, and
  // `redirectUrl` to redirect the request instead of answering it.
  virtual void GetResponseHeaders(CefRefPtr<CefResponse> response,
                                  int64_t& response_length,
                                  CefString& redirectUrl) = 0;

  // Discards up to `bytes_to_skip` bytes of the body. Done at once: set
  // bytes_skipped to the count and return true. Later: set bytes_skipped to
  // 0, return true and call the callback. Failure: bytes_skipped < 0 (for
  // example -2, ERR_FAILED) and false.
  virtual bool Skip(int64_t /*bytes_to_skip*/, int64_t& bytes_skipped,
                    CefRefPtr<CefResourceSkipCallback> /*callback*/) {
    bytes_skipped = -2;
    return false;
  }

  // Copies up to `bytes_to_read` bytes into `data_out`. Data now: set
  // bytes_read > 0 and return true. Later: set bytes_read to 0, return true,
  // keep `data_out` (valid until the callback is called) and call the
  // callback. End of body: bytes_read = 0 and false. Error: bytes_read < 0
  // (the error code) and false.
  virtual bool Read(void* /*data_out*/, int /*bytes_to_read*/, int& bytes_read,
                    CefRefPtr<CefResourceReadCallback> /*callback*/) {
    bytes_read = -1;
    return false;
  }

  // The request was cancelled or failed.
  virtual void Cancel() = 0;
};

#endif  // CEF_INCLUDE_CEF_RESOURCE_HANDLER_H_
