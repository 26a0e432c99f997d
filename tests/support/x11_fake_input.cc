/*
 * Sends synthetic pointer and key events through the XTest extension on a connection of its own.
 * Each event is followed by XSync, so the server has processed it when the call returns. MoveTo,
 * Button, Key, TypeText and Focus do nothing when the display could not be opened. Click and
 * TypeText are built from the single-event calls.
 */
#include "tests/support/x11_fake_input.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace lwv_test {

X11FakeInput::X11FakeInput() : display_(XOpenDisplay(nullptr)) {}

X11FakeInput::~X11FakeInput() {
  if (display_) XCloseDisplay(display_);
}

void X11FakeInput::MoveTo(int root_x, int root_y) {
  if (!display_) return;
  // Screen -1 means the screen the pointer is on.
  XTestFakeMotionEvent(display_, -1, root_x, root_y, CurrentTime);
  XSync(display_, False);
}

void X11FakeInput::Button(unsigned button, bool release) {
  if (!display_) return;
  // XTest takes a press flag, so the release argument is inverted.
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
  // A keysym that has no key on the current map gives keycode 0.
  KeyByCode(XKeysymToKeycode(display_, keysym), release);
}

void X11FakeInput::KeyByCode(unsigned code, bool release) {
  XTestFakeKeyEvent(display_, code, release ? False : True, CurrentTime);
  XSync(display_, False);
}

void X11FakeInput::Type(unsigned long keysym) {
  Key(keysym, false);
  Key(keysym, true);
}

void X11FakeInput::TypeText(const std::string& text) {
  if (!display_) return;
  const unsigned shift = XKeysymToKeycode(display_, XK_Shift_L);
  for (char c : text) {
    // Latin-1 keysyms are the characters' own codes.
    const KeySym keysym = static_cast<unsigned char>(c);
    // Characters with no key on the map are skipped.
    const unsigned code = XKeysymToKeycode(display_, keysym);
    if (!code) continue;
    // If the key's first keysym is not the wanted one, Shift is held. For example, 'A' sits on the
    // key whose first keysym is 'a'.
    const bool shifted = Unmodified(code) != keysym;
    if (shifted) KeyByCode(shift, false);
    KeyByCode(code, false);
    KeyByCode(code, true);
    if (shifted) KeyByCode(shift, true);
  }
}

unsigned long X11FakeInput::Unmodified(unsigned code) {
  int per_code = 0;
  // Entry 0 of the key's mapping is its keysym without modifiers; the array is freed with XFree.
  KeySym* map = XGetKeyboardMapping(display_, static_cast<::KeyCode>(code), 1, &per_code);
  const KeySym keysym = map && per_code > 0 ? map[0] : NoSymbol;
  if (map) XFree(map);
  return keysym;
}

void X11FakeInput::Focus(unsigned long window) {
  if (!display_) return;
  // Window 0 gives the focus to PointerRoot, so the focus follows the pointer.
  XSetInputFocus(display_, window ? window : PointerRoot, RevertToPointerRoot, CurrentTime);
  XSync(display_, False);
}

}  // namespace lwv_test
