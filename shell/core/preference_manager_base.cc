/*
 * Wraps GetString so callers get a std::string and never handle the new[] buffer themselves.
 */
#include "shell/core/preference_manager_base.h"

#include <memory>

namespace lwv_shell {
namespace preferences {

bool GetStoredString(PreferenceManagerBase* preferences, const char* section, const char* key,
                     std::string* value) {
  if (!preferences || !value) return false;
  char* text = nullptr;
  const bool stored = preferences->GetString(section, key, &text, nullptr);
  // Owns the buffer before the result is checked, so it is freed on every path.
  std::unique_ptr<char[]> owner(text);
  if (!stored) return false;
  *value = text ? text : "";
  return true;
}

}  // namespace preferences
}  // namespace lwv_shell
