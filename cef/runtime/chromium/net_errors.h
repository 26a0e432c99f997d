// Chromium's network errors as the layer names them, both ways: the
// protocol reports failures as texts ("net::ERR_ABORTED") and takes them
// as reasons ("Aborted").

#ifndef CEF_RUNTIME_CHROMIUM_NET_ERRORS_H_
#define CEF_RUNTIME_CHROMIUM_NET_ERRORS_H_

#include <string>

#include "include/internal/cef_types_net.h"

namespace cef_runtime {

// ERR_FAILED for a text the layer has no code for.
cef_errorcode_t ErrorFromNetText(const std::string& text);

// The reason Fetch.failRequest takes for `error`.
std::string FailReasonFor(cef_errorcode_t error);

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_CHROMIUM_NET_ERRORS_H_
