// A second X client for tests of code that reads X windows or listens to
// their input: it makes plain windows of its own on the display the tests
// run on (DISPLAY), paints them with known pixels, and sends them input as
// the server would deliver it. Xlib's own header stays out of here, since
// its macros clash with the test library's names.
//
// Input is sent with XSendEvent to the clients that selected it on the
// window, so no input extension is needed. One thread uses an object.

#ifndef TESTS_SUPPORT_X11_WINDOWS_H_
#define TESTS_SUPPORT_X11_WINDOWS_H_

#include <cstdint>
#include <functional>
#include <vector>

#include "include/internal/cef_types_linux.h"

struct _XImage;

namespace lwv_test {

// An image in memory laid out as an X server of another pixel format
// would hand it out: `bits_per_pixel` 16, 24 or 32, most or least
// significant byte first, the given colour masks, each pixel color(x, y)
// (0xRRGGBB) scaled into them. Free it with DestroyXImage.
_XImage* MakeXImage(int width, int height, int bits_per_pixel, bool msb_first,
                    unsigned long red_mask, unsigned long green_mask, unsigned long blue_mask,
                    const std::function<uint32_t(int, int)>& color);
void DestroyXImage(_XImage* image);

class X11Windows {
 public:
  X11Windows();
  // Destroys the windows it made.
  ~X11Windows();
  X11Windows(const X11Windows&) = delete;
  X11Windows& operator=(const X11Windows&) = delete;

  bool connected() const { return display_ != nullptr; }
  unsigned long root() const { return root_; }

  // A window inside `parent` (0: a top-level window the window manager
  // leaves alone) at (x, y), mapped. With `color` the server paints it
  // from a pixmap with color(x, y) (0xRRGGBB) at every pixel, also again
  // whenever it is uncovered; otherwise it is black. Waits until a
  // top-level window can be seen.
  unsigned long CreateWindow(unsigned long parent, int x, int y, int width, int height,
                             const std::function<uint32_t(int, int)>& color = nullptr);

  // Raises a top-level window above the others (other test programs may
  // show windows on the same display).
  void Raise(unsigned long window);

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
  std::vector<unsigned long> pixmaps_;
};

}  // namespace lwv_test

#endif  // TESTS_SUPPORT_X11_WINDOWS_H_
