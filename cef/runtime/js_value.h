// A script value as it crosses the engine seam: plain data that both
// engines can carry (the Chromium engine as JSON), with functions as ids.

#ifndef CEF_RUNTIME_JS_VALUE_H_
#define CEF_RUNTIME_JS_VALUE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace cef_runtime {

struct JsValue;

struct JsUndefined {
  bool operator==(const JsUndefined&) const { return true; }
};
struct JsNull {
  bool operator==(const JsNull&) const { return true; }
};
// A function of the embedder: calls come back to the layer with this id.
struct JsFunction {
  int64_t id = 0;
  std::string name;
  bool operator==(const JsFunction& o) const { return id == o.id && name == o.name; }
};
using JsArray = std::vector<JsValue>;
// Properties in insertion order.
using JsObject = std::vector<std::pair<std::string, JsValue>>;

struct JsValue {
  using Variant = std::variant<JsUndefined, JsNull, bool, double, std::string, JsArray,
                               JsObject, JsFunction>;
  Variant value;

  JsValue() = default;
  template <typename T>
  JsValue(T v) : value(std::move(v)) {}  // NOLINT: values convert implicitly
  JsValue(int v) : value(static_cast<double>(v)) {}
  JsValue(const char* v) : value(std::string(v)) {}

  bool operator==(const JsValue& o) const { return value == o.value; }
  bool operator!=(const JsValue& o) const { return !(*this == o); }
};

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_JS_VALUE_H_
