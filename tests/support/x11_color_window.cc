#include "tests/support/x11_color_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace lwv_test {

namespace {

Display* D(XDisplay* display) { return reinterpret_cast<Display*>(display); }

// The 8-bit channel value placed where the visual's mask says.
unsigned long Place(uint32_t value, unsigned long mask) {
  const int shift = __builtin_ctzl(mask);
  const unsigned long maximum = mask >> shift;
  return ((value * maximum + 127) / 255) << shift;
}

}  // namespace

X11ColorWindow::X11ColorWindow(int width, int height) {
  // Other test programs come and go on the display; a refused connection
  // is tried again for a moment.
  Display* display = XOpenDisplay(nullptr);
  for (int attempt = 0; !display && attempt < 100 && std::getenv("DISPLAY"); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    display = XOpenDisplay(nullptr);
  }
  if (!display) return;
  display_ = reinterpret_cast<XDisplay*>(display);
  const int screen = DefaultScreen(display);
  XVisualInfo visual;
  if (!XMatchVisualInfo(display, screen, 24, TrueColor, &visual)) return;
  red_mask_ = visual.red_mask;
  green_mask_ = visual.green_mask;
  blue_mask_ = visual.blue_mask;
  colormap_ = XCreateColormap(display, RootWindow(display, screen), visual.visual, AllocNone);
  XSetWindowAttributes attributes = {};
  attributes.colormap = colormap_;
  attributes.background_pixel = 0;
  attributes.border_pixel = 0;
  attributes.override_redirect = True;  // no window manager moves it
  // Windows of other tests on the display may cover it; the server keeps
  // what is drawn here all the same.
  attributes.backing_store = Always;
  attributes.event_mask = StructureNotifyMask;
  const Window window = XCreateWindow(
      display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(width),
      static_cast<unsigned>(height), 0, 24, InputOutput, visual.visual,
      CWColormap | CWBackPixel | CWBorderPixel | CWOverrideRedirect | CWBackingStore | CWEventMask,
      &attributes);
  XMapRaised(display, window);
  XEvent event;
  do {
    XWindowEvent(display, window, StructureNotifyMask, &event);
  } while (event.type != MapNotify);
  window_ = window;
}

X11ColorWindow::~X11ColorWindow() {
  if (!display_) return;
  if (window_) XDestroyWindow(D(display_), window_);
  if (colormap_) XFreeColormap(D(display_), colormap_);
  XCloseDisplay(D(display_));
}

void X11ColorWindow::Fill(int x, int y, int width, int height, uint32_t rgb) {
  if (!window_) return;
  Display* display = D(display_);
  GC gc = XCreateGC(display, window_, 0, nullptr);
  XSetForeground(display, gc,
                 Place((rgb >> 16) & 0xFF, red_mask_) | Place((rgb >> 8) & 0xFF, green_mask_) |
                     Place(rgb & 0xFF, blue_mask_));
  XFillRectangle(display, window_, gc, x, y, static_cast<unsigned>(width),
                 static_cast<unsigned>(height));
  XFreeGC(display, gc);
  XSync(display, False);
}

}  // namespace lwv_test
