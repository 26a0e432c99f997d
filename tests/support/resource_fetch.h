// Issuing requests into resource handlers through the layer's request
// pipeline, as the browser would, and collecting what comes back.
//
// The waits block the calling thread; use them from the test's thread
// (TID_UI) only with handlers that do not need TID_UI themselves.

#ifndef TESTS_SUPPORT_RESOURCE_FETCH_H_
#define TESTS_SUPPORT_RESOURCE_FETCH_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "include/cef_request.h"
#include "include/cef_resource_handler.h"
#include "include/cef_response.h"
#include "runtime/resource_pipeline.h"

namespace lwv_test {

// What one load delivered.
struct FetchedResource {
  bool started = false;    // headers arrived
  bool completed = false;  // OnComplete arrived
  cef_errorcode_t error = ERR_NONE;
  int status = 0;
  std::string status_text;
  std::string mime_type;
  CefResponse::HeaderMap headers;
  int64_t response_length = -1;
  std::string redirect_url;
  std::string body;
};

class ResourceCollector : public cef_runtime::ResourceLoadClient {
 public:
  void OnResponseStarted(CefRefPtr<CefResponse> response, int64_t response_length,
                         const CefString& redirect_url) override;
  void OnData(const void* data, size_t length) override;
  void OnComplete(cef_errorcode_t error) override;

  // Wait until the load has completed / the body has at least `size`
  // bytes; false when `timeout_ms` passed first.
  bool WaitForCompletion(int timeout_ms = 10000);
  bool WaitForBodySize(size_t size, int timeout_ms = 10000);

  // A copy of what has arrived so far.
  FetchedResource Get();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  FetchedResource result_;

  IMPLEMENT_REFCOUNTING(ResourceCollector);
};

// A request for `url` with `method` and, when not empty, a Range header.
CefRefPtr<CefRequest> MakeRequest(const std::string& url, const std::string& method = "GET",
                                  const std::string& range = "");

// Runs `request` through `handler` and waits for the end. A load that has
// not completed within `timeout_ms` is cancelled and reported as it stood.
FetchedResource FetchResource(CefRefPtr<CefResourceHandler> handler,
                              CefRefPtr<CefRequest> request, int timeout_ms = 10000);

}  // namespace lwv_test

#endif  // TESTS_SUPPORT_RESOURCE_FETCH_H_
