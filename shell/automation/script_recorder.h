// The script recorder: turns the user's own mouse and keyboard input in the
// main window into script lines.
//
// While recording, an input monitor (CreateInputMonitor) delivers the
// user's input to the four InputReceiver methods, in browser coordinates;
// the recorder turns points back into script coordinates, asks the web
// application which control lies under each click (a synchronous
// "automationIdFromPoint", answered by "automationIdLookupCompleted", 1000 ms
// at most) and keeps the events. When recording stops it merges them
// (key repeats, modifier keys, key presses, clicks and drags) into script
// lines and hands the text to Output, which puts it on the clipboard.
//
// Threads. Start and Stop are called by the automation manager. Stop waits
// for the monitor's thread, which may be in a lookup: on TID_UI, where the
// reply would arrive, that lookup can only time out (1000 ms), so Stop is
// best called elsewhere. The receiver methods may be
// called from any thread but TID_UI (the control lookup waits for a reply
// that arrives there); they are serialised, each for its whole work. Stop
// takes the events only after the monitor has stopped, so no event is
// added while the script is composed.
//
// Ownership. The automation manager owns the recorder; the recorder holds a
// counted reference to the client and owns the monitor from Start to Stop.
// CreateInputMonitor and Output are the seams a test replaces.

#ifndef SHELL_AUTOMATION_SCRIPT_RECORDER_H_
#define SHELL_AUTOMATION_SCRIPT_RECORDER_H_

#include <memory>
#include <string>
#include <vector>

#include "include/cef_base.h"
#include "include/internal/cef_types_wrappers.h"
#include "runtime/mutex.h"

namespace lwv_shell {

namespace cef_objects {
class SkarnCefClient;
}  // namespace cef_objects

namespace automation {

// What an input monitor reports. Points are in browser coordinates (zoom
// and dev toolbar applied, as the browser actions send them); modifiers are
// CEF event flags; count is the click count or the key's repeat count.
class InputReceiver {
 public:
  virtual ~InputReceiver() = default;
  // button 0 left, 1 middle, 2 right; release false for a press.
  virtual void OnMouseButton(const CefPoint& point, int button, bool release, int modifiers,
                             int count) = 0;
  virtual void OnMouseWheel(const CefPoint& point, int delta_x, int delta_y, int modifiers,
                            int count) = 0;
  // action: LwvKeyAction (0 down, 1 up, 2 character).
  virtual void OnKeyChar(int action, char character, int modifiers, int count) = 0;
  // key_code: LwvKeyCode.
  virtual void OnKeyCode(int action, int key_code, int modifiers, int count) = 0;
};

// A source of the user's input.
class InputMonitor {
 public:
  virtual ~InputMonitor() = default;
  // Starts delivering input to `receiver` (not owned; it outlives the
  // monitor's Stop). False when the monitor cannot listen.
  virtual bool Start(InputReceiver* receiver) = 0;
  // Stops delivering: once it returns, the receiver is called no more.
  virtual void Stop() = 0;
};

// One recorded input event, or a script line composed from several.
struct RecordedEvent {
  enum Kind : int {
    kNone = 0,
    kMouseButton = 1,
    kMouseWheel = 2,
    kKeyCharacter = 3,
    kKeyCode = 4,
    kScriptLine = 5,
  };

  int kind = kNone;
  int x = 0;
  int y = 0;
  int delta_x = 0;
  int delta_y = 0;
  int button = 0;
  int release = 0;
  std::string control_id;
  int control_left = 0;
  int control_top = 0;
  int control_width = 0;
  int control_height = 0;
  int key_action = 0;
  char character = 0;
  int key_code = 0;
  int modifiers = 0;
  int count = 0;
  std::string script_line;
};

class ScriptRecorder : public InputReceiver {
 public:
  // The synchronous lookup's limit: the user's click must not hang.
  static constexpr int kLookupTimeoutMs = 1000;

  explicit ScriptRecorder(CefRefPtr<cef_objects::SkarnCefClient> client);
  ScriptRecorder(const ScriptRecorder&) = delete;
  ScriptRecorder& operator=(const ScriptRecorder&) = delete;
  // Stops a monitor that still runs; the recorded events are dropped.
  ~ScriptRecorder() override;

  // ---- InputReceiver (any thread but TID_UI) ----

  // Drops a press or release on the dev toolbar; otherwise asks the web
  // application for the control under the point and keeps the event with
  // the control's id and rectangle (or without a control).
  void OnMouseButton(const CefPoint& point, int button, bool release, int modifiers,
                     int count) override;
  // Drops a turn over the dev toolbar.
  void OnMouseWheel(const CefPoint& point, int delta_x, int delta_y, int modifiers,
                    int count) override;
  void OnKeyChar(int action, char character, int modifiers, int count) override;
  void OnKeyCode(int action, int key_code, int modifiers, int count) override;

  // ---- Recording ----

  // The monitor of the main window's input; null when there is no main
  // window to listen to. The caller owns it.
  virtual std::unique_ptr<InputMonitor> CreateInputMonitor();

  // Puts a non-empty script text on the clipboard.
  virtual void Output(const std::string& text);

  // Creates and starts the monitor; without one, recording records nothing.
  virtual void Start();

  // Stops and drops the monitor, then composes the events into script lines,
  // hands them to Output and clears them. Nothing without a monitor.
  virtual void Stop();

  // The events kept so far, in arrival order (a copy).
  std::vector<RecordedEvent> GetEvents();

  // ---- Composition (exposed for the recorder's own tests) ----

  // Merges `events` (arrival order) into script lines, one per remaining
  // event, each followed by "\n". Empty for no events.
  static std::string ComposeScript(std::vector<RecordedEvent> events);

  // One event as a script line without its newline: "MouseDown(left, 10,
  // 20)", "KeyPress('a', shift)" or a composed line; "" for a lone
  // character event.
  static std::string FormatRecordedEvent(const RecordedEvent& event);

  // "shift", "control_command" and "alt", in that order, joined by '|'.
  static std::string FormatModifiers(int flags);

 private:
  void AppendEvent(const RecordedEvent& event);
  // Fills the control id and rectangle of the control under (x, y), in
  // script coordinates; false when none was found.
  bool GetAutomationIdFromPoint(int x, int y, RecordedEvent* event);

  std::unique_ptr<InputMonitor> monitor_;
  CefRefPtr<cef_objects::SkarnCefClient> client_;
  // Held by each receiver method for its whole work, the lookup included,
  // so events are kept in the order they arrived.
  cef_runtime::Mutex receiver_mutex_;
  // Held only while the list changes or is read: reading the events never
  // waits for a lookup, whose reply may need the reader's thread.
  cef_runtime::Mutex events_mutex_;
  std::vector<RecordedEvent> events_ ABSL_GUARDED_BY(events_mutex_);
};

}  // namespace automation
}  // namespace lwv_shell

#endif  // SHELL_AUTOMATION_SCRIPT_RECORDER_H_
