// A second X client for tests of code that listens to the input of X
// windows: it makes plain windows of its own on the display the tests run
// on (DISPLAY), trees of them too, and sends them input as the server would
// deliver it. Xlib's own header stays out of here, since its macros clash
// with the test library's names.
//
// Input is sent with XSendEvent to the clients that selected it on the
// window, so no input extension is needed. One thread uses an object.

#ifndef TESTS_SUPPORT_X11_WINDOWS_H_
#define TESTS_SUPPORT_X11_WINDOWS_H_

#include <vector>

#include "include/internal/cef_types_linux.h"

namespace lwv_test {

class X11Windows {
 public:
  X11Windows();
  // Destroys the windows it made.
  ~X11Windows();
  X11Windows(const X11Windows&) = delete;
  X11Windows& operator=(const X11Windows&) = delete;

  bool connected() const { return display_ != nullptr; }
  unsigned long root() const { return root_; }

  // A black window inside `parent` (0: a top-level window the window
  // manager leaves alone) at (x, y), mapped. Waits until a top-level window
  // can be seen.
  unsigned long CreateWindow(unsigned long parent, int x, int y, int width, int height);

  // Mouse buttons (1 left, 2 middle, 3 right, 4 to 7 wheel notches) and
  // keys (by keysym) at (x, y) of `window`, with the X modifier and button
  // state `state`, sent to whoever selected them there.
  void SendButton(unsigned long window, int x, int y, unsigned button, bool release,
                  unsigned state);
  void SendKey(unsigned long window, unsigned long keysym, bool release, unsigned state);

  // Selects `mask` on the window for this client, as the owner of a
  // window (an engine's page, say) would.
  void SelectInput(unsigned long window, long mask);

  // Destroys a window this object made.
  void DestroyWindow(unsigned long window);

  // The event masks all clients together selected on the window.
  long SelectedEvents(unsigned long window);

  // Finishes this connection's requests at the server.
  void Sync();

  // X modifier and button state bits.
  static unsigned ShiftState();
  static unsigned ControlState();
  static unsigned Button1State();
  static long KeyPressMaskBit();
  static long ButtonPressMaskBit();

 private:
  XDisplay* display_ = nullptr;
  unsigned long root_ = 0;
  std::vector<unsigned long> windows_;
};

}  // namespace lwv_test

#endif  // TESTS_SUPPORT_X11_WINDOWS_H_
