/*
 * Decides whether a request comes from the shell's own page and answers refused requests inside
 * the shell. A request counts as the page's own when the browser's main frame is at an http or
 * https address and that address's origin, without a trailing slash, equals the request's
 * initiator. A refused request gets a handler that serves it through the file read handler.
 */
#include "shell/cef_objects/trusted_document.h"

#include "shell/cef_objects/file_read_resource_handler.h"
#include "shell/core/url_utils.h"

namespace lwv_shell {
namespace cef_objects {

bool IsTrustedAddress(const std::string& url) {
  const std::string scheme = core::GetUrlScheme(url.c_str());
  // The scheme is compared exactly as GetUrlScheme returns it.
  return scheme == "http" || scheme == "https";
}

std::string TrustedDocumentOrigin(CefRefPtr<CefFrame> frame) {
  if (!frame || !frame->IsMain()) return std::string();
  const std::string url = frame->GetURL().ToString();
  if (!IsTrustedAddress(url)) return std::string();
  std::string origin = core::GetUrlOrigin(url.c_str());
  if (!origin.empty() && origin.back() == '/') origin.pop_back();
  return origin;
}

bool IsFromTrustedDocument(CefRefPtr<CefBrowser> browser, const std::string& initiator) {
  if (!browser || initiator.empty()) return false;
  const std::string origin = TrustedDocumentOrigin(browser->GetMainFrame());
  // An empty origin never matches, so a subframe or a non-http main frame refuses every initiator.
  return !origin.empty() && origin == initiator;
}

namespace {

class RefusedRequestHandler : public CefResourceRequestHandler {
 public:
  explicit RefusedRequestHandler(CefRefPtr<file_io::FileIOManagerBase> file_services)
      : file_services_(file_services) {}
  CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                                   CefRefPtr<CefRequest>) override {
    return new FileReadResourceHandler(file_services_, "");
  }

 private:
  const CefRefPtr<file_io::FileIOManagerBase> file_services_;
  IMPLEMENT_REFCOUNTING(RefusedRequestHandler);
};

}  // namespace

CefRefPtr<CefResourceRequestHandler> RefusedRequest(
    CefRefPtr<file_io::FileIOManagerBase> file_services) {
  return new RefusedRequestHandler(file_services);
}

}  // namespace cef_objects
}  // namespace lwv_shell
