// The libimagequant calls of one quantizer thread, on a real image.

#include "shell/audio_video/image_quant_wrapper.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <vector>

namespace lwv_shell {
namespace audio_video {
namespace {

// 8x8 RGBA in four flat quadrants.
const uint8_t kQuadrantColors[4][3] = {{255, 0, 0}, {0, 128, 0}, {10, 20, 230}, {250, 250, 250}};

std::vector<uint8_t> MakeQuadrants() {
  std::vector<uint8_t> pixels(8 * 8 * 4);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const uint8_t* color = kQuadrantColors[(y / 4) * 2 + x / 4];
      uint8_t* p = &pixels[static_cast<size_t>(y * 8 + x) * 4];
      p[0] = color[0], p[1] = color[1], p[2] = color[2], p[3] = 255;
    }
  }
  return pixels;
}

TEST(ImageQuantWrapperTest, FlatColoursComeBackInAPaletteOfMaxColorsEntries) {
  const std::vector<uint8_t> pixels = MakeQuadrants();
  ImageQuantWrapper wrapper(pixels.data(), 8, 8, 16);
  ASSERT_TRUE(wrapper.Quantize());
  ASSERT_TRUE(wrapper.SetDitheringLevel(1.0f));
  ASSERT_TRUE(wrapper.WriteRemappedImage());
  const Palette palette = wrapper.GetPalette();
  ASSERT_EQ(palette.size(), 16u);
  ASSERT_EQ(wrapper.index_count(), 64u);
  // The library's gamma round trip may move a channel by one.
  for (size_t i = 0; i < 64; ++i) {
    SCOPED_TRACE(i);
    const uint8_t index = wrapper.indexes()[i];
    ASSERT_LT(index, palette.size());
    EXPECT_NEAR(palette[index].red, pixels[i * 4], 1);
    EXPECT_NEAR(palette[index].green, pixels[i * 4 + 1], 1);
    EXPECT_NEAR(palette[index].blue, pixels[i * 4 + 2], 1);
  }
  // Four colours used: the rest of the table is black.
  for (size_t i = 4; i < palette.size(); ++i) {
    EXPECT_EQ(palette[i].red + palette[i].green + palette[i].blue, 0) << i;
  }
}

TEST(ImageQuantWrapperTest, NothingToRemapBeforeAQuantization) {
  const std::vector<uint8_t> pixels = MakeQuadrants();
  ImageQuantWrapper wrapper(pixels.data(), 8, 8, 4);
  EXPECT_FALSE(wrapper.SetDitheringLevel(0.5f));
  EXPECT_FALSE(wrapper.WriteRemappedImage());
  EXPECT_TRUE(wrapper.GetPalette().empty());
}

// Frames above half a million pixels make the library convert rows one by
// one; each frame's blocks must all come back, or a long capture grows by
// the library's row buffers at every frame.
TEST(ImageQuantWrapperTest, LargeFramesQuantizedAgainAndAgainTakeNoMoreHeap) {
  constexpr int kWidth = 1024;
  constexpr int kHeight = 576;
  std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight * 4);
  for (size_t i = 0; i < pixels.size(); i += 4) {
    const size_t pixel = i / 4;
    pixels[i] = static_cast<uint8_t>(pixel % kWidth);
    pixels[i + 1] = static_cast<uint8_t>(pixel / kWidth);
    pixels[i + 2] = static_cast<uint8_t>(pixel * 7);
    pixels[i + 3] = 255;
  }
  ImageQuantWrapper wrapper(pixels.data(), kWidth, kHeight, 256);
  auto quantize = [&wrapper] {
    ASSERT_TRUE(wrapper.Quantize());
    ASSERT_TRUE(wrapper.SetDitheringLevel(1.0f));
    ASSERT_TRUE(wrapper.WriteRemappedImage());
    ASSERT_FALSE(wrapper.GetPalette().empty());
    wrapper.ReleaseFrame();
  };
  auto heap_in_use = [] {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
  };
  quantize();  // the first frame sets up what later ones reuse
  const size_t before = heap_in_use();
  for (int frame = 0; frame < 5; ++frame) quantize();
  // A row buffer is at least 16 bytes a pixel of a row, 16 KB here.
  EXPECT_LT(heap_in_use(), before + 16 * 1024);
}

}  // namespace
}  // namespace audio_video
}  // namespace lwv_shell
