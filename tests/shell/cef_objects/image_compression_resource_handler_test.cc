// /api/imagecompression driven through the layer's request pipeline as the
// page calls it, with the real image compression manager on PNG files in a
// temporary folder: conversions, the kept image, clearing it, refusals, and
// a manager that the client lets go while a request still uses it.

#include "shell/cef_objects/image_compression_resource_handler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/linux/file_io_manager.h"
#include "tests/support/api_request.h"
#include "tests/support/cef_runtime.h"
#include "tests/support/image_decoding.h"
#include "tests/support/log_capture.h"
#include "tests/support/resource_fetch.h"
#include "tests/support/temp_dir.h"

namespace lwv_shell {
namespace {

using lwv_test::EncodeComponent;
using lwv_test::FetchedResource;

// A PNG of one colour, RGB without alpha.
bool WriteSolidPng(const std::string& path, int width, int height, uint8_t red, uint8_t green,
                   uint8_t blue) {
  // Color type 2 means three bytes per pixel (red, green, blue) with no alpha. A 16 by 8 image
  // therefore holds 128 pixels, or 384 bytes.
  lwv_test::PngImage image;
  image.width = width;
  image.height = height;
  image.color_type = 2;  // RGB
  for (int i = 0; i < width * height; ++i)
    image.pixels.insert(image.pixels.end(), {red, green, blue});
  std::string data;
  // WriteTextFile also writes the binary PNG data.
  return lwv_test::EncodePng(image, &data) && lwv_test::WriteTextFile(path, data);
}

// The JPEG's size and its first pixel; false when it is no JPEG.
bool ReadJpeg(const std::string& path, lwv_test::JpegImage* image) {
  // Requiring pixels lets callers read rgb[0] to rgb[2] without a check.
  return lwv_test::DecodeJpeg(lwv_test::ReadTextFile(path), image) && !image->rgb.empty();
}

class ImageCompressionResourceHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(runtime_.initialized());
    // Every test starts with a 16 by 8 red PNG.
    ASSERT_TRUE(WriteSolidPng(Path("red.png"), 16, 8, 255, 0, 0));
  }

  std::string Path(const std::string& name) const { return dir_.Join(name); }

  std::string ConvertQuery(const std::string& source, const std::string& dest,
                           const std::string& overwrite = "false") {
    // Quality is fixed at 80; overwrite-cache defaults to "false", so the image kept by the
    // manager is reused.
    return "method=convert-png-to-jpeg&quality=80&source-path=" + EncodeComponent(Path(source)) +
           "&dest-path=" + EncodeComponent(Path(dest)) + "&overwrite-cache=" + overwrite;
  }

  FetchedResource Call(const std::string& query,
                       std::shared_ptr<ImageCompressionManager> manager = nullptr,
                       CefRefPtr<file_io::FileIOManagerBase> files = nullptr) {
    // The fixture's manager and files are used unless a test passes its own.
    return lwv_test::FetchResource(
        new ImageCompressionResourceHandler(manager ? manager : manager_, files ? files : files_),
        lwv_test::MakeApiRequest(lwv_test::ApiUrl("/api/imagecompression", query)));
  }

  lwv_test::ScopedCefRuntime runtime_;
  lwv_test::ScopedTempDir dir_;
  CefRefPtr<file_io::FileIOManagerBase> files_ = new file_io::FileIOManager();
  // The manager is held through shared_ptr, so one test can reset the fixture's reference and
  // watch the manager through a weak_ptr.
  std::shared_ptr<ImageCompressionManager> manager_ = std::make_shared<ImageCompressionManager>();
};

TEST_F(ImageCompressionResourceHandlerTest, RequestsAnswerWithTheirStatus) {
  ASSERT_TRUE(lwv_test::WriteTextFile(Path("fake.png"), "not a picture"));
  struct Case {
    const char* name;
    std::string query;
    int status;
    std::string log;  // "" for none checked
  };
  // The cases share one manager, so each convert first loads its source into the kept image.
  const std::vector<Case> cases = {
      {"convert", ConvertQuery("red.png", "red.jpg"), 200, ""},
      {"missing source", ConvertQuery("missing.png", "x.jpg"), 404, ""},
      {"source is no PNG", ConvertQuery("fake.png", "fake.jpg"), 500,
       "The PNG signature is not contained in the file: " + Path("fake.png")},
      {"clear the kept image", "method=clear-cache", 200, ""},
      {"method names are exact", "method=Clear-Cache", 400,
       "Invalid image compression request method"},
      {"no query", "", 400, "Image compression request url malformed"},
      {"no method", "quality=80", 400, "Missing method in image compression request"},
      {"quality is no integer",
       "method=convert-png-to-jpeg&quality=high&source-path=a&dest-path=b&overwrite-cache=true",
       400, "ImageCompressionResourceHandler"},
      {"no overwrite-cache", "method=convert-png-to-jpeg&quality=80&source-path=a&dest-path=b", 400,
       "overwrite-cache"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lwv_test::ScopedLogCapture log;
    // Every answer, including a 200, is expected to have no MIME type and no body.
    EXPECT_TRUE(lwv_test::IsApiAnswer(Call(c.query), c.status, "", ""));
    if (!c.log.empty()) {
      EXPECT_TRUE(log.Contains(c.log));
    }
  }
  lwv_test::JpegImage jpeg;
  ASSERT_TRUE(ReadJpeg(Path("red.jpg"), &jpeg));
  EXPECT_EQ(16, jpeg.width);
  EXPECT_EQ(8, jpeg.height);
  // JPEG is lossy, so the red pixel is checked with margins and not for exact values.
  EXPECT_GT(jpeg.rgb[0], 240);
  EXPECT_LT(jpeg.rgb[1], 16);
  // The failed conversion leaves no content at its destination.
  EXPECT_EQ("", lwv_test::ReadTextFile(Path("fake.jpg")));
}

TEST_F(ImageCompressionResourceHandlerTest, TheKeptImageIsReusedUntilReloadedOrCleared) {
  ASSERT_EQ(200, Call(ConvertQuery("red.png", "first.jpg")).status);
  // The manager remembers the path of the image it keeps.
  EXPECT_EQ(Path("red.png"), manager_->source_path());

  // The file changes on disk; the kept image is used unless reloading is
  // asked for or the kept image was cleared.
  ASSERT_TRUE(WriteSolidPng(Path("red.png"), 4, 4, 0, 0, 255));
  lwv_test::JpegImage jpeg;
  ASSERT_EQ(200, Call(ConvertQuery("red.png", "kept.jpg")).status);
  ASSERT_TRUE(ReadJpeg(Path("kept.jpg"), &jpeg));
  // Still 16 wide: the kept red image was converted, not the 4 by 4 blue file now on disk.
  EXPECT_EQ(16, jpeg.width);

  // "TRUE" in capitals is still read as true, and the file is reloaded: the result is 4 wide and
  // blue.
  ASSERT_EQ(200, Call(ConvertQuery("red.png", "reloaded.jpg", "TRUE")).status);
  ASSERT_TRUE(ReadJpeg(Path("reloaded.jpg"), &jpeg));
  EXPECT_EQ(4, jpeg.width);
  EXPECT_GT(jpeg.rgb[2], 240);

  ASSERT_TRUE(WriteSolidPng(Path("red.png"), 2, 2, 0, 255, 0));
  ASSERT_EQ(200, Call("method=clear-cache").status);
  // Clearing also forgets the source path, so the next convert has to read the file again and gets
  // the 2 by 2 green one.
  EXPECT_EQ("", manager_->source_path());
  ASSERT_EQ(200, Call(ConvertQuery("red.png", "cleared.jpg")).status);
  ASSERT_TRUE(ReadJpeg(Path("cleared.jpg"), &jpeg));
  EXPECT_EQ(2, jpeg.width);
}

TEST_F(ImageCompressionResourceHandlerTest, TheHandlerKeepsTheManagerItUses) {
  std::weak_ptr<ImageCompressionManager> watched = manager_;
  CefRefPtr<ImageCompressionResourceHandler> handler =
      new ImageCompressionResourceHandler(manager_, files_);
  manager_.reset();  // the client lets it go at a new page load
  // The handler holds its own reference, so dropping the fixture's copy does not end the manager.
  ASSERT_FALSE(watched.expired());
  FetchedResource result = lwv_test::FetchResource(
      handler, lwv_test::MakeApiRequest(
                   lwv_test::ApiUrl("/api/imagecompression", ConvertQuery("red.png", "late.jpg"))));
  EXPECT_EQ(200, result.status);
  handler = nullptr;
  // The handler's last reference may be released later than the line above, so the runtime is run
  // until the weak pointer expires, not checked once.
  ASSERT_TRUE(runtime_.RunUntil([&] { return watched.expired(); }));
}

TEST_F(ImageCompressionResourceHandlerTest, MissingCollaboratorsAnswer500) {
  // The first pass leaves out the manager and the second leaves out the files; both answer 500
  // with the same log line.
  for (bool with_manager : {false, true}) {
    SCOPED_TRACE(with_manager);
    lwv_test::ScopedLogCapture log;
    FetchedResource result = lwv_test::FetchResource(
        new ImageCompressionResourceHandler(with_manager ? manager_ : nullptr,
                                            with_manager ? nullptr : files_),
        lwv_test::MakeApiRequest(
            lwv_test::ApiUrl("/api/imagecompression", ConvertQuery("red.png", "x.jpg"))));
    EXPECT_EQ(500, result.status);
    EXPECT_TRUE(log.Contains("Compression resource handler contains null properties."));
  }
}

}  // namespace
}  // namespace lwv_shell
