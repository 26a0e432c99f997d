// The layer's one PNG decoder (libpng's simplified interface), for images
// the embedder adds and for the pictures a browser engine sends. Any
// thread.

#ifndef CEF_RUNTIME_PNG_DECODE_H_
#define CEF_RUNTIME_PNG_DECODE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cef_runtime {

// The order of the four 8-bit samples of a decoded pixel.
enum class PixelOrder { kRgba, kBgra };

// Decodes the PNG in `data` into `pixels`: rows of exactly width * 4 bytes,
// top row first, in `order`. 16-bit samples without gamma information are
// taken as sRGB, as browsers do. False (outputs unspecified) when it is not
// a whole PNG, or is empty or larger than `max_side` pixels on a side.
bool DecodePng(const void* data, size_t size, PixelOrder order, int max_side, int* width,
               int* height, std::vector<uint8_t>* pixels);

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_PNG_DECODE_H_
