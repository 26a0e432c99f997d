// An image for window icons, made from PNG data. TID_UI.

#ifndef CEF_INCLUDE_CEF_IMAGE_H_
#define CEF_INCLUDE_CEF_IMAGE_H_

#include <cstddef>

#include "include/cef_base.h"

class CefImage : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefImage> CreateImage();

  // Adds one representation decoded from PNG data at `scale_factor`; false
  // when the data is not a PNG this layer can read.
  virtual bool AddPng(float scale_factor, const void* png_data, size_t png_data_size) = 0;

  virtual bool IsEmpty() = 0;
  // The size in pixels of the representation at scale 1 (0 when none).
  virtual size_t GetWidth() = 0;
  virtual size_t GetHeight() = 0;
};

#endif  // CEF_INCLUDE_CEF_IMAGE_H_
