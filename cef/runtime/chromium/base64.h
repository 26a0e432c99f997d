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

// Decodes `text` onto the end of `out`, which is left as it was when the
// text is not base64.
bool Base64DecodeAppend(const std::string& text, std::string* out);

// At least the decoded size of base64 `text` of `length` characters.
size_t Base64DecodedSizeBound(size_t length);

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_CHROMIUM_BASE64_H_
