// The user's hands for tests of code that reads the server's device input:
// pointer moves, buttons and keys through XTEST, and the input focus set as
// a window manager would, over a connection of its own to DISPLAY. Use it
// on a server of the test's own (x11_private_server.h). Xlib's own header
// stays out of here, since its macros clash with the test library's names.
// Each call returns once the server has handled it. One thread uses an
// object.

#ifndef TESTS_SUPPORT_X11_FAKE_INPUT_H_
#define TESTS_SUPPORT_X11_FAKE_INPUT_H_

#include <string>

#include "include/internal/cef_types_linux.h"

namespace lwv_test {

class X11FakeInput {
 public:
  X11FakeInput();
  ~X11FakeInput();
  X11FakeInput(const X11FakeInput&) = delete;
  X11FakeInput& operator=(const X11FakeInput&) = delete;

  bool connected() const { return display_ != nullptr; }

  // Root coordinates; buttons 1 left, 2 middle, 3 right, 4 to 7 wheel
  // notches; keys by keysym.
  void MoveTo(int root_x, int root_y);
  void Button(unsigned button, bool release);
  void Click(int root_x, int root_y, unsigned button);  // move, press, release
  void Key(unsigned long keysym, bool release);
  void Type(unsigned long keysym);  // press, release
  // Printable ASCII on the keyboard the server has, with shift where its
  // map needs it; characters it has no key for are left out.
  void TypeText(const std::string& text);
  // 0: the focus follows the pointer.
  void Focus(unsigned long window);

 private:
  void KeyByCode(unsigned code, bool release);
  // The keysym the key gives without modifiers.
  unsigned long Unmodified(unsigned code);

  XDisplay* display_ = nullptr;
};

}  // namespace lwv_test

#endif  // TESTS_SUPPORT_X11_FAKE_INPUT_H_
