#include "runtime/x11_display_loss.h"

#include <X11/Xlib.h>

namespace cef_runtime {

namespace {

// Returning (rather than exiting) is what libX11 1.7 and later allow here:
// the connection is then closed for good and its calls fail quietly.
void MarkLost(Display* /*display*/, void* lost) {
  static_cast<std::atomic<bool>*>(lost)->store(true);
}

}  // namespace

void KeepThreadOnDisplayLoss(_XDisplay* display, std::atomic<bool>* lost) {
  if (display && lost) XSetIOErrorExitHandler(display, &MarkLost, lost);
}

}  // namespace cef_runtime
