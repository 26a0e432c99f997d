// Images for window icons: which PNG data is taken and what it decodes to.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "include/cef_image.h"
#include "runtime/views/image_impl.h"
#include "tests/support/image_decoding.h"

namespace {

using cef_runtime::ImageImpl;

// Builds PNG bytes with the test helper. A failed encode is recorded as a test failure, but
// whatever the helper left in `data` is still returned.
std::string Encode(int width, int height, int color_type, int bit_depth,
                   const std::vector<uint8_t>& pixels) {
  lwv_test::PngImage image;
  image.width = width;
  image.height = height;
  image.color_type = color_type;
  image.bit_depth = bit_depth;
  image.pixels = pixels;
  std::string data;
  EXPECT_TRUE(lwv_test::EncodePng(image, &data));
  return data;
}

TEST(ViewsImageTest, DecodesPngKindsToRgbaAndRefusesTheRest) {
  const std::string rgba = Encode(2, 1, 6, 8, {1, 2, 3, 4, 250, 251, 252, 253});
  // A single-row 8-bit grey image whose width is one pixel past ImageImpl::kMaxSide, so it needs
  // kMaxSide + 1 pixel bytes.
  const std::string wide = Encode(ImageImpl::kMaxSide + 1, 1, 0, 8,
                                  std::vector<uint8_t>(ImageImpl::kMaxSide + 1, 0));
  struct Case {
    const char* name;
    std::string data;
    bool accepted;
    std::vector<uint8_t> pixels;  // RGBA when accepted
  } cases[] = {
      {"rgba", rgba, true, {1, 2, 3, 4, 250, 251, 252, 253}},
      {"grey", Encode(1, 1, 0, 8, {0x40}), true, {0x40, 0x40, 0x40, 0xFF}},
      // The helper's palette is a grey ramp: index 3 of 2 bits is white.
      {"palette", Encode(2, 1, 3, 2, {0x30}), true, {0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"rgb 16-bit", Encode(1, 1, 2, 16, {0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00}), true,
       {0xFF, 0x80, 0x00, 0xFF}},
      {"not a png", "GIF89a not a png at all", false, {}},
      {"truncated", rgba.substr(0, rgba.size() / 2), false, {}},
      {"empty", "", false, {}},
      {"wider than the limit", wide, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh image for each case, so an earlier case's representation cannot be counted here.
    CefRefPtr<ImageImpl> image = new ImageImpl();
    EXPECT_EQ(c.accepted, image->AddPng(1.0f, c.data.data(), c.data.size()));
    EXPECT_EQ(!c.accepted, image->IsEmpty());
    if (!c.accepted) continue;
    ASSERT_EQ(1u, image->representations().size());
    EXPECT_EQ(c.pixels, image->representations()[0].rgba);
    // There are four bytes per RGBA pixel: the "rgba" case has 8 bytes, which is 2 pixels,
    // matching 2 by 1.
    EXPECT_EQ(c.pixels.size() / 4, image->GetWidth() * image->GetHeight());
  }
}

TEST(ViewsImageTest, OneRepresentationPerScaleAndTheSizeIsScaleOnes) {
  CefRefPtr<CefImage> image = CefImage::CreateImage();
  const std::string two_by_two = Encode(2, 2, 0, 8, {0, 0, 0, 0});
  const std::string three_by_one = Encode(3, 1, 0, 8, {0, 0, 0});
  const std::string one_by_one = Encode(1, 1, 0, 8, {0});
  ASSERT_TRUE(image->AddPng(2.0f, two_by_two.data(), two_by_two.size()));
  EXPECT_FALSE(image->IsEmpty());
  // The width and height come from the scale-1 representation only, so with just the 2.0 one they
  // read 0.
  EXPECT_EQ(0u, image->GetWidth());  // nothing at scale 1 yet
  ASSERT_TRUE(image->AddPng(1.0f, three_by_one.data(), three_by_one.size()));
  EXPECT_EQ(3u, image->GetWidth());
  EXPECT_EQ(1u, image->GetHeight());
  // A second PNG at scale 1 replaces the 3 by 1 one rather than being added, so the width drops to
  // 1.
  ASSERT_TRUE(image->AddPng(1.0f, one_by_one.data(), one_by_one.size()));
  EXPECT_EQ(1u, image->GetWidth());
  EXPECT_FALSE(image->AddPng(0.0f, one_by_one.data(), one_by_one.size()));

  auto* impl = static_cast<ImageImpl*>(image.get());
  // The two entries are ordered by scale, with 1.0 first, even though 2.0 was added first.
  ASSERT_EQ(2u, impl->representations().size());
  EXPECT_EQ(1.0f, impl->representations()[0].scale);
  EXPECT_EQ(2.0f, impl->representations()[1].scale);
}

}  // namespace
