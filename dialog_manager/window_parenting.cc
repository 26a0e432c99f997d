#include "dialog_manager/window_parenting.h"

#include <dlfcn.h>
#include <xcb/xcb.h>
#include <xcb/xproto.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace dialog_manager {

namespace {

// The few XCB calls used here, taken from libxcb.so.1 at run time.
struct Xcb {
  decltype(&xcb_connect) connect;
  decltype(&xcb_connection_has_error) connection_has_error;
  decltype(&xcb_disconnect) disconnect;
  decltype(&xcb_flush) flush;
  decltype(&xcb_intern_atom) intern_atom;
  decltype(&xcb_intern_atom_reply) intern_atom_reply;
  decltype(&xcb_query_tree) query_tree;
  decltype(&xcb_query_tree_reply) query_tree_reply;
  decltype(&xcb_query_tree_children) query_tree_children;
  decltype(&xcb_query_tree_children_length) query_tree_children_length;
  decltype(&xcb_get_property) get_property;
  decltype(&xcb_get_property_reply) get_property_reply;
  decltype(&xcb_get_property_value) get_property_value;
  decltype(&xcb_get_property_value_length) get_property_value_length;
  decltype(&xcb_get_window_attributes) get_window_attributes;
  decltype(&xcb_get_window_attributes_reply) get_window_attributes_reply;
  decltype(&xcb_change_property) change_property;
};

template <typename Function>
bool Load(void* library, const char* name, Function* function) {
  *function = reinterpret_cast<Function>(dlsym(library, name));
  return *function != nullptr;
}

// Null when libxcb cannot be loaded. Once loaded it stays for the process.
const Xcb* GetXcb() {
  static const Xcb* const loaded = []() -> const Xcb* {
    void* library = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
    static Xcb xcb;
    const bool ok =
        Load(library, "xcb_connect", &xcb.connect) &&
        Load(library, "xcb_connection_has_error", &xcb.connection_has_error) &&
        Load(library, "xcb_disconnect", &xcb.disconnect) &&
        Load(library, "xcb_flush", &xcb.flush) &&
        Load(library, "xcb_intern_atom", &xcb.intern_atom) &&
        Load(library, "xcb_intern_atom_reply", &xcb.intern_atom_reply) &&
        Load(library, "xcb_query_tree", &xcb.query_tree) &&
        Load(library, "xcb_query_tree_reply", &xcb.query_tree_reply) &&
        Load(library, "xcb_query_tree_children", &xcb.query_tree_children) &&
        Load(library, "xcb_query_tree_children_length", &xcb.query_tree_children_length) &&
        Load(library, "xcb_get_property", &xcb.get_property) &&
        Load(library, "xcb_get_property_reply", &xcb.get_property_reply) &&
        Load(library, "xcb_get_property_value", &xcb.get_property_value) &&
        Load(library, "xcb_get_property_value_length", &xcb.get_property_value_length) &&
        Load(library, "xcb_get_window_attributes", &xcb.get_window_attributes) &&
        Load(library, "xcb_get_window_attributes_reply", &xcb.get_window_attributes_reply) &&
        Load(library, "xcb_change_property", &xcb.change_property);
    if (!ok) {
      dlclose(library);
      return nullptr;
    }
    return &xcb;
  }();
  return loaded;
}

// XCB hands out replies allocated with malloc.
struct FreeDeleter {
  void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

}  // namespace

struct WindowParenting::Connection {
  Connection(const Xcb* xcb_in, xcb_connection_t* connection_in)
      : xcb(xcb_in), connection(connection_in) {}
  ~Connection() { xcb->disconnect(connection); }

  xcb_atom_t InternAtom(const char* name) const;
  std::vector<xcb_window_t> TopLevelWindows() const;
  // The values of a 32-bit property; empty when it is missing.
  std::vector<uint32_t> ReadProperty(xcb_window_t window, xcb_atom_t property,
                                     xcb_atom_t type) const;
  bool IsShown(xcb_window_t window) const;

  const Xcb* xcb;
  xcb_connection_t* connection;
  xcb_window_t parent = 0;
  xcb_window_t root = 0;
  xcb_atom_t pid_atom = XCB_ATOM_NONE;
  xcb_atom_t client_list_atom = XCB_ATOM_NONE;
};

xcb_atom_t WindowParenting::Connection::InternAtom(const char* name) const {
  const uint16_t length = static_cast<uint16_t>(strlen(name));
  Reply<xcb_intern_atom_reply_t> reply(xcb->intern_atom_reply(
      connection, xcb->intern_atom(connection, 0, length, name), nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// Without a window manager the dialog is a child of the root; under one it
// sits inside the manager's frame and is listed in _NET_CLIENT_LIST.
std::vector<xcb_window_t> WindowParenting::Connection::TopLevelWindows() const {
  std::vector<xcb_window_t> windows;
  Reply<xcb_query_tree_reply_t> tree(
      xcb->query_tree_reply(connection, xcb->query_tree(connection, root), nullptr));
  if (tree) {
    const xcb_window_t* children = xcb->query_tree_children(tree.get());
    windows.assign(children, children + xcb->query_tree_children_length(tree.get()));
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
  Reply<xcb_get_property_reply_t> reply(xcb->get_property_reply(
      connection, xcb->get_property(connection, 0, window, property, type, 0, kMaxValues),
      nullptr));
  std::vector<uint32_t> values;
  if (!reply || reply->format != 32 || reply->type != type) return values;
  const int length = xcb->get_property_value_length(reply.get());
  if (length <= 0) return values;
  const uint32_t* data = static_cast<const uint32_t*>(xcb->get_property_value(reply.get()));
  values.assign(data, data + static_cast<size_t>(length) / sizeof(uint32_t));
  return values;
}

bool WindowParenting::Connection::IsShown(xcb_window_t window) const {
  Reply<xcb_get_window_attributes_reply_t> attributes(xcb->get_window_attributes_reply(
      connection, xcb->get_window_attributes(connection, window), nullptr));
  return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

WindowParenting::WindowParenting(unsigned long parent) {
  // X11 window ids are 32-bit values.
  if (parent == 0 || parent > UINT32_MAX) return;
  const Xcb* xcb = GetXcb();
  if (!xcb) return;
  // xcb_connect always returns a connection, in an error state on failure,
  // and it must be disconnected either way.
  auto connection = std::make_unique<Connection>(xcb, xcb->connect(nullptr, nullptr));
  if (xcb->connection_has_error(connection->connection)) return;

  connection->parent = static_cast<xcb_window_t>(parent);
  Reply<xcb_query_tree_reply_t> tree(xcb->query_tree_reply(
      connection->connection, xcb->query_tree(connection->connection, connection->parent),
      nullptr));
  if (!tree) return;
  connection->root = tree->root;
  connection->pid_atom = connection->InternAtom("_NET_WM_PID");
  connection->client_list_atom = connection->InternAtom("_NET_CLIENT_LIST");
  if (connection->pid_atom == XCB_ATOM_NONE) return;
  connection_ = std::move(connection);
}

WindowParenting::~WindowParenting() = default;

bool WindowParenting::active() const { return connection_ != nullptr; }

bool WindowParenting::TryParent(pid_t pid) {
  if (!connection_) return true;
  const Connection& c = *connection_;
  for (xcb_window_t window : c.TopLevelWindows()) {
    const std::vector<uint32_t> owner = c.ReadProperty(window, c.pid_atom, XCB_ATOM_CARDINAL);
    if (owner.empty() || owner[0] != static_cast<uint32_t>(pid) || !c.IsShown(window)) continue;
    if (c.ReadProperty(window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW).empty()) {
      c.xcb->change_property(c.connection, XCB_PROP_MODE_REPLACE, window,
                             XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1, &c.parent);
      c.xcb->flush(c.connection);
    }
    return true;
  }
  return false;
}

}  // namespace dialog_manager
