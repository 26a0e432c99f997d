// Answers /api/eyedropper on the shell's request host with the colour of
// one pixel of the main window, so that the web application can offer an
// eyedropper over its own rendering: {"red":R, "green":G, "blue":B}. The
// query's x and y (window coordinates) name the pixel; missing, empty or
// negative coordinates answer 400 at once.
//
// The pixel is read with X11 on the browser's UI thread, whose X display
// it is; the request's worker asks the UI thread for it kReadDelayMs later
// and waits at most kWaitLimitMs. What the worker and the UI task share is
// counted, so a task that runs after the worker gave up writes only into
// state it still holds. X errors (a point outside the window, a window
// that is gone) are caught and logged; they fail the read (500), never the
// process.

#ifndef SHELL_CEF_OBJECTS_EYEDROPPER_RESOURCE_HANDLER_H_
#define SHELL_CEF_OBJECTS_EYEDROPPER_RESOURCE_HANDLER_H_

#include <cstdint>

#include "include/internal/cef_types_linux.h"
#include "shell/cef_objects/resource_handler_base.h"
#include "shell/core/cef_utilities.h"

namespace lwv_shell {

// One pixel's colour, each channel 0-255.
struct PixelColor {
  int red = 0;
  int green = 0;
  int blue = 0;
};

class EyedropperResourceHandler : public ThreadedResourceHandlerBase {
 public:
  // The pause before the pixel is read, and the longest wait for it.
  static constexpr int kReadDelayMs = 100;
  static constexpr int kWaitLimitMs = 5000;

  // `window`: the main window's X11 window (0 answers 500).
  explicit EyedropperResourceHandler(unsigned long window);

  // Reads the pixel at (x, y) of the window on the display, decoding it
  // through the window visual's channel masks (any depth, any byte order).
  // False, with the reason logged, for a null display or window, a point
  // outside the window, a window that cannot be seen or an X error. On the
  // thread that uses the display.
  static bool ReadPixel(XDisplay* display, unsigned long window, int x, int y, PixelColor* color);

  bool HandleRequest(CefRefPtr<CefRequest> request, bool& handle_request,
                     CefRefPtr<CefCallback> callback) override;
  void SetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& response_length,
                          CefString& redirect_url) override;
  bool Read(void* data_out, int bytes_to_read, int& bytes_read,
            CefRefPtr<CefResourceReadCallback> callback) override;
  void Cancel() override {}

 protected:
  ~EyedropperResourceHandler() override = default;
  void DoWork() override;

  // On the worker: asks the UI thread for the pixel and waits for it.
  virtual bool GetPixelColor(int x, int y, PixelColor* color);

  // On TID_UI: the display the window is on, the browser layer's. Tests
  // hand over a display of their own.
  virtual XDisplay* GetXDisplay();

 private:
  class PixelRead;

  // The UI thread's task.
  void ReadPixelOnUiThread(CefRefPtr<PixelRead> read, int x, int y);

  int x_ = 0;
  int y_ = 0;
  const unsigned long window_;
  int status_ = 500;
  ResponseData response_;
  CefRefPtr<CefCallback> callback_;

  IMPLEMENT_REFCOUNTING(EyedropperResourceHandler);
};

}  // namespace lwv_shell

#endif  // SHELL_CEF_OBJECTS_EYEDROPPER_RESOURCE_HANDLER_H_
