/*
 * Reads what the layer put on its windows and acts on them as a user or window manager would, over
 * a connection opened in the constructor. Reads go through ReadProperty into a Property that frees
 * the buffer, under an ErrorTrap where the window may be gone. Events from the root's
 * SubstructureNotify selection and from Watch pile up in the connection's queue until ReadEvents
 * sorts them into the lists that GotFocus, WasDestroyed and TakeRootMessages search.
 */
#include "tests/support/x11_test_client.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "runtime/views/x11_connection.h"
#include "tests/support/x11_close_button.h"

namespace lwv_test {

namespace {

// Every Xlib call here casts the header's XDisplay back to Display.
Display* D(XDisplay* display) { return reinterpret_cast<Display*>(display); }

struct Property {
  ::Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned char* data = nullptr;
  ~Property() {
    if (data) XFree(data);
  }
};

// Fetches the whole property in one request, as the length is in 32-bit units and 1 << 24 of them
// covers 64 MiB; false when the request fails or the property is missing (type None).
bool ReadProperty(Display* display, unsigned long window, const std::string& name,
                  Property* property) {
  unsigned long after = 0;
  ::Atom atom = XInternAtom(display, name.c_str(), False);
  return XGetWindowProperty(display, window, atom, 0, 1 << 24, False, AnyPropertyType,
                            &property->type, &property->format, &property->count, &after,
                            &property->data) == Success &&
         property->type != None;
}

// Keeps the X errors of the reads below (a window that is gone) away from
// the process's handler, which may end the process.
class ErrorTrap {
 public:
  // Syncing first leaves errors of earlier requests to the previous handler.
  explicit ErrorTrap(Display* display) : display_(display) {
    XSync(display_, False);
    previous_ = XSetErrorHandler(&Ignore);
  }
  // Syncing before restoring makes the trapped requests' errors arrive while Ignore is installed;
  // the handler is process-wide, so other connections' errors in that span are ignored too.
  ~ErrorTrap() {
    XSync(display_, False);
    XSetErrorHandler(previous_);
  }

 private:
  static int Ignore(Display*, XErrorEvent*) { return 0; }
  Display* display_;
  int (*previous_)(Display*, XErrorEvent*) = nullptr;
};

}  // namespace

X11TestClient::X11TestClient() {
  // Xvfb resets itself when its last client leaves, and refuses
  // connections meanwhile; with test programs coming and going on one
  // display that moment does come, so a refusal is tried again.
  Display* display = XOpenDisplay(nullptr);
  // About two seconds of retries 20 ms apart, and none when DISPLAY is unset.
  for (int attempt = 0; !display && attempt < 100 && std::getenv("DISPLAY"); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    display = XOpenDisplay(nullptr);
  }
  if (!display) return;
  display_ = display;
  root_ = DefaultRootWindow(display);
  // The window manager's requests arrive here as they do at a manager.
  XSelectInput(display, root_, SubstructureNotifyMask);
  // The round trip puts the selection in effect before any request of the test.
  XSync(display, False);
}

X11TestClient::~X11TestClient() {
  if (display_) XCloseDisplay(D(display_));
}

// The layer goes first so the server has handled its requests; the second round trip then brings
// the events they caused into this connection's queue.
void X11TestClient::SyncWith(XDisplay* layer) {
  if (layer) XSync(D(layer), False);
  XSync(D(display_), False);
}

void X11TestClient::Settle() {
  cef_runtime::X11Connection* layer = cef_runtime::X11Connection::Current();
  if (!layer) return;
  SyncWith(layer->display());
  // Handles the events the first sync produced; the second sync lands the layer's answering
  // requests before a test reads.
  layer->OnReadable();
  SyncWith(layer->display());
}

std::string X11TestClient::GetUtf8Property(unsigned long window, const std::string& name) {
  Property p;
  ErrorTrap trap(D(display_));
  // Format and type must both match, so a STRING property gives an empty result here.
  if (!ReadProperty(D(display_), window, name, &p) || p.format != 8 ||
      p.type != XInternAtom(D(display_), "UTF8_STRING", False)) {
    return "";
  }
  return std::string(reinterpret_cast<char*>(p.data), p.count);
}

std::string X11TestClient::GetLatin1Property(unsigned long window, const std::string& name) {
  Property p;
  ErrorTrap trap(D(display_));
  if (!ReadProperty(D(display_), window, name, &p) || p.format != 8 || p.type != XA_STRING) {
    return "";
  }
  return std::string(reinterpret_cast<char*>(p.data), p.count);
}

std::vector<long> X11TestClient::GetLongs(unsigned long window, const std::string& name,
                                          const std::string& type) {
  Property p;
  ErrorTrap trap(D(display_));
  if (!ReadProperty(D(display_), window, name, &p) || p.format != 32 ||
      p.type != XInternAtom(D(display_), type.c_str(), False)) {
    return {};
  }
  // Xlib hands 32-bit items out in C longs, sign-extended.
  const long* values = reinterpret_cast<const long*>(p.data);
  std::vector<long> result;
  // A CARDINAL of 0xFFFFFFFF comes out as -1 in a 64-bit long; masking turns it back into
  // 4294967295.
  for (unsigned long i = 0; i < p.count; ++i) result.push_back(values[i] & 0xFFFFFFFFL);
  return result;
}

std::vector<std::string> X11TestClient::GetAtomNames(unsigned long window,
                                                     const std::string& name) {
  std::vector<std::string> names;
  for (long atom : GetLongs(window, name, "ATOM")) names.push_back(AtomName(atom));
  return names;
}

std::vector<std::string> X11TestClient::GetClass(unsigned long window) {
  XClassHint hint{};
  if (!XGetClassHint(D(display_), window, &hint)) return {};
  std::vector<std::string> result = {hint.res_name ? hint.res_name : "",
                                     hint.res_class ? hint.res_class : ""};
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return result;
}

X11TestClient::SizeHints X11TestClient::GetSizeHints(unsigned long window) {
  SizeHints result;
  XSizeHints hints{};
  long supplied = 0;
  // Without WM_NORMAL_HINTS present stays false; each field below is read only when its flag says
  // it was set, so an unset minimum stays 0.
  if (!XGetWMNormalHints(D(display_), window, &hints, &supplied)) return result;
  result.present = true;
  result.user_position = hints.flags & USPosition;
  result.user_size = hints.flags & USSize;
  result.program_position = hints.flags & PPosition;
  if (hints.flags & PMinSize) {
    result.min_width = hints.min_width;
    result.min_height = hints.min_height;
  }
  result.north_west_gravity = (hints.flags & PWinGravity) && hints.win_gravity == NorthWestGravity;
  return result;
}

X11TestClient::Rect X11TestClient::GetRootGeometry(unsigned long window) {
  Rect rect;
  ::Window root = 0;
  ::Window child = 0;
  int x = 0;
  int y = 0;
  unsigned width = 0;
  unsigned height = 0;
  unsigned border = 0;
  unsigned depth = 0;
  ErrorTrap trap(D(display_));
  // Position comes from translating the origin to the root, which stays right when a window
  // manager has reparented the window into a frame; any failure leaves the Rect all zero.
  if (!XGetGeometry(D(display_), window, &root, &x, &y, &width, &height, &border, &depth) ||
      !XTranslateCoordinates(D(display_), window, root_, 0, 0, &x, &y, &child)) {
    return rect;
  }
  rect.x = x;
  rect.y = y;
  rect.width = static_cast<int>(width);
  rect.height = static_cast<int>(height);
  return rect;
}

std::vector<unsigned long> X11TestClient::GetChildren(unsigned long window) {
  ::Window root = 0;
  ::Window parent = 0;
  ::Window* children = nullptr;
  unsigned count = 0;
  std::vector<unsigned long> result;
  ErrorTrap trap(D(display_));
  if (!XQueryTree(D(display_), window, &root, &parent, &children, &count)) return result;
  result.assign(children, children + count);
  if (children) XFree(children);
  return result;
}

bool X11TestClient::IsTopLevel(unsigned long window) {
  // Only direct children of the root count, so a window reparented into a frame is not top-level
  // here.
  std::vector<unsigned long> top = GetChildren(root_);
  return std::find(top.begin(), top.end(), window) != top.end();
}

bool X11TestClient::CanBeSeen(unsigned long window) {
  XWindowAttributes attributes{};
  ErrorTrap trap(D(display_));
  // IsViewable needs the window and all its ancestors mapped; a window that is gone gives false.
  return XGetWindowAttributes(D(display_), window, &attributes) &&
         attributes.map_state == IsViewable;
}

uint32_t X11TestClient::ReadPixel(unsigned long window, int x, int y) {
  ErrorTrap trap(D(display_));
  XImage* image = XGetImage(D(display_), window, x, y, 1, 1, AllPlanes, ZPixmap);
  // 0xFFFFFFFF marks failure, such as a point outside the window; the mask below keeps every
  // colour under it, so the two never collide.
  if (!image) return 0xFFFFFFFF;
  uint32_t pixel = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
  XDestroyImage(image);
  return pixel;
}

void X11TestClient::SendDeleteWindow(unsigned long window) {
  PressCloseButton(D(display_), window);
}

void X11TestClient::SetLongs(unsigned long window, const std::string& name,
                             const std::string& type, const std::vector<long>& values) {
  // Format 32 takes an array of C longs, the vector's own layout; PropModeReplace drops the old
  // value, and the sync below makes the write visible before returning.
  XChangeProperty(D(display_), window, XInternAtom(D(display_), name.c_str(), False),
                  XInternAtom(D(display_), type.c_str(), False), 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(values.data()),
                  static_cast<int>(values.size()));
  XSync(D(display_), False);
}

void X11TestClient::SetAtomList(unsigned long window, const std::string& name,
                                const std::vector<std::string>& atoms) {
  std::vector<long> values;
  for (const std::string& atom : atoms) {
    values.push_back(static_cast<long>(XInternAtom(D(display_), atom.c_str(), False)));
  }
  SetLongs(window, name, "ATOM", values);
}

void X11TestClient::MoveResize(unsigned long window, int x, int y, int width, int height) {
  XMoveResizeWindow(D(display_), window, x, y, static_cast<unsigned>(width),
                    static_cast<unsigned>(height));
  XSync(D(display_), False);
}

void X11TestClient::ReadEvents() {
  // XPending flushes and counts queued events without blocking, so the loop drains what has
  // arrived; events of other types, such as the root's ConfigureNotify and MapNotify, are dropped.
  while (XPending(D(display_)) > 0) {
    XEvent event;
    XNextEvent(D(display_), &event);
    if (event.type == FocusIn) {
      focused_.push_back(event.xfocus.window);
    } else if (event.type == DestroyNotify) {
      // Comes for watched windows and, through the root's SubstructureNotify selection, for every
      // direct child of the root.
      destroyed_.push_back(event.xdestroywindow.window);
    } else if (event.type == ClientMessage) {
      // Every ClientMessage this connection receives is kept, whatever window it was sent to.
      RootMessage message;
      message.window = event.xclient.window;
      message.type = AtomName(static_cast<long>(event.xclient.message_type));
      std::copy(event.xclient.data.l, event.xclient.data.l + 5, message.data);
      root_messages_.push_back(message);
    }
  }
}

std::vector<X11TestClient::RootMessage> X11TestClient::TakeRootMessages() {
  ReadEvents();
  std::vector<RootMessage> messages;
  // Swapping empties the list, so each message is returned once.
  messages.swap(root_messages_);
  return messages;
}

void X11TestClient::Watch(unsigned long window) {
  ErrorTrap trap(D(display_));
  // This replaces the connection's earlier mask on the window, so Watch on the root would drop the
  // constructor's SubstructureNotify selection.
  XSelectInput(D(display_), window, FocusChangeMask | StructureNotifyMask);
}

bool X11TestClient::GotFocus(unsigned long window) {
  ReadEvents();
  return std::find(focused_.begin(), focused_.end(), window) != focused_.end();
}

bool X11TestClient::WasDestroyed(unsigned long window) {
  ReadEvents();
  return std::find(destroyed_.begin(), destroyed_.end(), window) != destroyed_.end();
}

std::string X11TestClient::AtomName(long atom) {
  char* name = XGetAtomName(D(display_), static_cast<::Atom>(atom));
  if (!name) return "";
  std::string result = name;
  XFree(name);
  return result;
}

}  // namespace lwv_test
