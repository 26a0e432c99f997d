// Measures the shell's in-memory image encoders on one 1920x1080 frame
// against the same encodes written directly with libjpeg-turbo's and
// libpng's own APIs at the same settings, so that the cost of the wrappers
// (parameter checks, error handling, copying the result into a string,
// the EXIF label) shows as the ratio of the two.
//
// Usage: bench_image_encoding [rounds]   (default 15)

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <png.h>

#include "shell/core/image_utils.h"

namespace {

constexpr unsigned kWidth = 1920;
constexpr unsigned kHeight = 1080;
constexpr unsigned kJpegQuality = 85;
constexpr char kSoftwareText[] = "Lumen Weave";

// A frame that looks like a page: soft gradients, flat panels, text-like
// stripes and some noise, in BGRA with opaque alpha.
std::vector<uint8_t> MakeFrame() {
  std::vector<uint8_t> frame(static_cast<size_t>(kWidth) * kHeight * 4);
  uint32_t noise = 12345;
  for (unsigned y = 0; y < kHeight; ++y) {
    for (unsigned x = 0; x < kWidth; ++x) {
      noise = noise * 1103515245u + 12345u;
      uint8_t* p = &frame[(static_cast<size_t>(y) * kWidth + x) * 4];
      const bool panel = x > 300 && x < 1500 && y > 200 && y < 900;
      const bool stripe = panel && (y / 3) % 7 == 0 && (x / 5) % 9 != 0;
      p[0] = static_cast<uint8_t>(stripe ? 20 : panel ? 245 : (x * 255 / kWidth));
      p[1] = static_cast<uint8_t>(stripe ? 20 : panel ? 245 : (y * 255 / kHeight));
      p[2] = static_cast<uint8_t>(stripe ? 20 : panel ? 240 : 128 + ((noise >> 24) & 15));
      p[3] = 255;
    }
  }
  return frame;
}

// ---- the libraries used directly ----

size_t JpegDirect(const std::vector<uint8_t>& frame) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);  // exits on error: fine for a benchmark
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = kWidth;
  cinfo.image_height = kHeight;
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_EXT_BGRA;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, kJpegQuality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  for (unsigned y = 0; y < kHeight; ++y) {
    JSAMPROW row = const_cast<JSAMPROW>(&frame[static_cast<size_t>(y) * kWidth * 4]);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  free(buffer);
  return size;
}

void AppendToString(png_structp png, png_bytep data, size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), length);
}

void NoFlush(png_structp) {}

size_t PngDirect(const std::vector<uint8_t>& frame) {
  std::string out;
  // Without an error handler libpng aborts on error: fine for a benchmark.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_bgr(png);
  png_set_write_fn(png, &out, AppendToString, NoFlush);
  png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (unsigned y = 0; y < kHeight; ++y) {
    png_write_row(png, &frame[static_cast<size_t>(y) * kWidth * 4]);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out.size();
}

// ---- the shell's wrappers ----

size_t JpegShell(const std::vector<uint8_t>& frame, const char* software_text) {
  std::string jpeg;
  if (!lwv_shell::ConvertRawImageToJpeg(frame.data(), kWidth, kHeight,
                                        lwv_shell::PIXEL_FORMAT_BGRA, kJpegQuality,
                                        software_text, &jpeg)) {
    fprintf(stderr, "ConvertRawImageToJpeg failed\n");
    exit(1);
  }
  return jpeg.size();
}

size_t PngShell(const std::vector<uint8_t>& frame) {
  std::string png;
  if (!lwv_shell::ConvertBGRAImageToPng(frame.data(), kWidth, kHeight, 8, kWidth * 4, nullptr,
                                        &png)) {
    fprintf(stderr, "ConvertBGRAImageToPng failed\n");
    exit(1);
  }
  return png.size();
}

double MillisecondsOf(const std::function<size_t()>& encode, size_t* bytes) {
  const auto start = std::chrono::steady_clock::now();
  *bytes = encode();
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::milli>(end - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double Best(const std::vector<double>& values) {
  return *std::min_element(values.begin(), values.end());
}

// Runs the two encodes alternately, so that both see the same machine
// state, and prints their best and median times. The ratio is taken from
// the best times, which other load on the machine disturbs least.
void Compare(const char* name, int rounds, const std::function<size_t()>& shell,
             const std::function<size_t()>& direct) {
  size_t shell_bytes = 0, direct_bytes = 0;
  MillisecondsOf(shell, &shell_bytes);  // warm-up
  MillisecondsOf(direct, &direct_bytes);
  std::vector<double> shell_ms, direct_ms;
  for (int i = 0; i < rounds; ++i) {
    shell_ms.push_back(MillisecondsOf(shell, &shell_bytes));
    direct_ms.push_back(MillisecondsOf(direct, &direct_bytes));
  }
  printf("%-26s shell %8.2f ms (median %8.2f, %8zu bytes)   "
         "library %8.2f ms (median %8.2f, %8zu bytes)   ratio %.3f\n",
         name, Best(shell_ms), Median(shell_ms), shell_bytes, Best(direct_ms),
         Median(direct_ms), direct_bytes, Best(shell_ms) / Best(direct_ms));
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 15;
  const std::vector<uint8_t> frame = MakeFrame();
  printf("%ux%u BGRA frame, best of %d rounds\n", kWidth, kHeight, rounds);
  Compare("JPEG q85", rounds, [&] { return JpegShell(frame, nullptr); },
          [&] { return JpegDirect(frame); });
  Compare("JPEG q85 + software text", rounds, [&] { return JpegShell(frame, kSoftwareText); },
          [&] { return JpegDirect(frame); });
  Compare("PNG 8-bit", rounds, [&] { return PngShell(frame); },
          [&] { return PngDirect(frame); });
  return 0;
}
