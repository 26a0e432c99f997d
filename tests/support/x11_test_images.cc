/*
 * Builds an XImage in client memory with a chosen depth, byte order and colour masks, so XPutPixel
 * packs each pixel as a server of that format would; Place scales each 8-bit channel into its
 * mask.
 */
#include "tests/support/x11_test_images.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>

namespace lwv_test {

namespace {

// The 8-bit channel value cut to the width of `mask` and put in its place.
unsigned long Place(uint32_t value8, unsigned long mask) {
  if (mask == 0) return 0;
  const int shift = __builtin_ctzl(mask);
  int bits = 0;
  while ((mask >> (shift + bits)) & 1) ++bits;
  // The mask's width decides the scaling: 0xF800 has shift 11 and 5 bits, so 0xFF becomes 0x1F and
  // lands as 0xF800; a 10-bit mask shifts left by 2 instead.
  const unsigned long scaled = bits >= 8 ? value8 << (bits - 8) : value8 >> (8 - bits);
  return (scaled << shift) & mask;
}

}  // namespace

XImage* MakeXImage(int width, int height, int bits_per_pixel, bool msb_first,
                   unsigned long red_mask, unsigned long green_mask, unsigned long blue_mask,
                   const std::function<uint32_t(int, int)>& color) {
  auto* image = static_cast<XImage*>(std::calloc(1, sizeof(XImage)));
  image->width = width;
  image->height = height;
  image->format = ZPixmap;
  image->byte_order = msb_first ? MSBFirst : LSBFirst;
  image->bitmap_unit = 32;
  image->bitmap_bit_order = image->byte_order;
  image->bitmap_pad = 32;
  image->depth = bits_per_pixel == 16 ? 16 : 24;
  image->bits_per_pixel = bits_per_pixel;
  // Rows pad to 32 bits: width 3 at 24 bits is 72 bits, rounded up to 3 words, 12 bytes.
  image->bytes_per_line = ((width * bits_per_pixel + 31) / 32) * 4;
  image->red_mask = red_mask;
  image->green_mask = green_mask;
  image->blue_mask = blue_mask;
  image->data = static_cast<char*>(std::calloc(static_cast<size_t>(image->bytes_per_line),
                                               static_cast<size_t>(height)));
  XInitImage(image);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint32_t rgb = color(x, y);
      XPutPixel(image, x, y,
                Place((rgb >> 16) & 0xff, red_mask) | Place((rgb >> 8) & 0xff, green_mask) |
                    Place(rgb & 0xff, blue_mask));
    }
  }
  return image;
}

void DestroyXImage(XImage* image) {
  if (image) XDestroyImage(image);  // frees the pixels and the image
}

}  // namespace lwv_test
