// Linux-specific basic types of the browser layer.

#ifndef CEF_INCLUDE_INTERNAL_CEF_TYPES_LINUX_H_
#define CEF_INCLUDE_INTERNAL_CEF_TYPES_LINUX_H_

// A native window: the X11 window id. 0 means none.
typedef unsigned long cef_window_handle_t;

// The process's arguments as main() received them. Not owned.
typedef struct _cef_main_args_t {
  int argc;
  char** argv;
} cef_main_args_t;

#endif  // CEF_INCLUDE_INTERNAL_CEF_TYPES_LINUX_H_
