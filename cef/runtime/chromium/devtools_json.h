// JSON as the Chromium engine reads and writes the DevTools protocol: the
// JSON library with its exceptions off (as everywhere in the project), and
// getters that never abort on a missing member or a value of another type.
//
// Without exceptions the library aborts where it would throw, so protocol
// messages are read only through the getters below (each tests the type
// first), parsed with ParseJson, and written with ToJsonText.

#ifndef CEF_RUNTIME_CHROMIUM_DEVTOOLS_JSON_H_
#define CEF_RUNTIME_CHROMIUM_DEVTOOLS_JSON_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace cef_runtime {

using Json = nlohmann::json;

// A discarded value (is_discarded()) when `text` is not JSON.
Json ParseJson(std::string_view text);

// As ParseJson, for text a page wrote: also discarded when `text` holds
// more than `max_values` values (containers and scalars; object keys do
// not count), and the parse stops at the first one over, so text of any
// size costs no more than that many values.
Json ParseJson(std::string_view text, size_t max_values);

// Compact text; invalid UTF-8 inside strings becomes U+FFFD.
std::string ToJsonText(const Json& value);

// The member `key` of an object, or null when `value` is not an object or
// has no such member.
const Json* Member(const Json& value, const char* key);

// Typed members, with `fallback` when missing or of another type.
std::string StringMember(const Json& value, const char* key, const std::string& fallback = "");
int64_t IntMember(const Json& value, const char* key, int64_t fallback = 0);
double NumberMember(const Json& value, const char* key, double fallback = 0);
bool BoolMember(const Json& value, const char* key, bool fallback = false);
// The object (or an empty one) at `key`.
const Json& ObjectMember(const Json& value, const char* key);
// The array (or an empty one) at `key`.
const Json& ArrayMember(const Json& value, const char* key);

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_CHROMIUM_DEVTOOLS_JSON_H_
