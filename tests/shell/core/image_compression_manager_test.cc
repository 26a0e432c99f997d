/*
 * Exercises a manager that decodes a PNG file and keeps the pixels with their size, format and
 * source path. It then encodes those pixels as a JPEG file. A later request for the same path
 * reuses the stored pixels unless a reload is forced, and a failed load empties the stored state.
 * The tests write PNGs into a temporary folder, through the shared encoder or from hand-built
 * chunks for malformed headers. They decode each JPEG written and compare its size and centre
 * colour; failure cases check the logged reason and that an existing destination is left alone.
 */
#include "shell/core/image_compression_manager.h"

#include <png.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/core/utils.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/image_decoding.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace lwv_shell {
namespace {

using lwv_test::DecodeJpeg;
using lwv_test::JpegImage;
using lwv_test::PngImage;
using lwv_test::ReadTextFile;
using lwv_test::WriteTextFile;

struct Rgb {
  uint8_t r, g, b;
};
// The two colours differ widely in every channel, so a centre sample within 4 levels tells them
// apart after JPEG loss.
constexpr Rgb kRed = {210, 30, 40};
constexpr Rgb kBlue = {30, 50, 220};

// A PNG of one colour in the given layout; for 16 bits each sample is the
// colour's byte followed by 0x7F.
PngImage SolidPng(int width, int height, int color_type, int bit_depth, Rgb colour,
                  int interlace_type = PNG_INTERLACE_NONE) {
  PngImage image;
  image.width = width;
  image.height = height;
  image.color_type = color_type;
  image.bit_depth = bit_depth;
  image.interlace_type = interlace_type;
  std::vector<uint8_t> samples;
  // Samples per pixel follow the colour type: four for RGBA, three for RGB, two for grey with
  // alpha, and one otherwise. A palette image stores index 1 for every pixel.
  switch (color_type) {
    case PNG_COLOR_TYPE_RGB_ALPHA:
      samples = {colour.r, colour.g, colour.b, 255};
      break;
    case PNG_COLOR_TYPE_RGB:
      samples = {colour.r, colour.g, colour.b};
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      samples = {colour.g, 255};
      break;
    default:  // grey, or palette index
      samples = {static_cast<uint8_t>(color_type == PNG_COLOR_TYPE_PALETTE ? 1 : colour.g)};
      break;
  }
  for (int i = 0; i < width * height; ++i) {
    for (const uint8_t sample : samples) {
      image.pixels.push_back(sample);
      // Putting 0x7F after each byte makes 16-bit samples whose high byte is the colour, so
      // cutting to the high byte restores the colour exactly.
      if (bit_depth == 16) image.pixels.push_back(0x7F);
    }
  }
  return image;
}

// Each chunk is a 4-byte big-endian data length, a 4-character type, the data, and a checksum.
std::string Chunk(const char* type, const std::string& data) {
  std::string chunk;
  const uint32_t length = static_cast<uint32_t>(data.size());
  for (int shift = 24; shift >= 0; shift -= 8) chunk += static_cast<char>(length >> shift);
  chunk += std::string(type, 4) + data;
  // The CRC-32 skips the 4 length bytes and covers the type and data only, as PNG requires.
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(chunk.data() + 4), chunk.size() - 4);
  for (int shift = 24; shift >= 0; shift -= 8) chunk += static_cast<char>(crc >> shift);
  return chunk;
}

// A hand-made 8-bit RGB PNG whose header claims width x height pixels but
// whose image data holds only `rows_present` rows of the given width.
std::string CraftedRgbPng(uint32_t width, uint32_t height, uint32_t rows_present) {
  std::string ihdr;
  for (const uint32_t value : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) ihdr += static_cast<char>(value >> shift);
  }
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, no interlace
  std::string raw;
  // Each row is a filter byte followed by width*3 bytes. For width 64 and 3 rows that is 3*193 =
  // 579 raw bytes, where the header promises 64 rows.
  for (uint32_t y = 0; y < rows_present; ++y) {
    raw += '\0';  // filter type none
    raw += std::string(static_cast<size_t>(width) * 3, '\x55');
  }
  // compressBound gives the worst-case output size, so compress cannot run out of room; the buffer
  // is then trimmed to the real length.
  std::string compressed(compressBound(raw.size()), '\0');
  uLongf compressed_size = compressed.size();
  compress(reinterpret_cast<Bytef*>(&compressed[0]), &compressed_size,
           reinterpret_cast<const Bytef*>(raw.data()), raw.size());
  compressed.resize(compressed_size);
  return std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", ihdr) +
         Chunk("IDAT", compressed) + Chunk("IEND", "");
}

// Counts the decodes, the seam through which the manager loads files.
class CountingManager : public ImageCompressionManager {
 public:
  // A load served from the stored image does not pass through here, so loads counts real decodes
  // only.
  bool LoadPng(const char* path) override {
    ++loads;
    return ImageCompressionManager::LoadPng(path);
  }
  int loads = 0;
};

class ImageCompressionManagerTest : public testing::Test {
 protected:
  // Writes image as a PNG file named name in the temporary folder.
  std::string WritePng(const std::string& name, const PngImage& image) {
    std::string data;
    EXPECT_TRUE(lwv_test::EncodePng(image, &data));
    const std::string path = dir_.Join(name);
    EXPECT_TRUE(WriteTextFile(path, data));
    return path;
  }

  // Decodes the JPEG file at path and checks its size and colour.
  void ExpectJpegFile(const std::string& path, int width, int height, Rgb colour) {
    JpegImage image;
    ASSERT_TRUE(DecodeJpeg(ReadTextFile(path), &image)) << path;
    EXPECT_EQ(image.width, width);
    EXPECT_EQ(image.height, height);
    // Index of the centre pixel. For 24x10 it is (5*24+12)*3 = 396.
    const uint8_t* p = &image.rgb[(static_cast<size_t>(height / 2) * width + width / 2) * 3];
    EXPECT_NEAR(p[0], colour.r, 4);
    EXPECT_NEAR(p[1], colour.g, 4);
    EXPECT_NEAR(p[2], colour.b, 4);
  }

  // The empty state is zero size, BGRA format and no source path.
  void ExpectEmpty(const ImageCompressionManager& manager) {
    EXPECT_EQ(manager.width(), 0);
    EXPECT_EQ(manager.height(), 0);
    EXPECT_EQ(manager.format(), PIXEL_FORMAT_BGRA);
    EXPECT_EQ(manager.source_path(), "");
  }

  lwv_test::ScopedTempDir dir_;
};

TEST_F(ImageCompressionManagerTest, CompressesRgbaAndRgbPngs) {
  struct Case {
    int color_type;
    int bit_depth;
    PixelFormat format;
  };
  const Case cases[] = {
      {PNG_COLOR_TYPE_RGB_ALPHA, 8, PIXEL_FORMAT_RGBA},
      {PNG_COLOR_TYPE_RGB, 8, PIXEL_FORMAT_RGB},
      // 16-bit samples are cut to their high byte before encoding.
      {PNG_COLOR_TYPE_RGB_ALPHA, 16, PIXEL_FORMAT_RGBA},
      {PNG_COLOR_TYPE_RGB, 16, PIXEL_FORMAT_RGB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "color type " << c.color_type << ", " << c.bit_depth);
    const std::string source = WritePng("in.png", SolidPng(24, 10, c.color_type, c.bit_depth, kRed));
    const std::string dest = dir_.Join("out.jpg");
    ImageCompressionManager manager;
    // A fresh manager has nothing stored, so this call decodes even without a forced reload.
    ASSERT_TRUE(manager.CompressPngToJpeg(source.c_str(), dest.c_str(), 90, false));
    EXPECT_EQ(manager.width(), 24);
    EXPECT_EQ(manager.height(), 10);
    EXPECT_EQ(manager.format(), c.format);
    EXPECT_EQ(manager.source_path(), source);
    ExpectJpegFile(dest, 24, 10, kRed);
  }
}

TEST_F(ImageCompressionManagerTest, StoredImageIsReusedUntilReloadIsForced) {
  const std::string red = WritePng("red.png", SolidPng(32, 32, PNG_COLOR_TYPE_RGB, 8, kRed));
  const std::string blue = WritePng("blue.png", SolidPng(32, 32, PNG_COLOR_TYPE_RGB, 8, kBlue));
  const std::string low = dir_.Join("low.jpg");
  const std::string high = dir_.Join("high.jpg");
  CountingManager manager;

  // The second request for the same path reuses the stored pixels, so one decode serves both
  // qualities. Quality 5 must still yield a smaller file than quality 100.
  ASSERT_TRUE(manager.CompressPngToJpeg(red.c_str(), low.c_str(), 5, false));
  ASSERT_TRUE(manager.CompressPngToJpeg(red.c_str(), high.c_str(), 100, false));
  EXPECT_EQ(manager.loads, 1);
  EXPECT_LT(ReadTextFile(low).size(), ReadTextFile(high).size());

  // Forcing makes it decode again even though the path matches.
  ASSERT_TRUE(manager.CompressPngToJpeg(red.c_str(), high.c_str(), 100, true));
  EXPECT_EQ(manager.loads, 2);

  // The file changed on disk: only a forced reload sees it.
  WritePng("red.png", SolidPng(32, 32, PNG_COLOR_TYPE_RGB, 8, kBlue));
  // Without forcing, the stored red pixels are encoded although the file now holds blue. The
  // forced call after it decodes the blue file, bringing loads to 3.
  ASSERT_TRUE(manager.CompressPngToJpeg(red.c_str(), high.c_str(), 90, false));
  ExpectJpegFile(high, 32, 32, kRed);
  ASSERT_TRUE(manager.CompressPngToJpeg(red.c_str(), high.c_str(), 90, true));
  ExpectJpegFile(high, 32, 32, kBlue);

  // A different path decodes without forcing, so loads goes from 3 to 4 and the stored path
  // follows.
  ASSERT_TRUE(manager.CompressPngToJpeg(blue.c_str(), high.c_str(), 90, false));
  EXPECT_EQ(manager.loads, 4);
  EXPECT_EQ(manager.source_path(), blue);
}

TEST_F(ImageCompressionManagerTest, UnsupportedPngsFailAndEmptyTheManager) {
  struct Case {
    const char* name;
    PngImage image;
    const char* message;
  };
  // Of the five PNG colour types, grey, palette and grey with alpha are refused. Adam7 interlacing
  // is refused as well.
  const Case cases[] = {
      {"grey", SolidPng(8, 8, PNG_COLOR_TYPE_GRAY, 8, kRed), "PNG color type not supported: type=0"},
      {"palette", SolidPng(8, 8, PNG_COLOR_TYPE_PALETTE, 8, kRed),
       "PNG color type not supported: type=3"},
      {"grey with alpha", SolidPng(8, 8, PNG_COLOR_TYPE_GRAY_ALPHA, 8, kRed),
       "PNG color type not supported: type=4"},
      {"interlaced", SolidPng(8, 8, PNG_COLOR_TYPE_RGB, 8, kRed, PNG_INTERLACE_ADAM7),
       "PNG interlace type not supported: type =1"},
  };
  const std::string good = WritePng("good.png", SolidPng(8, 8, PNG_COLOR_TYPE_RGB, 8, kRed));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lwv_test::ScopedLogCapture log;
    const std::string path = WritePng("bad.png", c.image);
    const std::string dest = dir_.Join("bad.jpg");
    CountingManager manager;
    // Loading a good image first shows that the later failure clears what was stored.
    ASSERT_TRUE(manager.LoadPng(good.c_str()));
    EXPECT_FALSE(manager.CompressPngToJpeg(path.c_str(), dest.c_str(), 80, false));
    EXPECT_TRUE(log.Contains(c.message));
    ExpectEmpty(manager);
    // With nothing stored, encoding from the stored pixels fails as well.
    EXPECT_FALSE(manager.GenerateJpegWithStoredRgbaImage(dest.c_str(), 80));
    // A failed load leaves nothing behind, so the same path decodes again.
    EXPECT_FALSE(manager.CompressPngToJpeg(path.c_str(), dest.c_str(), 80, false));
    // One good load plus two failed attempts on the bad file.
    EXPECT_EQ(manager.loads, 3);
  }
}

TEST_F(ImageCompressionManagerTest, FilesThatAreNotPngsFail) {
  lwv_test::ScopedLogCapture log;
  const std::string gif = dir_.Join("image.gif");
  // Neither file holds the full 8-byte PNG signature: one starts with other bytes, and the other
  // is only 3 bytes long.
  ASSERT_TRUE(WriteTextFile(gif, "GIF89a and more bytes"));
  const std::string short_file = dir_.Join("short.png");
  ASSERT_TRUE(WriteTextFile(short_file, "\x89PN"));
  const std::string missing = dir_.Join("missing.png");
  const std::string dest = dir_.Join("out.jpg");

  ImageCompressionManager manager;
  EXPECT_FALSE(manager.CompressPngToJpeg(gif.c_str(), dest.c_str(), 80, false));
  EXPECT_TRUE(log.Contains("The PNG signature is not contained in the file: " + gif));
  EXPECT_FALSE(manager.CompressPngToJpeg(short_file.c_str(), dest.c_str(), 80, false));
  EXPECT_TRUE(log.Contains("The PNG signature is not contained in the file: " + short_file));
  EXPECT_FALSE(manager.CompressPngToJpeg(missing.c_str(), dest.c_str(), 80, false));
  EXPECT_TRUE(log.Contains("Failed to open the PNG: file = " + missing));
  // An empty path and a null path both log the same message.
  EXPECT_FALSE(manager.CompressPngToJpeg("", dest.c_str(), 80, false));
  EXPECT_FALSE(manager.CompressPngToJpeg(nullptr, dest.c_str(), 80, false));
  EXPECT_TRUE(log.Contains("Empty source PNG path is given"));
  // A direct load with a null path fails and leaves the manager empty.
  EXPECT_FALSE(manager.LoadPng(nullptr));
  ExpectEmpty(manager);
}

// A named pipe put in the PNG's place is refused at once: opening it would
// wait for a writer with the manager's lock held, and so would every later
// request. The deadline only ends a test whose open blocks.
TEST_F(ImageCompressionManagerTest, ANamedPipeIsRefusedWithoutWaitingForAWriter) {
  lwv_test::ScopedLogCapture log;
  const std::string pipe = dir_.Join("pipe.png");
  ASSERT_EQ(0, mkfifo(pipe.c_str(), 0600));
  const std::string dest = dir_.Join("out.jpg");
  ImageCompressionManager manager;
  // Runs on another thread so the test can stop waiting after the deadline instead of hanging.
  std::future<bool> compressed = std::async(std::launch::async, [&] {
    return manager.CompressPngToJpeg(pipe.c_str(), dest.c_str(), 80, false);
  });
  if (compressed.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "opening the pipe waits for a writer";
    // A writer that comes and goes lets the blocked open return.
    const int writer = open(pipe.c_str(), O_WRONLY);
    if (writer >= 0) close(writer);
  }
  // Reached only once the call can finish, so get does not block for long.
  EXPECT_FALSE(compressed.get());
  EXPECT_TRUE(log.Contains("Failed to open the PNG: file = " + pipe));
  // The manager must still serve a normal request after the refusal.
  const std::string png = WritePng("in.png", SolidPng(8, 8, PNG_COLOR_TYPE_RGB, 8, kRed));
  ASSERT_TRUE(manager.CompressPngToJpeg(png.c_str(), dest.c_str(), 80, false));
  ExpectJpegFile(dest, 8, 8, kRed);
}

TEST_F(ImageCompressionManagerTest, CraftedPngsAreRefusedSafely) {
  lwv_test::ScopedLogCapture log;
  const std::string dest = dir_.Join("out.jpg");
  ImageCompressionManager manager;

  // Just over 2^28 pixels: refused before anything is allocated.
  const std::string huge = dir_.Join("huge.png");
  // 16384*16385 = 268,451,840 pixels, which is 16,384 more than 2^28 = 268,435,456. Only one row
  // of data is present, so the refusal rests on the header alone.
  ASSERT_TRUE(WriteTextFile(huge, CraftedRgbPng(16384, 16385, 1)));
  EXPECT_FALSE(manager.CompressPngToJpeg(huge.c_str(), dest.c_str(), 80, false));
  EXPECT_TRUE(log.Contains("PNG image is too large: width=16384, height=16385"));
  ExpectEmpty(manager);

  // Fewer rows than the header claims: libpng's error is caught.
  const std::string truncated = dir_.Join("truncated.png");
  // Three rows of 64*3+1 = 193 bytes each, where the header promises 64 rows.
  ASSERT_TRUE(WriteTextFile(truncated, CraftedRgbPng(64, 64, 3)));
  EXPECT_FALSE(manager.CompressPngToJpeg(truncated.c_str(), dest.c_str(), 80, false));
  EXPECT_TRUE(log.Contains("LIBPNG fatal error: Not enough image data"));
  ExpectEmpty(manager);

  // The same construction with every row present is a valid image.
  const std::string complete = dir_.Join("complete.png");
  ASSERT_TRUE(WriteTextFile(complete, CraftedRgbPng(64, 64, 64)));
  EXPECT_TRUE(manager.CompressPngToJpeg(complete.c_str(), dest.c_str(), 80, false));
  // Every sample is 0x55, so the centre pixel is that grey.
  ExpectJpegFile(dest, 64, 64, {0x55, 0x55, 0x55});
}

TEST_F(ImageCompressionManagerTest, DestinationFailures) {
  lwv_test::ScopedLogCapture log;
  const std::string source = WritePng("in.png", SolidPng(16, 16, PNG_COLOR_TYPE_RGB, 8, kRed));
  ImageCompressionManager manager;

  // Each failure says why, whoever runs the test (root included).
  ASSERT_TRUE(WriteTextFile(dir_.Join("plain"), "a file, not a folder"));
  // A missing folder (ENOENT) and a path through a plain file (ENOTDIR) fail in path lookup, not
  // on permission bits.
  const struct {
    std::string dest;
    int error;
  } unopenable[] = {
      {dir_.Join("no/such/folder/out.jpg"), ENOENT},
      {dir_.Join("plain/out.jpg"), ENOTDIR},
  };
  for (const auto& c : unopenable) {
    SCOPED_TRACE(c.dest);
    EXPECT_FALSE(manager.CompressPngToJpeg(source.c_str(), c.dest.c_str(), 80, false));
    EXPECT_TRUE(log.Contains("Failed to open the JPEG: file = " + c.dest + ": " +
                             core::SystemErrorText(c.error)));
    // Only the output side failed, so the decoded image stays stored.
    EXPECT_EQ(manager.source_path(), source);  // the image itself was fine
  }

  EXPECT_FALSE(manager.GenerateJpegWithStoredRgbaImage(nullptr, 80));
  EXPECT_TRUE(log.Contains("Null destination path passed toGenerateJpegWithStoredRgbaImage"));

  // A refused conversion leaves an existing destination alone.
  const std::string existing = dir_.Join("existing.jpg");
  ASSERT_TRUE(WriteTextFile(existing, "keep me"));
  // Qualities 101 and -1 lie outside 0..100 and are refused.
  EXPECT_FALSE(manager.CompressPngToJpeg(source.c_str(), existing.c_str(), 101, false));
  EXPECT_FALSE(manager.CompressPngToJpeg(source.c_str(), existing.c_str(), -1, false));
  EXPECT_EQ(ReadTextFile(existing), "keep me");

  // A destination that is no regular file is not written through.
  EXPECT_FALSE(manager.CompressPngToJpeg(source.c_str(), dir_.path().c_str(), 80, false));
  EXPECT_TRUE(log.Contains("Failed to open the JPEG: file = " + dir_.path() + ": " +
                           core::SystemErrorText(EISDIR)));

  // A valid request then overwrites that same existing file.
  ASSERT_TRUE(manager.CompressPngToJpeg(source.c_str(), existing.c_str(), 80, false));
  ExpectJpegFile(existing, 16, 16, kRed);
}

TEST_F(ImageCompressionManagerTest, FailedWriteLeavesThePreviousFileByteForByte) {
  lwv_test::ScopedLogCapture log;
  // Noise, so the JPEG is far larger than the room left below.
  PngImage noise = SolidPng(128, 128, PNG_COLOR_TYPE_RGB, 8, kRed);
  std::mt19937 random(5);
  // Seeded random bytes barely compress, so the 128x128 JPEG outgrows the 4096-byte limit.
  for (uint8_t& sample : noise.pixels) sample = static_cast<uint8_t>(random());
  const std::string source = WritePng("noise.png", noise);
  const std::string dest = dir_.Join("out.jpg");
  // The length 23 is given because the text holds a NUL byte, where a plain literal would stop.
  const std::string previous("previous JPEG \xFF\xD8\0 bytes", 23);
  ASSERT_TRUE(WriteTextFile(dest, previous));
  // A non-default mode, checked later to be kept when the file is replaced.
  ASSERT_EQ(chmod(dest.c_str(), 0640), 0);

  ImageCompressionManager manager;
  {
    // Writes past 4096 bytes fail, as on a full disk.
    lwv_test::ScopedFileSizeLimit limit(4096);
    ASSERT_TRUE(limit.ok());
    EXPECT_FALSE(manager.CompressPngToJpeg(source.c_str(), dest.c_str(), 95, false));
  }
  EXPECT_TRUE(log.Contains("Failed to write the JPEG: file = " + dest + ": " +
                           core::SystemErrorText(EFBIG)));
  // The failed write left the destination as it was.
  EXPECT_EQ(ReadTextFile(dest), previous);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  // Only the source and destination remain, so no partly written file is left in the folder.
  EXPECT_EQ(names, (std::vector<std::string>{"noise.png", "out.jpg"}));

  // With room, the file is replaced and keeps its permission bits; a new
  // file gets 0666 before the umask, as a file opened for writing does.
  ASSERT_TRUE(manager.CompressPngToJpeg(source.c_str(), dest.c_str(), 95, false));
  EXPECT_GT(ReadTextFile(dest).size(), 4096u);
  const std::string fresh = dir_.Join("fresh.jpg");
  ASSERT_TRUE(manager.CompressPngToJpeg(source.c_str(), fresh.c_str(), 95, false));
  // umask can only be read by setting it, so it is set and at once restored.
  const mode_t mask = umask(022);
  umask(mask);
  struct stat status;
  ASSERT_EQ(stat(dest.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  ASSERT_EQ(stat(fresh.c_str(), &status), 0);
  // With the common mask 022 this is 0644.
  EXPECT_EQ(status.st_mode & 07777, 0666u & ~mask);
}

TEST_F(ImageCompressionManagerTest, SharedManagerServesConcurrentRequests) {
  const std::string red = WritePng("red.png", SolidPng(64, 48, PNG_COLOR_TYPE_RGB_ALPHA, 8, kRed));
  const std::string blue = WritePng("blue.png", SolidPng(48, 64, PNG_COLOR_TYPE_RGB, 8, kBlue));
  ImageCompressionManager manager;
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (int worker = 0; worker < 4; ++worker) {
    // All workers share one manager and its stored image, but each writes its own destination, so
    // outputs never clash.
    workers.emplace_back([&, worker] {
      const std::string dest = dir_.Join("out" + std::to_string(worker) + ".jpg");
      for (int i = 0; i < 12; ++i) {
        // Neighbouring workers start on different sources, so the stored image keeps changing
        // between threads.
        const bool use_red = (i + worker) % 2 == 0;
        const std::string& source = use_red ? red : blue;
        JpegImage image;
        // Every third iteration (i = 0, 3, 6, 9) forces a reload. A result is right when the width
        // matches (64 for red, 48 for blue) and the first red byte is above 128 only for red (210
        // against 30).
        if (!manager.CompressPngToJpeg(source.c_str(), dest.c_str(), 70, i % 3 == 0) ||
            !DecodeJpeg(ReadTextFile(dest), &image) || image.width != (use_red ? 64 : 48) ||
            (image.rgb[0] > 128) != use_red) {
          ++failures;
        }
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  // 4 workers times 12 requests gives 48 checked conversions.
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace lwv_shell
