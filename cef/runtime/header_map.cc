/*
 * Case-insensitive header lookups over a multimap that keeps names as given. FindHeader returns
 * the first match in the map's key order. With overwrite, SetHeader erases every match before
 * inserting; without it, any existing match leaves the map unchanged.
 */
#include "runtime/header_map.h"

#include "runtime/ascii.h"

namespace cef_runtime {

CefString FindHeader(const HeaderMultimap& headers, const CefString& name) {
  const std::string wanted = name.ToString();
  for (const auto& entry : headers) {
    if (EqualsIgnoreCaseAscii(entry.first.ToString(), wanted)) return entry.second;
  }
  return CefString();
}

void SetHeader(HeaderMultimap* headers, const CefString& name, const CefString& value,
               bool overwrite) {
  const std::string wanted = name.ToString();
  bool found = false;
  for (auto it = headers->begin(); it != headers->end();) {
    if (EqualsIgnoreCaseAscii(it->first.ToString(), wanted)) {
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
