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
// What the embedder promised about a function's calls
// (CefV8CallContract, whose comment says what each member means).
struct JsCallContract {
  std::string arguments;
  bool main_frame_only = false;
  std::string frame_exception;
  std::string arguments_exception;
};

// A function of the embedder: calls come back to the layer with this id.
struct JsFunction {
  JsFunction() = default;
  JsFunction(int64_t id, std::string name,
             std::shared_ptr<const JsCallContract> contract = nullptr)
      : id(id), name(std::move(name)), contract(std::move(contract)) {}

  int64_t id = 0;
  std::string name;
  // Set on export when the handler gives the function a contract; calls
  // of a function without one always wait for the handler.
  std::shared_ptr<const JsCallContract> contract;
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
