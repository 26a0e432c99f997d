// How large a picture the layer paints.

#ifndef CEF_RUNTIME_PAINT_LIMITS_H_
#define CEF_RUNTIME_PAINT_LIMITS_H_

#include <climits>
#include <cstdint>

namespace cef_runtime {

// The largest width and height, in pixels, of a picture handed to OnPaint:
// its BGRA bytes (side * side * 4, here 2^30) must fit the int that the
// render handler's sizes are and that its users count bytes in. An
// engine's picture larger than this is not painted, so an embedder keeps
// its views within it.
inline constexpr int kMaxPaintSide = 16384;
static_assert(int64_t{kMaxPaintSide} * kMaxPaintSide * 4 <= INT_MAX,
              "a painted picture's byte count must fit an int");

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_PAINT_LIMITS_H_
