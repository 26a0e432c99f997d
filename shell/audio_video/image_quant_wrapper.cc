#include "shell/audio_video/image_quant_wrapper.h"

#include <libimagequant.h>

namespace lwv_shell {
namespace audio_video {
namespace {

// libimagequant's fastest setting: frames arrive faster than a slower
// setting could keep up with.
constexpr int kQuantizeSpeed = 10;

// Bytes per pixel of the library's float copy of an image (four floats).
constexpr size_t kFloatPixelSize = 16;

// Before remapping, the library converts the whole image to floats in one
// block, four times the frame's size (14.7 MB for 1280x720), and keeps it
// until the image is destroyed. When that block cannot be had it converts
// each row as it reads it instead, into a buffer of a few rows; the
// remapping reads each row once, so the work and the result are the same.
// The calling thread's quantizer names that block's size here for the
// length of its library calls, and the allocator refuses it.
thread_local size_t refused_block_size = 0;

void* AllocateForLibrary(size_t size) {
  if (size != 0 && size == refused_block_size) return nullptr;
  return malloc(size);
}

void FreeForLibrary(void* block) { free(block); }

// Makes the library convert rows one by one on this thread while it lives.
class ScopedRowByRowConversion {
 public:
  explicit ScopedRowByRowConversion(size_t image_block_size) {
    refused_block_size = image_block_size;
  }
  ~ScopedRowByRowConversion() { refused_block_size = 0; }
};

}  // namespace

ImageQuantWrapper::ImageQuantWrapper(const uint8_t* pixels, int width, int height,
                                     int max_colors)
    : width_(width), height_(height), pixels_(pixels) {
  attributes_ = liq_attr_create_with_allocator(&AllocateForLibrary, &FreeForLibrary);
  if (attributes_) {
    liq_set_speed(attributes_, kQuantizeSpeed);
    liq_set_max_colors(attributes_, max_colors);
  }
  if (width > 0 && height > 0) {
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    indexes_ = AllocateZeroedBytes(count);
    if (indexes_) index_count_ = count;
    float_image_size_ = count * kFloatPixelSize;
  }
}

ImageQuantWrapper::~ImageQuantWrapper() {
  ReleaseFrame();
  if (attributes_) liq_attr_destroy(attributes_);
}

void ImageQuantWrapper::ReleaseFrame() {
  if (result_) liq_result_destroy(result_);
  result_ = nullptr;
  if (image_) liq_image_destroy(image_);
  image_ = nullptr;
}

bool ImageQuantWrapper::Quantize() {
  ReleaseFrame();
  if (!attributes_ || !pixels_) return false;
  // Gamma 0 lets the library assume its default (sRGB).
  image_ = liq_image_create_rgba(attributes_, pixels_, width_, height_, 0);
  if (!image_) return false;
  ScopedRowByRowConversion row_by_row(float_image_size_);
  return liq_image_quantize(image_, attributes_, &result_) == LIQ_OK;
}

bool ImageQuantWrapper::SetDitheringLevel(float level) {
  return result_ && liq_set_dithering_level(result_, level) == LIQ_OK;
}

bool ImageQuantWrapper::WriteRemappedImage() {
  if (!result_ || !image_ || !indexes_) return false;
  ScopedRowByRowConversion row_by_row(float_image_size_);
  return liq_write_remapped_image(result_, image_, indexes_.get(), index_count_) == LIQ_OK;
}

Palette ImageQuantWrapper::GetPalette() {
  const liq_palette* palette = result_ ? liq_get_palette(result_) : nullptr;
  if (!palette || !attributes_) return Palette();
  Palette colors(static_cast<size_t>(liq_get_max_colors(attributes_)));
  for (size_t i = 0; i < colors.size() && i < palette->count; ++i) {
    colors[i].red = palette->entries[i].r;
    colors[i].green = palette->entries[i].g;
    colors[i].blue = palette->entries[i].b;
  }
  return colors;
}

}  // namespace audio_video
}  // namespace lwv_shell
