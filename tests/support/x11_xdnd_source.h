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

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "include/internal/cef_types_linux.h"

union _XEvent;

namespace lwv_test {

class X11XdndSource {
 public:
  // What the drag offers: (type, data) pairs such as
  // ("text/uri-list", "file:///tmp/a.txt\r\n").
  using Offer = std::vector<std::pair<std::string, std::string>>;

  // How the source behaves, where it differs from a well-behaved one.
  struct Behaviour {
    // False: the drag leaves the target at the end of its path (the user
    // moved on) instead of dropping.
    bool drop = true;
    // The target's request for the data is kept unanswered and the drag
    // leaves as soon as it came; the next drag answers it first, late,
    // with this drag's data (a slow source), and its own request once the
    // target has deleted the late answer's property.
    bool answer_late = false;
    // Above 0: the data goes in pieces of this many bytes (INCR), each
    // once the target has taken the one before.
    size_t incr_piece = 0;
    // The action each position asks for, and the XdndActionList offered
    // beside it (none when empty).
    std::string action = "XdndActionCopy";
    std::vector<std::string> action_list;
    // True: the drag drops at the end of its path even when the target's
    // last status refused it (a source that did not wait for the answer).
    bool drop_when_refused = false;
    // Above 0: the window the drag goes to, whatever is under the path
    // (tests whose windows share a display with others').
    unsigned long target = 0;
  };

  struct Result {
    unsigned long target = 0;    // 0: nothing under the point takes drops
    bool accepted = false;       // the target's last XdndStatus
    bool finished = false;       // XdndFinished came after the drop
    bool drop_accepted = false;  // and said the drop was taken
    // The actions of the last XdndStatus and of XdndFinished, "" for None.
    std::string status_action;
    std::string finished_action;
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
  Result Drag(const Offer& offer, const std::vector<std::pair<int, int>>& path, int limit_ms,
              const Behaviour& behaviour);
  Result Drag(const Offer& offer, const std::vector<std::pair<int, int>>& path, int limit_ms) {
    return Drag(offer, path, limit_ms, Behaviour());
  }

  // The file: address of a local path, escaped as drag sources write it.
  static std::string FileUri(const std::string& path);

 private:
  // A request for the data: the requestor's window and property, the
  // type and the time, and the data it gets.
  struct Request {
    unsigned long requestor = 0;
    unsigned long property = 0;
    unsigned long target = 0;
    unsigned long time = 0;
    std::string data;
    bool found = false;  // the offer has the type asked for
  };
  // An INCR transfer under way: the next piece goes when the requestor
  // deleted the property; an empty piece ends it.
  struct Transfer {
    Request request;
    size_t sent = 0;
    bool ended = false;  // the empty piece went
  };

  unsigned long FindTarget(int root_x, int root_y);
  // The name of `atom`, "" for None.
  std::string AtomName(unsigned long atom);
  // Handles events until `done` holds or the deadline passes.
  template <typename Done>
  bool Pump(Done done, long long deadline_ms, const Offer& offer, const Behaviour& behaviour,
            Result* result);
  void OnRequest(const _XEvent& event, const Offer& offer, const Behaviour& behaviour,
                 Result* result);
  void Answer(const Request& request, size_t incr_piece);
  void OnPropertyDeleted(const _XEvent& event);

  XDisplay* display_ = nullptr;
  unsigned long window_ = 0;  // the source's own, owning the selection
  bool pending_status_ = false;  // a position is not answered yet
  bool holding_ = false;         // `held_` waits for the next drag
  Request held_;
  bool deferring_ = false;  // `deferred_` waits for the late answer's end
  Request deferred_;
  std::vector<Transfer> transfers_;
  size_t incr_piece_ = 0;  // the drag's Behaviour::incr_piece
};

}  // namespace lwv_test

#endif  // TESTS_SUPPORT_X11_XDND_SOURCE_H_
