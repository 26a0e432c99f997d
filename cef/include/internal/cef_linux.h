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

#endif  // CEF_INCLUDE_INTERNAL_CEF_LINUX_H_
