// CefListValue over a shared ListStorage.

#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "include/cef_values.h"
#include "runtime/value_storage.h"

namespace cef_runtime {

namespace {

// Every call takes the storage's mutex, so each CefListValue over the same ListStorage sees the
// others' changes; once the storage is marked invalid, reads return their default and writes fail.
class ListValueImpl : public CefListValue {
 public:
  explicit ListValueImpl(std::shared_ptr<ListStorage> storage) : storage_(std::move(storage)) {}

  bool IsValid() override {
    MutexLock lock(&storage_->mutex);
    return storage_->valid;
  }

  // The copy has its own storage, so later changes to either list do not reach the other; an
  // invalid list copies to null.
  CefRefPtr<CefListValue> Copy() override {
    std::shared_ptr<ListStorage> copy = CopyListStorage(*storage_);
    return copy ? CreateListValue(std::move(copy)) : nullptr;
  }

  // Shrinking drops the tail; growing appends Value() entries, the same value SetNull writes.
  bool SetSize(size_t size) override {
    MutexLock lock(&storage_->mutex);
    if (!Writable()) return false;
    return Resize(size);
  }

  size_t GetSize() override {
    MutexLock lock(&storage_->mutex);
    return storage_->valid ? storage_->values.size() : 0;
  }

  CefValueType GetType(size_t index) override {
    MutexLock lock(&storage_->mutex);
    const Value* value = Find(index);
    if (!value) return VTYPE_INVALID;
    // Any held alternative other than these four reports VTYPE_NULL, which is how a SetNull entry,
    // or one added by growing, reads back.
    return std::visit(
        [](const auto& entry) -> CefValueType {
          using T = std::decay_t<decltype(entry)>;
          if constexpr (std::is_same_v<T, bool>) return VTYPE_BOOL;
          if constexpr (std::is_same_v<T, int>) return VTYPE_INT;
          if constexpr (std::is_same_v<T, double>) return VTYPE_DOUBLE;
          if constexpr (std::is_same_v<T, std::string>) return VTYPE_STRING;
          return VTYPE_NULL;
        },
        *value);
  }

  // Get converts nothing: GetInt on a double entry or GetBool on an int entry returns the
  // fallback.
  bool GetBool(size_t index) override { return Get<bool>(index, false); }
  int GetInt(size_t index) override { return Get<int>(index, 0); }
  CefString GetString(size_t index) override { return Get<std::string>(index, std::string()); }

  // An integer entry reads as a double too, as numbers do in the browser.
  double GetDouble(size_t index) override {
    MutexLock lock(&storage_->mutex);
    const Value* value = Find(index);
    if (!value) return 0;
    // For example, an entry set with SetInt(0, 3) reads back here as 3.0.
    if (const double* d = std::get_if<double>(value)) return *d;
    if (const int* i = std::get_if<int>(value)) return *i;
    return 0;
  }

  bool SetNull(size_t index) override { return Set(index, Value()); }
  bool SetBool(size_t index, bool value) override { return Set(index, Value(value)); }
  bool SetInt(size_t index, int value) override { return Set(index, Value(value)); }
  bool SetDouble(size_t index, double value) override { return Set(index, Value(value)); }
  bool SetString(size_t index, const CefString& value) override {
    return Set(index, Value(value.ToString()));
  }

 private:
  bool Writable() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(storage_->mutex) {
    return storage_->valid && !storage_->read_only;
  }

  const Value* Find(size_t index) const ABSL_EXCLUSIVE_LOCKS_REQUIRED(storage_->mutex) {
    if (!storage_->valid || index >= storage_->values.size()) return nullptr;
    return &storage_->values[index];
  }

  // False, with the list unchanged, for a size no memory can hold.
  bool Resize(size_t size) ABSL_EXCLUSIVE_LOCKS_REQUIRED(storage_->mutex) {
    // resize would throw beyond max_size; the catch turns that or a failed allocation into false,
    // so no exception leaves the override.
    if (size > storage_->values.max_size()) return false;
    try {
      storage_->values.resize(size);
    } catch (const std::exception&) {
      return false;
    }
    return true;
  }

  template <typename T>
  T Get(size_t index, T fallback) {
    MutexLock lock(&storage_->mutex);
    const Value* value = Find(index);
    if (!value) return fallback;
    const T* typed = std::get_if<T>(value);
    return typed ? *typed : fallback;
  }

  bool Set(size_t index, Value value) {
    MutexLock lock(&storage_->mutex);
    if (!Writable()) return false;
    if (index >= storage_->values.max_size()) return false;  // index + 1 would wrap.
    // Writing past the end grows the list first: SetInt(5, 1) on an empty list leaves size 6, with
    // entries 0 to 4 null.
    if (index >= storage_->values.size() && !Resize(index + 1)) return false;
    storage_->values[index] = std::move(value);
    return true;
  }

  std::shared_ptr<ListStorage> storage_;
  IMPLEMENT_REFCOUNTING(ListValueImpl);
};

}  // namespace

std::shared_ptr<ListStorage> CopyListStorage(ListStorage& from) {
  auto copy = std::make_shared<ListStorage>();
  // An invalid source gives null and the fresh copy is dropped; only values are carried over, not
  // read_only.
  MutexLock lock(&from.mutex);
  if (!from.valid) return nullptr;
  // Nothing else can reach the copy yet; it is locked so the write to its guarded values passes
  // the thread-safety analysis.
  MutexLock copy_lock(&copy->mutex);
  copy->values = from.values;
  return copy;
}

CefRefPtr<CefListValue> CreateListValue(std::shared_ptr<ListStorage> storage) {
  // The list holds the storage by shared ownership, so several lists can front one ListStorage.
  return new ListValueImpl(std::move(storage));
}

}  // namespace cef_runtime

CefRefPtr<CefListValue> CefListValue::Create() {
  return cef_runtime::CreateListValue(std::make_shared<cef_runtime::ListStorage>());
}
