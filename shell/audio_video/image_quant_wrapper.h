// One quantizer thread's libimagequant state for one frame size: reduces
// an RGBA frame to a palette and a raster of palette indexes.
//
// Each virtual operation is one library call, so tests can make any of
// them fail. Not thread-safe; its thread owns it. The library never holds
// a float copy of the whole frame (see the .cc). Allocation failures (of
// the library or of the index raster) surface as failed calls, never as a
// crash.

#ifndef SHELL_AUDIO_VIDEO_IMAGE_QUANT_WRAPPER_H_
#define SHELL_AUDIO_VIDEO_IMAGE_QUANT_WRAPPER_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <unordered_set>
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
  // Fills indexes() with the pixels mapped onto the palette.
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

  // The library's blocks of the current frame that it has not freed.
  struct FrameBlocks {
    std::unordered_set<void*> live;
  };

 private:

  liq_attr* attributes_ = nullptr;
  liq_image* image_ = nullptr;
  liq_result* result_ = nullptr;
  ZeroedBytes indexes_;
  size_t index_count_ = 0;
  size_t float_image_size_ = 0;  // the library's float copy of a frame
  FrameBlocks frame_blocks_;
  const int width_;
  const int height_;
  const uint8_t* const pixels_;
};

}  // namespace audio_video
}  // namespace lwv_shell

#endif  // SHELL_AUDIO_VIDEO_IMAGE_QUANT_WRAPPER_H_
