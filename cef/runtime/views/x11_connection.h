// The layer's one Xlib connection, shared by all its windows.
//
// Opened on TID_UI when the first window is made (the display named by the
// DISPLAY environment variable) and closed by Shutdown at CefShutdown, after
// every window is gone. Its descriptor is watched by TID_UI's loop, which
// hands each queued event to the window it belongs to; so the connection is
// used on TID_UI only, and nothing here is locked.
//
// X errors do not end the process: a handler installed at opening logs them
// and goes on. The embedder may install its own handler later (Xlib has one
// per process); closing the connection puts the earlier handler back only
// when ours is still the one installed.

#ifndef CEF_RUNTIME_VIEWS_X11_CONNECTION_H_
#define CEF_RUNTIME_VIEWS_X11_CONNECTION_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "include/internal/cef_types_linux.h"
#include "runtime/ui_loop.h"

union _XEvent;

namespace cef_runtime {

// Receives the events of the X windows it registered. TID_UI.
class X11EventTarget {
 public:
  virtual ~X11EventTarget() = default;
  virtual void OnXEvent(const _XEvent& event) = 0;
};

class X11Connection : public FdWatcher {
 public:
  // The connection, opened now when it is not open yet. TID_UI (another
  // thread's call is its bug: REQUIRE_LAYER_THREAD). Null outside
  // CefInitialize..CefShutdown, or when no display can be opened (logged).
  static X11Connection* Open();
  // The open connection, or null. TID_UI.
  static X11Connection* Current();
  // Closes the connection: the events still queued are dropped. TID_UI.
  static void Shutdown();

  XDisplay* display() const { return display_; }
  unsigned long root() const { return root_; }
  int screen() const { return screen_; }
  // Whether the server went away: every call on the display then returns
  // at once, and nothing waiting for an answer gets one.
  bool lost() const { return lost_.load(); }
  // A window of the layer, not yet mapped: 24-bit TrueColor when the
  // screen has it (otherwise the screen's default visual), filled with
  // `background_rgb` (0xRRGGBB) by the server, selecting `event_mask`.
  unsigned long CreateWindow(unsigned long parent, int x, int y, int width, int height,
                             uint32_t background_rgb, long event_mask);

  // The atom of `name`, interned once per connection.
  unsigned long GetAtom(const std::string& name);

  // The 32-bit items of `window`'s property (any type), as unsigned
  // values; false when the property is missing or not of format 32.
  bool GetLongProperty(unsigned long window, const std::string& property,
                       std::vector<long>* items);

  // Events of `window` go to `target` until RemoveTarget.
  void AddTarget(unsigned long window, X11EventTarget* target);
  void RemoveTarget(unsigned long window);

  // FdWatcher
  bool HasPendingWork() override;
  void OnReadable() override;

 private:
  X11Connection() = default;
  ~X11Connection() override;
  bool Init();

  XDisplay* display_ = nullptr;
  unsigned long root_ = 0;
  int screen_ = 0;
  void* visual_ = nullptr;  // Xlib's Visual, whose type cannot be declared here
  int depth_ = 0;
  unsigned long colormap_ = 0;
  bool own_colormap_ = false;
  std::map<std::string, unsigned long> atoms_;
  std::map<unsigned long, X11EventTarget*> targets_;
  // Set by Xlib, on TID_UI, when the server went away; the connection is
  // then no longer watched.
  std::atomic<bool> lost_{false};
};

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_VIEWS_X11_CONNECTION_H_
