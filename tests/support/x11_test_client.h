// A second X client for tests of the layer's windows: it reads what the
// layer put on its windows and acts as the user and the window manager
// would, over a connection of its own to the display the tests run on
// (DISPLAY). Xlib's own header stays out of here, since its macros clash
// with the test library's names.
//
// Ordering: the layer's requests reach the server when the layer flushes;
// SyncWith(layer_display) makes the server finish both connections' work,
// so what the layer did before is visible to the next read here.

#ifndef TESTS_SUPPORT_X11_TEST_CLIENT_H_
#define TESTS_SUPPORT_X11_TEST_CLIENT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "include/internal/cef_types_linux.h"

namespace lwv_test {

class X11TestClient {
 public:
  X11TestClient();
  ~X11TestClient();
  X11TestClient(const X11TestClient&) = delete;
  X11TestClient& operator=(const X11TestClient&) = delete;

  bool connected() const { return display_ != nullptr; }

  // Flushes and round-trips `layer` (may be null), then this connection.
  void SyncWith(XDisplay* layer);

  // For tests on TID_UI with the layer's connection open: the server
  // finishes what both connections sent, the layer handles every event
  // that came of it, and the server finishes what the layer did about
  // them. Windows then look as they will until someone acts again.
  void Settle();

  // Property reads; empty when the property is missing or of another type.
  std::string GetUtf8Property(unsigned long window, const std::string& name);  // UTF8_STRING
  std::string GetLatin1Property(unsigned long window, const std::string& name);  // STRING
  // Format 32 items of type `type` ("CARDINAL", "ATOM", ...).
  std::vector<long> GetLongs(unsigned long window, const std::string& name,
                             const std::string& type);
  std::vector<std::string> GetAtomNames(unsigned long window, const std::string& name);
  // WM_CLASS: instance name, then class name.
  std::vector<std::string> GetClass(unsigned long window);

  struct SizeHints {
    bool present = false;
    bool user_position = false;
    bool user_size = false;
    bool program_position = false;
    int min_width = 0;  // 0: no minimum given
    int min_height = 0;
    bool north_west_gravity = false;
  };
  SizeHints GetSizeHints(unsigned long window);

  // The window's client area in root coordinates, or width 0 when the
  // window does not exist.
  struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
  };
  Rect GetRootGeometry(unsigned long window);
  // Direct children of the window, bottom first.
  std::vector<unsigned long> GetChildren(unsigned long window);
  unsigned long root() const { return root_; }
  bool IsTopLevel(unsigned long window);
  bool CanBeSeen(unsigned long window);  // mapped and viewable

  // The colour (0xRRGGBB) at (x, y) of a viewable window, read with
  // XGetImage as screenshots do.
  uint32_t ReadPixel(unsigned long window, int x, int y);

  // The window manager's close button: WM_PROTOCOLS / WM_DELETE_WINDOW.
  void SendDeleteWindow(unsigned long window);

  // Property writes, as a window manager's (_NET_WM_STATE,
  // _NET_FRAME_EXTENTS); synchronous.
  void SetLongs(unsigned long window, const std::string& name, const std::string& type,
                const std::vector<long>& values);
  void SetAtomList(unsigned long window, const std::string& name,
                   const std::vector<std::string>& atoms);

  // Moves and resizes a window, as a window manager or the user would.
  void MoveResize(unsigned long window, int x, int y, int width, int height);

  // Client messages sent to the root window (the requests a window manager
  // answers) since the last call, in order; call SyncWith first.
  struct RootMessage {
    unsigned long window = 0;
    std::string type;
    long data[5] = {0, 0, 0, 0, 0};
  };
  std::vector<RootMessage> TakeRootMessages();

  // Records from now on whether `window` gets the input focus and whether
  // it is destroyed: records of events rather than reads of the state,
  // since a window of another test program may take the focus at any
  // time, and may reuse a window id once the layer has disconnected.
  void Watch(unsigned long window);
  // What befell a watched window since Watch; call SyncWith first.
  bool GotFocus(unsigned long window);
  bool WasDestroyed(unsigned long window);

  std::string AtomName(long atom);

 private:
  // Reads the events that arrived into the lists below.
  void ReadEvents();

  XDisplay* display_ = nullptr;
  unsigned long root_ = 0;
  std::vector<RootMessage> root_messages_;
  std::vector<unsigned long> focused_;
  std::vector<unsigned long> destroyed_;
};

}  // namespace lwv_test

#endif  // TESTS_SUPPORT_X11_TEST_CLIENT_H_
