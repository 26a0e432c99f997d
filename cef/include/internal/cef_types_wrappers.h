// C++ wrappers of the settings structures, and the C++ names of the basic
// enumerations.

#ifndef CEF_INCLUDE_INTERNAL_CEF_TYPES_WRAPPERS_H_
#define CEF_INCLUDE_INTERNAL_CEF_TYPES_WRAPPERS_H_

#include "include/internal/cef_string.h"
#include "include/internal/cef_types.h"

typedef cef_thread_id_t CefThreadId;
typedef cef_process_id_t CefProcessId;
typedef cef_value_type_t CefValueType;
typedef cef_key_event_type_t CefKeyEventType;
typedef cef_event_flags_t CefEventFlags;

class CefRect : public cef_rect_t {
 public:
  CefRect() : cef_rect_t{} {}
  CefRect(int x, int y, int width, int height) : cef_rect_t{x, y, width, height} {}
  CefRect(const cef_rect_t& r) : cef_rect_t(r) {}  // NOLINT: as the C type converts

  bool IsEmpty() const { return width <= 0 || height <= 0; }
  void Set(int x_val, int y_val, int width_val, int height_val) {
    x = x_val;
    y = y_val;
    width = width_val;
    height = height_val;
  }
  bool operator==(const CefRect& o) const {
    return x == o.x && y == o.y && width == o.width && height == o.height;
  }
  bool operator!=(const CefRect& o) const { return !(*this == o); }
};

class CefSize : public cef_size_t {
 public:
  CefSize() : cef_size_t{} {}
  CefSize(int width, int height) : cef_size_t{width, height} {}

  bool IsEmpty() const { return width <= 0 || height <= 0; }
  bool operator==(const CefSize& o) const { return width == o.width && height == o.height; }
};

class CefPoint : public cef_point_t {
 public:
  CefPoint() : cef_point_t{} {}
  CefPoint(int x, int y) : cef_point_t{x, y} {}

  bool operator==(const CefPoint& o) const { return x == o.x && y == o.y; }
};

// Input events, zero-filled.
class CefMouseEvent : public cef_mouse_event_t {
 public:
  CefMouseEvent() : cef_mouse_event_t{} {}
};

class CefKeyEvent : public cef_key_event_t {
 public:
  CefKeyEvent() : cef_key_event_t{} {}
};

// Zero-filled but for a device scale factor of 1.
class CefScreenInfo : public cef_screen_info_t {
 public:
  CefScreenInfo() : cef_screen_info_t{} { device_scale_factor = 1.0f; }
};

class CefPopupFeatures : public cef_popup_features_t {
 public:
  CefPopupFeatures() : cef_popup_features_t{} {}
};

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

// cef_request_context_settings_t that starts empty with `size` set and owns
// its string, as CefSettings does.
class CefRequestContextSettings : public cef_request_context_settings_t {
 public:
  CefRequestContextSettings();
  CefRequestContextSettings(const CefRequestContextSettings& other);
  CefRequestContextSettings& operator=(const CefRequestContextSettings& other);
  ~CefRequestContextSettings();
};

#endif  // CEF_INCLUDE_INTERNAL_CEF_TYPES_WRAPPERS_H_
