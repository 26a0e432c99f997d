// The layer's CefRequest, CefPostData and CefPostDataElement, with what the
// layer itself needs: read-only copies for handlers and URL requests.

#ifndef CEF_RUNTIME_REQUEST_IMPL_H_
#define CEF_RUNTIME_REQUEST_IMPL_H_

#include <string>

#include "include/cef_request.h"

namespace cef_runtime {

// A read-only copy of `request` (its body and elements included), or null
// for null. The copy's elements share their bytes with the layer's own
// elements, whose bytes never change in place; requests of other
// implementations are copied through the public interface.
CefRefPtr<CefRequest> CopyRequestReadOnly(CefRefPtr<CefRequest> request);

// An element holding `bytes`, taken without a copy.
CefRefPtr<CefPostDataElement> MakeBytesElement(std::string bytes);

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_REQUEST_IMPL_H_
