// Linux-specific basic types of the browser layer.

#ifndef CEF_INCLUDE_INTERNAL_CEF_TYPES_LINUX_H_
#define CEF_INCLUDE_INTERNAL_CEF_TYPES_LINUX_H_

#include "include/internal/cef_string.h"
#include "include/internal/cef_types_geometry.h"

// A native window: the X11 window id. 0 means none.
typedef unsigned long cef_window_handle_t;

// The process's arguments as main() received them. Not owned.
typedef struct _cef_main_args_t {
  int argc;
  char** argv;
} cef_main_args_t;

// Where and how a browser is shown. A windowed browser is a child of
// `parent_window` at `bounds`; a windowless one paints into buffers handed
// to its render handler and has no native window. `window` is filled by the
// layer.
typedef struct _cef_window_info_t {
  cef_string_t window_name;
  cef_rect_t bounds;
  cef_window_handle_t parent_window;
  int windowless_rendering_enabled;
  int shared_texture_enabled;
  int external_begin_frame_enabled;
  cef_window_handle_t window;
} cef_window_info_t;

#ifdef __cplusplus
extern "C" {
#endif

// Xlib's display type, so a result passes as `Display*`.
typedef struct _XDisplay XDisplay;

// The X display the layer's windows live on, or null before the first
// window. Use it on TID_UI only: an Xlib connection is not shared between
// threads here.
XDisplay* cef_get_xdisplay(void);

#ifdef __cplusplus
}
#endif

#endif  // CEF_INCLUDE_INTERNAL_CEF_TYPES_LINUX_H_
