// ASCII text helpers of the layer: letter case and blanks as HTTP and URLs
// use them (no locale).

#ifndef CEF_RUNTIME_ASCII_H_
#define CEF_RUNTIME_ASCII_H_

#include <string>
#include <string_view>

namespace cef_runtime {

inline char ToLowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ToLowerAscii(std::string_view text);

bool EqualsIgnoreCaseAscii(std::string_view a, std::string_view b);
bool StartsWithIgnoreCaseAscii(std::string_view text, std::string_view prefix);

// `text` without the characters of `blanks` at either end.
std::string TrimAscii(std::string_view text, std::string_view blanks = " \t");

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_ASCII_H_
