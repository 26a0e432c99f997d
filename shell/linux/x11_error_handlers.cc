#include "shell/linux/x11_error_handlers.h"

#include "shell/core/logging.h"

// Last: Xlib's macros would clash with the names of the headers above.
#include <X11/Xlib.h>

namespace lwv_shell {

namespace {

constexpr int kErrorTextSize = 2000;

int HandleX11Error(Display* display, XErrorEvent* event) {
  char text[kErrorTextSize] = {0};
  XGetErrorText(display, event->error_code, text, sizeof(text));
  LOG(ERROR) << "X error received: type " << event->type << ", serial " << event->serial
             << ", error_code " << static_cast<int>(event->error_code) << ", request_code "
             << static_cast<int>(event->request_code) << ", minor_code "
             << static_cast<int>(event->minor_code) << " Message: " << text;
  return 0;
}

int HandleX11IOError(Display* /*display*/) {
  LOG(ERROR) << "Unknown X IO error received";
  return 0;
}

}  // namespace

void InstallX11ErrorHandlers() {
  XSetErrorHandler(&HandleX11Error);
  XSetIOErrorHandler(&HandleX11IOError);
}

}  // namespace lwv_shell
