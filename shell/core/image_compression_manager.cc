#include "shell/core/image_compression_manager.h"

#include <errno.h>
#include <png.h>
#include <setjmp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <new>

#include "shell/core/logging.h"
#include "shell/core/posix_file_utils.h"
#include "shell/core/utils.h"

// libpng reports fatal errors by longjmp. The functions that may be jumped
// out of hold only trivially destructible locals; the file, the libpng
// structures and the pixel buffer belong to LoadPng, which has no setjmp.

namespace lwv_shell {
namespace {

constexpr size_t kPngSignatureSize = 8;

using file_io::ScopedFile;

// libpng's error pointer: where the error hook leaves the library's message.
struct PngReadErrors {
  char message[512];
};

void OnPngReadError(png_structp png, png_const_charp message) {
  auto* errors = static_cast<PngReadErrors*>(png_get_error_ptr(png));
  snprintf(errors->message, sizeof(errors->message), "%s", message ? message : "");
  png_longjmp(png, 1);
}

void OnPngReadWarning(png_structp, png_const_charp message) {
  LOG(WARNING) << "LIBPNG warning: " << (message ? message : "");
}

// Destroys the read structures on every path out of LoadPng.
struct PngReadStructs {
  ~PngReadStructs() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
  png_structp png = nullptr;
  png_infop info = nullptr;
};

struct PngHeader {
  bool valid;  // false when libpng could not give the header
  png_uint_32 width;
  png_uint_32 height;
  int bit_depth;
  int color_type;
  int interlace_type;
  size_t row_bytes;  // after 16-bit samples are cut to 8
};

// Reads the chunks up to the image data; a libpng error jumps out of it.
void ReadPngHeaderUnprotected(png_structp png, png_infop info, FILE* file, PngHeader* header) {
  png_init_io(png, file);
  png_set_sig_bytes(png, static_cast<int>(kPngSignatureSize));
  png_read_info(png, info);
  header->valid = png_get_IHDR(png, info, &header->width, &header->height, &header->bit_depth,
                               &header->color_type, &header->interlace_type, nullptr,
                               nullptr) != 0;
  if (!header->valid) return;
  if (header->bit_depth == 16) png_set_strip_16(png);
  png_read_update_info(png, info);
  header->row_bytes = png_get_rowbytes(png, info);
}

// False when libpng reported an error.
bool ReadPngHeader(png_structp png, png_infop info, FILE* file, PngHeader* header) {
  if (setjmp(png_jmpbuf(png))) return false;
  ReadPngHeaderUnprotected(png, info, file, header);
  return true;
}

void ReadPngRowsUnprotected(png_structp png, uint8_t* pixels, png_uint_32 height,
                            size_t row_bytes) {
  for (png_uint_32 y = 0; y < height; ++y) {
    png_read_row(png, pixels + static_cast<size_t>(y) * row_bytes, nullptr);
  }
  png_read_end(png, nullptr);
}

// False when libpng reported an error.
bool ReadPngRows(png_structp png, uint8_t* pixels, png_uint_32 height, size_t row_bytes) {
  if (setjmp(png_jmpbuf(png))) return false;
  ReadPngRowsUnprotected(png, pixels, height, row_bytes);
  return true;
}

// `path` opened for reading as a stream, or null (errno set) when it cannot
// be opened or is no regular file: a named pipe put in the file's place
// must not block the open, with the manager's lock held, and every later
// compression with it.
FILE* OpenPngForReading(const char* path) {
  struct stat info;
  const int fd = file_io::OpenRegularFileForReading(path, &info);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, "rb");
  if (!file) {
    const int error = errno;
    close(fd);
    errno = error;
  }
  return file;
}

}  // namespace

bool ImageCompressionManager::CompressPngToJpeg(const char* source_png, const char* dest_jpeg,
                                                int quality, bool force_reload) {
  cef_runtime::RecursiveMutexLock lock(&mutex_);
  if (core::IsNullOrEmpty(source_png)) {
    LOG(ERROR) << "Empty source PNG path is given";
    return false;
  }
  if (force_reload || source_path_ != source_png) {
    if (!LoadPng(source_png)) return false;
  }
  return GenerateJpegWithStoredRgbaImage(dest_jpeg, quality);
}

void ImageCompressionManager::ClearStoredImage() {
  cef_runtime::RecursiveMutexLock lock(&mutex_);
  ClearStoredImageLocked();
}

void ImageCompressionManager::ClearStoredImageLocked() {
  std::vector<uint8_t>().swap(pixels_);  // gives the memory back
  width_ = 0;
  height_ = 0;
  format_ = PIXEL_FORMAT_BGRA;
  source_path_.clear();
}

bool ImageCompressionManager::LoadPng(const char* path) {
  cef_runtime::RecursiveMutexLock lock(&mutex_);
  ClearStoredImageLocked();
  const char* shown_path = path ? path : "";

  ScopedFile file(core::IsNonEmpty(path) ? OpenPngForReading(path) : nullptr);
  if (!file) {
    const int error = core::IsNonEmpty(path) ? errno : EINVAL;
    LOG(ERROR) << "Failed to open the PNG: file = " << shown_path << ": "
               << core::SystemErrorText(error);
    return false;
  }
  png_byte signature[kPngSignatureSize];
  if (fread(signature, 1, kPngSignatureSize, file.get()) != kPngSignatureSize ||
      png_sig_cmp(signature, 0, kPngSignatureSize) != 0) {
    LOG(ERROR) << "The PNG signature is not contained in the file: " << shown_path;
    return false;
  }

  PngReadErrors errors = {};
  PngReadStructs structs;
  structs.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors, OnPngReadError,
                                       OnPngReadWarning);
  if (structs.png) structs.info = png_create_info_struct(structs.png);
  if (!structs.png || !structs.info) {
    LOG(ERROR) << "Failed to create the PNG read structs";
    return false;
  }

  PngHeader header = {};
  if (!ReadPngHeader(structs.png, structs.info, file.get(), &header)) {
    LOG(ERROR) << "LIBPNG fatal error: " << errors.message;
    return false;
  }
  if (!header.valid) {
    LOG(ERROR) << "Failed to read the PNG file header info";
    return false;
  }

  PixelFormat format;
  size_t bytes_per_pixel;
  if (header.color_type == PNG_COLOR_TYPE_RGB_ALPHA) {
    format = PIXEL_FORMAT_RGBA;
    bytes_per_pixel = 4;
  } else if (header.color_type == PNG_COLOR_TYPE_RGB) {
    format = PIXEL_FORMAT_RGB;
    bytes_per_pixel = 3;
  } else {
    LOG(ERROR) << "PNG color type not supported: type=" << header.color_type;
    return false;
  }
  if (header.interlace_type != PNG_INTERLACE_NONE) {
    LOG(ERROR) << "PNG interlace type not supported: type =" << header.interlace_type;
    return false;
  }

  // The header's numbers come from the file: check them before sizing the
  // buffer the rows are decoded into.
  const size_t width = header.width;
  const size_t height = header.height;
  if (width == 0 || height == 0 || width > kMaxPixels / height) {
    LOG(ERROR) << "PNG image is too large: width=" << width << ", height=" << height
               << ", file = " << shown_path;
    return false;
  }
  const size_t row_bytes = width * bytes_per_pixel;
  if (header.row_bytes != row_bytes) {
    LOG(ERROR) << "Unexpected PNG row size " << header.row_bytes << " for width " << width
               << ": file = " << shown_path;
    return false;
  }
  std::vector<uint8_t> pixels;
  try {
    pixels.resize(row_bytes * height);
  } catch (const std::bad_alloc&) {
    LOG(ERROR) << "Failed to allocate memory for the PNG: file = " << shown_path;
    return false;
  }

  if (!ReadPngRows(structs.png, pixels.data(), header.height, row_bytes)) {
    LOG(ERROR) << "LIBPNG fatal error: " << errors.message;
    return false;
  }

  pixels_.swap(pixels);
  width_ = static_cast<int>(header.width);
  height_ = static_cast<int>(header.height);
  format_ = format;
  source_path_ = path;
  return true;
}

bool ImageCompressionManager::GenerateJpegWithStoredRgbaImage(const char* dest_path,
                                                              int quality) {
  cef_runtime::RecursiveMutexLock lock(&mutex_);
  if (!dest_path) {
    LOG(ERROR) << "Null destination path passed to" << "GenerateJpegWithStoredRgbaImage";
    return false;
  }

  // Encoded first: a failed conversion must not destroy an existing file.
  // A negative quality becomes a huge unsigned one and is refused.
  std::string jpeg;
  if (!ConvertRawImageToJpeg(pixels_.empty() ? nullptr : pixels_.data(),
                             static_cast<unsigned>(width_), static_cast<unsigned>(height_),
                             format_, static_cast<unsigned>(quality), nullptr, &jpeg)) {
    return false;
  }

  // Written beside the destination and put in its place only when
  // complete, so a failed write (a full disk) leaves the previous file.
  file_io::FileReplacement file;
  // Each step's errno is kept before anything else can change it.
  if (!file.Begin(dest_path, file_io::kNewFileMode)) {
    const int error = errno;
    LOG(ERROR) << "Failed to open the JPEG: file = " << dest_path << ": "
               << core::SystemErrorText(error);
    return false;
  }
  if (!file_io::WriteAll(file.fd(), jpeg.data(), jpeg.size())) {
    const int error = errno;
    LOG(ERROR) << "Failed to write the JPEG: file = " << dest_path << ": "
               << core::SystemErrorText(error);
    return false;
  }
  if (!file.Commit()) {
    const int error = errno;
    LOG(ERROR) << "Failed to put the JPEG in place: file = " << dest_path << ": "
               << core::SystemErrorText(error);
    return false;
  }
  return true;
}

int ImageCompressionManager::width() const {
  cef_runtime::RecursiveMutexLock lock(&mutex_);
  return width_;
}

int ImageCompressionManager::height() const {
  cef_runtime::RecursiveMutexLock lock(&mutex_);
  return height_;
}

PixelFormat ImageCompressionManager::format() const {
  cef_runtime::RecursiveMutexLock lock(&mutex_);
  return format_;
}

std::string ImageCompressionManager::source_path() const {
  cef_runtime::RecursiveMutexLock lock(&mutex_);
  return source_path_;
}

}  // namespace lwv_shell
