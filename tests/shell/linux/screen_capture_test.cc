// Window screenshots on a real X server: the PNG file holds the window's
// pixels; windows that show one colour on their test row are rejected;
// failed writes leave nothing behind; calls that cannot work are refused
// at once; and pictures of other pixel layouts are converted through their
// masks.

#include "shell/linux/screen_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "include/views/cef_window.h"
#include "include/views/cef_window_delegate.h"
#include "shell/core/utils.h"
#include "tests/support/cef_runtime.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/image_decoding.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x11_color_window.h"
#include "tests/support/x11_test_images.h"
#include "tests/support/x11_windows.h"

namespace {

using lwv_shell::ScreenCapture;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// The decoded PNG's pixels as 0xRRGGBBAA.
std::vector<uint32_t> DecodeRgba(const std::string& png, int* width, int* height) {
  lwv_test::PngImage image;
  if (!lwv_test::DecodePng(png, &image) || image.color_type != 6 || image.bit_depth != 8) {
    return {};
  }
  *width = image.width;
  *height = image.height;
  std::vector<uint32_t> pixels;
  for (size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    pixels.push_back(static_cast<uint32_t>(image.pixels[i]) << 24 |
                     static_cast<uint32_t>(image.pixels[i + 1]) << 16 |
                     static_cast<uint32_t>(image.pixels[i + 2]) << 8 | image.pixels[i + 3]);
  }
  return pixels;
}

// The pattern of the windows below: blocks of 8 x 10 pixels, each of its
// own colour.
uint32_t BlockColour(int x, int y) {
  return static_cast<uint32_t>((x / 8) * 32) << 16 | static_cast<uint32_t>((y / 10) * 64) << 8 |
         0x80;
}

void PaintBlocks(lwv_test::X11ColorWindow* window, int width, int height) {
  for (int y = 0; y < height; y += 10) {
    for (int x = 0; x < width; x += 8) window->Fill(x, y, 8, 10, BlockColour(x, y));
  }
}

// A window of the layer that is never shown: making it opens the layer's
// X connection, which screenshots use.
class HiddenWindowDelegate : public CefWindowDelegate {
 public:
  cef_show_state_t GetInitialShowState(CefRefPtr<CefWindow>) override {
    return CEF_SHOW_STATE_HIDDEN;
  }
  CefRect GetInitialBounds(CefRefPtr<CefWindow>) override { return CefRect(0, 0, 20, 20); }

 private:
  IMPLEMENT_REFCOUNTING(HiddenWindowDelegate);
};

class ScreenCaptureTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(runtime_.initialized());
  }

  // Opens the layer's X connection, as the main window does.
  void OpenLayerDisplay() {
    layer_window_ = CefWindow::CreateTopLevelWindow(new HiddenWindowDelegate());
    ASSERT_TRUE(layer_window_);
    ASSERT_NE(nullptr, cef_get_xdisplay());
  }

  // A 64 x 40 window painted with the blocks.
  std::unique_ptr<lwv_test::X11ColorWindow> MakeBlockWindow() {
    std::unique_ptr<lwv_test::X11ColorWindow> window(new lwv_test::X11ColorWindow(64, 40));
    EXPECT_TRUE(window->ready());
    PaintBlocks(window.get(), 64, 40);
    return window;
  }

  // TakeScreenshot on a thread of its own while this thread serves TID_UI,
  // as a script's screenshot command does.
  bool Take(unsigned long window, const std::string& path) {
    CefRefPtr<ScreenCapture> capture = new ScreenCapture();
    std::atomic<bool> done(false);
    bool result = false;
    std::thread caller([&] {
      if (capture->Initialize()) result = capture->TakeScreenshot(window, path.c_str());
      capture->Shutdown();
      done = true;
    });
    EXPECT_TRUE(runtime_.RunUntil([&] { return done.load(); }, 60000));
    caller.join();
    return result;
  }

  int CountLog(const std::string& text) {
    int count = 0;
    for (const std::string& line : log_.Lines()) count += line.find(text) != std::string::npos;
    return count;
  }

  lwv_test::ScopedLogCapture log_;
  lwv_test::ScopedCefRuntime runtime_;
  lwv_test::ScopedTempDir dir_;
  CefRefPtr<CefWindow> layer_window_;
};

TEST_F(ScreenCaptureTest, ThePngHoldsTheWindowsPixels) {
  OpenLayerDisplay();
  const int width = 64;
  const int height = 40;
  std::unique_ptr<lwv_test::X11ColorWindow> window = MakeBlockWindow();
  const std::string path = dir_.Join("shot.png");
  ASSERT_TRUE(Take(window->window(), path));

  int png_width = 0;
  int png_height = 0;
  const std::vector<uint32_t> pixels = DecodeRgba(ReadFile(path), &png_width, &png_height);
  ASSERT_EQ(width, png_width);
  ASSERT_EQ(height, png_height);
  ASSERT_EQ(static_cast<size_t>(width * height), pixels.size());
  int wrong = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      wrong += pixels[static_cast<size_t>(y * width + x)] != (BlockColour(x, y) << 8 | 0xff);
    }
  }
  EXPECT_EQ(0, wrong);
  EXPECT_EQ((std::vector<std::string>{"shot.png"}), lwv_test::ListFolder(dir_.path()));
  EXPECT_EQ(1, CountLog("Starting screenshot capture"));
  EXPECT_EQ(1, CountLog("Captured screenshot image w=64h=40"));
  EXPECT_EQ(1, CountLog("Screenshot capture succeeded"));
  EXPECT_EQ(0, CountLog("Automation: "));
}

// The test row is row 25, or the last row of a lower window; only it is
// compared with the first pixel.
TEST_F(ScreenCaptureTest, AWindowOfOneColourOnItsTestRowIsBlank) {
  OpenLayerDisplay();
  struct Case {
    int height;
    int coloured_row;  // the row that differs from the rest, from x 10 on
    bool blank;
  };
  const Case cases[] = {{10, 9, false}, {200, 25, false}, {200, 26, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.height) + " rows, row " + std::to_string(c.coloured_row));
    lwv_test::X11ColorWindow window(40, c.height);
    ASSERT_TRUE(window.ready());
    window.Fill(0, 0, 40, c.height, 0x202020);
    window.Fill(10, c.coloured_row, 30, 1, 0x00ff00);
    const std::string path = dir_.Join("shot" + std::to_string(c.coloured_row) + ".png");
    const int blanks = CountLog("CaptureScreenshot captured a blank image");
    EXPECT_EQ(!c.blank, Take(window.window(), path));
    EXPECT_EQ(c.blank ? 4 : 0, CountLog("CaptureScreenshot captured a blank image") - blanks);
    EXPECT_EQ(!c.blank, !ReadFile(path).empty());
  }
}

TEST_F(ScreenCaptureTest, AFailedWriteLeavesNoPngBehind) {
  OpenLayerDisplay();
  std::unique_ptr<lwv_test::X11ColorWindow> window = MakeBlockWindow();

  // No such folder.
  const std::string missing = dir_.Join("missing/shot.png");
  EXPECT_FALSE(Take(window->window(), missing));
  EXPECT_EQ(1, CountLog("Failed to open screenshot file " + missing + ": " +
                        lwv_shell::core::SystemErrorText(ENOENT)));
  EXPECT_EQ(1, CountLog("Screenshot capture failed"));

  // A write cut short: an earlier file at the path stays as it was, and no
  // temporary file is left next to it. (Its log line is not checked: the
  // limit, far below the log's size, stops the log's own writes too.)
  const std::string path = dir_.Join("shot.png");
  std::ofstream(path) << "earlier";
  bool taken = true;
  {
    lwv_test::ScopedFileSizeLimit limit(100);
    ASSERT_TRUE(limit.ok());
    taken = Take(window->window(), path);
  }
  EXPECT_FALSE(taken);
  EXPECT_EQ("earlier", ReadFile(path));
  EXPECT_EQ((std::vector<std::string>{"shot.png"}), lwv_test::ListFolder(dir_.path()));
}

TEST_F(ScreenCaptureTest, CallsThatCannotWorkAreRefusedAtOnce) {
  OpenLayerDisplay();
  CefRefPtr<ScreenCapture> capture = new ScreenCapture();
  const std::string path = dir_.Join("shot.png");
  struct Case {
    unsigned long window;
    const char* path;
    const char* error;
  };
  const Case cases[] = {
      {0, path.c_str(), "TakeScreenshot failed. window_handle: 0 filename: "},
      {42, nullptr, "TakeScreenshot failed. window_handle: 42 filename: null"},
      {42, "", "TakeScreenshot failed. window_handle: 42 filename: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const int before = CountLog(c.error);
    EXPECT_FALSE(capture->TakeScreenshot(c.window, c.path));
    EXPECT_EQ(before + 1, CountLog(c.error));
  }
  // On TID_UI (this test's thread) it would wait for itself.
  std::unique_ptr<lwv_test::X11ColorWindow> window = MakeBlockWindow();
  EXPECT_FALSE(capture->TakeScreenshot(window->window(), path.c_str()));
  EXPECT_EQ(1, CountLog("TakeScreenshot cannot wait on the UI thread"));
  EXPECT_EQ(0, CountLog("Starting screenshot capture"));
  EXPECT_TRUE(lwv_test::ListFolder(dir_.path()).empty());
}

TEST_F(ScreenCaptureTest, WithoutTheLayersDisplayOrTheWindowNothingIsCaptured) {
  // A connection that stays open: the id of its window, once destroyed,
  // cannot go to another test program's window meanwhile.
  lwv_test::X11Windows x;
  ASSERT_TRUE(x.connected());
  const unsigned long window = x.CreateWindow(0, 0, 0, 64, 40);
  // The layer has made no window yet, so it has no X connection.
  EXPECT_FALSE(Take(window, dir_.Join("a.png")));
  EXPECT_EQ(1, CountLog("CaptureScreenshot failed to get xdisplay"));
  EXPECT_EQ(1, CountLog("CaptureScreenshot XGetWindowAttributes call failed"));

  OpenLayerDisplay();
  x.DestroyWindow(window);
  x.Sync();
  EXPECT_FALSE(Take(window, dir_.Join("b.png")));
  EXPECT_EQ(2, CountLog("CaptureScreenshot XGetWindowAttributes call failed"));
  EXPECT_TRUE(lwv_test::ListFolder(dir_.path()).empty());
}

// Pictures whose pixels are not BGRA in memory are read through their
// masks: 16-bit 5-6-5, 32-bit most significant byte first, and red and
// blue swapped.
TEST(WindowImageTest, OtherPixelLayoutsAreConvertedThroughTheirMasks) {
  const uint32_t colours[] = {0xff0000, 0x00ff00, 0x0000ff, 0xffffff, 0x000000, 0x808080};
  auto colour = [&](int x, int) { return colours[x]; };
  struct Case {
    const char* name;
    int bits_per_pixel;
    bool msb_first;
    unsigned long red;
    unsigned long green;
    unsigned long blue;
    uint32_t grey;  // what 0x808080 becomes, as 0xRRGGBBAA
  };
  const Case cases[] = {
      {"BGRA as it is", 32, false, 0xff0000, 0xff00, 0xff, 0x808080ff},
      {"32-bit, most significant byte first", 32, true, 0xff0000, 0xff00, 0xff, 0x808080ff},
      {"red and blue swapped", 32, false, 0xff, 0xff00, 0xff0000, 0x808080ff},
      {"24-bit", 24, false, 0xff0000, 0xff00, 0xff, 0x808080ff},
      // 5 and 6 bits spread over 0 to 255 again.
      {"16-bit 5-6-5", 16, false, 0xf800, 0x7e0, 0x1f, 0x838183ff},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    _XImage* image = lwv_test::MakeXImage(6, 2, c.bits_per_pixel, c.msb_first, c.red, c.green,
                                          c.blue, colour);
    std::string png;
    ASSERT_TRUE(lwv_shell::EncodeWindowImage(image, 6, 2, &png));
    lwv_test::DestroyXImage(image);
    int width = 0;
    int height = 0;
    const std::vector<uint32_t> pixels = DecodeRgba(png, &width, &height);
    const std::vector<uint32_t> row = {0xff0000ff, 0x00ff00ff, 0x0000ffff,
                                       0xffffffff, 0x000000ff, c.grey};
    std::vector<uint32_t> expected = row;
    expected.insert(expected.end(), row.begin(), row.end());
    EXPECT_EQ(expected, pixels);
  }
  EXPECT_FALSE(lwv_shell::EncodeWindowImage(nullptr, 6, 2, nullptr));
}

}  // namespace
