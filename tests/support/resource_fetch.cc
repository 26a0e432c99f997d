/*
 * Collects one resource load into a FetchedResource: the pipeline's callbacks fill result_ under
 * mutex_ and wake changed_ after each change, and the waits sleep on changed_ until their
 * condition holds. FetchResource starts the load through the pipeline, waits, cancels on timeout
 * and returns a copy of whatever arrived.
 */
#include "tests/support/resource_fetch.h"

#include <chrono>

namespace lwv_test {

void ResourceCollector::OnResponseStarted(CefRefPtr<CefResponse> response,
                                          int64_t response_length,
                                          const CefString& redirect_url) {
  std::lock_guard<std::mutex> lock(mutex_);
  result_.started = true;
  result_.status = response->GetStatus();
  result_.status_text = response->GetStatusText().ToString();
  result_.mime_type = response->GetMimeType().ToString();
  response->GetHeaderMap(result_.headers);
  result_.response_length = response_length;
  result_.redirect_url = redirect_url.ToString();
  changed_.notify_all();
}

void ResourceCollector::OnData(const void* data, size_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  result_.body.append(static_cast<const char*>(data), length);
  changed_.notify_all();
}

void ResourceCollector::OnComplete(cef_errorcode_t error) {
  std::lock_guard<std::mutex> lock(mutex_);
  result_.completed = true;
  result_.error = error;
  changed_.notify_all();
}

bool ResourceCollector::WaitForCompletion(int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is checked before sleeping, so an already completed load returns true at once,
  // and spurious wakeups are ignored.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [this] { return result_.completed; });
}

bool ResourceCollector::WaitForBodySize(size_t size, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A size of 0 is met at once.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [this, size] { return result_.body.size() >= size; });
}

FetchedResource ResourceCollector::Get() {
  std::lock_guard<std::mutex> lock(mutex_);
  return result_;
}

CefRefPtr<CefRequest> MakeRequest(const std::string& url, const std::string& method,
                                  const std::string& range) {
  CefRefPtr<CefRequest> request = CefRequest::Create();
  request->SetURL(url);
  request->SetMethod(method);
  // The true argument replaces any Range header already present.
  if (!range.empty()) request->SetHeaderByName("Range", range, true);
  return request;
}

FetchedResource FetchResource(CefRefPtr<CefResourceHandler> handler,
                              CefRefPtr<CefRequest> request, int timeout_ms) {
  CefRefPtr<ResourceCollector> collector = new ResourceCollector;
  CefRefPtr<cef_runtime::ResourceLoad> load =
      cef_runtime::ResourceLoad::Start(handler, request, collector);
  // No load started: every field keeps its default, started and completed both false.
  if (!load) return FetchedResource();
  if (!collector->WaitForCompletion(timeout_ms)) {
    load->Cancel();
    // A second wait gives the cancelled load time to report OnComplete; if it still does not, the
    // result comes back with completed false, after up to twice timeout_ms.
    collector->WaitForCompletion(timeout_ms);
  }
  return collector->Get();
}

}  // namespace lwv_test
