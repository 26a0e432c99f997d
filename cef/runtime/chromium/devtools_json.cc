#include "runtime/chromium/devtools_json.h"

#include <cmath>

namespace cef_runtime {

namespace {

const Json& EmptyObject() {
  static const Json* empty = new Json(Json::object());
  return *empty;
}

const Json& EmptyArray() {
  static const Json* empty = new Json(Json::array());
  return *empty;
}

}  // namespace

Json ParseJson(std::string_view text) {
  return Json::parse(text.data(), text.data() + text.size(), nullptr, false);
}

std::string ToJsonText(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

const Json* Member(const Json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

std::string StringMember(const Json& value, const char* key, const std::string& fallback) {
  const Json* member = Member(value, key);
  return member && member->is_string() ? member->get<std::string>() : fallback;
}

int64_t IntMember(const Json& value, const char* key, int64_t fallback) {
  const Json* member = Member(value, key);
  if (!member) return fallback;
  if (member->is_number_integer()) return member->get<int64_t>();
  if (member->is_number_unsigned()) {
    const uint64_t u = member->get<uint64_t>();
    return u > static_cast<uint64_t>(INT64_MAX) ? fallback : static_cast<int64_t>(u);
  }
  if (member->is_number_float()) {
    const double d = member->get<double>();
    if (std::isfinite(d) && d > -9.2e18 && d < 9.2e18) return static_cast<int64_t>(d);
  }
  return fallback;
}

double NumberMember(const Json& value, const char* key, double fallback) {
  const Json* member = Member(value, key);
  return member && member->is_number() ? member->get<double>() : fallback;
}

bool BoolMember(const Json& value, const char* key, bool fallback) {
  const Json* member = Member(value, key);
  return member && member->is_boolean() ? member->get<bool>() : fallback;
}

const Json& ObjectMember(const Json& value, const char* key) {
  const Json* member = Member(value, key);
  return member && member->is_object() ? *member : EmptyObject();
}

const Json& ArrayMember(const Json& value, const char* key) {
  const Json* member = Member(value, key);
  return member && member->is_array() ? *member : EmptyArray();
}

}  // namespace cef_runtime
