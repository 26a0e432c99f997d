#include "tests/support/x11_fake_input.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace lwv_test {

X11FakeInput::X11FakeInput() : display_(XOpenDisplay(nullptr)) {}

X11FakeInput::~X11FakeInput() {
  if (display_) XCloseDisplay(display_);
}

void X11FakeInput::MoveTo(int root_x, int root_y) {
  if (!display_) return;
  XTestFakeMotionEvent(display_, -1, root_x, root_y, CurrentTime);
  XSync(display_, False);
}

void X11FakeInput::Button(unsigned button, bool release) {
  if (!display_) return;
  XTestFakeButtonEvent(display_, button, release ? False : True, CurrentTime);
  XSync(display_, False);
}

void X11FakeInput::Click(int root_x, int root_y, unsigned button) {
  MoveTo(root_x, root_y);
  Button(button, false);
  Button(button, true);
}

void X11FakeInput::Key(unsigned long keysym, bool release) {
  if (!display_) return;
  XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, keysym), release ? False : True,
                    CurrentTime);
  XSync(display_, False);
}

void X11FakeInput::Type(unsigned long keysym) {
  Key(keysym, false);
  Key(keysym, true);
}

void X11FakeInput::Focus(unsigned long window) {
  if (!display_) return;
  XSetInputFocus(display_, window ? window : PointerRoot, RevertToPointerRoot, CurrentTime);
  XSync(display_, False);
}

}  // namespace lwv_test
