/*
 * Plays the source side of an XDND drag against another client over its own display connection.
 * The constructor opens the display and makes a hidden 1x1 window, which owns XdndSelection and
 * sends every message. Drag takes a server timestamp, picks the target, sends XdndEnter, then one
 * XdndPosition per point and waits on each through Pump, and ends with XdndDrop or XdndLeave. Pump
 * hands selection requests to OnRequest, which replies through Answer or holds the request.
 * Property deletions reach OnPropertyDeleted, which releases a deferred answer or sends the next
 * INCR piece; held, deferred and transfer state outlive one Drag call.
 */
#include "tests/support/x11_xdnd_source.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace lwv_test {

namespace {

// Sent in the top byte of XdndEnter's l[1].
constexpr long kVersion = 5;

// The steady clock keeps deadlines independent of wall-clock changes.
long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

Atom AtomOf(Display* display, const std::string& name) {
  return XInternAtom(display, name.c_str(), False);
}

// Asks for zero bytes because only the returned type matters: None means the window lacks the
// property.
bool HasProperty(Display* display, Window window, const char* name) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const bool found = XGetWindowProperty(display, window, AtomOf(display, name), 0, 0, False,
                                        AnyPropertyType, &type, &format, &count, &after,
                                        &data) == Success &&
                     type != None;
  if (data) XFree(data);
  return found;
}

}  // namespace

X11XdndSource::X11XdndSource() : display_(XOpenDisplay(nullptr)) {
  if (!display_) return;
  // Ignores every X error, so a target window that vanishes mid-drag does not end the process
  // through Xlib's default handler.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  XSetWindowAttributes attributes{};
  // Override-redirect keeps a window manager from adopting the off-screen window, and
  // PropertyChangeMask lets Drag read a server timestamp from its own property change.
  attributes.override_redirect = True;
  attributes.event_mask = PropertyChangeMask;
  window_ = XCreateWindow(display_, DefaultRootWindow(display_), -10, -10, 1, 1, 0,
                          CopyFromParent, InputOnly, CopyFromParent,
                          CWOverrideRedirect | CWEventMask, &attributes);
}

X11XdndSource::~X11XdndSource() {
  if (!display_) return;
  XDestroyWindow(display_, window_);
  XCloseDisplay(display_);
}

std::string X11XdndSource::FileUri(const std::string& path) {
  std::string uri = "file://";
  for (unsigned char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof(escaped), "%%%02X", c);
      uri += escaped;
    }
  }
  return uri;
}

// Each step asks which child of `window` holds the point, descending at most 16 levels; the root's
// child is kept as the fallback for an unmanaged top-level, and the first WM_STATE window decides
// the result without looking deeper.
unsigned long X11XdndSource::FindTarget(int root_x, int root_y) {
  const Window root = DefaultRootWindow(display_);
  Window top_child = 0;
  Window window = root;
  for (int depth = 0; depth < 16; ++depth) {
    int x = 0, y = 0;
    Window child = 0;
    // No child means the point lies in `window` itself.
    if (!XTranslateCoordinates(display_, root, window, root_x, root_y, &x, &y, &child) || !child) {
      break;
    }
    if (window == root) top_child = child;
    // A client window: what a drag source talks to.
    if (HasProperty(display_, child, "WM_STATE")) {
      return HasProperty(display_, child, "XdndAware") ? child : 0;
    }
    window = child;
  }
  return top_child && HasProperty(display_, top_child, "XdndAware") ? top_child : 0;
}

std::string X11XdndSource::AtomName(unsigned long atom) {
  // None is answered without a server round trip.
  if (atom == None) return "";
  char* name = XGetAtomName(display_, atom);
  const std::string text = name ? name : "";
  if (name) XFree(name);
  return text;
}

// Records every asked type, even unoffered ones; a match also needs a non-None property, and if
// the offer lists a type twice the last entry's data wins.
void X11XdndSource::OnRequest(const XEvent& event, const Offer& offer,
                              const Behaviour& behaviour, Result* result) {
  const XSelectionRequestEvent& asked = event.xselectionrequest;
  Request request;
  request.requestor = asked.requestor;
  request.property = asked.property;
  request.target = asked.target;
  request.time = asked.time;
  char* name = XGetAtomName(display_, asked.target);
  const std::string type = name ? name : "";
  if (name) XFree(name);
  result->types_asked.push_back(type);
  for (const auto& item : offer) {
    if (item.first != type || asked.property == None) continue;
    request.data = item.second;
    request.found = true;
  }
  // Left unanswered: Drag sees `holding_` and leaves.
  if (behaviour.answer_late) {
    held_ = request;
    holding_ = true;
    return;
  }
  if (!holding_) {
    Answer(request, behaviour.incr_piece);
    return;
  }
  // The last drag's answer comes first, late, as a slow source's would;
  // this one only once the target has done with it (it deletes the
  // property it read or refused), so the two never arrive together.
  holding_ = false;
  // Selected so the requestor's deletion of the late answer's property reaches OnPropertyDeleted,
  // which then answers `deferred_`.
  XSelectInput(display_, held_.requestor, PropertyChangeMask);
  // The late answer is written whole, whatever this drag's INCR setting.
  Answer(held_, 0);
  deferred_ = request;
  deferring_ = true;
}

void X11XdndSource::Answer(const Request& request, size_t incr_piece) {
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.requestor = request.requestor;
  reply.xselection.selection = AtomOf(display_, "XdndSelection");
  reply.xselection.target = request.target;
  reply.xselection.time = request.time;
  // A None property in SelectionNotify is how the requestor learns the type was refused.
  reply.xselection.property = request.found ? request.property : None;
  // For INCR the property holds only the size as a 32-bit INCR item; the data follows piece by
  // piece as the requestor deletes the property.
  if (request.found && incr_piece > 0) {
    // The size is a lower bound, as the convention allows.
    long size = static_cast<long>(request.data.size());
    XSelectInput(display_, request.requestor, PropertyChangeMask);
    XChangeProperty(display_, request.requestor, request.property, AtomOf(display_, "INCR"), 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&size), 1);
    transfers_.push_back({request, 0, false});
  } else if (request.found) {
    XChangeProperty(display_, request.requestor, request.property, request.target, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(request.data.data()),
                    static_cast<int>(request.data.size()));
  }
  XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
  XFlush(display_);
}

// The deferred answer is checked first; otherwise a matching INCR transfer gets its next piece.
void X11XdndSource::OnPropertyDeleted(const XEvent& event) {
  const XPropertyEvent& deleted = event.xproperty;
  if (deferring_ && deleted.window == held_.requestor && deleted.atom == held_.property) {
    deferring_ = false;
    Answer(deferred_, incr_piece_);
    return;
  }
  for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
    if (it->request.requestor != deleted.window || it->request.property != deleted.atom) continue;
    if (it->ended) {
      transfers_.erase(it);
      return;
    }
    // `sent` never exceeds the data size, so the subtraction cannot wrap. With 10 bytes in pieces
    // of 4, successive deletions send 4, 4, 2, then 0, which sets `ended`; the deletion after that
    // erases the transfer.
    const size_t piece = std::min(it->request.data.size() - it->sent, incr_piece_);
    XChangeProperty(display_, deleted.window, deleted.atom, it->request.target, 8,
                    PropModeReplace,
                    reinterpret_cast<const unsigned char*>(it->request.data.data() + it->sent),
                    static_cast<int>(piece));
    it->sent += piece;
    it->ended = piece == 0;
    XFlush(display_);
    return;
  }
}

// Drains every queued event before testing `done`, so events Xlib has already buffered count;
// returns false once the deadline passes with `done` still false.
template <typename Done>
bool X11XdndSource::Pump(Done done, long long deadline_ms, const Offer& offer,
                         const Behaviour& behaviour, Result* result) {
  for (;;) {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == SelectionRequest) {
        OnRequest(event, offer, behaviour, result);
      } else if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
        OnPropertyDeleted(event);
      } else if (event.type == ClientMessage &&
                 event.xclient.message_type == AtomOf(display_, "XdndStatus")) {
        // Bit 0 of l[1] is the accept flag; l[4] carries the action atom, as l[2] does in
        // XdndFinished.
        result->accepted = event.xclient.data.l[1] & 1;
        result->status_action = AtomName(static_cast<unsigned long>(event.xclient.data.l[4]));
        pending_status_ = false;
      } else if (event.type == ClientMessage &&
                 event.xclient.message_type == AtomOf(display_, "XdndFinished")) {
        result->finished = true;
        result->drop_accepted = event.xclient.data.l[1] & 1;
        result->finished_action = AtomName(static_cast<unsigned long>(event.xclient.data.l[2]));
      }
    }
    if (done()) return true;
    const long long left = deadline_ms - NowMs();
    if (left <= 0) return false;
    pollfd fd = {ConnectionNumber(display_), POLLIN, 0};
    // Sleeps until the server sends something or the time left runs out; the loop then reads it
    // through XPending.
    poll(&fd, 1, static_cast<int>(left));
  }
}

X11XdndSource::Result X11XdndSource::Drag(const Offer& offer,
                                          const std::vector<std::pair<int, int>>& path,
                                          int limit_ms, const Behaviour& behaviour) {
  Result result;
  // Without a display or a point there is nothing to drag; the result stays empty with target 0.
  if (!display_ || path.empty()) return result;
  incr_piece_ = behaviour.incr_piece;
  transfers_.clear();  // a target that gave up on one leaves it unfinished
  const long long deadline = NowMs() + limit_ms;
  // A server timestamp for the selection and the messages, as a source
  // takes it from the button press that started the drag.
  XChangeProperty(display_, window_, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>("drag"), 4);
  XEvent stamp;
  // Blocks with no deadline until the server reports the change, whose time stamps the selection
  // and the messages.
  XWindowEvent(display_, window_, PropertyChangeMask, &stamp);
  const Time time = stamp.xproperty.time;
  // Owning the selection routes the target's conversions to `window_` as SelectionRequest events.
  XSetSelectionOwner(display_, AtomOf(display_, "XdndSelection"), window_, time);

  // Only the first point is used to find the target.
  const Window target = behaviour.target ? behaviour.target
                                         : FindTarget(path.front().first, path.front().second);
  if (!target) return result;
  result.target = target;

  // Each message carries the source window in l[0] and goes to the target with no event mask, so
  // only the target's owner receives it.
  auto send = [&](const char* message, long l1, long l2, long l3, long l4) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = AtomOf(display_, message);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(window_);
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    XSendEvent(display_, target, False, NoEventMask, &event);
    XFlush(display_);
  };

  std::vector<long> types;
  for (const auto& item : offer) types.push_back(static_cast<long>(AtomOf(display_, item.first)));
  // XdndEnter carries at most three types; with five, all five go into XdndTypeList, bit 0 of l[1]
  // says so, and the message holds the first three.
  const bool listed = types.size() > 3;
  if (listed) {
    XChangeProperty(display_, window_, AtomOf(display_, "XdndTypeList"), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(types.data()),
                    static_cast<int>(types.size()));
  }
  // Pads with None when fewer than three types are offered.
  types.resize(3, 0);
  std::vector<long> actions;
  for (const std::string& name : behaviour.action_list) {
    actions.push_back(static_cast<long>(AtomOf(display_, name)));
  }
  if (actions.empty()) {
    // Deleted so a list set by an earlier drag on the reused window does not linger.
    XDeleteProperty(display_, window_, AtomOf(display_, "XdndActionList"));
  } else {
    XChangeProperty(display_, window_, AtomOf(display_, "XdndActionList"), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(actions.data()),
                    static_cast<int>(actions.size()));
  }
  send("XdndEnter", (kVersion << 24) | (listed ? 1 : 0), types[0], types[1], types[2]);
  const long action = static_cast<long>(AtomOf(display_, behaviour.action));
  for (const auto& point : path) {
    pending_status_ = true;
    // The point is packed x high, y low: (100, 200) gives 0x006400C8; l[3] is the timestamp and
    // l[4] the requested action.
    send("XdndPosition", 0, (static_cast<long>(point.first) << 16) | (point.second & 0xFFFF),
         static_cast<long>(time), action);
    // A slow source's drag ends once the request it holds came.
    const bool held = behaviour.answer_late;
    // Only XdndStatus clears `pending_status_`; a timeout or a held request ends the drag with
    // XdndLeave.
    const bool answered = Pump([&] { return !pending_status_ || (held && holding_); }, deadline,
                               offer, behaviour, &result);
    if (!answered || (held && holding_)) {
      send("XdndLeave", 0, 0, 0, 0);
      return result;
    }
  }
  // Leaves when the drag is set not to drop, or when the last status refused and the source is not
  // set to drop anyway.
  if ((!result.accepted && !behaviour.drop_when_refused) || !behaviour.drop) {
    send("XdndLeave", 0, 0, 0, 0);
    return result;
  }
  send("XdndDrop", 0, static_cast<long>(time), 0, 0);
  // A timeout still returns the result, with `finished` left false.
  Pump([&] { return result.finished; }, deadline, offer, behaviour, &result);
  return result;
}

}  // namespace lwv_test
