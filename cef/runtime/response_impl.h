// The layer's CefResponse, with what the layer needs besides the public
// interface.

#ifndef CEF_RUNTIME_RESPONSE_IMPL_H_
#define CEF_RUNTIME_RESPONSE_IMPL_H_

#include "include/cef_response.h"

namespace cef_runtime {

// Makes a response of this implementation read-only; others are left
// alone.
void SetResponseReadOnly(CefRefPtr<CefResponse> response);

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_RESPONSE_IMPL_H_
