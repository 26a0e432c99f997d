#include "runtime/views/xdnd_target.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>

#include "runtime/url_canon.h"


namespace cef_runtime {

namespace {

// The protocol version this side speaks; sources of version 2 and later
// are answered (XdndFinished came with version 2).
constexpr long kVersion = 5;
constexpr long kOldestVersion = 2;
// A drag's data, in one property or in pieces: 8 MiB holds the longest
// list of files a drag takes (below) at over 1,600 bytes an address, many
// times what real paths take, and keeps a source from filling the shell's
// memory; larger data refuses the drag rather than losing part of it.
constexpr size_t kMaxDataBytes = 8u << 20;
// Entries of a list of addresses: each file becomes a File of the page and
// a string of the shell's event, all handed over at once on the UI thread;
// 5,000 is more than a user selects by hand, and a larger list (a whole
// tree selected) refuses the drag rather than dropping part of it.
constexpr size_t kMaxUris = 5000;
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
// XdndFinished flag: the drop was taken.
constexpr long kFinishedAccepted = 1;
// Actions of XdndActionList that matter: the three a page chooses among.
constexpr long kMaxActions = 64;

// The protocol's actions (atom names) and the operations a page answers
// with.
using ActionOperation = std::pair<const char*, uint32_t>;
constexpr ActionOperation kActions[] = {{"XdndActionCopy", DRAG_OPERATION_COPY},
                                        {"XdndActionMove", DRAG_OPERATION_MOVE},
                                        {"XdndActionLink", DRAG_OPERATION_LINK}};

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

bool HasControlByte(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const unsigned char byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() &&
         strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// Where the path of a file: address starts (at its '/'), or npos for one
// of another machine or not of the file scheme. The scheme and the host
// are compared without case, as addresses and host names are.
size_t LocalPathStart(const std::string& uri, const std::string& host_name) {
  if (!StartsWithNoCase(uri, "file:/")) return std::string::npos;
  if (uri.compare(5, 2, "//") != 0) return 5;  // file:/path, no host
  const size_t slash = uri.find('/', 7);
  if (slash == std::string::npos) return std::string::npos;
  const std::string host = uri.substr(7, slash - 7);
  const bool local = host.empty() || strcasecmp(host.c_str(), "localhost") == 0 ||
                     (!host_name.empty() && strcasecmp(host.c_str(), host_name.c_str()) == 0);
  return local ? slash : std::string::npos;
}

// An absolute address begins with its scheme: a letter, then letters,
// digits, '+', '-' or '.', then ':'.
bool HasScheme(const std::string& uri) {
  const size_t colon = uri.find(':');
  if (colon == std::string::npos || colon == 0 || !isalpha(static_cast<unsigned char>(uri[0]))) {
    return false;
  }
  return std::all_of(uri.begin(), uri.begin() + colon, [](char c) {
    return isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

std::string HostName() {
  char host[HOST_NAME_MAX + 1] = "";
  if (gethostname(host, sizeof(host)) != 0) return "";
  host[HOST_NAME_MAX] = '\0';
  return host;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string joined;
  for (const std::string& line : lines) joined += (joined.empty() ? "" : "\n") + line;
  return joined;
}

Display* DisplayOf(X11Connection* connection) {
  return reinterpret_cast<Display*>(connection->display());
}

}  // namespace

XdndTarget::XdndTarget(X11Connection* connection, unsigned long window, Receiver* receiver)
    : connection_(connection), window_(window), receiver_(receiver), host_name_(HostName()) {
  long version = kVersion;
  XChangeProperty(DisplayOf(connection_), window_, connection_->GetAtom("XdndAware"), XA_ATOM, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&version), 1);
}

bool XdndTarget::HandleEvent(const XEvent& event) {
  if (event.type == PropertyNotify) {
    // The next piece of data coming INCR; the window's other properties
    // are not the drag's.
    if (!in_pieces_ || event.xproperty.atom != request_property_) return false;
    OnDataPiece(event);
    return true;
  }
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
  in_pieces_ = false;
  data_.clear();
  have_data_ = false;
  action_list_.clear();
  entered_ = false;
  // Answers still on their way belong to a drag that is over: the
  // receiver no longer sends them.
  answers_awaited_ = 0;
  position_waiting_ = false;
  operation_ = DRAG_OPERATION_NONE;
  drop_waiting_ = false;
  input_ = DragInput();
}

void XdndTarget::OnEnter(const XEvent& event) {
  // A new drag ends one the source never finished.
  if (entered_) receiver_->OnDrag(DragPhase::kLeave, x_, y_, input_);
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
  std::vector<long> actions;
  connection_->GetLongProperty(source_, "XdndActionList", &actions);
  if (actions.size() > static_cast<size_t>(kMaxActions)) actions.resize(kMaxActions);
  for (long action : actions) action_list_.push_back(static_cast<unsigned long>(action));
}

void XdndTarget::OnPosition(const XEvent& event) {
  const long* l = event.xclient.data.l;
  if (!source_ || static_cast<unsigned long>(l[0]) != source_) return;
  Display* display = DisplayOf(connection_);
  const int root_x = static_cast<int>((l[2] >> 16) & 0xFFFF);
  const int root_y = static_cast<int>(l[2] & 0xFFFF);
  ::Window child = 0;
  XTranslateCoordinates(display, connection_->root(), window_, root_x, root_y, &x_, &y_, &child);
  input_.allowed_operations = OfferedOperations(static_cast<unsigned long>(l[4]));
  if (have_data_) {
    if (!entered_) {
      SendStatus();  // refused: nothing to give, or no one to give it to
    } else if (answers_awaited_) {
      position_waiting_ = true;  // asked about once the last answer came
    } else {
      Ask(DragPhase::kOver);
    }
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
  if (!IsReplyToRequest(event) || in_pieces_) {
    // An answer to a request no drag waits for: its data is dropped with
    // the property (the current request's, if it names that, stays).
    const unsigned long property = event.xselection.property;
    if (event.xselection.requestor == window_ && property != None &&
        property != request_property_) {
      XDeleteProperty(display, window_, property);
    }
    return;
  }
  if (event.xselection.property == None) {  // the source has no such data
    OnDataDone(false);
    return;
  }
  unsigned long type = None;
  size_t length = 0;
  const bool read = ReadDataProperty(&type, &length);
  if (type == connection_->GetAtom("INCR")) {
    // Reading deleted the property: the source sends the first piece.
    data_.clear();
    in_pieces_ = true;
    return;
  }
  OnDataDone(read);
}

void XdndTarget::OnDataPiece(const XEvent& event) {
  if (event.xproperty.state != PropertyNewValue) return;  // our own deletion
  unsigned long type = None;
  size_t length = 0;
  if (!ReadDataProperty(&type, &length)) {
    // Too much or not text: the drag is refused and reads no more. A
    // source stops at most one piece later, waiting for a deletion that
    // does not come, until it gives up on its own.
    OnDataDone(false);
  } else if (length == 0) {
    OnDataDone(true);  // the empty piece ends the data
  }
}

bool XdndTarget::ReadDataProperty(unsigned long* type, size_t* length) {
  Display* display = DisplayOf(connection_);
  const size_t room = kMaxDataBytes - std::min(kMaxDataBytes, data_.size());
  ::Atom actual_type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* bytes = nullptr;
  // A 32-bit unit more than there is room for tells a property too large.
  const long units = static_cast<long>(room / 4 + 1);
  const bool read = XGetWindowProperty(display, window_, request_property_, 0, units, True,
                                       AnyPropertyType, &actual_type, &format, &count, &after,
                                       &bytes) == Success;
  *type = read ? actual_type : None;
  *length = 0;
  bool taken = false;
  if (read && bytes && format == 8 && after == 0 && count <= room) {
    data_.append(reinterpret_cast<const char*>(bytes), count);
    *length = count;
    taken = true;
  }
  if (bytes) XFree(bytes);
  // A read leaves what it did not reach; the next piece needs it gone.
  if (read && after > 0) XDeleteProperty(display, window_, request_property_);
  return taken || (read && actual_type == connection_->GetAtom("INCR"));
}

void XdndTarget::OnDataDone(bool whole) {
  have_data_ = true;
  in_pieces_ = false;
  if (whole && requested_type_ == connection_->GetAtom("text/uri-list")) {
    UriList list = ParseUriList(data_, host_name_);
    input_.file_paths = std::move(list.file_paths);
    if (input_.file_paths.empty()) {
      input_.links = std::move(list.links);
      input_.text = JoinLines(input_.links);
    }
  } else if (whole && IsValidUtf8(data_)) {
    input_.text = data_;
  }
  data_.clear();
  if (!input_.file_paths.empty() || !input_.text.empty()) {
    Ask(DragPhase::kEnter);
    return;  // the status, and a drop waiting, follow the answer
  }
  SendStatus();
  if (drop_waiting_) FinishDrop();
}

void XdndTarget::Ask(DragPhase phase) {
  if (receiver_->OnDrag(phase, x_, y_, input_)) {
    entered_ = true;
    ++answers_awaited_;
    return;
  }
  entered_ = entered_ && phase != DragPhase::kEnter;
  operation_ = DRAG_OPERATION_NONE;
  SendStatus();
  if (drop_waiting_) FinishDrop();
}

void XdndTarget::OnAnswer(uint32_t operation) {
  if (!answers_awaited_) return;
  --answers_awaited_;
  // One operation, and one the source offers.
  const bool offered = std::any_of(std::begin(kActions), std::end(kActions),
                                   [&](const ActionOperation& entry) {
                                     return entry.second == operation;
                                   }) &&
                       (input_.allowed_operations & operation);
  operation_ = offered ? operation : DRAG_OPERATION_NONE;
  if (answers_awaited_) return;
  if (drop_waiting_) {
    FinishDrop();
  } else if (position_waiting_) {
    position_waiting_ = false;
    Ask(DragPhase::kOver);
  } else {
    SendStatus();
  }
}

void XdndTarget::OnLeave() {
  if (entered_) receiver_->OnDrag(DragPhase::kLeave, x_, y_, input_);
  Reset();
}

void XdndTarget::OnDrop(const XEvent& event) {
  if (!source_ || static_cast<unsigned long>(event.xclient.data.l[0]) != source_) return;
  if ((requested_type_ && !have_data_) || answers_awaited_) {
    drop_waiting_ = true;
    return;
  }
  FinishDrop();
}

void XdndTarget::FinishDrop() {
  const bool taken = operation_ != DRAG_OPERATION_NONE;
  if (entered_) receiver_->OnDrag(taken ? DragPhase::kDrop : DragPhase::kLeave, x_, y_, input_);
  SendFinished();
  Reset();
}

uint32_t XdndTarget::OfferedOperations(unsigned long action) const {
  // A source of the protocol's first versions names no action: copy.
  if (action == None) return DRAG_OPERATION_COPY;
  uint32_t offered = 0;
  for (const ActionOperation& entry : kActions) {
    const unsigned long atom = connection_->GetAtom(entry.first);
    if (atom == action ||
        std::find(action_list_.begin(), action_list_.end(), atom) != action_list_.end()) {
      offered |= entry.second;
    }
  }
  return offered;
}

long XdndTarget::AnswerAction() const {
  for (const ActionOperation& entry : kActions) {
    if (entry.second == operation_) return static_cast<long>(connection_->GetAtom(entry.first));
  }
  return None;
}

void XdndTarget::SendStatus() {
  const long accept = operation_ != DRAG_OPERATION_NONE ? kStatusAccept : 0;
  SendToSource("XdndStatus", {kStatusSendPositions | accept, 0, 0, AnswerAction()});
}

void XdndTarget::SendFinished() {
  const long accepted = operation_ != DRAG_OPERATION_NONE ? kFinishedAccepted : 0;
  SendToSource("XdndFinished", {accepted, AnswerAction(), 0, 0});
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

XdndTarget::UriList XdndTarget::ParseUriList(const std::string& uri_list,
                                              const std::string& host_name) {
  UriList list;
  std::vector<std::string> lines;
  std::istringstream stream(uri_list);
  std::string line;
  while (std::getline(stream, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // Counted as read: a list of short lines within kMaxDataBytes would
    // otherwise make millions of strings before the count refused it.
    if (lines.size() == kMaxUris) return list;
    lines.push_back(line);
  }
  for (const std::string& uri : lines) {
    if (HasControlByte(uri) || !IsValidUtf8(uri)) continue;
    if (!StartsWithNoCase(uri, "file:")) {
      if (HasScheme(uri)) list.links.push_back(uri);
      continue;
    }
    const size_t start = LocalPathStart(uri, host_name);
    std::string path;
    if (start != std::string::npos && DecodeFilePath(uri.substr(start), &path) &&
        IsValidUtf8(path)) {
      list.file_paths.push_back(path);
    }
  }
  return list;
}

}  // namespace cef_runtime
