// A screenshot of one native window written as a PNG file.
//
// Automation takes screenshots of the main window: the screenshot script
// command and the automation manager's failure screenshots. The users make
// one object per screenshot, take a reference, call Initialize,
// TakeScreenshot and Shutdown, and release it. The platform class copies
// the window's pixels on TID_UI while the calling thread waits, so
// TakeScreenshot is called on any thread but TID_UI.

#ifndef SHELL_CORE_SCREEN_CAPTURE_BASE_H_
#define SHELL_CORE_SCREEN_CAPTURE_BASE_H_

#include "include/cef_base.h"

namespace lwv_shell {

class ScreenCaptureBase : public CefBaseRefCounted {
 public:
  // Prepares the platform; true when a screenshot may be taken.
  virtual bool Initialize() = 0;
  // Writes the window's picture to `path` as a PNG file; false when nothing
  // was written (no file is left at the path then, unless one was there).
  virtual bool TakeScreenshot(unsigned long window, const char* path) = 0;
  // Gives back what Initialize prepared.
  virtual void Shutdown() = 0;

 protected:
  ~ScreenCaptureBase() override = default;
};

}  // namespace lwv_shell

#endif  // SHELL_CORE_SCREEN_CAPTURE_BASE_H_
