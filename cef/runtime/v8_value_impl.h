// The layer's script values (CefV8Value): plain data, own objects with
// their properties, arrays and embedder functions, all kept here rather
// than in any engine. The engine sees them only as JsValue copies.
//
// TID_RENDERER only: every public method checks the thread and answers
// like a value of no type (false, 0, "", null) elsewhere. The internal
// accessors below do not check; the bridge calls them on TID_RENDERER.
//
// Numbers are doubles, as in script: CreateInt(1) and CreateDouble(1.0) are
// the same value. Arrays, functions and objects are all objects (IsObject),
// but named properties live on plain objects only and indexed elements on
// arrays only; a function carries just its name and handler. Attributes:
// READONLY refuses later sets, DONTDELETE refuses deletion, DONTENUM keeps
// the key out of GetKeys. A missing property or element reads as
// undefined. Setters refuse null and values of other implementations.
// Values hold their children with counted references, so a cycle of
// objects keeps itself alive until one of its links is removed.

#ifndef CEF_RUNTIME_V8_VALUE_IMPL_H_
#define CEF_RUNTIME_V8_VALUE_IMPL_H_

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "include/cef_v8.h"

namespace cef_runtime {

class V8ValueImpl : public CefV8Value {
 public:
  enum class Type { kUndefined, kNull, kBool, kNumber, kString, kObject, kArray, kFunction };

  struct Property {
    std::string key;
    CefRefPtr<V8ValueImpl> value;
    PropertyAttribute attribute = V8_PROPERTY_ATTRIBUTE_NONE;
  };

  // CreateArray and SetValue(index) refuse to make an array longer than
  // this (and CreateArray a negative length): storage is dense, and a
  // stray index must not ask for gigabytes.
  static constexpr size_t kMaxArrayLength = size_t{1} << 24;

  // Construction without the thread check, for the bridge and the public
  // creators.
  static CefRefPtr<V8ValueImpl> NewUndefined();
  static CefRefPtr<V8ValueImpl> NewNull();
  static CefRefPtr<V8ValueImpl> NewBool(bool value);
  static CefRefPtr<V8ValueImpl> NewNumber(double value);
  static CefRefPtr<V8ValueImpl> NewString(std::string value);
  static CefRefPtr<V8ValueImpl> NewObject();
  // `length` holes.
  static CefRefPtr<V8ValueImpl> NewArray(size_t length);
  // `handler` may be null: a function the page handed over that has no
  // embedder behind it.
  static CefRefPtr<V8ValueImpl> NewFunction(std::string name, CefRefPtr<CefV8Handler> handler);

  // The implementation behind `value`, or null for null and for values of
  // other implementations.
  static V8ValueImpl* From(const CefRefPtr<CefV8Value>& value);

  // Internal accessors (no thread check).
  Type type() const { return type_; }
  bool bool_value() const { return bool_; }
  double number() const { return number_; }
  const std::string& string() const { return string_; }  // also the function name
  const std::vector<Property>& properties() const { return properties_; }
  // Null entries are holes.
  const std::vector<CefRefPtr<V8ValueImpl>>& elements() const { return elements_; }
  const CefRefPtr<CefV8Handler>& handler() const { return handler_; }

  // As SetValue, without the thread check. False when the value is not an
  // object, the property is read-only, or `value` is null.
  bool SetProperty(const std::string& key, CefRefPtr<V8ValueImpl> value,
                   PropertyAttribute attribute);
  // False when the value is not an array or `value` is null. Grows the
  // array without limit: the caller has the elements already.
  bool SetElement(size_t index, CefRefPtr<V8ValueImpl> value);

  // CefV8Value.
  bool IsValid() override;
  bool IsUndefined() override;
  bool IsNull() override;
  bool IsBool() override;
  bool IsInt() override;
  bool IsUInt() override;
  bool IsDouble() override;
  bool IsString() override;
  bool IsObject() override;
  bool IsArray() override;
  bool IsFunction() override;
  bool IsSame(CefRefPtr<CefV8Value> that) override;
  bool GetBoolValue() override;
  int32_t GetIntValue() override;
  uint32_t GetUIntValue() override;
  double GetDoubleValue() override;
  CefString GetStringValue() override;
  bool HasValue(const CefString& key) override;
  bool HasValue(int index) override;
  CefRefPtr<CefV8Value> GetValue(const CefString& key) override;
  CefRefPtr<CefV8Value> GetValue(int index) override;
  bool SetValue(const CefString& key, CefRefPtr<CefV8Value> value,
                PropertyAttribute attribute) override;
  bool SetValue(int index, CefRefPtr<CefV8Value> value) override;
  bool DeleteValue(const CefString& key) override;
  bool GetKeys(std::vector<CefString>& keys) override;
  int GetArrayLength() override;
  CefString GetFunctionName() override;
  CefRefPtr<CefV8Handler> GetFunctionHandler() override;

 private:
  explicit V8ValueImpl(Type type) : type_(type) {}
  ~V8ValueImpl() override = default;

  // Whether the value is of `type` and the caller runs on TID_RENDERER.
  bool Is(Type type) const;

  const Type type_;
  bool bool_ = false;
  double number_ = 0;
  std::string string_;
  // Objects: properties in insertion order, and where each key sits.
  std::vector<Property> properties_;
  std::unordered_map<std::string, size_t> property_index_;
  // Arrays.
  std::vector<CefRefPtr<V8ValueImpl>> elements_;
  // Functions.
  CefRefPtr<CefV8Handler> handler_;

  IMPLEMENT_REFCOUNTING(V8ValueImpl);
};

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_V8_VALUE_IMPL_H_
