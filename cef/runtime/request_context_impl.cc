/*
 * Gives each request context created from settings a profile folder, the settings' cache path,
 * which RequestContextCachePath reads back; the request context handler is ignored.
 */
#include "runtime/request_context_impl.h"

#include <utility>

namespace cef_runtime {

namespace {

class RequestContextImpl : public CefRequestContext {
 public:
  explicit RequestContextImpl(std::string cache_path) : cache_path_(std::move(cache_path)) {}
  CefString GetCachePath() override { return cache_path_; }

 private:
  const std::string cache_path_;
  IMPLEMENT_REFCOUNTING(RequestContextImpl);
};

}  // namespace

std::string RequestContextCachePath(CefRefPtr<CefRequestContext> context) {
  return context ? context->GetCachePath().ToString() : std::string();
}

}  // namespace cef_runtime

CefRefPtr<CefRequestContext> CefRequestContext::CreateContext(
    const CefRequestContextSettings& settings, CefRefPtr<CefRequestContextHandler> /*handler*/) {
  // An empty cache_path in the settings gives a context whose path is empty.
  return new cef_runtime::RequestContextImpl(CefString(&settings.cache_path).ToString());
}
