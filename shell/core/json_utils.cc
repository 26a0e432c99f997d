/*
 * Wraps the json library so callers can parse text and read typed members without exceptions.
 * ParseJsonString turns text into a json value. Each getter looks its key up through FindMember,
 * checks the member's type, and only then writes *out. GetJsonRationalNumber reads two members of
 * a nested object with GetJsonInt, so both parts follow the same integer rules.
 */
#include "shell/core/json_utils.h"

#include <cstdint>
#include <limits>

#include "shell/core/logging.h"
#include "shell/core/utils.h"

namespace lwv_shell {
namespace core {
namespace {

// The member key of object, or null when object is not an object or has no
// such member.
const json* FindMember(const json& object, const char* key) {
  // A null key or a value that is not an object (an array, a number, null) gives null before find
  // is called, so callers need only test the result.
  if (!key || !object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

bool ParseJsonString(const char* text, json* out) {
  if (IsNullOrEmpty(text)) {
    LOG(ERROR) << "ParseJsonString failed to parse empty or null JSON string";
    return false;
  }
  if (!out) {
    LOG(ERROR) << "ParseJsonString called without an output value";
    return false;
  }
  *out = json::parse(text, nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/false);
  if (out->is_discarded()) {
    LOG(ERROR) << "ParseJsonString failed to parse:\n" << text;
    return false;
  }
  return true;
}

bool GetJsonString(const json& object, const char* key, std::string* out) {
  const json* member = FindMember(object, key);
  if (!out || !member || !member->is_string()) return false;
  *out = member->get_ref<const std::string&>();
  return true;
}

bool GetJsonInt(const json& object, const char* key, int* out) {
  const json* member = FindMember(object, key);
  if (!out || !member) return false;
  uint64_t bits;
  if (member->is_number_unsigned()) {
    bits = member->get<uint64_t>();
  } else if (member->is_number_integer()) {
    // A negative value keeps its two's-complement bits when widened: -1 becomes all ones, and its
    // low 32 bits give -1 again.
    bits = static_cast<uint64_t>(member->get<int64_t>());
  } else {
    return false;
  }
  *out = static_cast<int32_t>(static_cast<uint32_t>(bits));
  return true;
}

bool GetJsonFloat(const json& object, const char* key, float* out) {
  const json* member = FindMember(object, key);
  // is_number() is false for booleans.
  if (!out || !member || !member->is_number()) return false;
  const double value = member->get<double>();
  // A double beyond the float range would be undefined to convert.
  constexpr double kMaxFloat = std::numeric_limits<float>::max();
  // For example, 1e40 is above the float maximum (about 3.4e38) and stores +infinity, and -1e40
  // stores -infinity.
  if (value > kMaxFloat) {
    *out = std::numeric_limits<float>::infinity();
  } else if (value < -kMaxFloat) {
    *out = -std::numeric_limits<float>::infinity();
  } else {
    *out = static_cast<float>(value);
  }
  return true;
}

bool GetJsonBool(const json& object, const char* key, bool* out) {
  const json* member = FindMember(object, key);
  if (!out || !member || !member->is_boolean()) return false;
  *out = member->get<bool>();
  return true;
}

bool GetJsonRationalNumber(const json& object, const char* key, RationalNumber* out) {
  const json* member = FindMember(object, key);
  if (!out || !member) return false;
  int numerator = 0;
  int denominator = 0;
  if (!GetJsonInt(*member, "numerator", &numerator) ||
      !GetJsonInt(*member, "denominator", &denominator) || denominator <= 0) {
    return false;
  }
  *out = RationalNumber(numerator, static_cast<uint64_t>(denominator));
  return true;
}

const char* JsonBoolText(bool value) { return value ? "true" : "false"; }

}  // namespace core
}  // namespace lwv_shell
