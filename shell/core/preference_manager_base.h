// The preferences store: typed values by section and key, kept in memory and
// written to the settings file in the background.
//
// Contract of every implementation:
//  - Get operations return whether a stored value of the right form was
//    found. When it was not, the default is written into *value instead;
//    when an argument is null (or the store has no file) they return false
//    and leave *value untouched.
//  - Set operations return whether the value was stored. Section and key
//    names may not hold '\n', '\r', '=', '[' or ']' (they would change the
//    settings file's lines); such names are refused and nothing is stored.
//  - Every operation may be called from any thread.

#ifndef SHELL_CORE_PREFERENCE_MANAGER_BASE_H_
#define SHELL_CORE_PREFERENCE_MANAGER_BASE_H_

#include <string>

namespace lwv_shell {
namespace preferences {

class PreferenceManagerBase {
 public:
  PreferenceManagerBase() = default;
  PreferenceManagerBase(const PreferenceManagerBase&) = delete;
  PreferenceManagerBase& operator=(const PreferenceManagerBase&) = delete;
  virtual ~PreferenceManagerBase() = default;

  // "true" or "false" in any letter case.
  virtual bool GetBool(const char* section, const char* key, bool* value,
                       bool default_value) = 0;
  // An optional '-' followed by digits.
  virtual bool GetInt(const char* section, const char* key, int* value, int default_value) = 0;
  // *value becomes a new[] copy of the stored text, or of default_value
  // when the key is missing (null for a null default); the caller deletes
  // it with delete[]. True when the key exists, even with an empty value.
  virtual bool GetString(const char* section, const char* key, char** value,
                         const char* default_value) = 0;

  virtual bool SetBool(const char* section, const char* key, bool value) = 0;
  virtual bool SetInt(const char* section, const char* key, int value) = 0;
  // Newline characters of the value are dropped.
  virtual bool SetString(const char* section, const char* key, const char* value) = 0;

  // Writes the settings file now.
  virtual bool Save() = 0;
  // The same, for a caller that already holds the store's lock.
  virtual bool SaveLocked() = 0;
};

// GetString into a std::string: true when the key is stored (even with an
// empty value), *value then holding its text; false, *value untouched, for
// a missing key, a null store or a null argument.
bool GetStoredString(PreferenceManagerBase* preferences, const char* section, const char* key,
                     std::string* value);

}  // namespace preferences
}  // namespace lwv_shell

#endif  // SHELL_CORE_PREFERENCE_MANAGER_BASE_H_
