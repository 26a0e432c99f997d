#include "runtime/png_decode.h"

#include <png.h>

#include <cstring>

namespace cef_runtime {

bool DecodePng(const void* data, size_t size, PixelOrder order, int max_side, int* width,
               int* height, std::vector<uint8_t>* pixels) {
  if (!data || size == 0 || max_side <= 0) return false;
  png_image image;
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, size)) return false;
  // Set after the header is read, which starts the flags afresh.
  image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
  const png_uint_32 limit = static_cast<png_uint_32>(max_side);
  if (image.width == 0 || image.height == 0 || image.width > limit || image.height > limit) {
    png_image_free(&image);
    return false;
  }
  image.format = order == PixelOrder::kBgra ? PNG_FORMAT_BGRA : PNG_FORMAT_RGBA;
  *width = static_cast<int>(image.width);
  *height = static_cast<int>(image.height);
  pixels->resize(static_cast<size_t>(image.width) * image.height * 4);
  // A row stride of 0 means rows of exactly width * 4 bytes.
  if (!png_image_finish_read(&image, nullptr, pixels->data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  return true;
}

}  // namespace cef_runtime
