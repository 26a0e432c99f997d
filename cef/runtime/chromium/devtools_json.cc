/*
 * Implements the JSON helpers over the nlohmann library with its exceptions off. Parsing either
 * returns a discarded value on bad text or, in the budgeted form, runs the library's own tree
 * builder behind a counter that stops the parse once too many values were seen. The typed getters
 * all go through Member, test the type and fall back otherwise; the object and array getters
 * return shared empty values, so results can be chained without null checks.
 */
#include "runtime/chromium/devtools_json.h"

#include <cmath>

namespace cef_runtime {

namespace {

// Allocated once and never deleted, so the reference stays valid for the whole run, static
// destruction included.
const Json& EmptyObject() {
  static const Json* empty = new Json(Json::object());
  return *empty;
}

const Json& EmptyArray() {
  static const Json* empty = new Json(Json::array());
  return *empty;
}

// The library's own tree builder, stopped (its partial tree then dropped)
// at the first value past the budget.
class BudgetedTreeBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  // With exceptions off, the wrapped builder reports errors by returning false instead of
  // throwing.
  BudgetedTreeBuilder(Json* result, size_t max_values)
      : builder_(*result, /*allow_exceptions=*/false), left_(max_values) {}

  bool null() { return Take() && builder_.null(); }
  bool boolean(bool value) { return Take() && builder_.boolean(value); }
  bool number_integer(number_integer_t value) { return Take() && builder_.number_integer(value); }
  bool number_unsigned(number_unsigned_t value) {
    return Take() && builder_.number_unsigned(value);
  }
  bool number_float(number_float_t value, const string_t& text) {
    return Take() && builder_.number_float(value, text);
  }
  bool string(string_t& value) { return Take() && builder_.string(value); }
  bool binary(binary_t& value) { return Take() && builder_.binary(value); }
  bool start_object(size_t size) { return Take() && builder_.start_object(size); }
  // Keys and closing brackets take nothing from the budget; only values do. {"a":[1,2]} costs 4:
  // the object, the array, 1 and 2.
  bool key(string_t& value) { return builder_.key(value); }
  bool end_object() { return builder_.end_object(); }
  bool start_array(size_t size) { return Take() && builder_.start_array(size); }
  bool end_array() { return builder_.end_array(); }
  bool parse_error(size_t position, const std::string& token,
                   const nlohmann::detail::exception& error) {
    return builder_.parse_error(position, token, error);
  }

 private:
  bool Take() {
    // A false return stops sax_parse, which then returns false. With a budget of 3, the example
    // above stops at its 2.
    if (left_ == 0) return false;
    --left_;
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<Json> builder_;
  size_t left_;
};

}  // namespace

Json ParseJson(std::string_view text) {
  // No callback and exceptions off: text that is not JSON yields a discarded value instead of
  // aborting.
  return Json::parse(text.data(), text.data() + text.size(), nullptr, false);
}

Json ParseJson(std::string_view text, size_t max_values) {
  Json result;
  BudgetedTreeBuilder builder(&result, max_values);
  // Fails on a syntax error and on an exhausted budget alike; the partial tree is dropped.
  if (!Json::sax_parse(text.data(), text.data() + text.size(), &builder)) {
    return Json(Json::value_t::discarded);
  }
  return result;
}

std::string ToJsonText(const Json& value) {
  // Compact (indent -1) and without escaping non-ASCII characters.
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
    // Above INT64_MAX (2^63 and up) gives the fallback instead of a wrapped negative value.
    return u > static_cast<uint64_t>(INT64_MAX) ? fallback : static_cast<int64_t>(u);
  }
  if (member->is_number_float()) {
    const double d = member->get<double>();
    // The bounds keep the conversion inside int64's range. It truncates toward zero (3.9 gives 3,
    // -2.5 gives -2); NaN and infinities fall back.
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
