#include "runtime/views/xdnd_target.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <sstream>


namespace cef_runtime {

namespace {

// The protocol version this side speaks; sources of version 2 and later
// are answered (XdndFinished came with version 2).
constexpr long kVersion = 5;
constexpr long kOldestVersion = 2;
// A drag's data is one property read; a longer list of files than this is
// not a drop the shell is for, and would hold the UI thread.
constexpr long kMaxDataBytes = 1 << 20;
// A source lists at most this many types in XdndTypeList that matter.
constexpr long kMaxTypes = 64;
// Properties of the window the data is asked into, one request after the
// other; a source's late answer then lands beside the current request's.
// Four: a source that has not answered three requests later is not
// answering.
constexpr unsigned kDataProperties = 4;
constexpr char kDataPropertyPrefix[] = "LWV_XDND_DATA_";

// XdndStatus flags: the drop would be accepted; send positions even
// inside the rectangle given (none is given).
constexpr long kStatusAccept = 1;
constexpr long kStatusSendPositions = 2;

// A file address's path, %XX escapes decoded to the bytes they stand for
// (a Linux path is any bytes but NUL, so none is left escaped); false for
// a broken escape or a NUL.
bool DecodeFilePath(const std::string& escaped, std::string* path) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  path->clear();
  for (size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] != '%') {
      path->push_back(escaped[i]);
      continue;
    }
    if (i + 2 >= escaped.size()) return false;
    const int high = hex(escaped[i + 1]);
    const int low = hex(escaped[i + 2]);
    if (high < 0 || low < 0 || (high == 0 && low == 0)) return false;
    path->push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return !path->empty();
}

Display* DisplayOf(X11Connection* connection) {
  return reinterpret_cast<Display*>(connection->display());
}

}  // namespace

XdndTarget::XdndTarget(X11Connection* connection, unsigned long window, Receiver* receiver)
    : connection_(connection), window_(window), receiver_(receiver) {
  long version = kVersion;
  XChangeProperty(DisplayOf(connection_), window_, connection_->GetAtom("XdndAware"), XA_ATOM, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&version), 1);
}

bool XdndTarget::HandleEvent(const XEvent& event) {
  if (event.type == SelectionNotify) {
    if (event.xselection.selection != connection_->GetAtom("XdndSelection")) return false;
    OnData(event);
    return true;
  }
  if (event.type != ClientMessage || event.xclient.format != 32) return false;
  const unsigned long type = event.xclient.message_type;
  if (type == connection_->GetAtom("XdndEnter")) {
    OnEnter(event);
  } else if (type == connection_->GetAtom("XdndPosition")) {
    OnPosition(event);
  } else if (type == connection_->GetAtom("XdndLeave")) {
    if (static_cast<unsigned long>(event.xclient.data.l[0]) == source_) OnLeave();
  } else if (type == connection_->GetAtom("XdndDrop")) {
    OnDrop(event);
  } else {
    return false;
  }
  return true;
}

void XdndTarget::Reset() {
  source_ = 0;
  types_.clear();
  requested_type_ = 0;
  request_property_ = 0;
  request_time_ = 0;
  have_data_ = false;
  entered_ = false;
  accepted_ = false;
  drop_waiting_ = false;
  input_ = DragInput();
}

void XdndTarget::OnEnter(const XEvent& event) {
  // A new drag ends one the source never finished.
  if (entered_ && accepted_) receiver_->OnDrag(DragPhase::kLeave, x_, y_, input_);
  Reset();
  const long* l = event.xclient.data.l;
  const long version = (l[1] >> 24) & 0xFF;
  if (version < kOldestVersion) return;
  source_ = static_cast<unsigned long>(l[0]);
  if (l[1] & 1) {
    std::vector<long> listed;
    connection_->GetLongProperty(source_, "XdndTypeList", &listed);
    if (listed.size() > static_cast<size_t>(kMaxTypes)) listed.resize(kMaxTypes);
    for (long type : listed) types_.push_back(static_cast<unsigned long>(type));
  } else {
    for (int i = 2; i < 5; ++i) {
      if (l[i]) types_.push_back(static_cast<unsigned long>(l[i]));
    }
  }
}

void XdndTarget::OnPosition(const XEvent& event) {
  const long* l = event.xclient.data.l;
  if (!source_ || static_cast<unsigned long>(l[0]) != source_) return;
  Display* display = DisplayOf(connection_);
  const int root_x = static_cast<int>((l[2] >> 16) & 0xFFFF);
  const int root_y = static_cast<int>(l[2] & 0xFFFF);
  ::Window child = 0;
  XTranslateCoordinates(display, connection_->root(), window_, root_x, root_y, &x_, &y_, &child);
  if (have_data_) {
    if (accepted_) receiver_->OnDrag(DragPhase::kOver, x_, y_, input_);
    SendStatus();
    return;
  }
  if (requested_type_) return;  // answered once the data is here
  // Files first; text for drags without them.
  for (const char* name :
       {"text/uri-list", "UTF8_STRING", "text/plain;charset=utf-8", "text/plain"}) {
    const unsigned long atom = connection_->GetAtom(name);
    if (std::find(types_.begin(), types_.end(), atom) != types_.end()) {
      requested_type_ = atom;
      break;
    }
  }
  if (!requested_type_) {
    have_data_ = true;  // nothing this side can use: refused
    SendStatus();
    return;
  }
  request_time_ = static_cast<unsigned long>(l[3]);
  request_property_ = connection_->GetAtom(kDataPropertyPrefix +
                                           std::to_string(requests_++ % kDataProperties));
  XConvertSelection(display, connection_->GetAtom("XdndSelection"), requested_type_,
                    request_property_, window_, request_time_);
}

bool XdndTarget::IsReplyToRequest(const XEvent& event) const {
  const XSelectionEvent& reply = event.xselection;
  return source_ && requested_type_ && !have_data_ && reply.requestor == window_ &&
         reply.target == requested_type_ && reply.time == request_time_ &&
         (reply.property == request_property_ || reply.property == None);
}

void XdndTarget::OnData(const XEvent& event) {
  Display* display = DisplayOf(connection_);
  if (!IsReplyToRequest(event)) {
    // An answer to a request no drag waits for: its data is dropped with
    // the property (the current request's, if it names that, stays).
    const unsigned long property = event.xselection.property;
    if (event.xselection.requestor == window_ && property != None &&
        property != request_property_) {
      XDeleteProperty(display, window_, property);
    }
    return;
  }
  std::string data;
  if (event.xselection.property != None) {
    ::Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* bytes = nullptr;
    if (XGetWindowProperty(display, window_, event.xselection.property, 0, kMaxDataBytes / 4, True,
                           AnyPropertyType, &type, &format, &count, &after, &bytes) == Success &&
        bytes && format == 8 && after == 0) {
      data.assign(reinterpret_cast<const char*>(bytes), count);
    }
    if (bytes) XFree(bytes);
  }
  have_data_ = true;
  if (requested_type_ == connection_->GetAtom("text/uri-list")) {
    input_.file_paths = LocalPathsOfUriList(data);
  } else {
    input_.text = data;
  }
  input_.allowed_operations = DRAG_OPERATION_COPY;
  entered_ = true;
  accepted_ = (!input_.file_paths.empty() || !input_.text.empty()) &&
              receiver_->OnDrag(DragPhase::kEnter, x_, y_, input_);
  SendStatus();
  if (drop_waiting_) {
    if (accepted_) receiver_->OnDrag(DragPhase::kDrop, x_, y_, input_);
    SendFinished(accepted_);
    Reset();
  }
}

void XdndTarget::OnLeave() {
  if (entered_ && accepted_) receiver_->OnDrag(DragPhase::kLeave, x_, y_, input_);
  Reset();
}

void XdndTarget::OnDrop(const XEvent& event) {
  if (!source_ || static_cast<unsigned long>(event.xclient.data.l[0]) != source_) return;
  if (requested_type_ && !have_data_) {
    drop_waiting_ = true;
    return;
  }
  if (accepted_) receiver_->OnDrag(DragPhase::kDrop, x_, y_, input_);
  SendFinished(accepted_);
  Reset();
}

void XdndTarget::SendStatus() {
  const long action = accepted_ ? static_cast<long>(connection_->GetAtom("XdndActionCopy")) : 0;
  SendToSource("XdndStatus", {kStatusSendPositions | (accepted_ ? kStatusAccept : 0), 0, 0, action});
}

void XdndTarget::SendFinished(bool dropped) {
  const long action = dropped ? static_cast<long>(connection_->GetAtom("XdndActionCopy")) : 0;
  SendToSource("XdndFinished", {dropped ? 1 : 0, action, 0, 0});
}

void XdndTarget::SendToSource(const char* message, const long (&data)[4]) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = source_;
  event.xclient.message_type = connection_->GetAtom(message);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(window_);
  std::copy(data, data + 4, event.xclient.data.l + 1);
  XSendEvent(DisplayOf(connection_), source_, False, NoEventMask, &event);
  XFlush(DisplayOf(connection_));
}

std::vector<std::string> XdndTarget::LocalPathsOfUriList(const std::string& uri_list) {
  std::vector<std::string> paths;
  std::istringstream lines(uri_list);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    size_t start = 0;
    if (line.compare(0, 8, "file:///") == 0) {
      start = 7;
    } else if (line.compare(0, 17, "file://localhost/") == 0) {
      start = 16;
    } else {
      continue;  // another machine's file, or not a file
    }
    std::string path;
    if (DecodeFilePath(line.substr(start), &path)) paths.push_back(path);
  }
  return paths;
}

}  // namespace cef_runtime
