#include "runtime/header_map.h"

namespace cef_runtime {

bool EqualsIgnoreAsciiCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

CefString FindHeader(const HeaderMultimap& headers, const CefString& name) {
  const std::string wanted = name.ToString();
  for (const auto& entry : headers) {
    if (EqualsIgnoreAsciiCase(entry.first.ToString(), wanted)) return entry.second;
  }
  return CefString();
}

void SetHeader(HeaderMultimap* headers, const CefString& name, const CefString& value,
               bool overwrite) {
  const std::string wanted = name.ToString();
  bool found = false;
  for (auto it = headers->begin(); it != headers->end();) {
    if (EqualsIgnoreAsciiCase(it->first.ToString(), wanted)) {
      found = true;
      if (overwrite) {
        it = headers->erase(it);
        continue;
      }
    }
    ++it;
  }
  if (found && !overwrite) return;
  headers->insert(std::make_pair(name, value));
}

}  // namespace cef_runtime
