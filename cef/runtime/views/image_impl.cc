#include "runtime/views/image_impl.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace cef_runtime {

namespace {

bool DecodePng(const void* data, size_t size, ImageImpl::Representation* out) {
  png_image image;
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, size)) return false;
  // 16-bit samples without gamma information are sRGB, as browsers take
  // them, rather than the library's linear default. Set after the header
  // is read, which starts the flags afresh.
  image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
  if (image.width == 0 || image.height == 0 ||
      image.width > static_cast<png_uint_32>(ImageImpl::kMaxSide) ||
      image.height > static_cast<png_uint_32>(ImageImpl::kMaxSide)) {
    png_image_free(&image);
    return false;
  }
  image.format = PNG_FORMAT_RGBA;
  out->width = static_cast<int>(image.width);
  out->height = static_cast<int>(image.height);
  out->rgba.resize(static_cast<size_t>(out->width) * out->height * 4);
  // Rows of exactly width * 4 bytes, top row first.
  if (!png_image_finish_read(&image, nullptr, out->rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  return true;
}

}  // namespace

bool ImageImpl::AddPng(float scale_factor, const void* png_data, size_t png_data_size) {
  if (!png_data || png_data_size == 0 || !std::isfinite(scale_factor) || scale_factor <= 0) {
    return false;
  }
  Representation representation;
  representation.scale = scale_factor;
  if (!DecodePng(png_data, png_data_size, &representation)) return false;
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
