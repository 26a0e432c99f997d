// PNG and JPEG encoding and decoding with libpng and libjpeg-turbo directly,
// for tests that check what the shell's image code wrote, or that need PNG
// files of kinds the shell itself never writes (grey, palette, interlaced).

#ifndef TESTS_SUPPORT_IMAGE_DECODING_H_
#define TESTS_SUPPORT_IMAGE_DECODING_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace lwv_test {

struct PngImage {
  int width = 0;
  int height = 0;
  int bit_depth = 8;
  int color_type = 0;      // PNG_COLOR_TYPE_*
  int interlace_type = 0;  // PNG_INTERLACE_*
  // Rows tightly packed in the file's sample layout (16-bit samples
  // big-endian, palette images as indexes); for interlaced images the
  // de-interlaced rows.
  std::vector<uint8_t> pixels;
  std::map<std::string, std::string> texts;  // key -> text of tEXt/zTXt/iTXt
};

// Decodes a PNG without transformations. False when libpng refuses it (the
// library's message goes to stderr).
bool DecodePng(const std::string& data, PngImage* image);

// Encodes image (texts ignored). Palette images (color type 3) get a grey
// ramp of 2^bit_depth entries as palette.
bool EncodePng(const PngImage& image, std::string* data);

struct JpegImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // decoded to RGB, rows tightly packed
  // The payload of every APP1 segment (after its length field), in order.
  std::vector<std::string> app1_segments;
};

bool DecodeJpeg(const std::string& data, JpegImage* image);

}  // namespace lwv_test

#endif  // TESTS_SUPPORT_IMAGE_DECODING_H_
