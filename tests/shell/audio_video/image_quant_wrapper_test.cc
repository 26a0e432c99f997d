// The libimagequant calls of one quantizer thread, on a real image.

#include "shell/audio_video/image_quant_wrapper.h"

#include <gtest/gtest.h>
#include <libimagequant.h>
#include <malloc.h>

#include <utility>
#include <vector>

#include "tests/shell/audio_video/gif_test_support.h"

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

// A synthetic frame (gif_test_support.h) in RGBA, as the wrapper reads it.
std::vector<uint8_t> RgbaFrame(int width, int height) {
  std::vector<uint8_t> pixels = lwv_test::MakeSyntheticFrame(width, height, 3);
  for (size_t i = 0; i < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
  return pixels;
}

// How close indexes through a palette come to the RGBA pixels.
double RemapPsnr(const std::vector<uint8_t>& rgba, const uint8_t* indexes,
                 const liq_palette& palette) {
  std::vector<uint8_t> bgra(rgba.size());
  std::vector<uint8_t> rgb(rgba.size() / 4 * 3);
  for (size_t i = 0; i < rgba.size() / 4; ++i) {
    bgra[i * 4] = rgba[i * 4 + 2], bgra[i * 4 + 1] = rgba[i * 4 + 1];
    bgra[i * 4 + 2] = rgba[i * 4];
    const liq_color& color = palette.entries[indexes[i]];
    rgb[i * 3] = color.r, rgb[i * 3 + 1] = color.g, rgb[i * 3 + 2] = color.b;
  }
  return lwv_test::Psnr(bgra.data(), rgb.data(), rgba.size() / 4);
}

// The library's own remapping of a whole frame in one image, as the
// wrapper is set up.
struct OneImageRemap {
  std::vector<uint8_t> indexes;
  liq_palette palette = {};
};
OneImageRemap RemapAsOneImage(const std::vector<uint8_t>& rgba, int width, int height,
                              float dither) {
  OneImageRemap remap;
  liq_attr* attributes = liq_attr_create();
  liq_set_speed(attributes, 10);
  liq_image* image = liq_image_create_rgba(attributes, rgba.data(), width, height, 0);
  liq_result* result = nullptr;
  if (image && liq_image_quantize(image, attributes, &result) == LIQ_OK &&
      liq_set_dithering_level(result, dither) == LIQ_OK) {
    remap.indexes.resize(rgba.size() / 4);
    if (liq_write_remapped_image(result, image, remap.indexes.data(), remap.indexes.size()) !=
        LIQ_OK) {
      remap.indexes.clear();
    }
    remap.palette = *liq_get_palette(result);
  }
  if (result) liq_result_destroy(result);
  if (image) liq_image_destroy(image);
  liq_attr_destroy(attributes);
  return remap;
}

// A frame of several remap bands comes out as one remapping of the whole
// frame would make it: the same palette; without dithering the same
// indexes, with it the same fidelity (the error diffused across a band's
// edge is near, not equal, to one pass's).
TEST(ImageQuantWrapperTest, BandsRemapAsOneImageWould) {
  constexpr int kWidth = 1280;
  constexpr int kHeight = 720;  // eight bands
  static_assert(static_cast<size_t>(kWidth) * kHeight > 3 * kRemapBandPixels, "bands");
  const std::vector<uint8_t> rgba = RgbaFrame(kWidth, kHeight);
  for (float dither : {0.0f, 1.0f}) {
    SCOPED_TRACE(dither);
    const OneImageRemap reference = RemapAsOneImage(rgba, kWidth, kHeight, dither);
    ASSERT_FALSE(reference.indexes.empty());
    ImageQuantWrapper wrapper(rgba.data(), kWidth, kHeight, 256);
    ASSERT_TRUE(wrapper.Quantize());
    ASSERT_TRUE(wrapper.SetDitheringLevel(dither));
    ASSERT_TRUE(wrapper.WriteRemappedImage());
    const Palette palette = wrapper.GetPalette();
    ASSERT_EQ(palette.size(), 256u);
    for (unsigned i = 0; i < reference.palette.count; ++i) {
      EXPECT_EQ(palette[i].red, reference.palette.entries[i].r) << i;
      EXPECT_EQ(palette[i].green, reference.palette.entries[i].g) << i;
      EXPECT_EQ(palette[i].blue, reference.palette.entries[i].b) << i;
    }
    const std::vector<uint8_t> indexes(wrapper.indexes(),
                                       wrapper.indexes() + wrapper.index_count());
    if (dither == 0.0f) {
      EXPECT_TRUE(indexes == reference.indexes);
    } else {
      EXPECT_NEAR(RemapPsnr(rgba, indexes.data(), reference.palette),
                  RemapPsnr(rgba, reference.indexes.data(), reference.palette), 0.05);
    }
  }
}

// Each frame's working memory must all come back, or a long capture grows
// at every frame.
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
  // Less than a row of the library's float copy: 16 bytes a pixel.
  EXPECT_LT(heap_in_use(), before + 16 * 1024);
}

}  // namespace
}  // namespace audio_video
}  // namespace lwv_shell
