// CefImage: PNG pictures decoded to RGBA, one per scale factor. Not
// locked: one thread at a time (TID_UI, as the public header says).

#ifndef CEF_RUNTIME_VIEWS_IMAGE_IMPL_H_
#define CEF_RUNTIME_VIEWS_IMAGE_IMPL_H_

#include <cstdint>
#include <vector>

#include "include/cef_image.h"

namespace cef_runtime {

class ImageImpl : public CefImage {
 public:
  // One decoded picture: RGBA, not premultiplied, rows top to bottom
  // without padding.
  struct Representation {
    float scale = 1.0f;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
  };

  // The largest width and height AddPng accepts: far above any icon, low
  // enough that a hostile file cannot make the layer allocate gigabytes.
  static constexpr int kMaxSide = 4096;

  ImageImpl() = default;

  // Ordered by scale factor; a later AddPng of a scale already there
  // replaces that representation.
  const std::vector<Representation>& representations() const { return representations_; }

  // CefImage
  bool AddPng(float scale_factor, const void* png_data, size_t png_data_size) override;
  bool IsEmpty() override;
  size_t GetWidth() override;
  size_t GetHeight() override;

 private:
  const Representation* AtScaleOne() const;

  std::vector<Representation> representations_;

  IMPLEMENT_REFCOUNTING(ImageImpl);
};

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_VIEWS_IMAGE_IMPL_H_
