// A window of known colours for tests that read pixels: a 24-bit TrueColor
// window on a connection of its own to the test display (DISPLAY), mapped,
// kept by the server when covered (backing store), with rectangles of
// colour the test fills. Xlib's header stays out of
// here (its macros clash with the test library's names).

#ifndef TESTS_SUPPORT_X11_COLOR_WINDOW_H_
#define TESTS_SUPPORT_X11_COLOR_WINDOW_H_

#include <cstdint>

#include "include/internal/cef_types_linux.h"

namespace lwv_test {

class X11ColorWindow {
 public:
  // Opens the connection and shows a width x height window filled black;
  // ready() tells whether that worked.
  X11ColorWindow(int width, int height);
  ~X11ColorWindow();
  X11ColorWindow(const X11ColorWindow&) = delete;
  X11ColorWindow& operator=(const X11ColorWindow&) = delete;

  bool ready() const { return window_ != 0; }
  XDisplay* display() const { return display_; }
  unsigned long window() const { return window_; }

  // Fills the rectangle with the colour 0xRRGGBB and waits until the
  // server has drawn it.
  void Fill(int x, int y, int width, int height, uint32_t rgb);

 private:
  XDisplay* display_ = nullptr;
  unsigned long window_ = 0;
  unsigned long colormap_ = 0;
  unsigned long red_mask_ = 0;
  unsigned long green_mask_ = 0;
  unsigned long blue_mask_ = 0;
};

}  // namespace lwv_test

#endif  // TESTS_SUPPORT_X11_COLOR_WINDOW_H_
