// The storage behind CefListValue and process-message argument lists.

#ifndef CEF_RUNTIME_VALUE_STORAGE_H_
#define CEF_RUNTIME_VALUE_STORAGE_H_

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "include/cef_values.h"
#include "runtime/mutex.h"

namespace cef_runtime {

// One list entry: null, bool, int, double or string.
using Value = std::variant<std::monostate, bool, int, double, std::string>;
using ValueVector = std::vector<Value>;

// The entries of one list with its state. A message and the list object it
// hands out share one storage, so sending the message invalidates both.
struct ListStorage {
  Mutex mutex;
  bool valid ABSL_GUARDED_BY(mutex) = true;
  bool read_only ABSL_GUARDED_BY(mutex) = false;
  ValueVector values ABSL_GUARDED_BY(mutex);
};

// A new writable storage with the entries of `from`; null when `from` is
// invalid.
std::shared_ptr<ListStorage> CopyListStorage(ListStorage& from);

// A CefListValue over `storage`.
CefRefPtr<CefListValue> CreateListValue(std::shared_ptr<ListStorage> storage);

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_VALUE_STORAGE_H_
