// C++ wrappers of the settings structures, and the C++ names of the basic
// enumerations.

#ifndef CEF_INCLUDE_INTERNAL_CEF_TYPES_WRAPPERS_H_
#define CEF_INCLUDE_INTERNAL_CEF_TYPES_WRAPPERS_H_

#include "include/internal/cef_string.h"
#include "include/internal/cef_types.h"

typedef cef_thread_id_t CefThreadId;
typedef cef_process_id_t CefProcessId;
typedef cef_value_type_t CefValueType;

// cef_settings_t that starts zero-filled with `size` set, owns the contents
// of its string fields (fill them through CefString(&settings.field)) and
// copies them deeply.
class CefSettings : public cef_settings_t {
 public:
  CefSettings();
  CefSettings(const CefSettings& other);
  CefSettings& operator=(const CefSettings& other);
  ~CefSettings();

  // Back to the freshly constructed state; frees the strings.
  void Reset();
};

// cef_browser_settings_t that starts with every state at STATE_DEFAULT and
// `size` set.
class CefBrowserSettings : public cef_browser_settings_t {
 public:
  CefBrowserSettings();

  // Back to the freshly constructed state.
  void Reset();
};

#endif  // CEF_INCLUDE_INTERNAL_CEF_TYPES_WRAPPERS_H_
