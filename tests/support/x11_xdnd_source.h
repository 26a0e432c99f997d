// Another application dragging something onto a window, as the desktop's
// drag and drop (XDND, version 5) does it, over a connection of its own to
// DISPLAY: it finds the drop target as drag sources do (the top-level
// client window under the point, the one with WM_STATE below a window
// manager's frame, or the root's child without a manager, which must
// carry XdndAware), offers its data through the XdndSelection, moves over
// the target and drops. Xlib's own header stays out of here. One thread
// uses an object.

#ifndef TESTS_SUPPORT_X11_XDND_SOURCE_H_
#define TESTS_SUPPORT_X11_XDND_SOURCE_H_

#include <string>
#include <utility>
#include <vector>

#include "include/internal/cef_types_linux.h"

namespace lwv_test {

class X11XdndSource {
 public:
  // What the drag offers: (type, data) pairs such as
  // ("text/uri-list", "file:///tmp/a.txt\r\n").
  using Offer = std::vector<std::pair<std::string, std::string>>;

  struct Result {
    unsigned long target = 0;    // 0: nothing under the point takes drops
    bool accepted = false;       // the target's last XdndStatus
    bool finished = false;       // XdndFinished came after the drop
    bool drop_accepted = false;  // and said the drop was taken
    std::vector<std::string> types_asked;  // what the target converted
  };

  X11XdndSource();
  ~X11XdndSource();
  X11XdndSource(const X11XdndSource&) = delete;
  X11XdndSource& operator=(const X11XdndSource&) = delete;

  bool connected() const { return display_ != nullptr; }

  // Drags `offer` over the root points `path` (at least one), dropping at
  // the last; each step waits for the target's answer, everything within
  // `limit_ms`.
  Result Drag(const Offer& offer, const std::vector<std::pair<int, int>>& path, int limit_ms);

  // The file: address of a local path, escaped as drag sources write it.
  static std::string FileUri(const std::string& path);

 private:
  unsigned long FindTarget(int root_x, int root_y);
  // Handles events until `done` holds or the deadline passes.
  template <typename Done>
  bool Pump(Done done, long long deadline_ms, const Offer& offer, Result* result);

  XDisplay* display_ = nullptr;
  unsigned long window_ = 0;  // the source's own, owning the selection
  bool pending_status_ = false;  // a position is not answered yet
};

}  // namespace lwv_test

#endif  // TESTS_SUPPORT_X11_XDND_SOURCE_H_
