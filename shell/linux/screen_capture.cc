/*
 * Captures an X11 window to a PNG file across two threads. TakeScreenshot, on a caller's thread,
 * clears the shared result, posts a CaptureTask to TID_UI and waits on the condition against a
 * fixed deadline. CaptureScreenshot, run by that task, reads the window's pixels, tries again on
 * blank images, encodes PNG bytes, and records success_, png_ and done_ under the mutex before
 * waking the caller. The caller then writes png_ to the file. Reference counting is done by hand,
 * and the posted task holds a reference, so a caller that timed out cannot free the object while
 * TID_UI still uses it.
 */
#include "shell/linux/screen_capture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "include/cef_task.h"
#include "include/internal/cef_types_linux.h"
#include "shell/core/image_utils.h"
#include "shell/core/logging.h"
#include "shell/core/posix_file_utils.h"
#include "shell/core/synchronization.h"
#include "shell/core/utils.h"

namespace lwv_shell {

namespace {

// Runs the capture step on TID_UI; the reference keeps the capture alive
// until then, also when its caller has stopped waiting.
class CaptureTask : public CefTask {
 public:
  CaptureTask(CefRefPtr<ScreenCapture> capture, unsigned long window)
      : capture_(capture), window_(window) {}
  void Execute() override { capture_->CaptureScreenshot(window_); }

 private:
  CefRefPtr<ScreenCapture> capture_;
  const unsigned long window_;
  IMPLEMENT_REFCOUNTING(CaptureTask);
};

// The 8-bit value of the channel that `mask` selects in `pixel`.
uint8_t Channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  int bits = 0;
  while (bits < 32 && ((mask >> (shift + bits)) & 1)) ++bits;
  const unsigned long value = (pixel & mask) >> shift;
  // A channel wider than 8 bits keeps its top 8: a 10-bit value 1023 shifts right by 2 to 255.
  if (bits >= 8) return static_cast<uint8_t>(value >> (bits - 8));
  // Spread a narrower channel over 0 to 255.
  const unsigned long top = (1UL << bits) - 1;
  // A narrower channel is scaled: with mask 0xf800 (5 bits at shift 11), value 31 gives 255 and
  // value 16 gives 16*255/31 = 131.
  return static_cast<uint8_t>(value * 255 / top);
}

// Whether the image's memory already is BGRA: 32-bit pixels, least
// significant byte first, blue in the low byte.
bool IsBgra(const XImage* image) {
  // With this byte order and these masks, each pixel's bytes in memory run blue, green, red, then
  // the unused byte.
  return image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
         image->red_mask == 0xff0000 && image->green_mask == 0xff00 &&
         image->blue_mask == 0xff;
}

// Any other layout, pixel by pixel through the visual's masks, opaque.
std::vector<uint8_t> ConvertToBgra(XImage* image, int width, int height) {
  // Rows are packed with no padding, so the stride is width*4, which EncodeWindowImage passes
  // along.
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  uint8_t* out = pixels.data();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      *out++ = Channel(pixel, image->blue_mask);
      *out++ = Channel(pixel, image->green_mask);
      *out++ = Channel(pixel, image->red_mask);
      *out++ = 0xff;
    }
  }
  return pixels;
}

// A window that shows one colour along its test row has not been painted
// yet (or shows nothing worth comparing).
bool IsBlank(XImage* image, int width, int height) {
  if (width <= 0 || height <= 0) return true;
  // A window lower than the test row tests its last row: a height of 10 tests row 9.
  const int row = std::min(height - 1, ScreenCapture::kBlankTestRow);
  // The reference is the top-left pixel: one pixel of the test row that differs from it means the
  // window counts as painted.
  const unsigned long first = XGetPixel(image, 0, 0);
  for (int x = 0; x < width; ++x) {
    if (XGetPixel(image, x, row) != first) return false;
  }
  return true;
}

}  // namespace

bool EncodeWindowImage(XImage* image, int width, int height, std::string* png) {
  if (!image || !png || width <= 0 || height <= 0) return false;
  if (IsBgra(image)) {
    // The XImage memory is encoded in place with its own row stride, which may be larger than
    // width*4.
    return ConvertBGRAImageToPng(reinterpret_cast<const uint8_t*>(image->data), width, height, 8,
                                 image->bytes_per_line, "", png);
  }
  const std::vector<uint8_t> pixels = ConvertToBgra(image, width, height);
  return ConvertBGRAImageToPng(pixels.data(), width, height, 8, width * 4, "", png);
}

ScreenCapture::ScreenCapture() {
  core::InitRecursiveMutex(&mutex_);
  core::InitCondition(&condition_);
}

ScreenCapture::~ScreenCapture() {
  pthread_cond_destroy(&condition_);
  core::DestroyMutex(&mutex_);
}

bool ScreenCapture::Initialize() { return true; }

void ScreenCapture::Shutdown() {}

bool ScreenCapture::TakeScreenshot(unsigned long window, const char* path) {
  if (window == 0 || !path || !*path) {
    LOG(ERROR) << "TakeScreenshot failed. window_handle: " << window
               << " filename: " << (path ? path : "null");
    return false;
  }
  if (CefCurrentlyOn(TID_UI)) {
    // The capture runs on TID_UI: waiting for it there would wait for itself.
    LOG(ERROR) << "TakeScreenshot cannot wait on the UI thread";
    return false;
  }
  core::SleepMs(kSettleMs);
  {
    // Cleared before posting, so the wait below sees only this capture's result.
    core::ScopedLock lock(&mutex_);
    done_ = false;
    success_ = false;
    png_.clear();
  }
  if (!CefPostTask(TID_UI, new CaptureTask(this, window))) {
    LOG(ERROR) << "TakeScreenshot failed to reach the UI thread";
    return false;
  }

  bool success = false;
  {
    core::ScopedLock lock(&mutex_);
    // The deadline is fixed once, so early or spurious wake-ups only shorten each later wait, and
    // the whole wait stays within kCaptureTimeoutMs.
    const int64_t deadline = core::GetMonotonicTimeMs() + kCaptureTimeoutMs;
    while (!done_) {
      const int64_t remaining = deadline - core::GetMonotonicTimeMs();
      if (remaining <= 0) break;
      core::TimedWait(&condition_, &mutex_, static_cast<int>(remaining));
    }
    if (!done_) {
      LOG(ERROR) << "TakeScreenshot timed out";
      // The task may still run later; its own reference keeps the object alive, and nobody reads
      // the result it records.
      return false;
    }
    // A capture reported as successful but holding no PNG bytes still fails.
    success = success_ && !png_.empty();
  }
  if (!success) return false;
  if (!WritePngFile(path)) {
    LOG(ERROR) << "Screenshot capture failed";
    return false;
  }
  LOG(INFO) << "Screenshot capture succeeded";
  return true;
}

bool ScreenCapture::WritePngFile(const char* path) {
  // The bytes are final once completion was recorded; only this thread
  // reads them from then on.
  file_io::PendingFile file;
  // Each step's errno is kept before anything else can change it.
  if (!file.Create(path, 0666)) {
    const int error = errno;
    LOG(ERROR) << "Failed to open screenshot file " << path << ": "
               << core::SystemErrorText(error);
    return false;
  }
  if (!file_io::WriteAll(file.fd(), png_.data(), png_.size())) {
    const int error = errno;
    LOG(ERROR) << "Failed to write screenshot file " << path << ": "
               << core::SystemErrorText(error);
    return false;
  }
  if (!file.Publish(true, false)) {
    const int error = errno;
    LOG(ERROR) << "Failed to save screenshot file " << path << ": "
               << core::SystemErrorText(error);
    return false;
  }
  return true;
}

void ScreenCapture::CaptureScreenshot(unsigned long window) {
  bool success = false;
  std::string png;
  LOG(INFO) << "Starting screenshot capture";
  Display* display = cef_get_xdisplay();
  XWindowAttributes attributes;
  if (!display) {
    LOG(ERROR) << "CaptureScreenshot failed to get xdisplay";
    LOG(ERROR) << "CaptureScreenshot XGetWindowAttributes call failed";
  } else if (!XGetWindowAttributes(display, window, &attributes)) {
    LOG(ERROR) << "CaptureScreenshot XGetWindowAttributes call failed";
  } else {
    const int width = attributes.width;
    const int height = attributes.height;
    // A failed XGetImage or a blank image uses up an attempt, with no pause between attempts.
    for (int attempt = 0; attempt < kCaptureAttempts; ++attempt) {
      // A window of zero width or height never calls XGetImage and counts as blank on every
      // attempt.
      XImage* image = width > 0 && height > 0
                          ? XGetImage(display, window, 0, 0, static_cast<unsigned>(width),
                                      static_cast<unsigned>(height), AllPlanes, ZPixmap)
                          : nullptr;
      if (!image && width > 0 && height > 0) {
        LOG(ERROR) << "GetBrowserImage XGetImage call failed";
        continue;
      }
      if (!image || IsBlank(image, width, height)) {
        LOG(ERROR) << "CaptureScreenshot captured a blank image";
        if (image) XDestroyImage(image);
        continue;
      }
      LOG(INFO) << "Captured screenshot image w=" << width << "h=" << height;
      // An encoding failure also ends the loop: only a missing or blank image is tried again.
      success = EncodeWindowImage(image, width, height, &png);
      XDestroyImage(image);
      break;
    }
  }
  // The result is recorded even when every attempt failed, so the caller wakes with done_ set
  // instead of timing out.
  core::ScopedLock lock(&mutex_);
  success_ = success;
  // swap hands the bytes over while the lock is held, without copying them.
  png_.swap(png);
  done_ = true;
  pthread_cond_broadcast(&condition_);
}

void ScreenCapture::AddRef() const { ref_count_.fetch_add(1); }

bool ScreenCapture::Release() const {
  // fetch_sub returns the old count, so 1 means this call released the last reference.
  if (ref_count_.fetch_sub(1) == 1) {
    delete this;
    return true;
  }
  return false;
}

bool ScreenCapture::HasOneRef() const { return ref_count_.load() == 1; }

bool ScreenCapture::HasAtLeastOneRef() const { return ref_count_.load() > 0; }

}  // namespace lwv_shell
