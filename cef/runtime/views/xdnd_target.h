// The receiving side of the desktop's drag and drop (the XDND protocol,
// version 5) for one of the layer's top-level windows. Drag sources look
// for XdndAware on the top-level window under the pointer, never inside
// it, so the window itself takes drags and hands them on to its views.
//
// At the first position message the drag's data is asked for (a list of
// addresses, text/uri-list, when the source offers one; plain text
// otherwise); once it has come, whole (in one property, or in pieces for a
// large one: INCR), the receiver hears of the drag entering. Positions,
// the leave and the drop follow. The source hears back what the page
// answered: each position's XdndStatus goes out once the receiver's answer
// to it came (OnAnswer), accepting the drop only when the page took it,
// with the action the page chose among those the source offers (the
// position's action and its XdndActionList); the drop goes to the page
// only when the last answer took it (otherwise the drag leaves the page),
// and XdndFinished tells that answer. Only local files (file: addresses
// of this machine) count as files; a list without them gives the page its
// other addresses as links. TID_UI, on the layer's connection, like the
// window.
#ifndef CEF_RUNTIME_VIEWS_XDND_TARGET_H_
#define CEF_RUNTIME_VIEWS_XDND_TARGET_H_

#include <string>
#include <vector>

#include "runtime/engine.h"
#include "runtime/views/x11_connection.h"

namespace cef_runtime {

class XdndTarget {
 public:
  class Receiver {
   public:
    virtual ~Receiver() = default;
    // (x, y) in the window's client area. True: the receiver has the drag
    // and answers kEnter and every kOver through OnAnswer, in order, one
    // answer each, each after its call returned; false: it takes none (and
    // answers nothing).
    virtual bool OnDrag(DragPhase phase, int x, int y, const DragInput& input) = 0;
  };

  // Marks `window` as a drop target.
  XdndTarget(X11Connection* connection, unsigned long window, Receiver* receiver);

  // True when `event` belonged to drag and drop (a client message of the
  // protocol, or the data asked for).
  bool HandleEvent(const _XEvent& event);

  // The receiver's answer to the last kEnter or kOver it has not answered:
  // the operation the page takes (DRAG_OPERATION_*), NONE for a refusal.
  // An answer no drag waits for is dropped.
  void OnAnswer(uint32_t operation);

  // What a list of addresses (text/uri-list, one per line) gives a drag.
  struct UriList {
    std::vector<std::string> file_paths;  // the local files, in order
    std::vector<std::string> links;       // the addresses of other schemes, in order
  };
  // Local files are file: addresses without a host (file:/p, file:///p),
  // with "localhost" or with `host_name` (this machine's); their escapes
  // are decoded. An address with a raw control byte, a line with bytes that
  // are not UTF-8, a file address with an escaped NUL or a decoded path
  // that is not UTF-8 (the page and the shell's event carry the paths as
  // text), another machine's files and comments are left out. A list of
  // more entries than a drag takes gives nothing.
  static UriList ParseUriList(const std::string& uri_list, const std::string& host_name);

 private:
  void OnEnter(const _XEvent& event);
  void OnPosition(const _XEvent& event);
  void OnLeave();
  void OnDrop(const _XEvent& event);
  bool IsReplyToRequest(const _XEvent& event) const;
  void OnData(const _XEvent& event);
  void OnDataPiece(const _XEvent& event);
  // Appends the request's property to data_ (*length bytes) and deletes
  // it; *type is its type. True for text (8-bit) that fits the limit and
  // for the start of an INCR transfer; false otherwise, data_ unchanged.
  bool ReadDataProperty(unsigned long* type, size_t* length);
  // The data has all come (`whole`) or has failed: the drag enters.
  void OnDataDone(bool whole);
  // Gives the receiver the drag's kEnter or kOver; without a receiver that
  // has it, the drag is refused here.
  void Ask(DragPhase phase);
  // The drop goes to the page (or, refused, the drag leaves it), and the
  // source hears how it ended.
  void FinishDrop();
  // What the source offers at a position whose action is `action`.
  uint32_t OfferedOperations(unsigned long action) const;
  // The action of the last answer, None for a refusal.
  long AnswerAction() const;
  void SendStatus();
  void SendFinished();
  void SendToSource(const char* message, const long (&data)[4]);
  void Reset();

  X11Connection* const connection_;
  const unsigned long window_;
  Receiver* const receiver_;
  const std::string host_name_;  // this machine's, for file: addresses

  // The drag under way.
  unsigned long source_ = 0;
  std::vector<unsigned long> types_;
  // What the data was asked for with; only a reply that names all three is
  // this drag's (a slow source may answer an earlier drag's request late).
  // The property changes from one request to the next, so that such a
  // late answer does not overwrite this one's data either.
  unsigned long requested_type_ = 0;  // 0 until the data is asked for
  unsigned long request_property_ = 0;
  unsigned long request_time_ = 0;
  unsigned requests_ = 0;  // made since the window took drags
  bool in_pieces_ = false;  // the data comes INCR, into data_
  std::string data_;
  bool have_data_ = false;
  std::vector<unsigned long> action_list_;  // the source's XdndActionList
  bool entered_ = false;   // the receiver has it
  unsigned answers_awaited_ = 0;  // kEnter and kOver it has not answered
  bool position_waiting_ = false;  // a position came while awaiting one
  // The last answer: the operation the page takes, NONE when it refuses.
  uint32_t operation_ = 0;
  bool drop_waiting_ = false;  // dropped before the data or the answer came
  int x_ = 0;
  int y_ = 0;
  DragInput input_;
};

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_VIEWS_XDND_TARGET_H_
