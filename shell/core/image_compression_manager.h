// Recompresses PNG files into JPEG files for the web application's image
// compression requests. The last decoded PNG stays in memory, so trying
// several JPEG qualities on one image decodes it only once.
//
// One manager is shared by the request workers: every operation holds the
// manager's mutex for its whole length.

#ifndef SHELL_CORE_IMAGE_COMPRESSION_MANAGER_H_
#define SHELL_CORE_IMAGE_COMPRESSION_MANAGER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/mutex.h"
#include "shell/core/image_utils.h"

namespace lwv_shell {

class ImageCompressionManager {
 public:
  // Images with more pixels than this are refused when loaded (2^28, a
  // 16384 x 16384 picture; up to 1 GiB of decoded RGBA).
  static constexpr size_t kMaxPixels = size_t{1} << 28;

  ImageCompressionManager() = default;
  ImageCompressionManager(const ImageCompressionManager&) = delete;
  ImageCompressionManager& operator=(const ImageCompressionManager&) = delete;
  virtual ~ImageCompressionManager() = default;

  // Writes source_png as a JPEG of the given quality (0 to 100) to
  // dest_jpeg. The stored image is reused when source_png is the path it was
  // loaded from and force_reload is false; otherwise the PNG is loaded
  // first.
  virtual bool CompressPngToJpeg(const char* source_png, const char* dest_jpeg, int quality,
                                 bool force_reload);

  // Forgets the stored image.
  virtual void ClearStoredImage();

  // Decodes the 8- or 16-bit RGB or RGBA, non-interlaced PNG at path into
  // the stored image (16-bit samples are cut to 8). Any failure leaves the
  // manager empty.
  virtual bool LoadPng(const char* path);

  // Encodes the stored image as a JPEG and writes it to dest_path. The image
  // is encoded before the file is opened, so a failed encoding leaves an
  // existing file alone. The file is written through a FileReplacement:
  // unless every byte was written, the previous file stays as it was; a
  // destination that is not a regular file is refused. True only when every
  // byte was written and the file closed.
  bool GenerateJpegWithStoredRgbaImage(const char* dest_path, int quality);

  // The stored image's facts; 0, 0, PIXEL_FORMAT_BGRA and "" when empty.
  int width() const;
  int height() const;
  PixelFormat format() const;
  std::string source_path() const;

 private:
  void ClearStoredImageLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  // Recursive: the public operations call one another (LoadPng and
  // ClearStoredImage are virtual and may be entered again from subclasses).
  mutable cef_runtime::RecursiveMutex mutex_;
  std::vector<uint8_t> pixels_ ABSL_GUARDED_BY(mutex_);  // rows tightly packed
  int width_ ABSL_GUARDED_BY(mutex_) = 0;
  int height_ ABSL_GUARDED_BY(mutex_) = 0;
  PixelFormat format_ ABSL_GUARDED_BY(mutex_) = PIXEL_FORMAT_BGRA;
  std::string source_path_ ABSL_GUARDED_BY(mutex_);
};

}  // namespace lwv_shell

#endif  // SHELL_CORE_IMAGE_COMPRESSION_MANAGER_H_
