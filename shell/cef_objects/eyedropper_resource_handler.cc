#include "shell/cef_objects/eyedropper_resource_handler.h"

#include <atomic>
#include <chrono>

#include "include/base/cef_callback.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "runtime/mutex.h"
#include "shell/cef_objects/api_request_utils.h"
#include "shell/core/logging.h"
#include "shell/core/utils.h"

// Last: Xlib's macros (Bool, Status, None ...) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace lwv_shell {
namespace {

// /api/eyedropper has one request: x and y (window coordinates, not
// negative) name the pixel.

// Catches the X errors of the requests made on one display while it lives,
// instead of the process's handler (which may end the process); each is
// logged. Xlib has one error handler for the whole process, and other
// threads meet errors on connections of their own meanwhile (the browser
// layer's, on windows that have just gone): those go on to the handler the
// trap replaced and fail nothing here.
class XErrorTrap {
 public:
  explicit XErrorTrap(Display* display) : display_(display) {
    XSync(display_, False);  // earlier requests' errors are not ours
    cef_runtime::MutexLock lock(&mutex_);
    trapped_display_ = display_;
    failed_ = false;
    previous_handler_ = XSetErrorHandler(&OnError);
  }
  ~XErrorTrap() {
    cef_runtime::MutexLock lock(&mutex_);
    const XErrorHandler current = XSetErrorHandler(previous_handler_);
    // Someone installed a handler after ours: it stays.
    if (current != &OnError) XSetErrorHandler(current);
    trapped_display_ = nullptr;
    previous_handler_ = nullptr;
  }
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

  // Whether a request made so far failed.
  bool Failed() {
    XSync(display_, False);
    return failed_.load();
  }

 private:
  // On whichever thread met the error.
  static int OnError(Display* display, XErrorEvent* event) {
    bool ours = false;
    XErrorHandler previous = nullptr;
    {
      cef_runtime::MutexLock lock(&mutex_);
      ours = display == trapped_display_;
      previous = previous_handler_;
    }
    if (!ours) return previous ? previous(display, event) : 0;
    char text[256] = "";
    XGetErrorText(display, event->error_code, text, sizeof(text));
    LOG(ERROR) << "Eyedropper: X error " << text << " (request "
               << static_cast<int>(event->request_code) << ")";
    failed_ = true;
    return 0;
  }

  // Only the UI thread reads pixels: one trap is active at a time.
  static cef_runtime::Mutex mutex_;
  static Display* trapped_display_ ABSL_GUARDED_BY(mutex_);
  static XErrorHandler previous_handler_ ABSL_GUARDED_BY(mutex_);
  // Set by OnError on the thread that uses the trapped display, read
  // there too; atomic since the handler runs on every thread.
  static std::atomic<bool> failed_;
  Display* const display_;
};

cef_runtime::Mutex XErrorTrap::mutex_;
Display* XErrorTrap::trapped_display_ = nullptr;
XErrorHandler XErrorTrap::previous_handler_ = nullptr;
std::atomic<bool> XErrorTrap::failed_{false};

// The channel that `mask` selects from the pixel, scaled to 0-255.
int Channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  const int shift = __builtin_ctzl(mask);
  const unsigned long maximum = mask >> shift;
  const unsigned long value = (pixel & mask) >> shift;
  return static_cast<int>((value * 255 + maximum / 2) / maximum);
}

}  // namespace

// The hand-over between the worker and the UI task. Both hold it, so
// whichever lets go last frees it.
class EyedropperResourceHandler::PixelRead : public CefBaseRefCounted {
 public:
  // On the UI thread.
  void Finish(bool success, const PixelColor& color) {
    cef_runtime::MutexLock lock(&mutex_);
    success_ = success;
    color_ = color;
    done_ = true;
    finished_.SignalAll();
  }

  // On the worker: the colour, when it came within timeout_ms and was read.
  bool Wait(int timeout_ms, PixelColor* color) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    cef_runtime::MutexLock lock(&mutex_);
    if (!finished_.WaitUntil(&mutex_, deadline,
                             [this]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return done_; })) {
      return false;
    }
    *color = color_;
    return success_;
  }

 private:
  cef_runtime::Mutex mutex_;
  cef_runtime::CondVar finished_;
  bool done_ ABSL_GUARDED_BY(mutex_) = false;
  bool success_ ABSL_GUARDED_BY(mutex_) = false;
  PixelColor color_ ABSL_GUARDED_BY(mutex_);

  IMPLEMENT_REFCOUNTING(PixelRead);
};

EyedropperResourceHandler::EyedropperResourceHandler(unsigned long window) : window_(window) {}

bool EyedropperResourceHandler::HandleRequest(CefRefPtr<CefRequest> request, bool& handle_request,
                                              CefRefPtr<CefCallback> callback) {
  handle_request = true;
  status_ = 400;
  const core::QueryParameterMap params = ParseRequestQuery(request);
  const std::string x = QueryValue(params, "x");
  const std::string y = QueryValue(params, "y");
  if (x.empty() || y.empty()) return true;
  // Text that does not start with a number reads as 0.
  x_ = core::SafeAtoi(x.c_str());
  y_ = core::SafeAtoi(y.c_str());
  if (x_ < 0 || y_ < 0) return true;
  status_ = 500;
  callback_ = callback;
  return StartWorker(callback, handle_request, &status_);
}

void EyedropperResourceHandler::DoWork() {
  PixelColor color;
  if (GetPixelColor(x_, y_, &color)) {
    status_ = 200;
    response_.SetFormatted("{\"red\":%i, \"green\":%i, \"blue\":%i}", color.red, color.green,
                           color.blue);
  } else {
    status_ = 500;
  }
  callback_->Continue();
}

bool EyedropperResourceHandler::GetPixelColor(int x, int y, PixelColor* color) {
  CefRefPtr<PixelRead> read = new PixelRead();
  CefPostDelayedTask(
      TID_UI,
      CefCreateClosureTask(base::BindOnce(&EyedropperResourceHandler::ReadPixelOnUiThread,
                                          CefRefPtr<EyedropperResourceHandler>(this), read, x, y)),
      kReadDelayMs);
  if (read->Wait(kWaitLimitMs, color)) return true;
  LOG(ERROR) << "Eyedropper: no colour for (" << x << ", " << y << ")";
  return false;
}

void EyedropperResourceHandler::ReadPixelOnUiThread(CefRefPtr<PixelRead> read, int x, int y) {
  PixelColor color;
  const bool success = ReadPixel(GetXDisplay(), window_, x, y, &color);
  read->Finish(success, color);
}

XDisplay* EyedropperResourceHandler::GetXDisplay() { return cef_get_xdisplay(); }

bool EyedropperResourceHandler::ReadPixel(XDisplay* x_display, unsigned long window, int x, int y,
                                          PixelColor* color) {
  Display* display = reinterpret_cast<Display*>(x_display);
  if (!display || window == 0 || !color) {
    LOG(ERROR) << "Eyedropper: no X display or no window to read";
    return false;
  }
  XErrorTrap trap(display);
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || trap.Failed()) {
    LOG(ERROR) << "Eyedropper: the window cannot be read";
    return false;
  }
  if (x < 0 || y < 0 || x >= attributes.width || y >= attributes.height) {
    LOG(ERROR) << "Eyedropper: (" << x << ", " << y << ") lies outside the window of "
               << attributes.width << " x " << attributes.height;
    return false;
  }
  if (attributes.map_state != IsViewable) {
    LOG(ERROR) << "Eyedropper: the window cannot be seen";
    return false;
  }
  XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image || trap.Failed()) {
    if (image) XDestroyImage(image);
    LOG(ERROR) << "Eyedropper: the pixel at (" << x << ", " << y << ") cannot be read";
    return false;
  }
  const unsigned long pixel = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  const Visual* visual = attributes.visual;
  if (visual->c_class == TrueColor) {
    color->red = Channel(pixel, visual->red_mask);
    color->green = Channel(pixel, visual->green_mask);
    color->blue = Channel(pixel, visual->blue_mask);
    return true;
  }
  // Colour-mapped visuals: the pixel is an index into the window's colours.
  XColor entry = {};
  entry.pixel = pixel;
  XQueryColor(display, attributes.colormap, &entry);
  if (trap.Failed()) return false;
  color->red = entry.red >> 8;
  color->green = entry.green >> 8;
  color->blue = entry.blue >> 8;
  return true;
}

void EyedropperResourceHandler::SetResponseHeaders(CefRefPtr<CefResponse> response,
                                                   int64_t& response_length,
                                                   CefString& /*redirect_url*/) {
  response_length = response_.GetSize();
  SetStandardResponse(response, status_, "text/json", response_length);
}

bool EyedropperResourceHandler::Read(void* data_out, int bytes_to_read, int& bytes_read,
                                     CefRefPtr<CefResourceReadCallback> /*callback*/) {
  return response_.Read(data_out, bytes_to_read, &bytes_read);
}

}  // namespace lwv_shell
