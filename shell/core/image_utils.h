// Encoding raw pixels in memory into PNG (libpng) or JPEG (libjpeg-turbo)
// images in memory, optionally labelled with a "Software" text. Neither
// function touches files; library errors are caught inside them, logged and
// answered with false.

#ifndef SHELL_CORE_IMAGE_UTILS_H_
#define SHELL_CORE_IMAGE_UTILS_H_

#include <cstdint>
#include <string>

namespace lwv_shell {

// The layout of raw pixels for JPEG encoding.
enum PixelFormat : int {
  PIXEL_FORMAT_BGRA = 0,  // 4 bytes per pixel
  PIXEL_FORMAT_RGBA = 1,  // 4 bytes per pixel
  PIXEL_FORMAT_RGB = 2,   // 3 bytes per pixel
};

// The longest software text an image may carry: the JPEG label's length
// fields are 16 bits wide.
constexpr size_t kMaxSoftwareTextLength = 65500;

// Encodes width x height BGRA pixels (8 or 16 bits per sample; 16-bit samples
// big-endian) as an RGBA PNG into *png. Rows start row_stride bytes apart,
// which must be at least width times the pixel size. A non-empty
// software_text (at most kMaxSoftwareTextLength bytes) becomes an
// uncompressed "Software" text chunk. When the first pixel's alpha is 0 all
// alpha values are inverted (a screenshot without alpha becomes opaque).
// *png is emptied first; on failure it may hold a partial stream.
bool ConvertBGRAImageToPng(const uint8_t* pixels, int width, int height, int bit_depth,
                           int row_stride, const char* software_text, std::string* png);

// Encodes width x height tightly packed pixels of the given format as a
// baseline JPEG of the given quality (0 to 100) into *jpeg. A non-empty
// software_text (at most kMaxSoftwareTextLength bytes) is stored in an EXIF
// segment right after the JFIF header. *jpeg is written only on success.
bool ConvertRawImageToJpeg(const uint8_t* pixels, unsigned width, unsigned height,
                           PixelFormat format, unsigned quality, const char* software_text,
                           std::string* jpeg);

// The bytes per pixel of format (0 for an unknown format).
unsigned BytesPerPixel(PixelFormat format);

}  // namespace lwv_shell

#endif  // SHELL_CORE_IMAGE_UTILS_H_
