// Base64 as the DevTools protocol carries binary data (request bodies,
// response bodies, images): the standard alphabet with padding.

#ifndef CEF_RUNTIME_CHROMIUM_BASE64_H_
#define CEF_RUNTIME_CHROMIUM_BASE64_H_

#include <cstddef>
#include <string>

namespace cef_runtime {

std::string Base64Encode(const void* data, size_t length);

// False (and `out` unspecified) for text that is not base64; line breaks
// and blanks are skipped.
bool Base64Decode(const std::string& text, std::string* out);

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_CHROMIUM_BASE64_H_
