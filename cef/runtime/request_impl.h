// The layer's CefRequest, CefPostData and CefPostDataElement, with what the
// layer itself needs: read-only copies for handlers and URL requests.

#ifndef CEF_RUNTIME_REQUEST_IMPL_H_
#define CEF_RUNTIME_REQUEST_IMPL_H_

#include <mutex>
#include <string>

#include "include/cef_request.h"

namespace cef_runtime {

// A read-only deep copy of `request` (its body and elements included), or
// null for null. Requests of other implementations are copied through the
// public interface.
CefRefPtr<CefRequest> CopyRequestReadOnly(CefRefPtr<CefRequest> request);

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_REQUEST_IMPL_H_
