// Request contexts: a profile folder per context.

#ifndef CEF_RUNTIME_REQUEST_CONTEXT_IMPL_H_
#define CEF_RUNTIME_REQUEST_CONTEXT_IMPL_H_

#include <string>

#include "include/cef_request_context.h"

namespace cef_runtime {

// The context's profile folder; "" for null (the global context) and for
// an in-memory context.
std::string RequestContextCachePath(CefRefPtr<CefRequestContext> context);

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_REQUEST_CONTEXT_IMPL_H_
