// One quantizer thread's libimagequant state for one frame size: reduces
// an RGBA frame to a palette and a raster of palette indexes.
//
// Each virtual operation is one step of the library's, so tests can make
// any of them fail. Not thread-safe; its thread owns it.
//
// Memory, beside the caller's pixels and the wrapper's indexes: the
// library's histogram while it makes the palette, and while it remaps, its
// working copy of one band of rows at a time (at most kRemapBandPixels
// pixels, see the .cc), never of the whole frame, whatever the frame's
// size and however many threads the library runs. Allocation failures (of
// the library or of the index raster) surface as failed calls, never as a
// crash.

#ifndef SHELL_AUDIO_VIDEO_IMAGE_QUANT_WRAPPER_H_
#define SHELL_AUDIO_VIDEO_IMAGE_QUANT_WRAPPER_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

struct liq_attr;
struct liq_image;
struct liq_result;

namespace lwv_shell {
namespace audio_video {

struct PaletteColor {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
};
using Palette = std::vector<PaletteColor>;

// Frame-sized buffers come from calloc: zeroed pages arrive untouched, so
// a large frame costs memory only once it is written into.
struct FreeDeleter {
  void operator()(void* block) const { free(block); }
};
using ZeroedBytes = std::unique_ptr<uint8_t[], FreeDeleter>;

// `count` zeroed bytes, or null when the heap refuses them.
inline ZeroedBytes AllocateZeroedBytes(size_t count) {
  return ZeroedBytes(static_cast<uint8_t*>(count > 0 ? calloc(count, 1) : nullptr));
}

// Pixels the library remaps in one image: it keeps a copy of every image
// it remaps in four floats a pixel, 16 bytes, so a band of this many
// pixels costs it 2 MB where a whole 1280x720 frame would cost 14.7 MB.
// Smaller bands cost more rows remapped twice (see the .cc) for no less
// time.
constexpr size_t kRemapBandPixels = size_t{1} << 17;

class ImageQuantWrapper {
 public:
  // `pixels` (width * height RGBA pixels) belongs to the caller and must
  // outlive the wrapper. Runs the library at its fastest speed.
  ImageQuantWrapper(const uint8_t* pixels, int width, int height, int max_colors);
  ImageQuantWrapper(const ImageQuantWrapper&) = delete;
  ImageQuantWrapper& operator=(const ImageQuantWrapper&) = delete;
  virtual ~ImageQuantWrapper();

  // Makes a palette for the current pixels, dropping the previous frame's.
  virtual bool Quantize();
  // For the next WriteRemappedImage; 0 (none) to 1 (full).
  virtual bool SetDitheringLevel(float level);
  // Fills indexes() with the pixels mapped onto the palette, band by band
  // (dithering carries on across the bands' edges).
  virtual bool WriteRemappedImage();
  // max_colors entries; those the library did not use are black. Empty
  // when there is no quantization result.
  virtual Palette GetPalette();

  // width * height palette indexes (null when they could not be
  // allocated).
  const uint8_t* indexes() const { return indexes_.get(); }
  size_t index_count() const { return index_count_; }

  // Frees the library's working memory for the current frame, palette
  // included; the indexes stay.
  void ReleaseFrame();

 private:
  // Remaps rows [top, top + count) into the indexes, with the lead rows
  // above them remapped first and dropped.
  bool RemapBand(int top, int count, int lead);

  liq_attr* attributes_ = nullptr;
  liq_image* image_ = nullptr;
  liq_result* result_ = nullptr;
  ZeroedBytes indexes_;
  size_t index_count_ = 0;
  // Where the lead rows of a band are remapped to, and the rows of a band
  // and its lead as the library writes them.
  std::vector<uint8_t> lead_indexes_;
  std::vector<unsigned char*> row_pointers_;
  const int width_;
  const int height_;
  const uint8_t* const pixels_;
};

}  // namespace audio_video
}  // namespace lwv_shell

#endif  // SHELL_AUDIO_VIDEO_IMAGE_QUANT_WRAPPER_H_
