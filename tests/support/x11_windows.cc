/*
 * Opens its own connection, makes and maps plain windows it records for destruction, and sends
 * them synthetic button and key events with XSendEvent. Requests that change the server are synced
 * or flushed, and top-level windows wait for MapNotify before returning. The static functions give
 * tests Xlib's mask bits without its header.
 */
#include "tests/support/x11_windows.h"

#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace lwv_test {

namespace {

Display* D(XDisplay* display) { return reinterpret_cast<Display*>(display); }

}  // namespace

X11Windows::X11Windows() {
  // Xvfb may refuse a connection for a moment while it resets.
  Display* display = XOpenDisplay(nullptr);
  // About two seconds of retries 20 ms apart, and none when DISPLAY is unset.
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
  // Reverse order destroys children, always made after their parents, before the parents whose
  // destruction would take them along.
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) XDestroyWindow(D(display_), *it);
  XCloseDisplay(D(display_));
}

unsigned long X11Windows::CreateWindow(unsigned long parent, int x, int y, int width,
                                       int height) {
  if (!display_) return 0;
  Display* display = D(display_);
  const int screen = DefaultScreen(display);
  const bool top_level = parent == 0;
  XSetWindowAttributes attributes{};
  // Override-redirect keeps a window manager from reparenting the window or holding back its map,
  // and StructureNotify on top-level windows lets the wait below see MapNotify.
  attributes.override_redirect = top_level ? True : False;
  attributes.background_pixel = BlackPixel(display, screen);
  attributes.event_mask = top_level ? StructureNotifyMask : NoEventMask;
  const Window window =
      XCreateWindow(display, top_level ? root_ : parent, x, y, static_cast<unsigned>(width),
                    static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
                    CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
  windows_.push_back(window);
  XMapRaised(display, window);
  XSync(display, False);
  if (top_level) {
    XEvent event;
    do {
      // Blocks until this window's next structure event; other types such as ConfigureNotify are
      // skipped until the map arrives.
      XWindowEvent(display, window, StructureNotifyMask, &event);
    } while (event.type != MapNotify);
  }
  return window;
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
  // Propagate False sends the event only to clients that selected this mask on this very window;
  // the flush returns before delivery, and the root coordinates stay 0.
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
  // A keysym that no key of the server's map produces gives keycode 0.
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
      // Erased before destroying so the destructor does not destroy it again; windows this object
      // did not make are left alone.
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
  // The union of every client's selected masks; 0 when not connected or the window cannot be read.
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
