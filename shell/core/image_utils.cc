#include "shell/core/image_utils.h"

#include <setjmp.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

#include "shell/core/logging.h"
#include "shell/core/utils.h"

// Both libraries report fatal errors by longjmp. Every function that may be
// jumped out of below holds only trivially destructible locals (C++ objects
// live in the callers of the setjmp functions), and no C++ exception ever
// crosses a library frame.

namespace lwv_shell {
namespace {

// ---- PNG ----

void OnPngError(png_structp png, png_const_charp message) {
  // The log entry is complete and gone before the jump.
  LOG(ERROR) << "LIBPNG error: " << (message ? message : "");
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp message) {
  LOG(WARNING) << "LIBPNG warning: " << (message ? message : "");
}

void AppendPngData(png_structp png, png_bytep data, size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  bool appended = true;
  try {
    out->append(reinterpret_cast<const char*>(data), length);
  } catch (...) {
    appended = false;
  }
  if (!appended) png_error(png, "Out of memory for the PNG stream");
}

void FlushPngData(png_structp) {}

struct PngWriteJob {
  const uint8_t* pixels;
  int width;
  int height;
  int bit_depth;
  int row_stride;
  const char* software_text;
  std::string* out;
};

// Writes the whole PNG; a libpng error jumps out of it.
void WritePngUnprotected(png_structp png, png_infop info, const PngWriteJob& job) {
  png_set_bgr(png);
  png_set_write_fn(png, job.out, AppendPngData, FlushPngData);
  png_set_IHDR(png, info, job.width, job.height, job.bit_depth, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (core::IsNonEmpty(job.software_text)) {
    png_text text;
    memset(&text, 0, sizeof(text));
    text.compression = PNG_TEXT_COMPRESSION_NONE;
    text.key = const_cast<char*>("Software");
    text.text = const_cast<char*>(job.software_text);
    text.text_length = strlen(job.software_text);
    png_set_text(png, info, &text, 1);
  }
  png_write_info(png, info);

  // A first pixel without alpha means the source has none at all (window
  // contents): inverting makes the zeros opaque.
  const bool first_alpha_zero =
      job.bit_depth == 8 ? job.pixels[3] == 0 : (job.pixels[6] == 0 && job.pixels[7] == 0);
  if (first_alpha_zero) png_set_invert_alpha(png);

  for (int y = 0; y < job.height; ++y) {
    png_write_row(png, job.pixels + static_cast<size_t>(y) * static_cast<size_t>(job.row_stride));
  }
  png_write_end(png, info);
}

// False when libpng reported an error.
bool WritePng(png_structp png, png_infop info, const PngWriteJob& job) {
  if (setjmp(png_jmpbuf(png))) return false;
  WritePngUnprotected(png, info, job);
  return true;
}

// ---- JPEG ----

struct JpegErrorManager {
  jpeg_error_mgr manager;  // first: the library hands back a pointer to it
  jmp_buf jump;
};

void OnJpegMessage(j_common_ptr cinfo) {
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  LOG(ERROR) << "libjpeg_turbo error: " << text;
}

void OnJpegFatalError(j_common_ptr cinfo) {
  (*cinfo->err->output_message)(cinfo);
  longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->jump, 1);
}

enum JpegResult {
  JPEG_RESULT_OK,
  JPEG_RESULT_FATAL_ERROR,
  JPEG_RESULT_ROW_REFUSED,
};

// The compressed stream in a malloc'ed buffer that this code, not the
// library, owns. libjpeg's own memory destination frees its buffer when it
// grows it but hands the new one back only when compression finishes, so
// after a failure midway (out of memory) its caller would hold a pointer that
// was already freed. Here `buffer` is always null or the live allocation.
struct JpegMemoryDestination {
  jpeg_destination_mgr manager;  // first: the library hands back a pointer to it
  unsigned char* buffer;
  size_t capacity;
  size_t size;  // set when compression finishes
};

constexpr size_t kJpegInitialBufferSize = 64 * 1024;

void StartJpegDestination(j_compress_ptr cinfo) {
  auto* destination = reinterpret_cast<JpegMemoryDestination*>(cinfo->dest);
  destination->buffer = static_cast<unsigned char*>(malloc(kJpegInitialBufferSize));
  if (!destination->buffer) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
  destination->capacity = kJpegInitialBufferSize;
  destination->manager.next_output_byte = destination->buffer;
  destination->manager.free_in_buffer = destination->capacity;
}

// Called when the buffer is full (free_in_buffer is 0): doubles it.
boolean GrowJpegDestination(j_compress_ptr cinfo) {
  auto* destination = reinterpret_cast<JpegMemoryDestination*>(cinfo->dest);
  const size_t used = destination->capacity;
  const size_t capacity = used * 2;
  // realloc leaves the old buffer in place when it fails.
  auto* grown = static_cast<unsigned char*>(capacity > used ? realloc(destination->buffer, capacity)
                                                            : nullptr);
  if (!grown) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
  destination->buffer = grown;
  destination->capacity = capacity;
  destination->manager.next_output_byte = grown + used;
  destination->manager.free_in_buffer = capacity - used;
  return TRUE;
}

void FinishJpegDestination(j_compress_ptr cinfo) {
  auto* destination = reinterpret_cast<JpegMemoryDestination*>(cinfo->dest);
  destination->size = destination->capacity - destination->manager.free_in_buffer;
}

struct JpegWriteJob {
  const uint8_t* pixels;
  unsigned width;
  unsigned height;
  PixelFormat format;
  unsigned quality;
  JpegMemoryDestination* destination;
};

// Compresses the whole image; a libjpeg error jumps out of it.
JpegResult WriteJpegUnprotected(jpeg_compress_struct* cinfo, const JpegWriteJob& job) {
  static const J_COLOR_SPACE kColorSpaces[] = {JCS_EXT_BGRA, JCS_EXT_RGBA, JCS_RGB};
  jpeg_create_compress(cinfo);
  cinfo->dest = &job.destination->manager;
  cinfo->image_width = job.width;
  cinfo->image_height = job.height;
  cinfo->input_components = static_cast<int>(BytesPerPixel(job.format));
  cinfo->in_color_space = kColorSpaces[job.format];
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, static_cast<int>(job.quality), TRUE);
  jpeg_start_compress(cinfo, TRUE);

  // The library only reads the rows it is given, so the caller's pixels are
  // handed over in place rather than copied.
  const size_t row_bytes = static_cast<size_t>(job.width) * BytesPerPixel(job.format);
  for (unsigned y = 0; y < job.height; ++y) {
    JSAMPROW row = const_cast<JSAMPROW>(job.pixels + y * row_bytes);
    if (jpeg_write_scanlines(cinfo, &row, 1) != 1) return JPEG_RESULT_ROW_REFUSED;
  }
  jpeg_finish_compress(cinfo);
  return JPEG_RESULT_OK;
}

JpegResult WriteJpeg(jpeg_compress_struct* cinfo, JpegErrorManager* errors,
                     const JpegWriteJob& job) {
  if (setjmp(errors->jump)) return JPEG_RESULT_FATAL_ERROR;
  return WriteJpegUnprotected(cinfo, job);
}

void AppendBigEndian16(unsigned value, std::string* out) {
  out->push_back(static_cast<char>((value >> 8) & 0xff));
  out->push_back(static_cast<char>(value & 0xff));
}

void AppendBigEndian32(uint32_t value, std::string* out) {
  AppendBigEndian16(value >> 16, out);
  AppendBigEndian16(value & 0xffff, out);
}

// An APP1 EXIF segment holding one TIFF directory with a Software entry.
// Texts of up to three bytes fit, with their NUL, into the entry itself.
std::string BuildExifSegment(const char* text, size_t length) {
  const bool inline_text = length <= 3;
  std::string segment("\xFF\xE1", 2);
  AppendBigEndian16(static_cast<unsigned>(inline_text ? 34 : length + 35), &segment);
  segment.append("Exif\0\0", 6);
  segment.append("MM", 2);
  AppendBigEndian16(42, &segment);
  AppendBigEndian32(8, &segment);  // first directory, from the TIFF header
  AppendBigEndian16(1, &segment);  // one entry
  AppendBigEndian16(0x0131, &segment);  // Software
  AppendBigEndian16(2, &segment);       // ASCII
  AppendBigEndian32(static_cast<uint32_t>(length + 1), &segment);
  if (inline_text) {
    segment.append(text, length);
    segment.append(4 - length, '\0');
  } else {
    AppendBigEndian32(26, &segment);  // where the text follows the directory
  }
  AppendBigEndian32(0, &segment);  // no next directory
  if (!inline_text) segment.append(text, length + 1);
  return segment;
}

// Where the EXIF segment goes: after the start-of-image marker and the
// 18-byte JFIF segment the encoder writes first.
size_t ExifInsertionOffset(const unsigned char* jpeg, size_t size) {
  static const unsigned char kSoiAndJfifStart[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10};
  if (size >= 20 && memcmp(jpeg, kSoiAndJfifStart, sizeof(kSoiAndJfifStart)) == 0) return 20;
  return 2;
}

}  // namespace

unsigned BytesPerPixel(PixelFormat format) {
  switch (format) {
    case PIXEL_FORMAT_BGRA:
    case PIXEL_FORMAT_RGBA:
      return 4;
    case PIXEL_FORMAT_RGB:
      return 3;
  }
  return 0;
}

bool ConvertBGRAImageToPng(const uint8_t* pixels, int width, int height, int bit_depth,
                           int row_stride, const char* software_text, std::string* png) {
  const bool valid =
      pixels && png && width >= 1 && height >= 1 && row_stride >= 1 &&
      (bit_depth == 8 || bit_depth == 16) &&
      static_cast<int64_t>(row_stride) >= static_cast<int64_t>(width) * 4 * (bit_depth / 8) &&
      (!software_text || strlen(software_text) <= kMaxSoftwareTextLength);
  if (!valid) {
    LOG(ERROR) << "Invalid parameters passed to ConvertBGRAImageToPng";
    return false;
  }
  png->clear();

  png_structp png_ptr =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
  if (!png_ptr) {
    LOG(ERROR) << "Failed to create PNG write structure";
    return false;
  }
  png_infop info_ptr = png_create_info_struct(png_ptr);
  if (!info_ptr) {
    png_destroy_write_struct(&png_ptr, nullptr);
    LOG(ERROR) << "Failed to create png_info for image conversion to PNG";
    return false;
  }

  const PngWriteJob job = {pixels, width, height, bit_depth, row_stride, software_text, png};
  const bool written = WritePng(png_ptr, info_ptr, job);
  png_destroy_write_struct(&png_ptr, &info_ptr);
  if (!written) {
    LOG(ERROR) << "Failed to create structures for image conversion to PNG";
    return false;
  }
  return true;
}

bool ConvertRawImageToJpeg(const uint8_t* pixels, unsigned width, unsigned height,
                           PixelFormat format, unsigned quality, const char* software_text,
                           std::string* jpeg) {
  const bool valid = pixels && jpeg && width != 0 && height != 0 &&
                     static_cast<unsigned>(format) < 3 && quality <= 100 &&
                     (!software_text || strlen(software_text) <= kMaxSoftwareTextLength);
  if (!valid) {
    LOG(ERROR) << "Invalid parameters passed to ConvertRawImageToJpeg";
    return false;
  }

  jpeg_compress_struct cinfo;
  memset(&cinfo, 0, sizeof(cinfo));
  JpegErrorManager errors;
  cinfo.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = OnJpegFatalError;
  errors.manager.output_message = OnJpegMessage;

  JpegMemoryDestination destination;
  memset(&destination, 0, sizeof(destination));
  destination.manager.init_destination = StartJpegDestination;
  destination.manager.empty_output_buffer = GrowJpegDestination;
  destination.manager.term_destination = FinishJpegDestination;
  const JpegWriteJob job = {pixels, width, height, format, quality, &destination};
  const JpegResult result = WriteJpeg(&cinfo, &errors, job);
  jpeg_destroy_compress(&cinfo);
  unsigned char* const buffer = destination.buffer;
  const size_t size = destination.size;

  bool converted = false;
  if (result == JPEG_RESULT_FATAL_ERROR) {
    LOG(ERROR) << "Fatal error occurred when using libjpeg_turbo";
  } else if (result == JPEG_RESULT_ROW_REFUSED) {
    LOG(ERROR) << "Error occurred while writing to JPEG";
  } else if (core::IsNullOrEmpty(software_text)) {
    jpeg->assign(reinterpret_cast<const char*>(buffer), size);
    converted = true;
  } else {
    const size_t offset = ExifInsertionOffset(buffer, size);
    const std::string exif = BuildExifSegment(software_text, strlen(software_text));
    std::string labelled;
    labelled.reserve(size + exif.size());
    labelled.append(reinterpret_cast<const char*>(buffer), offset);
    labelled.append(exif);
    labelled.append(reinterpret_cast<const char*>(buffer) + offset, size - offset);
    jpeg->swap(labelled);
    converted = true;
  }
  free(buffer);
  return converted;
}

}  // namespace lwv_shell
