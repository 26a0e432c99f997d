/*
 * Decodes PNG and JPEG from memory and encodes PNG into a string, through libpng and libjpeg with
 * in-memory read and write callbacks. Both libraries report fatal errors by longjmp: each
 * *Protected function sets the jump target and calls its *Unprotected twin, turning a jump into
 * false. The public functions create and destroy the library structures outside that pair, so
 * cleanup runs on success and failure alike.
 */
#include "tests/support/image_decoding.h"

#include <jpeglib.h>
#include <png.h>
#include <setjmp.h>

#include <cstdio>
#include <cstring>

// The functions named *Unprotected may be left by the libraries' longjmp;
// they hold only trivially destructible locals, and every C++ object they
// fill belongs to a caller that is not jumped over.

namespace lwv_test {
namespace {

// ---- PNG ----

struct PngSource {
  const uint8_t* data;
  size_t size;
  size_t offset;
};

void ReadFromPngSource(png_structp png, png_bytep out, size_t length) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  // Written as a subtraction so that offset + length cannot overflow; png_error does not return
  // but jumps to the setjmp in DecodePngProtected.
  if (length > source->size - source->offset) png_error(png, "read past the end of the data");
  memcpy(out, source->data + source->offset, length);
  source->offset += length;
}

void DecodePngUnprotected(png_structp png, png_infop info, PngSource* source, PngImage* image) {
  png_set_read_fn(png, source, ReadFromPngSource);
  png_read_info(png, info);
  image->width = static_cast<int>(png_get_image_width(png, info));
  image->height = static_cast<int>(png_get_image_height(png, info));
  image->bit_depth = png_get_bit_depth(png, info);
  image->color_type = png_get_color_type(png, info);
  image->interlace_type = png_get_interlace_type(png, info);
  // No transforms are set, so pixels keep the file's bit depth and colour type. Adam7 gives 7
  // passes, other images 1; reading every row in each pass into the same buffer builds up the full
  // image.
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const size_t row_bytes = png_get_rowbytes(png, info);
  image->pixels.assign(row_bytes * static_cast<size_t>(image->height), 0);
  for (int pass = 0; pass < passes; ++pass) {
    for (int y = 0; y < image->height; ++y) {
      png_read_row(png, image->pixels.data() + static_cast<size_t>(y) * row_bytes, nullptr);
    }
  }
  // Text chunks are gathered after png_read_end, so chunks placed after the image data are
  // included too.
  png_read_end(png, info);
  png_textp texts = nullptr;
  const int count = png_get_text(png, info, &texts, nullptr);
  for (int i = 0; i < count; ++i) image->texts[texts[i].key] = texts[i].text;
}

bool DecodePngProtected(png_structp png, png_infop info, PngSource* source, PngImage* image) {
  // A jump lands here with the image possibly half filled; DecodePng cleared it beforehand.
  if (setjmp(png_jmpbuf(png))) return false;
  DecodePngUnprotected(png, info, source, image);
  return true;
}

void AppendToString(png_structp png, png_bytep data, size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), length);
}

// Output goes to a string, so there is nothing to flush.
void NoFlush(png_structp) {}

void EncodePngUnprotected(png_structp png, png_infop info, const PngImage& image,
                          std::string* data) {
  png_set_write_fn(png, data, AppendToString, NoFlush);
  png_set_IHDR(png, info, image.width, image.height, image.bit_depth, image.color_type,
               image.interlace_type, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color palette[256];
  if (image.color_type == PNG_COLOR_TYPE_PALETTE) {
    // Palette images get a grey ramp of 2^bit_depth entries: bit depth 2 gives 4 entries with
    // greys 0, 85, 170 and 255.
    const int entries = 1 << image.bit_depth;
    for (int i = 0; i < entries; ++i) {
      const png_byte grey = static_cast<png_byte>(i * 255 / (entries - 1));
      palette[i] = {grey, grey, grey};
    }
    png_set_PLTE(png, info, palette, entries);
  }
  png_write_info(png, info);
  const int passes = png_set_interlace_handling(png);
  // Each row in pixels must hold this many bytes in the image's own layout.
  const size_t row_bytes = png_get_rowbytes(png, info);
  for (int pass = 0; pass < passes; ++pass) {
    for (int y = 0; y < image.height; ++y) {
      png_write_row(png, image.pixels.data() + static_cast<size_t>(y) * row_bytes);
    }
  }
  png_write_end(png, info);
}

bool EncodePngProtected(png_structp png, png_infop info, const PngImage& image,
                        std::string* data) {
  if (setjmp(png_jmpbuf(png))) return false;
  EncodePngUnprotected(png, info, image, data);
  return true;
}

// ---- JPEG ----

struct JpegErrors {
  jpeg_error_mgr manager;  // first: the library hands back a pointer to it
  jmp_buf jump;
};

// Replaces libjpeg's default fatal handler, which exits the process: the message is printed, then
// control jumps back to DecodeJpegProtected.
void OnJpegFatalError(j_common_ptr cinfo) {
  (*cinfo->err->output_message)(cinfo);
  longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1);
}

void DecodeJpegUnprotected(jpeg_decompress_struct* cinfo, const std::string& data,
                           JpegImage* image) {
  jpeg_create_decompress(cinfo);
  jpeg_mem_src(cinfo, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  // 0xFFFF is a limit no APP1 segment exceeds, so none is cut short.
  jpeg_save_markers(cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(cinfo, TRUE);
  for (jpeg_saved_marker_ptr marker = cinfo->marker_list; marker; marker = marker->next) {
    if (marker->marker == JPEG_APP0 + 1) {
      image->app1_segments.emplace_back(reinterpret_cast<const char*>(marker->data),
                                        marker->data_length);
    }
  }
  // RGB output gives 3 bytes per pixel whatever the source colour space, e.g. 30 bytes per row for
  // width 10.
  cinfo->out_color_space = JCS_RGB;
  jpeg_start_decompress(cinfo);
  image->width = static_cast<int>(cinfo->output_width);
  image->height = static_cast<int>(cinfo->output_height);
  const size_t row_bytes = static_cast<size_t>(cinfo->output_width) * 3;
  image->rgb.assign(row_bytes * cinfo->output_height, 0);
  // Reads one scanline per call, written at the row output_scanline points to before the call
  // advances it.
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW row = image->rgb.data() + cinfo->output_scanline * row_bytes;
    jpeg_read_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_decompress(cinfo);
}

bool DecodeJpegProtected(jpeg_decompress_struct* cinfo, JpegErrors* errors,
                         const std::string& data, JpegImage* image) {
  if (setjmp(errors->jump)) return false;
  DecodeJpegUnprotected(cinfo, data, image);
  return true;
}

}  // namespace

bool DecodePng(const std::string& data, PngImage* image) {
  *image = PngImage();
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  // The info struct is made only once a read struct exists; a null info makes decoding fail
  // without touching libpng further.
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  PngSource source = {reinterpret_cast<const uint8_t*>(data.data()), data.size(), 0};
  const bool decoded = info && DecodePngProtected(png, info, &source, image);
  png_destroy_read_struct(&png, &info, nullptr);
  return decoded;
}

bool EncodePng(const PngImage& image, std::string* data) {
  data->clear();
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  const bool encoded = info && EncodePngProtected(png, info, image, data);
  png_destroy_write_struct(&png, &info);
  return encoded;
}

bool DecodeJpeg(const std::string& data, JpegImage* image) {
  *image = JpegImage();
  jpeg_decompress_struct cinfo;
  // Zeroed, and err set before jpeg_create_decompress, which needs an error manager in place.
  // cinfo and errors live in this frame, so a jump leaves them intact for jpeg_destroy_decompress.
  memset(&cinfo, 0, sizeof(cinfo));
  JpegErrors errors;
  cinfo.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = OnJpegFatalError;
  const bool decoded = DecodeJpegProtected(&cinfo, &errors, data, image);
  jpeg_destroy_decompress(&cinfo);
  return decoded;
}

}  // namespace lwv_test
