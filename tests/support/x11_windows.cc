#include "tests/support/x11_windows.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace lwv_test {

namespace {

Display* D(XDisplay* display) { return reinterpret_cast<Display*>(display); }

// The pixel value for 0xRRGGBB under these colour masks.
unsigned long PixelFor(unsigned long red_mask, unsigned long green_mask, unsigned long blue_mask,
                       uint32_t rgb) {
  auto place = [](uint32_t value8, unsigned long mask) -> unsigned long {
    if (mask == 0) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    int bits = 0;
    while ((mask >> (shift + bits)) & 1) ++bits;
    const unsigned long scaled = bits >= 8 ? value8 << (bits - 8) : value8 >> (8 - bits);
    return (scaled << shift) & mask;
  };
  return place((rgb >> 16) & 0xff, red_mask) | place((rgb >> 8) & 0xff, green_mask) |
         place(rgb & 0xff, blue_mask);
}

void Fill(XImage* image, const std::function<uint32_t(int, int)>& color) {
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      XPutPixel(image, x, y,
                PixelFor(image->red_mask, image->green_mask, image->blue_mask, color(x, y)));
    }
  }
}

}  // namespace

XImage* MakeXImage(int width, int height, int bits_per_pixel, bool msb_first,
                   unsigned long red_mask, unsigned long green_mask, unsigned long blue_mask,
                   const std::function<uint32_t(int, int)>& color) {
  auto* image = static_cast<XImage*>(std::calloc(1, sizeof(XImage)));
  image->width = width;
  image->height = height;
  image->format = ZPixmap;
  image->byte_order = msb_first ? MSBFirst : LSBFirst;
  image->bitmap_unit = 32;
  image->bitmap_bit_order = image->byte_order;
  image->bitmap_pad = 32;
  image->depth = bits_per_pixel == 16 ? 16 : 24;
  image->bits_per_pixel = bits_per_pixel;
  image->bytes_per_line = ((width * bits_per_pixel + 31) / 32) * 4;
  image->red_mask = red_mask;
  image->green_mask = green_mask;
  image->blue_mask = blue_mask;
  image->data = static_cast<char*>(std::calloc(static_cast<size_t>(image->bytes_per_line),
                                               static_cast<size_t>(height)));
  XInitImage(image);
  Fill(image, color);
  return image;
}

void DestroyXImage(XImage* image) {
  if (image) XDestroyImage(image);  // frees the pixels and the image
}

X11Windows::X11Windows() {
  // Xvfb may refuse a connection for a moment while it resets.
  Display* display = XOpenDisplay(nullptr);
  for (int attempt = 0; !display && attempt < 100 && std::getenv("DISPLAY"); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    display = XOpenDisplay(nullptr);
  }
  if (!display) return;
  display_ = reinterpret_cast<XDisplay*>(display);
  root_ = DefaultRootWindow(display);
}

X11Windows::~X11Windows() {
  if (!display_) return;
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) XDestroyWindow(D(display_), *it);
  for (unsigned long pixmap : pixmaps_) XFreePixmap(D(display_), pixmap);
  XCloseDisplay(D(display_));
}

unsigned long X11Windows::CreateWindow(unsigned long parent, int x, int y, int width, int height,
                                       const std::function<uint32_t(int, int)>& color) {
  if (!display_) return 0;
  Display* display = D(display_);
  const int screen = DefaultScreen(display);
  Visual* visual = DefaultVisual(display, screen);
  const bool top_level = parent == 0;
  XSetWindowAttributes attributes{};
  attributes.override_redirect = top_level ? True : False;
  attributes.background_pixel = BlackPixel(display, screen);
  attributes.event_mask = top_level ? StructureNotifyMask : NoEventMask;
  const Window window =
      XCreateWindow(display, top_level ? root_ : parent, x, y, static_cast<unsigned>(width),
                    static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
                    CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
  windows_.push_back(window);
  if (color) {
    const int depth = DefaultDepth(display, screen);
    const Pixmap pixmap = XCreatePixmap(display, window, static_cast<unsigned>(width),
                                        static_cast<unsigned>(height),
                                        static_cast<unsigned>(depth));
    pixmaps_.push_back(pixmap);
    XImage* image = XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0,
                                 nullptr, static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), 32, 0);
    image->data = static_cast<char*>(std::calloc(static_cast<size_t>(image->bytes_per_line),
                                                 static_cast<size_t>(height)));
    image->red_mask = visual->red_mask;
    image->green_mask = visual->green_mask;
    image->blue_mask = visual->blue_mask;
    Fill(image, color);
    GC gc = XCreateGC(display, pixmap, 0, nullptr);
    XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, static_cast<unsigned>(width),
              static_cast<unsigned>(height));
    XFreeGC(display, gc);
    XDestroyImage(image);  // frees the pixels too
    XSetWindowBackgroundPixmap(display, window, pixmap);
  }
  XMapRaised(display, window);
  XSync(display, False);
  if (top_level) {
    // Mapped and viewable once the server says so.
    XEvent event;
    XWindowEvent(display, window, StructureNotifyMask, &event);
    while (event.type != MapNotify) XWindowEvent(display, window, StructureNotifyMask, &event);
  }
  return window;
}

void X11Windows::Raise(unsigned long window) {
  if (!display_) return;
  XRaiseWindow(D(display_), window);
  XSync(D(display_), False);
}

void X11Windows::SendButton(unsigned long window, int x, int y, unsigned button, bool release,
                            unsigned state) {
  if (!display_) return;
  XEvent event{};
  XButtonEvent& b = event.xbutton;
  b.type = release ? ButtonRelease : ButtonPress;
  b.display = D(display_);
  b.window = window;
  b.root = root_;
  b.subwindow = 0;
  b.time = CurrentTime;
  b.x = x;
  b.y = y;
  b.state = state;
  b.button = button;
  b.same_screen = True;
  XSendEvent(D(display_), window, False, release ? ButtonReleaseMask : ButtonPressMask, &event);
  XFlush(D(display_));
}

void X11Windows::SendKey(unsigned long window, unsigned long keysym, bool release,
                         unsigned state) {
  if (!display_) return;
  XEvent event{};
  XKeyEvent& k = event.xkey;
  k.type = release ? KeyRelease : KeyPress;
  k.display = D(display_);
  k.window = window;
  k.root = root_;
  k.subwindow = 0;
  k.time = CurrentTime;
  k.state = state;
  k.keycode = XKeysymToKeycode(D(display_), keysym);
  k.same_screen = True;
  XSendEvent(D(display_), window, False, release ? KeyReleaseMask : KeyPressMask, &event);
  XFlush(D(display_));
}

void X11Windows::SelectInput(unsigned long window, long mask) {
  if (!display_) return;
  XSelectInput(D(display_), window, mask);
  XSync(D(display_), False);
}

void X11Windows::DestroyWindow(unsigned long window) {
  if (!display_) return;
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if (*it == window) {
      windows_.erase(it);
      XDestroyWindow(D(display_), window);
      XFlush(D(display_));
      return;
    }
  }
}

long X11Windows::SelectedEvents(unsigned long window) {
  if (!display_) return 0;
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(D(display_), window, &attributes)) return 0;
  return attributes.all_event_masks;
}

void X11Windows::Sync() {
  if (display_) XSync(D(display_), False);
}

unsigned X11Windows::ShiftState() { return ShiftMask; }
unsigned X11Windows::ControlState() { return ControlMask; }
unsigned X11Windows::Button1State() { return Button1Mask; }
long X11Windows::KeyPressMaskBit() { return KeyPressMask; }
long X11Windows::ButtonPressMaskBit() { return ButtonPressMask; }

}  // namespace lwv_test
