#include "shell/linux/x11_error_handlers.h"

#include <atomic>

#include "shell/core/logging.h"

// Last: Xlib's macros would clash with the names of the headers above.
#include <X11/Xlib.h>

namespace lwv_shell {

namespace {

constexpr int kErrorTextSize = 2000;

std::atomic<bool> g_display_lost{false};
std::atomic<DisplayLostAction> g_on_display_lost{nullptr};

int HandleX11Error(Display* display, XErrorEvent* event) {
  char text[kErrorTextSize] = {0};
  XGetErrorText(display, event->error_code, text, sizeof(text));
  LOG(ERROR) << "X error received: type " << event->type << ", serial " << event->serial
             << ", error_code " << static_cast<int>(event->error_code) << ", request_code "
             << static_cast<int>(event->request_code) << ", minor_code "
             << static_cast<int>(event->minor_code) << " Message: " << text;
  return 0;
}

// Every connection of the process meets the loss, each on its own thread:
// the first one acts.
int HandleX11IOError(Display* /*display*/) {
  if (g_display_lost.exchange(true)) return 0;
  LOG(ERROR) << "Unknown X IO error received";
  if (DisplayLostAction action = g_on_display_lost.load()) action();
  return 0;
}

}  // namespace

void InstallX11ErrorHandlers(DisplayLostAction on_display_lost) {
  g_display_lost = false;
  g_on_display_lost = on_display_lost;
  XSetErrorHandler(&HandleX11Error);
  XSetIOErrorHandler(&HandleX11IOError);
}

bool X11DisplayWasLost() { return g_display_lost.load(); }

}  // namespace lwv_shell
