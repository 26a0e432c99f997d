/*
 * Tests the two in-memory encoders. One turns BGRA pixels with a row stride into an 8- or 16-bit
 * RGBA PNG; the other turns BGRA, RGBA or RGB pixels into a JPEG with an optional software text.
 * Each result is decoded again and compared with the input, byte for byte for PNG and within a
 * small tolerance for JPEG. The tests pin down the channel swap and the alpha inversion chosen by
 * a zero first alpha. They also cover where the text goes in each format and which arguments are
 * refused. Finally they check that library errors and, for JPEG, running out of memory end in a
 * false return.
 */
#include "shell/core/image_utils.h"

#include <png.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/address_space_limit.h"
#include "tests/support/image_decoding.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace lwv_shell {
namespace {

using lwv_test::DecodeJpeg;
using lwv_test::DecodePng;
using lwv_test::JpegImage;
using lwv_test::PngImage;

// ---- PNG ----

// BGRA pixels, 8 bits per sample, rows padded to row_stride bytes with 0xEE.
std::vector<uint8_t> MakeBgra8(int width, int height, int row_stride, uint8_t first_alpha) {
  // The padding past each row's width*4 bytes holds 0xEE, a value the encoder must not copy into
  // the image.
  std::vector<uint8_t> pixels(static_cast<size_t>(row_stride) * height, 0xEE);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &pixels[static_cast<size_t>(y) * row_stride + x * 4];
      p[0] = static_cast<uint8_t>(10 + x);       // B
      p[1] = static_cast<uint8_t>(100 + y);      // G
      p[2] = static_cast<uint8_t>(200 + x + y);  // R
      // Alphas vary as 30*(x+y). Only the first pixel takes first_alpha, which decides whether
      // every alpha is inverted.
      p[3] = static_cast<uint8_t>(x == 0 && y == 0 ? first_alpha : 30 * (x + y));
    }
  }
  return pixels;
}

TEST(ConvertBGRAImageToPngTest, EightBitRoundTripWithStrideAndSoftwareText) {
  // A stride of 20 leaves 8 padding bytes after each 12-byte row.
  const int width = 3, height = 2, stride = width * 4 + 8;
  const std::vector<uint8_t> bgra = MakeBgra8(width, height, stride, 255);
  // The string starts non-empty so the test sees the output replaced, not appended to.
  std::string png = "stale";
  ASSERT_TRUE(ConvertBGRAImageToPng(bgra.data(), width, height, 8, stride, "Lumen Weave 1.0", &png));

  PngImage image;
  ASSERT_TRUE(DecodePng(png, &image));
  EXPECT_EQ(image.width, width);
  EXPECT_EQ(image.height, height);
  EXPECT_EQ(image.bit_depth, 8);
  EXPECT_EQ(image.color_type, PNG_COLOR_TYPE_RGB_ALPHA);
  EXPECT_EQ(image.interlace_type, PNG_INTERLACE_NONE);
  EXPECT_EQ(image.texts["Software"], "Lumen Weave 1.0");
  ASSERT_EQ(image.pixels.size(), static_cast<size_t>(width * height * 4));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint8_t* in = &bgra[static_cast<size_t>(y) * stride + x * 4];
      const uint8_t* out = &image.pixels[static_cast<size_t>(y * width + x) * 4];
      SCOPED_TRACE(testing::Message() << x << "," << y);
      // PNG stores R, G, B, A, so the first and third input bytes trade places.
      EXPECT_EQ(out[0], in[2]);
      EXPECT_EQ(out[1], in[1]);
      EXPECT_EQ(out[2], in[0]);
      EXPECT_EQ(out[3], in[3]);
    }
  }
}

TEST(ConvertBGRAImageToPngTest, ZeroAlphaInFirstPixelInvertsAllAlpha) {
  const std::vector<uint8_t> bgra = MakeBgra8(2, 2, 8, 0);
  std::string png;
  ASSERT_TRUE(ConvertBGRAImageToPng(bgra.data(), 2, 2, 8, 8, nullptr, &png));
  PngImage image;
  ASSERT_TRUE(DecodePng(png, &image));
  // A null text writes no text chunk.
  EXPECT_TRUE(image.texts.empty());
  for (size_t i = 0; i < 4; ++i) {
    // With a first alpha of 0 every alpha becomes 255 minus the input. For example, pixel 1 with
    // alpha 30 comes out as 225. The stride of 8 equals the row length, so i*4 indexes both
    // buffers.
    EXPECT_EQ(image.pixels[i * 4 + 3], 255 - bgra[i * 4 + 3]) << i;
  }
}

TEST(ConvertBGRAImageToPngTest, SixteenBitSamples) {
  // One row of two pixels, big-endian 16-bit samples B, G, R, A.
  const uint8_t kOpaqueFirst[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x00, 0x07,
                                  0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x00, 0x00};
  std::string png;
  ASSERT_TRUE(ConvertBGRAImageToPng(kOpaqueFirst, 2, 1, 16, 16, "", &png));
  PngImage image;
  ASSERT_TRUE(DecodePng(png, &image));
  EXPECT_EQ(image.bit_depth, 16);
  // An empty text writes no text chunk either.
  EXPECT_TRUE(image.texts.empty());
  // R and B swap as whole samples; alpha (0x0007, then 0) is kept as given.
  const std::vector<uint8_t> kKept = {0x05, 0x06, 0x03, 0x04, 0x01, 0x02, 0x00, 0x07,
                                      0x15, 0x16, 0x13, 0x14, 0x11, 0x12, 0x00, 0x00};
  EXPECT_EQ(image.pixels, kKept);

  const uint8_t kTransparentFirst[] = {0, 1, 0, 2, 0, 3, 0x00, 0x00,
                                       0, 4, 0, 5, 0, 6, 0x12, 0x34};
  ASSERT_TRUE(ConvertBGRAImageToPng(kTransparentFirst, 2, 1, 16, 16, nullptr, &png));
  ASSERT_TRUE(DecodePng(png, &image));
  // The first alpha is zero here, so alpha is inverted: 0x0000 becomes 0xFFFF, and 0x1234 becomes
  // 0xEDCB = 0xFFFF - 0x1234.
  const std::vector<uint8_t> kInverted = {0, 3, 0, 2, 0, 1, 0xFF, 0xFF,
                                          0, 6, 0, 5, 0, 4, 0xED, 0xCB};
  EXPECT_EQ(image.pixels, kInverted);
}

TEST(ConvertBGRAImageToPngTest, OnePixel) {
  const uint8_t pixel[] = {1, 2, 3, 4};
  std::string png;
  ASSERT_TRUE(ConvertBGRAImageToPng(pixel, 1, 1, 8, 4, nullptr, &png));
  PngImage image;
  ASSERT_TRUE(DecodePng(png, &image));
  // BGRA 1,2,3,4 comes out as RGBA 3,2,1,4.
  EXPECT_EQ(image.pixels, std::vector<uint8_t>({3, 2, 1, 4}));
}

TEST(ConvertBGRAImageToPngTest, InvalidParametersAreRefused) {
  lwv_test::ScopedLogCapture log;
  const std::vector<uint8_t> pixels(64 * 4 * 2, 1);
  const std::string long_text(kMaxSoftwareTextLength + 1, 'x');
  struct Case {
    const char* name;
    const uint8_t* pixels;
    int width, height, bit_depth, row_stride;
    const char* text;
  };
  // The stride must cover a row. Two pixels need 8 bytes at 8 bits and 16 at 16 bits, so strides
  // of 7 and 15 fail; depths 12 and 1 fail too.
  const Case cases[] = {
      {"null pixels", nullptr, 1, 1, 8, 4, nullptr},
      {"zero width", pixels.data(), 0, 1, 8, 4, nullptr},
      {"zero height", pixels.data(), 1, 0, 8, 4, nullptr},
      {"zero stride", pixels.data(), 1, 1, 8, 0, nullptr},
      {"negative width", pixels.data(), -1, 1, 8, 4, nullptr},
      {"bit depth 12", pixels.data(), 1, 1, 12, 4, nullptr},
      {"bit depth 1", pixels.data(), 1, 1, 1, 4, nullptr},
      {"stride below 8-bit row", pixels.data(), 2, 1, 8, 7, nullptr},
      {"stride below 16-bit row", pixels.data(), 2, 1, 16, 15, nullptr},
      {"software text too long", pixels.data(), 1, 1, 8, 4, long_text.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string png;
    EXPECT_FALSE(
        ConvertBGRAImageToPng(c.pixels, c.width, c.height, c.bit_depth, c.row_stride, c.text, &png));
  }
  // A null output string is refused as well.
  EXPECT_FALSE(ConvertBGRAImageToPng(pixels.data(), 1, 1, 8, 4, nullptr, nullptr));
  EXPECT_TRUE(log.Contains("Invalid parameters passed to ConvertBGRAImageToPng"));
}

TEST(ConvertBGRAImageToPngTest, LibraryErrorIsCaught) {
  lwv_test::ScopedLogCapture log;
  // Wider than libpng's default limit of 1000000 pixels: IHDR is refused.
  const int width = 1000001;
  // One row of width*4 bytes, with the stride equal to the row length.
  const std::vector<uint8_t> pixels(static_cast<size_t>(width) * 4, 0x80);
  std::string png;
  EXPECT_FALSE(ConvertBGRAImageToPng(pixels.data(), width, 1, 8, width * 4, nullptr, &png));
  EXPECT_TRUE(log.Contains("LIBPNG warning: Image width exceeds user limit in IHDR"));
  EXPECT_TRUE(log.Contains("LIBPNG error: Invalid IHDR data"));
  // The libpng error ends in a false return and this log line.
  EXPECT_TRUE(log.Contains("Failed to create structures for image conversion to PNG"));
}

// ---- JPEG ----

struct Rgb {
  uint8_t r, g, b;
};

// Left half red-ish, right half blue-ish, in the given layout.
std::vector<uint8_t> MakeTwoColourImage(unsigned width, unsigned height, PixelFormat format) {
  const Rgb left = {220, 40, 30};
  const Rgb right = {20, 60, 200};
  const unsigned bpp = BytesPerPixel(format);
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * bpp);
  for (unsigned y = 0; y < height; ++y) {
    for (unsigned x = 0; x < width; ++x) {
      // x < width/2 picks the left colour, so for width 32 columns 0-15 are red-ish and 16-31
      // blue-ish.
      const Rgb& c = x < width / 2 ? left : right;
      uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * bpp];
      if (format == PIXEL_FORMAT_BGRA) {
        // BGRA stores blue first with opaque alpha; RGBA and RGB store red first.
        p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = 255;
      } else {
        p[0] = c.r, p[1] = c.g, p[2] = c.b;
        if (format == PIXEL_FORMAT_RGBA) p[3] = 255;
      }
    }
  }
  return pixels;
}

void ExpectPixelNear(const JpegImage& image, int x, int y, Rgb expected) {
  const uint8_t* p = &image.rgb[(static_cast<size_t>(y) * image.width + x) * 3];
  SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
  // A tolerance of 6 levels absorbs JPEG loss in these flat colour areas.
  EXPECT_NEAR(p[0], expected.r, 6);
  EXPECT_NEAR(p[1], expected.g, 6);
  EXPECT_NEAR(p[2], expected.b, 6);
}

TEST(ConvertRawImageToJpegTest, EveryPixelFormatRoundTrips) {
  const PixelFormat kFormats[] = {PIXEL_FORMAT_BGRA, PIXEL_FORMAT_RGBA, PIXEL_FORMAT_RGB};
  for (const PixelFormat format : kFormats) {
    SCOPED_TRACE(format);
    const std::vector<uint8_t> pixels = MakeTwoColourImage(32, 16, format);
    std::string jpeg;
    // A null text writes no EXIF segment.
    ASSERT_TRUE(ConvertRawImageToJpeg(pixels.data(), 32, 16, format, 95, nullptr, &jpeg));
    ASSERT_GE(jpeg.size(), 20u);
    // Start of image, then the JFIF header; no EXIF without a text.
    EXPECT_EQ(jpeg.compare(0, 4, "\xFF\xD8\xFF\xE0"), 0);
    JpegImage image;
    ASSERT_TRUE(DecodeJpeg(jpeg, &image));
    EXPECT_EQ(image.width, 32);
    EXPECT_EQ(image.height, 16);
    EXPECT_TRUE(image.app1_segments.empty());
    // Columns 2 and 29 sit well inside each half, away from the colour edge at column 16.
    ExpectPixelNear(image, 2, 8, {220, 40, 30});
    ExpectPixelNear(image, 29, 8, {20, 60, 200});
  }
}

TEST(ConvertRawImageToJpegTest, QualityBoundsAreAccepted) {
  const std::vector<uint8_t> pixels = MakeTwoColourImage(16, 16, PIXEL_FORMAT_RGB);
  std::string low, high;
  // Both ends of 0..100 are accepted, and the lower quality gives the smaller file.
  ASSERT_TRUE(ConvertRawImageToJpeg(pixels.data(), 16, 16, PIXEL_FORMAT_RGB, 0, nullptr, &low));
  ASSERT_TRUE(ConvertRawImageToJpeg(pixels.data(), 16, 16, PIXEL_FORMAT_RGB, 100, nullptr, &high));
  EXPECT_LT(low.size(), high.size());
  JpegImage image;
  EXPECT_TRUE(DecodeJpeg(low, &image));
}

// The expected EXIF segments, byte for byte (big-endian TIFF).
const char kExifFor3[] =
    "\xFF\xE1\x00\x22"                  // APP1, length 34
    "Exif\0\0"                          //
    "MM\x00\x2A\x00\x00\x00\x08"        // TIFF header, directory at 8
    "\x00\x01"                          // one entry
    "\x01\x31\x00\x02\x00\x00\x00\x04"  // Software, ASCII, 4 bytes
    "abc\0"                             // the text in the entry
    "\x00\x00\x00\x00";                 // no next directory
const char kExifFor4[] =
    "\xFF\xE1\x00\x27"                  // APP1, length 39
    "Exif\0\0"                          //
    "MM\x00\x2A\x00\x00\x00\x08"        //
    "\x00\x01"                          //
    "\x01\x31\x00\x02\x00\x00\x00\x05"  // Software, ASCII, 5 bytes
    "\x00\x00\x00\x1A"                  // at offset 26
    "\x00\x00\x00\x00"                  //
    "abcd\0";
const char kExifFor1[] =
    "\xFF\xE1\x00\x22"
    "Exif\0\0"
    "MM\x00\x2A\x00\x00\x00\x08"
    "\x00\x01"
    "\x01\x31\x00\x02\x00\x00\x00\x02"
    "a\0\0\0"
    "\x00\x00\x00\x00";

TEST(ConvertRawImageToJpegTest, SoftwareTextGoesIntoExifAfterJfifHeader) {
  const std::vector<uint8_t> pixels = MakeTwoColourImage(16, 8, PIXEL_FORMAT_RGBA);
  std::string plain;
  // An empty text gives the baseline without EXIF that each texted JPEG is compared with.
  ASSERT_TRUE(ConvertRawImageToJpeg(pixels.data(), 16, 8, PIXEL_FORMAT_RGBA, 80, "", &plain));

  struct Case {
    const char* text;
    std::string segment;
  };
  // "abc" with its NUL fills the 4-byte value field of the entry, and "a" is padded to 4 bytes
  // with NULs. "abcd" needs 5 bytes and so sits after the directory, at the stated offset. Each
  // size is 2 marker bytes plus the declared length, e.g. 2 + 34 = 36; the size must be given
  // because the strings hold NULs.
  const Case cases[] = {
      {"a", std::string(kExifFor1, 36)},
      {"abc", std::string(kExifFor3, 36)},
      {"abcd", std::string(kExifFor4, 41)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string jpeg;
    ASSERT_TRUE(ConvertRawImageToJpeg(pixels.data(), 16, 8, PIXEL_FORMAT_RGBA, 80, c.text, &jpeg));
    // The segment goes in at byte 20, right after the start-of-image marker and the JFIF header,
    // and no other byte changes.
    EXPECT_EQ(jpeg, plain.substr(0, 20) + c.segment + plain.substr(20));
    JpegImage image;
    ASSERT_TRUE(DecodeJpeg(jpeg, &image));
    ASSERT_EQ(image.app1_segments.size(), 1u);
    // The decoder reports each APP1 segment without its 4 marker and length bytes.
    EXPECT_EQ(image.app1_segments[0], c.segment.substr(4));
  }
}

TEST(ConvertRawImageToJpegTest, LongestSoftwareText) {
  const std::vector<uint8_t> pixels = MakeTwoColourImage(8, 8, PIXEL_FORMAT_RGB);
  // The longest allowed text fills the APP1 segment to the largest length its 2-byte field can
  // hold.
  const std::string text(kMaxSoftwareTextLength, 's');
  std::string jpeg;
  ASSERT_TRUE(
      ConvertRawImageToJpeg(pixels.data(), 8, 8, PIXEL_FORMAT_RGB, 50, text.c_str(), &jpeg));
  EXPECT_EQ(jpeg.substr(20, 4), "\xFF\xE1\xFF\xFF");  // length 65535
  EXPECT_EQ(jpeg.substr(20 + 24, 4), std::string("\x00\x00\xFF\xDD", 4));  // count 65501
  JpegImage image;
  ASSERT_TRUE(DecodeJpeg(jpeg, &image));
  ASSERT_EQ(image.app1_segments.size(), 1u);
  // The declared 65535 includes the 2 length bytes, leaving 65533 bytes of data. The text starts
  // 32 bytes in: 6 for the Exif header, 8 for the TIFF header, 2 for the entry count, 12 for the
  // entry and 4 for the next-directory offset. That gives 32 + 65501 = 65533.
  EXPECT_EQ(image.app1_segments[0].size(), 65533u);
  EXPECT_EQ(image.app1_segments[0].substr(32), text + '\0');
}

TEST(ConvertRawImageToJpegTest, InvalidParametersAreRefused) {
  lwv_test::ScopedLogCapture log;
  const std::vector<uint8_t> pixels(16 * 16 * 4, 9);
  const std::string long_text(kMaxSoftwareTextLength + 1, 'x');
  struct Case {
    const char* name;
    const uint8_t* pixels;
    unsigned width, height;
    int format;
    unsigned quality;
    const char* text;
  };
  const Case cases[] = {
      {"null pixels", nullptr, 16, 16, PIXEL_FORMAT_RGB, 50, nullptr},
      {"zero width", pixels.data(), 0, 16, PIXEL_FORMAT_RGB, 50, nullptr},
      {"zero height", pixels.data(), 16, 0, PIXEL_FORMAT_RGB, 50, nullptr},
      {"format 3", pixels.data(), 16, 16, 3, 50, nullptr},
      {"quality 101", pixels.data(), 16, 16, PIXEL_FORMAT_RGB, 101, nullptr},
      {"software text too long", pixels.data(), 16, 16, PIXEL_FORMAT_RGB, 50, long_text.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set beforehand so each refusal can be seen to leave the output as it was.
    std::string jpeg = "untouched";
    EXPECT_FALSE(ConvertRawImageToJpeg(c.pixels, c.width, c.height,
                                       static_cast<PixelFormat>(c.format), c.quality, c.text,
                                       &jpeg));
    EXPECT_EQ(jpeg, "untouched");
  }
  EXPECT_FALSE(
      ConvertRawImageToJpeg(pixels.data(), 16, 16, PIXEL_FORMAT_RGB, 50, nullptr, nullptr));
  EXPECT_TRUE(log.Contains("Invalid parameters passed to ConvertRawImageToJpeg"));
}

TEST(ConvertRawImageToJpegTest, LibraryErrorIsCaught) {
  lwv_test::ScopedLogCapture log;
  // Wider than JPEG allows (65500): the library fails in start of compression.
  const unsigned width = 70000;
  const std::vector<uint8_t> pixels(static_cast<size_t>(width) * 3, 0x40);
  std::string jpeg = "untouched";
  EXPECT_FALSE(
      ConvertRawImageToJpeg(pixels.data(), width, 1, PIXEL_FORMAT_RGB, 75, "text", &jpeg));
  // A failure inside the library also leaves the output as it was.
  EXPECT_EQ(jpeg, "untouched");
  EXPECT_TRUE(log.Contains("libjpeg_turbo error: Maximum supported image dimension is 65500"));
  EXPECT_TRUE(log.Contains("Fatal error occurred when using libjpeg_turbo"));
}

// Runs in a child process: encodes a large noise image whose compressed
// stream outgrows the memory left, and exits with 0 when the conversion
// failed cleanly.
[[noreturn]] void ConvertUnderMemoryLimitAndExit() {
  const unsigned width = 3000;
  const unsigned height = 3000;
  // 3000*3000*3 = 27,000,000 bytes of input.
  const size_t size = static_cast<size_t>(width) * height * 3;
  // Mapped directly, so no allocation limit applies to the input.
  void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // Exit code 2 marks a setup failure and 1 a wrong result. Only 0, a clean failure, passes.
  if (mapped == MAP_FAILED) _exit(2);
  uint8_t* pixels = static_cast<uint8_t*>(mapped);
  // Each byte is the low byte of a shift-and-xor sequence: noise that barely compresses, even at
  // quality 100.
  uint32_t noise = 2463534242u;
  for (size_t i = 0; i < size; ++i) {
    noise ^= noise << 13;
    noise ^= noise >> 17;
    noise ^= noise << 5;
    pixels[i] = static_cast<uint8_t>(noise);
  }
#if !defined(__SANITIZE_ADDRESS__)
  // 8 MiB more address space than in use now; the stream needs about 17.
  if (!lwv_test::LimitAddressSpaceAboveCurrent(8u << 20)) _exit(2);
#endif
  std::string jpeg = "untouched";
  const bool converted =
      ConvertRawImageToJpeg(pixels, width, height, PIXEL_FORMAT_RGB, 100, nullptr, &jpeg);
  // Passes only when the conversion returned false and left the output string as it was.
  _exit(!converted && jpeg == "untouched" ? 0 : 1);
}

TEST(ConvertRawImageToJpegDeathTest, RunningOutOfMemoryMidStreamFailsCleanly) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer cannot run under an address-space limit";
#endif
  // The limit is set in the child. AddressSanitizer needs its address space,
  // so under it the child gets the sanitizer's own per-allocation limit,
  // which it reads when it starts: the child is a fresh run of this program.
#if defined(__SANITIZE_ADDRESS__)
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* options = getenv("ASAN_OPTIONS");
  // Appended to any options already set. Allocations over 2 MB then return null, which the encoder
  // must turn into a failed conversion.
  const std::string limited = std::string(options ? options : "") +
                              ":allocator_may_return_null=1:max_allocation_size_mb=2";
  lwv_test::ScopedEnv env("ASAN_OPTIONS", limited.c_str());
#endif
  // Only exit code 0 is required; no output is matched.
  EXPECT_EXIT(ConvertUnderMemoryLimitAndExit(), testing::ExitedWithCode(0), "");
#if defined(__SANITIZE_ADDRESS__)
  // Restores the previous style for later death tests.
  GTEST_FLAG_SET(death_test_style, style);
#endif
}

}  // namespace
}  // namespace lwv_shell
