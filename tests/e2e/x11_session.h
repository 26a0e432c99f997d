// The X display as the user and the window manager use it, for the
// end-to-end tests and benchmarks: finds a program's top-level window,
// reads its pixels as a screenshot does (XGetImage) and presses the close
// button (WM_DELETE_WINDOW). The user's pointer and keyboard are
// tests/support/x11_fake_input.h.
//
// Header-only, over a display connection of its own. Include it
// after the test library's headers: Xlib's macros clash with their names,
// so the clashing ones are undefined at the end. One thread per object.

#ifndef TESTS_E2E_X11_SESSION_H_
#define TESTS_E2E_X11_SESSION_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "tests/support/x11_close_button.h"

namespace lwv_e2e {

// A window's picture as 0xRRGGBB values, rows top to bottom.
struct WindowImage {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;

  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  // Nothing to see: no pixels, or all of one colour.
  bool Blank() const {
    for (uint32_t pixel : pixels) {
      if (pixel != pixels.front()) return false;
    }
    return true;
  }
  // Pixels that differ from `other` (of the same size) inside the given
  // rectangle; -1 when the sizes differ.
  long DifferingPixels(const WindowImage& other, int x0, int y0, int w, int h) const {
    if (other.width != width || other.height != height) return -1;
    long count = 0;
    for (int y = y0; y < y0 + h && y < height; ++y) {
      for (int x = x0; x < x0 + w && x < width; ++x) count += At(x, y) != other.At(x, y);
    }
    return count;
  }
};

class XSession {
 public:
  // `name` as in DISPLAY; "" for DISPLAY itself.
  explicit XSession(const std::string& name = "")
      : display_(XOpenDisplay(name.empty() ? nullptr : name.c_str())) {
    if (!display_) return;
    // The pixels and input of windows of other clients may be gone at any
    // time (a window closes): errors are expected and answered by the
    // calls' results, not by ending this process.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~XSession() {
    if (display_) XCloseDisplay(display_);
  }
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  bool connected() const { return display_ != nullptr; }

  // The viewable top-level window that `pid` put its _NET_WM_PID on (the
  // client window inside a window manager's frame, which may nest it two
  // levels deep); 0 while there is none.
  unsigned long FindTopLevelWindow(pid_t pid) {
    return FindClientWindow(DefaultRootWindow(display_), pid, 3);
  }

  struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
  };

  // The window's area in root coordinates; width 0 when it is gone.
  Rect RootGeometry(unsigned long window) {
    Rect rect;
    XWindowAttributes attributes;
    Window child = 0;
    if (!XGetWindowAttributes(display_, window, &attributes)) return rect;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &rect.x, &rect.y,
                          &child);
    rect.width = attributes.width;
    rect.height = attributes.height;
    return rect;
  }

  // The window's pixels, as a screenshot reads them; empty when the
  // window is gone.
  WindowImage Grab(unsigned long window) {
    WindowImage image;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, window, &attributes) || attributes.width <= 0 ||
        attributes.height <= 0) {
      return image;
    }
    XImage* x_image = XGetImage(display_, window, 0, 0, attributes.width, attributes.height,
                                AllPlanes, ZPixmap);
    if (!x_image) return image;
    image.width = x_image->width;
    image.height = x_image->height;
    image.pixels.resize(static_cast<size_t>(image.width) * image.height);
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        image.pixels[static_cast<size_t>(y) * image.width + x] =
            ToRgb(x_image, XGetPixel(x_image, x, y));
      }
    }
    XDestroyImage(x_image);
    return image;
  }

  // The colour (0xRRGGBB) at (x, y) of the window; false when it cannot
  // be read. Cheaper than Grab for polling.
  bool ReadPixel(unsigned long window, int x, int y, uint32_t* color) {
    XImage* x_image = XGetImage(display_, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!x_image) return false;
    *color = ToRgb(x_image, XGetPixel(x_image, 0, 0));
    XDestroyImage(x_image);
    return true;
  }

  // The window manager's close button.
  void SendDeleteWindow(unsigned long window) { lwv_test::PressCloseButton(display_, window); }

  // A window manager has started: it names itself on the root (windows
  // mapped before may go unmanaged).
  bool WindowManagerRuns() {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const bool named =
        XGetWindowProperty(display_, DefaultRootWindow(display_),
                           XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False), 0, 1, False,
                           XA_WINDOW, &type, &format, &items, &after, &data) == Success &&
        data && items == 1 && format == 32 && *reinterpret_cast<long*>(data) != 0;
    if (data) XFree(data);
    return named;
  }

 private:
  unsigned long FindClientWindow(Window parent, pid_t pid, int depth) {
    Window root_return = 0, parent_return = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    unsigned long found = 0;
    if (depth <= 0 ||
        !XQueryTree(display_, parent, &root_return, &parent_return, &children, &count)) {
      return 0;
    }
    const Atom pid_atom = XInternAtom(display_, "_NET_WM_PID", False);
    for (unsigned int i = 0; i < count && !found; ++i) {
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(display_, children[i], &attributes) ||
          attributes.map_state != IsViewable) {
        continue;
      }
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      long value = 0;
      if (XGetWindowProperty(display_, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type,
                             &format, &items, &after, &data) == Success && data) {
        value = items == 1 && format == 32 ? *reinterpret_cast<long*>(data) : 0;
        XFree(data);
      }
      if (value == pid) {
        found = children[i];
      } else if (value == 0) {
        found = FindClientWindow(children[i], pid, depth - 1);
      }
    }
    if (children) XFree(children);
    return found;
  }

  static uint32_t ToRgb(const XImage* image, unsigned long pixel) {
    return (Scale(pixel, image->red_mask) << 16) | (Scale(pixel, image->green_mask) << 8) |
           Scale(pixel, image->blue_mask);
  }

  static uint32_t Scale(unsigned long pixel, unsigned long mask) {
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    const unsigned long max = mask >> shift;
    return static_cast<uint32_t>((((pixel & mask) >> shift) * 255 + max / 2) / max);
  }

  Display* display_ = nullptr;
};

}  // namespace lwv_e2e

// Xlib's macros that clash with the names of the test library and the
// layer.
#undef None
#undef Bool
#undef Status
#undef True
#undef False
#undef Success
#undef Always
#undef CurrentTime

#endif  // TESTS_E2E_X11_SESSION_H_
