#include "dialog_manager/window_parenting.h"

#include <xcb/xcb.h>
#include <xcb/xproto.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace dialog_manager {

namespace {

// XCB hands out replies allocated with malloc.
struct FreeDeleter {
  void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

}  // namespace

struct WindowParenting::Connection {
  explicit Connection(xcb_connection_t* connection_in) : connection(connection_in) {}
  ~Connection() { xcb_disconnect(connection); }

  xcb_atom_t InternAtom(const char* name) const;
  std::vector<xcb_window_t> TopLevelWindows() const;
  // The values of a 32-bit property; empty when it is missing.
  std::vector<uint32_t> ReadProperty(xcb_window_t window, xcb_atom_t property,
                                     xcb_atom_t type) const;
  bool IsShown(xcb_window_t window) const;
  // Whether a window manager runs: one client always selects
  // SubstructureRedirect on the root, and only a manager does.
  bool ManagerRuns() const;
  xcb_window_t InputFocus() const;
  // Whether a top-level window of process `pid` exists.
  bool HasWindowOf(pid_t pid) const;
  // Whether `window` is gone, or lies in a top-level window of process
  // `pid`.
  bool GoneOrOwnedBy(xcb_window_t window, pid_t pid) const;

  xcb_connection_t* connection;
  xcb_window_t parent = 0;
  xcb_window_t root = 0;
  xcb_atom_t pid_atom = XCB_ATOM_NONE;
  xcb_atom_t client_list_atom = XCB_ATOM_NONE;
};

xcb_atom_t WindowParenting::Connection::InternAtom(const char* name) const {
  const uint16_t length = static_cast<uint16_t>(strlen(name));
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, length, name), nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// Without a window manager the dialog is a child of the root; under one it
// sits inside the manager's frame and is listed in _NET_CLIENT_LIST.
std::vector<xcb_window_t> WindowParenting::Connection::TopLevelWindows() const {
  std::vector<xcb_window_t> windows;
  Reply<xcb_query_tree_reply_t> tree(
      xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr));
  if (tree) {
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    windows.assign(children, children + xcb_query_tree_children_length(tree.get()));
  }
  if (client_list_atom != XCB_ATOM_NONE) {
    for (uint32_t client : ReadProperty(root, client_list_atom, XCB_ATOM_WINDOW)) {
      windows.push_back(client);
    }
  }
  return windows;
}

std::vector<uint32_t> WindowParenting::Connection::ReadProperty(xcb_window_t window,
                                                                xcb_atom_t property,
                                                                xcb_atom_t type) const {
  // Long enough for any client list a desktop shows.
  constexpr uint32_t kMaxValues = 65536;
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, window, property, type, 0, kMaxValues),
      nullptr));
  std::vector<uint32_t> values;
  if (!reply || reply->format != 32 || reply->type != type) return values;
  const int length = xcb_get_property_value_length(reply.get());
  if (length <= 0) return values;
  const uint32_t* data = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
  values.assign(data, data + static_cast<size_t>(length) / sizeof(uint32_t));
  return values;
}

bool WindowParenting::Connection::IsShown(xcb_window_t window) const {
  Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
      connection, xcb_get_window_attributes(connection, window), nullptr));
  return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

bool WindowParenting::Connection::ManagerRuns() const {
  Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
      connection, xcb_get_window_attributes(connection, root), nullptr));
  return !attributes ||
         (attributes->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT) != 0;
}

xcb_window_t WindowParenting::Connection::InputFocus() const {
  Reply<xcb_get_input_focus_reply_t> focus(
      xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  return focus ? focus->focus : static_cast<xcb_window_t>(XCB_NONE);
}

bool WindowParenting::Connection::HasWindowOf(pid_t pid) const {
  for (xcb_window_t window : TopLevelWindows()) {
    const std::vector<uint32_t> owner = ReadProperty(window, pid_atom, XCB_ATOM_CARDINAL);
    if (!owner.empty() && owner[0] == static_cast<uint32_t>(pid)) return true;
  }
  return false;
}

bool WindowParenting::Connection::GoneOrOwnedBy(xcb_window_t window, pid_t pid) const {
  // Deep enough for any toolkit's nesting; a deeper window counts as not
  // the dialog's.
  constexpr int kMaxDepth = 64;
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
    if (!tree) return true;
    if (tree->parent == root || tree->parent == XCB_NONE) {
      const std::vector<uint32_t> owner = ReadProperty(window, pid_atom, XCB_ATOM_CARDINAL);
      return !owner.empty() && owner[0] == static_cast<uint32_t>(pid);
    }
    window = tree->parent;
  }
  return false;
}

WindowParenting::WindowParenting(unsigned long parent) {
  // X11 window ids are 32-bit values.
  if (parent == 0 || parent > UINT32_MAX) return;
  // xcb_connect always returns a connection, in an error state on failure,
  // and it must be disconnected either way.
  auto connection = std::make_unique<Connection>(xcb_connect(nullptr, nullptr));
  if (xcb_connection_has_error(connection->connection)) return;

  connection->parent = static_cast<xcb_window_t>(parent);
  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(
      connection->connection, xcb_query_tree(connection->connection, connection->parent),
      nullptr));
  if (!tree) return;
  connection->root = tree->root;
  connection->pid_atom = connection->InternAtom("_NET_WM_PID");
  connection->client_list_atom = connection->InternAtom("_NET_CLIENT_LIST");
  if (connection->pid_atom == XCB_ATOM_NONE) return;
  connection_ = std::move(connection);
}

// Without a window manager nobody moves the keyboard focus: the dialog
// would show without taking keys, and once it closed the focus would fall
// back to the root, where no window of the shell gets keys. So the dialog
// is given the focus and, when it closes, the parent takes it back, unless
// the user has moved it elsewhere meanwhile. The dialog's windows may
// outlive its program for a moment, and the toolkit may have put the focus
// on another of them.
WindowParenting::~WindowParenting() {
  if (!connection_ || dialog_pid_ <= 0) return;
  const Connection& c = *connection_;
  // The server takes the windows of a program that ended down on its own
  // time, after what the program still had in its queue, and the toolkit
  // may move the focus while they go: the focus is given back until it has
  // stayed a while, within a limit.
  constexpr auto kSettleLimit = std::chrono::seconds(2);
  constexpr auto kSettled = std::chrono::milliseconds(200);
  constexpr auto kPoll = std::chrono::milliseconds(20);
  const auto start = std::chrono::steady_clock::now();
  auto settled_since = start;
  bool given = false;
  while (std::chrono::steady_clock::now() - start < kSettleLimit) {
    const xcb_window_t focus = c.InputFocus();
    const bool lost = focus == XCB_NONE || focus == XCB_INPUT_FOCUS_POINTER_ROOT ||
                      focus == c.root || c.GoneOrOwnedBy(focus, dialog_pid_);
    if (!lost && !given) return;  // the user moved it elsewhere
    if (lost) {
      if (!c.HasWindowOf(dialog_pid_)) {
        xcb_set_input_focus(c.connection, XCB_INPUT_FOCUS_PARENT, c.parent,
                               XCB_CURRENT_TIME);
        xcb_flush(c.connection);
        given = true;
      }
      settled_since = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - settled_since >= kSettled) {
      return;
    }
    std::this_thread::sleep_for(kPoll);
  }
}

bool WindowParenting::active() const { return connection_ != nullptr; }

bool WindowParenting::TryParent(pid_t pid) {
  if (!connection_) return true;
  const Connection& c = *connection_;
  for (xcb_window_t window : c.TopLevelWindows()) {
    const std::vector<uint32_t> owner = c.ReadProperty(window, c.pid_atom, XCB_ATOM_CARDINAL);
    if (owner.empty() || owner[0] != static_cast<uint32_t>(pid) || !c.IsShown(window)) continue;
    if (c.ReadProperty(window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW).empty()) {
      xcb_change_property(c.connection, XCB_PROP_MODE_REPLACE, window,
                             XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1, &c.parent);
      xcb_flush(c.connection);
    }
    if (!c.ManagerRuns()) {
      xcb_set_input_focus(c.connection, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
      xcb_flush(c.connection);
      dialog_pid_ = pid;
    }
    return true;
  }
  return false;
}

}  // namespace dialog_manager
