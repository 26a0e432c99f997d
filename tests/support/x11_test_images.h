// Window pictures in memory as X servers of other pixel formats hand them
// out, for tests of code that must read any layout XGetImage may give.
// Xlib's own header stays out of here, since its macros clash with the test
// library's names.

#ifndef TESTS_SUPPORT_X11_TEST_IMAGES_H_
#define TESTS_SUPPORT_X11_TEST_IMAGES_H_

#include <cstdint>
#include <functional>

struct _XImage;

namespace lwv_test {

// A width x height image of `bits_per_pixel` 16, 24 or 32, most or least
// significant byte first, with the given colour masks; each pixel is
// color(x, y) (0xRRGGBB) scaled into them. Free it with DestroyXImage.
_XImage* MakeXImage(int width, int height, int bits_per_pixel, bool msb_first,
                    unsigned long red_mask, unsigned long green_mask, unsigned long blue_mask,
                    const std::function<uint32_t(int, int)>& color);
void DestroyXImage(_XImage* image);

}  // namespace lwv_test

#endif  // TESTS_SUPPORT_X11_TEST_IMAGES_H_
