#include "shell/audio_video/image_quant_wrapper.h"

#include <libimagequant.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace lwv_shell {
namespace audio_video {
namespace {

// libimagequant's fastest setting: frames arrive faster than a slower
// setting could keep up with.
constexpr int kQuantizeSpeed = 10;

// Rows remapped once more above every band but the first, and dropped:
// Floyd-Steinberg dithering carries each row's error into the next one, and
// a band that started without any would begin with a line of undithered
// pixels. Even, since the library remaps rows in alternating directions:
// every row then goes the way it would in one pass over the frame.
constexpr int kBandLeadRows = 2;

// Rows of a band for frames `width` pixels wide: as many as
// kRemapBandPixels allows, an even number, at least the lead's.
int BandRows(int width) {
  const size_t rows = kRemapBandPixels / static_cast<size_t>(width);
  return std::max(kBandLeadRows, static_cast<int>(std::min<size_t>(rows, 1 << 16)) & ~1);
}

bool SamePalette(const liq_palette& a, const liq_palette& b) {
  return a.count == b.count && memcmp(a.entries, b.entries, a.count * sizeof(a.entries[0])) == 0;
}

}  // namespace

ImageQuantWrapper::ImageQuantWrapper(const uint8_t* pixels, int width, int height,
                                     int max_colors)
    : width_(width), height_(height), pixels_(pixels) {
  attributes_ = liq_attr_create();
  if (attributes_) {
    liq_set_speed(attributes_, kQuantizeSpeed);
    liq_set_max_colors(attributes_, max_colors);
  }
  if (width > 0 && height > 0) {
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    indexes_ = AllocateZeroedBytes(count);
    if (indexes_) index_count_ = count;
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
  // Gamma 0 lets the library assume its default (sRGB). The palette comes
  // from the histogram of the frame's RGBA rows, without a float copy.
  image_ = liq_image_create_rgba(attributes_, pixels_, width_, height_, 0);
  if (!image_) return false;
  return liq_image_quantize(image_, attributes_, &result_) == LIQ_OK;
}

bool ImageQuantWrapper::SetDitheringLevel(float level) {
  return result_ && liq_set_dithering_level(result_, level) == LIQ_OK;
}

bool ImageQuantWrapper::WriteRemappedImage() {
  if (!result_ || !indexes_) return false;
  const int band_rows = std::min(BandRows(width_), height_);
  // Sized once for all frames.
  try {
    lead_indexes_.resize(static_cast<size_t>(kBandLeadRows) * width_);
    row_pointers_.resize(static_cast<size_t>(kBandLeadRows + band_rows));
  } catch (const std::bad_alloc&) {
    return false;
  }
  liq_palette first_palette = {};
  for (int top = 0; top < height_; top += band_rows) {
    if (!RemapBand(top, std::min(band_rows, height_ - top), std::min(top, kBandLeadRows))) {
      return false;
    }
    // The bands make one frame only with one palette. The library may
    // refine a palette while it remaps; this one at this speed does not,
    // and a library that did would fail here rather than mix colours.
    const liq_palette* palette = liq_get_palette(result_);
    if (!palette) return false;
    if (top == 0) {
      first_palette = *palette;
    } else if (!SamePalette(first_palette, *palette)) {
      return false;
    }
  }
  return true;
}

bool ImageQuantWrapper::RemapBand(int top, int count, int lead) {
  const size_t row_bytes = static_cast<size_t>(width_) * 4;
  liq_image* band = liq_image_create_rgba(attributes_, pixels_ + (top - lead) * row_bytes,
                                          width_, lead + count, 0);
  if (!band) return false;
  unsigned char** rows = row_pointers_.data();
  for (int i = 0; i < lead; ++i) rows[i] = &lead_indexes_[static_cast<size_t>(i) * width_];
  for (int i = 0; i < count; ++i) {
    rows[lead + i] = indexes_.get() + static_cast<size_t>(top + i) * width_;
  }
  const bool remapped = liq_write_remapped_image_rows(result_, band, rows) == LIQ_OK;
  liq_image_destroy(band);
  return remapped;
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
