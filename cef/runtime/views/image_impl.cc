/*
 * Decodes PNG data into RGBA representations kept sorted by ascending scale factor, one per scale.
 * The reported width and height come only from the representation at scale 1.0, so an image
 * without one reports 0x0 even when not empty.
 */
#include "runtime/views/image_impl.h"

#include <algorithm>
#include <cmath>

#include "runtime/png_decode.h"

namespace cef_runtime {

bool ImageImpl::AddPng(float scale_factor, const void* png_data, size_t png_data_size) {
  // Null or empty data, and a NaN, infinite, zero or negative scale, are refused before decoding.
  if (!png_data || png_data_size == 0 || !std::isfinite(scale_factor) || scale_factor <= 0) {
    return false;
  }
  Representation representation;
  representation.scale = scale_factor;
  if (!DecodePng(png_data, png_data_size, PixelOrder::kRgba, kMaxSide, &representation.width,
                 &representation.height, &representation.rgba)) {
    return false;
  }
  // The first entry at or above the new scale is the insertion point, e.g. with scales [1, 2],
  // adding 1.5 inserts before 2, while adding 2 again replaces that entry.
  auto it = std::find_if(representations_.begin(), representations_.end(),
                         [&](const Representation& r) { return r.scale >= scale_factor; });
  if (it != representations_.end() && it->scale == scale_factor) {
    *it = std::move(representation);
  } else {
    representations_.insert(it, std::move(representation));
  }
  return true;
}

bool ImageImpl::IsEmpty() { return representations_.empty(); }

size_t ImageImpl::GetWidth() {
  const Representation* one = AtScaleOne();
  return one ? static_cast<size_t>(one->width) : 0;
}

size_t ImageImpl::GetHeight() {
  const Representation* one = AtScaleOne();
  return one ? static_cast<size_t>(one->height) : 0;
}

const ImageImpl::Representation* ImageImpl::AtScaleOne() const {
  for (const Representation& r : representations_) {
    if (r.scale == 1.0f) return &r;
  }
  return nullptr;
}

}  // namespace cef_runtime

CefRefPtr<CefImage> CefImage::CreateImage() { return new cef_runtime::ImageImpl(); }
