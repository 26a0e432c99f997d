// Screenshots of an X11 window, written as PNG files.
//
// The caller's thread (a script thread, or the automation manager's caller)
// blocks in TakeScreenshot while CaptureScreenshot copies the window's
// pixels on TID_UI, where the layer's X display lives; the PNG file is then
// written from the caller's thread. A window whose test row shows a single
// colour is taken for one not painted yet and tried again, at most four
// times in all.
//
// The file is written under a temporary name next to the path and renamed
// over it only once complete, so a failed write never leaves a shortened
// PNG behind.
//
// Lifetime: one object per screenshot, reference-counted; the task posted
// to TID_UI holds a reference, so the object outlives a caller that gave
// up waiting. The mutex and condition connect the two threads; the X11
// calls happen on TID_UI only.

#ifndef SHELL_LINUX_SCREEN_CAPTURE_H_
#define SHELL_LINUX_SCREEN_CAPTURE_H_

#include <pthread.h>

#include <atomic>
#include <string>

#include "shell/core/screen_capture_base.h"

struct _XImage;

namespace lwv_shell {

// The PNG bytes of a window's picture as XGetImage handed it out: an image
// of 32-bit pixels, least significant byte first with blue lowest, is
// taken as BGRA as it is; any other layout is read pixel by pixel through
// the image's colour masks and made opaque. False when encoding failed.
bool EncodeWindowImage(_XImage* image, int width, int height, std::string* png);

class ScreenCapture : public ScreenCaptureBase {
 public:
  // How long TakeScreenshot waits for TID_UI.
  static constexpr int kCaptureTimeoutMs = 30000;
  // The pause before the capture, so that the last input has been painted.
  static constexpr int kSettleMs = 1000;
  static constexpr int kCaptureAttempts = 4;
  // The row compared with the first pixel, unless the window is lower.
  static constexpr int kBlankTestRow = 25;

  ScreenCapture();
  ScreenCapture(const ScreenCapture&) = delete;
  ScreenCapture& operator=(const ScreenCapture&) = delete;

  // Nothing to prepare on this platform: true.
  bool Initialize() override;
  // Any thread but TID_UI (which it would wait for); false for window 0, a
  // null or empty path, a call on TID_UI, a capture that failed or did not
  // finish within kCaptureTimeoutMs, or a file that could not be written.
  bool TakeScreenshot(unsigned long window, const char* path) override;
  void Shutdown() override;

  // The capture step, on TID_UI: reads the window's pixels, rejects blank
  // pictures, encodes PNG and reports completion to the waiting caller.
  void CaptureScreenshot(unsigned long window);

  // CefBaseRefCounted
  void AddRef() const override;
  bool Release() const override;
  bool HasOneRef() const override;
  bool HasAtLeastOneRef() const override;

 protected:
  ~ScreenCapture() override;

 private:
  // Writes the PNG bytes to `path` through a temporary sibling.
  bool WritePngFile(const char* path);

  pthread_mutex_t mutex_;
  pthread_cond_t condition_;
  bool success_ = false;
  bool done_ = false;
  std::string png_;
  mutable std::atomic<int> ref_count_{0};
};

}  // namespace lwv_shell

#endif  // SHELL_LINUX_SCREEN_CAPTURE_H_
