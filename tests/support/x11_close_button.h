// What a window manager sends when the user clicks a window's close
// button: WM_DELETE_WINDOW in a WM_PROTOCOLS client message. Header-only,
// so that benchmarks, which link no test library, can press it too.
// Includes Xlib: include it after the test library's headers.

#ifndef TESTS_SUPPORT_X11_CLOSE_BUTTON_H_
#define TESTS_SUPPORT_X11_CLOSE_BUTTON_H_

#include <X11/Xlib.h>

namespace lwv_test {

// Returns once the server has the message.
inline void PressCloseButton(Display* display, Window window) {
  XEvent event = {};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XSync(display, False);
}

}  // namespace lwv_test

#endif  // TESTS_SUPPORT_X11_CLOSE_BUTTON_H_
