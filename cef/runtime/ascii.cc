/*
 * ASCII-only case folding and trimming: only 'A' to 'Z' are lowered, so every other byte, UTF-8
 * included, passes through unchanged and compares as is.
 */
#include "runtime/ascii.h"

namespace cef_runtime {

std::string ToLowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = ToLowerAscii(c);
  return lower;
}

bool EqualsIgnoreCaseAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ToLowerAscii(a[i]) != ToLowerAscii(b[i])) return false;
  }
  return true;
}

bool StartsWithIgnoreCaseAscii(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoreCaseAscii(text.substr(0, prefix.size()), prefix);
}

std::string TrimAscii(std::string_view text, std::string_view blanks) {
  const size_t begin = text.find_first_not_of(blanks);
  // Empty or all-blank text returns here; otherwise " \tab " gives begin 2 and end 3, hence "ab".
  if (begin == std::string_view::npos) return std::string();
  const size_t end = text.find_last_not_of(blanks);
  return std::string(text.substr(begin, end - begin + 1));
}

}  // namespace cef_runtime
