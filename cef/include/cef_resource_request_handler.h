// Per-request decisions of a browser's requests: which resource handler, if
// any, answers a request. Called on the IO thread.

#ifndef CEF_INCLUDE_CEF_RESOURCE_REQUEST_HANDLER_H_
#define CEF_INCLUDE_CEF_RESOURCE_REQUEST_HANDLER_H_

#include "include/cef_base.h"
#include "include/cef_request.h"
#include "include/cef_resource_handler.h"

class CefBrowser;
class CefFrame;

class CefResourceRequestHandler : public virtual CefBaseRefCounted {
 public:
  // A handler that answers `request` (read-only) of `frame` in `browser`,
  // or null to let the request go to the network.
  virtual CefRefPtr<CefResourceHandler> GetResourceHandler(
      CefRefPtr<CefBrowser> /*browser*/,
      CefRefPtr<CefFrame> /*frame*/,
      CefRefPtr<CefRequest> /*request*/) {
    return nullptr;
  }
};

#endif  // CEF_INCLUDE_CEF_RESOURCE_REQUEST_HANDLER_H_
