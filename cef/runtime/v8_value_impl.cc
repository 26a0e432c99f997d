/*
 * Implements the layer's script values as tagged records: the type field selects which of the
 * bool, number, string, property, element or handler fields carries the value. The New* factories
 * build values without a thread check, and the public CefV8Value creators wrap them with the
 * TID_RENDERER check and argument limits. Objects keep properties in a vector for insertion order
 * plus a key-to-position map for lookup, and every edit keeps the two in step. Every public query
 * goes through Is or OnRenderer, so off the renderer thread values answer as though they had no
 * type.
 */
#include "runtime/v8_value_impl.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "include/cef_task.h"

namespace cef_runtime {

namespace {

bool OnRenderer() { return CefCurrentlyOn(TID_RENDERER); }

// Whole numbers inside [low, high] only: NaN and infinities fail isfinite, and 2.5 fails because
// trunc gives 2.
bool IsWholeInRange(double value, double low, double high) {
  return std::isfinite(value) && std::trunc(value) == value && value >= low && value <= high;
}

bool IsInt32(double value) {
  return IsWholeInRange(value, std::numeric_limits<int32_t>::min(),
                        std::numeric_limits<int32_t>::max());
}

// Negative whole numbers fail here, so -1 is an int but not a uint, while 3000000000 is a uint but
// not an int.
bool IsUInt32(double value) {
  return IsWholeInRange(value, 0, std::numeric_limits<uint32_t>::max());
}

}  // namespace

CefRefPtr<V8ValueImpl> V8ValueImpl::NewUndefined() { return new V8ValueImpl(Type::kUndefined); }

CefRefPtr<V8ValueImpl> V8ValueImpl::NewNull() { return new V8ValueImpl(Type::kNull); }

CefRefPtr<V8ValueImpl> V8ValueImpl::NewBool(bool value) {
  CefRefPtr<V8ValueImpl> result = new V8ValueImpl(Type::kBool);
  result->bool_ = value;
  return result;
}

CefRefPtr<V8ValueImpl> V8ValueImpl::NewNumber(double value) {
  CefRefPtr<V8ValueImpl> result = new V8ValueImpl(Type::kNumber);
  result->number_ = value;
  return result;
}

CefRefPtr<V8ValueImpl> V8ValueImpl::NewString(std::string value) {
  CefRefPtr<V8ValueImpl> result = new V8ValueImpl(Type::kString);
  result->string_ = std::move(value);
  return result;
}

CefRefPtr<V8ValueImpl> V8ValueImpl::NewObject() { return new V8ValueImpl(Type::kObject); }

CefRefPtr<V8ValueImpl> V8ValueImpl::NewArray(size_t length) {
  CefRefPtr<V8ValueImpl> result = new V8ValueImpl(Type::kArray);
  result->elements_.resize(length);
  return result;
}

CefRefPtr<V8ValueImpl> V8ValueImpl::NewFunction(std::string name, CefRefPtr<CefV8Handler> handler) {
  CefRefPtr<V8ValueImpl> result = new V8ValueImpl(Type::kFunction);
  result->string_ = std::move(name);
  result->handler_ = std::move(handler);
  return result;
}

V8ValueImpl* V8ValueImpl::From(const CefRefPtr<CefV8Value>& value) {
  return dynamic_cast<V8ValueImpl*>(value.get());
}

bool V8ValueImpl::SetProperty(const std::string& key, CefRefPtr<V8ValueImpl> value,
                              PropertyAttribute attribute) {
  // Only plain objects take named properties; arrays and functions return false even though
  // IsObject is true for them.
  if (type_ != Type::kObject || !value) return false;
  auto found = property_index_.find(key);
  // A new key goes at the end of properties_ and its position is recorded, so GetKeys lists keys
  // in first-set order.
  if (found == property_index_.end()) {
    property_index_.emplace(key, properties_.size());
    properties_.push_back(Property{key, std::move(value), attribute});
    return true;
  }
  Property& property = properties_[found->second];
  // A read-only property refuses any later set, even with the same value, and its attribute cannot
  // be changed either.
  if (property.attribute & V8_PROPERTY_ATTRIBUTE_READONLY) return false;
  // Like a script redefining a property: it keeps its place.
  property.value = std::move(value);
  property.attribute = attribute;
  return true;
}

bool V8ValueImpl::SetElement(size_t index, CefRefPtr<V8ValueImpl> value) {
  if (type_ != Type::kArray || !value) return false;
  // Growing fills the gap with null holes: setting index 5 on a length-2 array gives length 6 with
  // holes at 2 to 4.
  if (index >= elements_.size()) elements_.resize(index + 1);
  elements_[index] = std::move(value);
  return true;
}

bool V8ValueImpl::Is(Type type) const { return type_ == type && OnRenderer(); }

bool V8ValueImpl::IsValid() { return OnRenderer(); }
bool V8ValueImpl::IsUndefined() { return Is(Type::kUndefined); }
bool V8ValueImpl::IsNull() { return Is(Type::kNull); }
bool V8ValueImpl::IsBool() { return Is(Type::kBool); }
// A number holding 1.0 is an int, a uint and a double at once; 1.5 is only a double.
bool V8ValueImpl::IsInt() { return Is(Type::kNumber) && IsInt32(number_); }
bool V8ValueImpl::IsUInt() { return Is(Type::kNumber) && IsUInt32(number_); }
bool V8ValueImpl::IsDouble() { return Is(Type::kNumber); }
bool V8ValueImpl::IsString() { return Is(Type::kString); }

bool V8ValueImpl::IsObject() {
  return OnRenderer() &&
         (type_ == Type::kObject || type_ == Type::kArray || type_ == Type::kFunction);
}

bool V8ValueImpl::IsArray() { return Is(Type::kArray); }
bool V8ValueImpl::IsFunction() { return Is(Type::kFunction); }

bool V8ValueImpl::IsSame(CefRefPtr<CefV8Value> that) {
  V8ValueImpl* other = From(that);
  if (!other || !OnRenderer()) return false;
  // The same object always matches; otherwise objects, arrays and functions never match, while
  // plain data compares by value.
  if (other == this) return true;
  if (other->type_ != type_) return false;
  switch (type_) {
    case Type::kUndefined:
    case Type::kNull:
      return true;
    case Type::kBool:
      return bool_ == other->bool_;
    case Type::kNumber:
      // NaN matches NaN here, though == alone would say otherwise; 0.0 and -0.0 match through ==.
      return number_ == other->number_ || (std::isnan(number_) && std::isnan(other->number_));
    case Type::kString:
      return string_ == other->string_;
    case Type::kObject:
    case Type::kArray:
    case Type::kFunction:
      break;  // identity only, checked above
  }
  return false;
}

bool V8ValueImpl::GetBoolValue() { return Is(Type::kBool) && bool_; }

// Non-whole or out-of-range numbers give 0 rather than a truncated or wrapped value: 1.5 and 4e9
// both read as 0.
int32_t V8ValueImpl::GetIntValue() { return IsInt() ? static_cast<int32_t>(number_) : 0; }

uint32_t V8ValueImpl::GetUIntValue() { return IsUInt() ? static_cast<uint32_t>(number_) : 0; }

double V8ValueImpl::GetDoubleValue() { return Is(Type::kNumber) ? number_ : 0; }

CefString V8ValueImpl::GetStringValue() {
  return Is(Type::kString) ? CefString(string_) : CefString();
}

bool V8ValueImpl::HasValue(const CefString& key) {
  return Is(Type::kObject) && property_index_.count(key.ToString()) != 0;
}

bool V8ValueImpl::HasValue(int index) {
  // Holes count as absent, so an index inside the length can still report no value.
  return Is(Type::kArray) && index >= 0 && static_cast<size_t>(index) < elements_.size() &&
         elements_[index];
}

CefRefPtr<CefV8Value> V8ValueImpl::GetValue(const CefString& key) {
  if (!Is(Type::kObject)) return nullptr;
  auto found = property_index_.find(key.ToString());
  // A missing key reads as a fresh undefined value, while a value that is not a plain object gives
  // null.
  if (found == property_index_.end()) return NewUndefined();
  return properties_[found->second].value;
}

CefRefPtr<CefV8Value> V8ValueImpl::GetValue(int index) {
  if (!Is(Type::kArray) || index < 0) return nullptr;
  // Past-the-end indices and holes read as undefined; only a negative index or a non-array gives
  // null.
  if (static_cast<size_t>(index) >= elements_.size() || !elements_[index]) return NewUndefined();
  return elements_[index];
}

bool V8ValueImpl::SetValue(const CefString& key, CefRefPtr<CefV8Value> value,
                           PropertyAttribute attribute) {
  return OnRenderer() && SetProperty(key.ToString(), From(value), attribute);
}

bool V8ValueImpl::SetValue(int index, CefRefPtr<CefV8Value> value) {
  // The cap is checked before SetElement, which would otherwise grow the dense vector to index+1
  // entries; index kMaxArrayLength itself is refused, so the longest array reachable this way has
  // kMaxArrayLength elements.
  if (!OnRenderer() || index < 0 || static_cast<size_t>(index) >= kMaxArrayLength) return false;
  return SetElement(static_cast<size_t>(index), From(value));
}

bool V8ValueImpl::DeleteValue(const CefString& key) {
  if (!Is(Type::kObject)) return false;
  auto found = property_index_.find(key.ToString());
  if (found == property_index_.end()) return true;  // nothing to delete, as in script
  const size_t position = found->second;
  if (properties_[position].attribute & V8_PROPERTY_ATTRIBUTE_DONTDELETE) return false;
  property_index_.erase(found);
  properties_.erase(properties_.begin() + static_cast<std::ptrdiff_t>(position));
  // Erasing shifts later properties down by one, so each of their index entries is rewritten:
  // deleting position 1 of keys a, b, c moves c from 2 to 1.
  for (size_t i = position; i < properties_.size(); ++i) property_index_[properties_[i].key] = i;
  return true;
}

bool V8ValueImpl::GetKeys(std::vector<CefString>& keys) {
  keys.clear();
  if (Is(Type::kArray)) {
    for (size_t i = 0; i < elements_.size(); ++i) {
      // Array keys are the indices of set elements as decimal strings, skipping holes.
      if (elements_[i]) keys.emplace_back(std::to_string(i));
    }
    return true;
  }
  if (!Is(Type::kObject)) return false;
  for (const Property& property : properties_) {
    if (!(property.attribute & V8_PROPERTY_ATTRIBUTE_DONTENUM)) keys.emplace_back(property.key);
  }
  return true;
}

int V8ValueImpl::GetArrayLength() {
  return Is(Type::kArray) ? static_cast<int>(elements_.size()) : 0;
}

CefString V8ValueImpl::GetFunctionName() {
  return Is(Type::kFunction) ? CefString(string_) : CefString();
}

CefRefPtr<CefV8Handler> V8ValueImpl::GetFunctionHandler() {
  return Is(Type::kFunction) ? handler_ : nullptr;
}

}  // namespace cef_runtime

using cef_runtime::V8ValueImpl;

CefRefPtr<CefV8Value> CefV8Value::CreateUndefined() {
  return CefCurrentlyOn(TID_RENDERER) ? V8ValueImpl::NewUndefined() : nullptr;
}

CefRefPtr<CefV8Value> CefV8Value::CreateNull() {
  return CefCurrentlyOn(TID_RENDERER) ? V8ValueImpl::NewNull() : nullptr;
}

CefRefPtr<CefV8Value> CefV8Value::CreateBool(bool value) {
  return CefCurrentlyOn(TID_RENDERER) ? V8ValueImpl::NewBool(value) : nullptr;
}

CefRefPtr<CefV8Value> CefV8Value::CreateInt(int32_t value) {
  // Int, uint and double all become one double number value, so CreateInt(7) and CreateDouble(7)
  // are IsSame.
  return CefCurrentlyOn(TID_RENDERER) ? V8ValueImpl::NewNumber(value) : nullptr;
}

CefRefPtr<CefV8Value> CefV8Value::CreateUInt(uint32_t value) {
  return CefCurrentlyOn(TID_RENDERER) ? V8ValueImpl::NewNumber(value) : nullptr;
}

CefRefPtr<CefV8Value> CefV8Value::CreateDouble(double value) {
  return CefCurrentlyOn(TID_RENDERER) ? V8ValueImpl::NewNumber(value) : nullptr;
}

CefRefPtr<CefV8Value> CefV8Value::CreateString(const CefString& value) {
  return CefCurrentlyOn(TID_RENDERER) ? V8ValueImpl::NewString(value.ToString()) : nullptr;
}

CefRefPtr<CefV8Value> CefV8Value::CreateObject(CefRefPtr<CefV8Accessor> accessor,
                                               CefRefPtr<CefV8Interceptor> interceptor) {
  // Accessors and interceptors are not supported: passing either gives null instead of an object
  // without them.
  if (!CefCurrentlyOn(TID_RENDERER) || accessor || interceptor) return nullptr;
  return V8ValueImpl::NewObject();
}

CefRefPtr<CefV8Value> CefV8Value::CreateArray(int length) {
  if (!CefCurrentlyOn(TID_RENDERER) || length < 0 ||
      static_cast<size_t>(length) > V8ValueImpl::kMaxArrayLength) {
    return nullptr;
  }
  return V8ValueImpl::NewArray(static_cast<size_t>(length));
}

CefRefPtr<CefV8Value> CefV8Value::CreateFunction(const CefString& name,
                                                 CefRefPtr<CefV8Handler> handler) {
  // An embedder function needs a handler here, though NewFunction itself accepts null for
  // functions coming from the page.
  if (!CefCurrentlyOn(TID_RENDERER) || !handler) return nullptr;
  return V8ValueImpl::NewFunction(name.ToString(), handler);
}
