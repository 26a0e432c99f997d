// Linux-specific wrapper classes of the browser layer.

#ifndef CEF_INCLUDE_INTERNAL_CEF_LINUX_H_
#define CEF_INCLUDE_INTERNAL_CEF_LINUX_H_

#include "include/internal/cef_types_linux.h"

// The process's arguments, handed to CefExecuteProcess and CefInitialize.
// Holds the caller's pointers; argv must outlive every call it is given to.
class CefMainArgs : public cef_main_args_t {
 public:
  CefMainArgs() : cef_main_args_t{0, nullptr} {}
  CefMainArgs(int argc_arg, char** argv_arg)
      : cef_main_args_t{argc_arg, argv_arg} {}
};

typedef cef_window_handle_t CefWindowHandle;

// cef_window_info_t that starts zero-filled and owns its window name.
class CefWindowInfo : public cef_window_info_t {
 public:
  CefWindowInfo();
  CefWindowInfo(const CefWindowInfo& other);
  CefWindowInfo& operator=(const CefWindowInfo& other);
  ~CefWindowInfo();

  // A windowless browser; `parent` only tells which window's screen it is
  // on (0 for none).
  void SetAsWindowless(CefWindowHandle parent) {
    windowless_rendering_enabled = 1;
    parent_window = parent;
  }

  // A windowed browser, child of `parent` at `windowBounds`.
  void SetAsChild(CefWindowHandle parent, const cef_rect_t& windowBounds) {
    parent_window = parent;
    bounds = windowBounds;
  }
};

#endif  // CEF_INCLUDE_INTERNAL_CEF_LINUX_H_
