/*
 * Keeps the layer's single Xlib connection in a TID_UI global that Open creates on first use and
 * Shutdown deletes. Init chooses a 24-bit TrueColor visual (or the screen default) with a matching
 * colormap, installs a logging error handler and registers the descriptor with the UI loop.
 * Windows made by CreateWindow use that visual. OnReadable drains the event queue and routes each
 * event by window id to the target registered with AddTarget. Atoms are cached by name for the
 * connection's life.
 */
#include "runtime/views/x11_connection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>

#include "runtime/browser_threads.h"
#include "runtime/layer_log.h"
#include "runtime/process_state.h"
#include "runtime/x11_display_loss.h"

namespace cef_runtime {

namespace {

// TID_UI only.
X11Connection* g_connection = nullptr;

using XErrorHandlerFunction = int (*)(Display*, XErrorEvent*);
// The handler installed before LogXError; the destructor puts it back.
XErrorHandlerFunction g_previous_error_handler = nullptr;

// Returning 0 lets Xlib carry on instead of exiting, so the error only reaches the layer log.
int LogXError(Display* display, XErrorEvent* error) {
  char text[256] = "";
  XGetErrorText(display, error->error_code, text, sizeof(text));
  char line[400];
  std::snprintf(line, sizeof(line), "X error: %s (request %d.%d, resource 0x%lx)", text,
                error->request_code, error->minor_code, error->resourceid);
  LayerLog(LOGSEVERITY_ERROR, line);
  return 0;
}

// An 8-bit channel value scaled to the width of `mask`'s bits and put in
// their place.
unsigned long Channel(uint32_t value8, unsigned long mask) {
  // A mask with no bits gives the channel no place in the pixel.
  if (mask == 0) return 0;
  // Example: green_mask 0x00FF00 gives shift 8 and bits 8, so 0x7F becomes 0x7F00. A 5-bit mask
  // 0xF800 gives shift 11 and bits 5, so 0x7F >> 3 = 0x0F, which becomes 0x7800.
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  int bits = 0;
  while ((mask >> (shift + bits)) & 1) ++bits;
  unsigned long scaled = bits >= 8 ? value8 << (bits - 8) : value8 >> (8 - bits);
  return (scaled << shift) & mask;
}

}  // namespace

X11Connection* X11Connection::Open() {
  REQUIRE_LAYER_THREAD(TID_UI, nullptr);
  if (!IsInitialized()) return nullptr;
  // Every later call returns the same connection, so all windows share one display.
  if (g_connection) return g_connection;
  auto* connection = new X11Connection();
  // After a failed Init, g_connection stays null and the next Open tries again.
  if (!connection->Init()) {
    delete connection;
    return nullptr;
  }
  g_connection = connection;
  return connection;
}

X11Connection* X11Connection::Current() {
  return BrowserThreads::CurrentlyOn(TID_UI) ? g_connection : nullptr;
}

void X11Connection::Shutdown() {
  REQUIRE_LAYER_THREAD(TID_UI);
  if (!g_connection) return;
  delete g_connection;
  g_connection = nullptr;
}

bool X11Connection::Init() {
  // Read only for the error message; XOpenDisplay(nullptr) reads DISPLAY itself.
  const char* name = std::getenv("DISPLAY");
  display_ = XOpenDisplay(nullptr);
  if (!display_) {
    LayerLog(LOGSEVERITY_ERROR,
             std::string("Cannot open the X display \"") + (name ? name : "") + "\"");
    return false;
  }
  g_previous_error_handler = XSetErrorHandler(&LogXError);
  // Makes Xlib set lost_ when the server goes away, which OnReadable checks.
  KeepThreadOnDisplayLoss(display_, &lost_);
  screen_ = DefaultScreen(display_);
  root_ = RootWindow(display_, screen_);
  XVisualInfo info;
  if (XMatchVisualInfo(display_, screen_, 24, TrueColor, &info)) {
    visual_ = info.visual;
    depth_ = info.depth;
  } else {
    LayerLog(LOGSEVERITY_WARNING, "The X screen has no 24-bit TrueColor visual; using its default");
    visual_ = DefaultVisual(display_, screen_);
    depth_ = DefaultDepth(display_, screen_);
  }
  // A visual other than the screen's default needs a colormap of its own, which the destructor
  // frees.
  if (visual_ == DefaultVisual(display_, screen_)) {
    colormap_ = DefaultColormap(display_, screen_);
  } else {
    colormap_ = XCreateColormap(display_, root_, static_cast<Visual*>(visual_), AllocNone);
    own_colormap_ = true;
  }
  if (!AddUiFdWatcher(ConnectionNumber(display_), this)) {
    LayerLog(LOGSEVERITY_ERROR, "The X connection cannot be watched");
    return false;
  }
  return true;
}

X11Connection::~X11Connection() {
  if (!display_) return;
  RemoveUiFdWatcher(this);
  if (own_colormap_) XFreeColormap(display_, colormap_);
  XCloseDisplay(display_);
  // Restores the earlier handler, and reinstalls whatever handler replaced ours after it.
  XErrorHandlerFunction current = XSetErrorHandler(g_previous_error_handler);
  // Someone else's handler came after ours: it stays.
  if (current != &LogXError) XSetErrorHandler(current);
  g_previous_error_handler = nullptr;
}

unsigned long X11Connection::CreateWindow(unsigned long parent, int x, int y, int width,
                                          int height, uint32_t background_rgb,
                                          long event_mask) {
  auto* visual = static_cast<Visual*>(visual_);
  XSetWindowAttributes attributes{};
  attributes.background_pixel = Channel((background_rgb >> 16) & 0xFF, visual->red_mask) |
                                Channel((background_rgb >> 8) & 0xFF, visual->green_mask) |
                                Channel(background_rgb & 0xFF, visual->blue_mask);
  attributes.border_pixel = 0;  // needed when the visual is not the parent's
  attributes.colormap = colormap_;
  attributes.event_mask = event_mask;
  // A width or height of zero or less becomes 1, since X rejects zero-sized windows.
  return XCreateWindow(display_, parent, x, y, static_cast<unsigned>(width > 0 ? width : 1),
                       static_cast<unsigned>(height > 0 ? height : 1), 0, depth_, InputOutput,
                       visual, CWBackPixel | CWBorderPixel | CWColormap | CWEventMask,
                       &attributes);
}

unsigned long X11Connection::GetAtom(const std::string& name) {
  auto it = atoms_.find(name);
  if (it != atoms_.end()) return it->second;
  ::Atom atom = XInternAtom(display_, name.c_str(), False);
  atoms_[name] = atom;
  return atom;
}

bool X11Connection::GetLongProperty(unsigned long window, const std::string& property,
                                    std::vector<long>* items) {
  items->clear();
  ::Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // Large enough for any property the layer reads (states, extents).
  const long kMaxItems = 1024;
  if (XGetWindowProperty(display_, window, GetAtom(property), 0, kMaxItems, False,
                         AnyPropertyType, &type, &format, &count, &after,
                         &data) != Success) {
    return false;
  }
  // A present, format-32 property with zero items still succeeds, with `items` left empty.
  bool ok = type != None && format == 32;
  if (ok) {
    // Xlib hands 32-bit items out in C longs, sign-extended.
    const long* values = reinterpret_cast<const long*>(data);
    // Example: a stored 0xFFFFFFFF comes back as 4294967295 rather than -1.
    for (unsigned long i = 0; i < count; ++i) items->push_back(values[i] & 0xFFFFFFFFL);
  }
  if (data) XFree(data);
  return ok;
}

void X11Connection::AddTarget(unsigned long window, X11EventTarget* target) {
  targets_[window] = target;
}

void X11Connection::RemoveTarget(unsigned long window) { targets_.erase(window); }

bool X11Connection::HasPendingWork() { return XPending(display_) > 0; }

void X11Connection::OnReadable() {
  // Handlers may add and remove targets (a window closing), so each event
  // looks its target up afresh.
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    // An event whose window has no registered target is dropped.
    auto it = targets_.find(event.xany.window);
    if (it != targets_.end()) it->second->OnXEvent(event);
  }
  // A lost connection's descriptor stays readable for ever.
  if (lost_.load()) {
    LayerLog(LOGSEVERITY_ERROR, "The X connection was lost");
    RemoveUiFdWatcher(this);
  }
}

}  // namespace cef_runtime

// C entry point; null off TID_UI or when no connection is open.
XDisplay* cef_get_xdisplay(void) {
  cef_runtime::X11Connection* connection = cef_runtime::X11Connection::Current();
  return connection ? connection->display() : nullptr;
}
