// Browser actions: the input steps a script plays against the main browser
// (a pause, a mouse press or release, a pointer move, a wheel turn, a key
// event).
//
// Script commands build their actions when they are parsed, own them and
// call Perform on the script thread, once per action: Perform writes the
// point it converted back into the action. Points given by a script are in
// page coordinates below the dev toolbar; Perform turns them into browser
// coordinates with the client's zoom factor and dev-toolbar height. Controls
// of the web application are found by asking it for their rectangle with a
// synchronous "initiateControlLookup" message, answered by
// "controlLookupCompleted".
//
// Process-wide state shared by all scripts (only one plays at a time, so
// only one thread uses it at a time): the last mouse position in browser
// coordinates ((-1, -1) = unknown until the first mouse event is sent) and
// the flag of the button the last press holds (0 = none).
//
// Threads. Perform runs on a script thread, never on TID_UI: control
// lookups wait for the web application's reply, which the client receives
// on TID_UI. The browser host forwards the input events to TID_UI itself.
// The pauses between events are part of what the page sees (pointer
// interpolation, double-click detection), so they are kept as given.
//
// SleepMs is the actions' one seam: tests replace it to see the pauses
// without waiting. Actions that a click or wheel action performs on its way
// (the move to the point) pause through the outer action's SleepMs.

#ifndef SHELL_AUTOMATION_BROWSER_ACTIONS_H_
#define SHELL_AUTOMATION_BROWSER_ACTIONS_H_

#include <cstdint>
#include <string>

#include "include/cef_base.h"
#include "include/cef_process_message.h"
#include "include/internal/cef_types_wrappers.h"
#include "shell/automation/os_keyboard_utils.h"

namespace lwv_shell {

namespace cef_objects {
class SkarnCefClient;
}  // namespace cef_objects

namespace automation {

// The point of a release or wheel action that stands for wherever the
// mouse is now.
constexpr int kCurrentMousePosition = -2;
// An offset that stands for the middle of the control.
constexpr int kControlCentre = -1;

class BrowserActionBase {
 public:
  BrowserActionBase() = default;
  BrowserActionBase(const BrowserActionBase&) = delete;
  BrowserActionBase& operator=(const BrowserActionBase&) = delete;
  virtual ~BrowserActionBase() = default;

  // Plays the action; false when it failed (the command fails). Every
  // action but a pause needs a client with a main browser and its host.
  // The client reference is released before returning.
  virtual bool Perform(CefRefPtr<cef_objects::SkarnCefClient> client) = 0;

  // Pauses the script thread for ms milliseconds, or less when the shell
  // closes under the script (PlaybackInterrupt).
  virtual void SleepMs(int ms);
};

// A pause.
class SleepAction : public BrowserActionBase {
 public:
  explicit SleepAction(int ms) : ms_(ms) {}
  // Pauses; true, also without a client.
  bool Perform(CefRefPtr<cef_objects::SkarnCefClient> client) override;
  int ms() const { return ms_; }

 private:
  const int ms_;
};

// An action whose point may be a control of the web application, found by
// its id when the action is performed.
class ControlLookupAction : public BrowserActionBase {
 public:
  // Asks the web application where the control is, retry times more when
  // it does not answer in time or answers with an empty rectangle, and sets
  // point to the browser-coordinate target inside it (offsets of -1 are the
  // middle, offsets below 1 the left or top edge, offsets beyond the size
  // the right or bottom edge). False for a null client or point, an empty
  // id, or no control found.
  bool LookupControl(CefRefPtr<cef_objects::SkarnCefClient> client, int point[2]);

  const std::string& control_id() const { return control_id_; }
  int offset_x() const { return offset_[0]; }
  int offset_y() const { return offset_[1]; }
  // The limit of each lookup's wait; -1 keeps the message's own (10000 ms).
  int timeout_ms() const { return timeout_ms_; }
  void set_timeout_ms(int timeout_ms) { timeout_ms_ = timeout_ms; }
  int retries() const { return retries_; }
  void set_retries(int retries) { retries_ = retries; }
  int retry_delay_ms() const { return retry_delay_ms_; }
  void set_retry_delay_ms(int retry_delay_ms) { retry_delay_ms_ = retry_delay_ms; }
  // The target: in script coordinates until Perform, then in browser
  // coordinates; with the CEF event flags as modifiers.
  const CefMouseEvent& event() const { return event_; }
  int x() const { return event_.x; }
  int y() const { return event_.y; }
  uint32_t modifiers() const { return event_.modifiers; }

 protected:
  // At a point: no lookup.
  ControlLookupAction(int x, int y, uint32_t modifiers);
  // On a control, with the default of five retries one second apart.
  ControlLookupAction(const std::string& control_id, int offset_x, int offset_y,
                      uint32_t modifiers);

  // With a control id: looks the control up, makes its point the target
  // and sets *toolbar to 0; false when no control was found. Without one:
  // true, nothing changed.
  bool LookUpTarget(CefRefPtr<cef_objects::SkarnCefClient> client, int* toolbar);

  std::string control_id_;
  int offset_[2] = {kControlCentre, kControlCentre};
  int timeout_ms_ = -1;
  int retries_ = 0;
  int retry_delay_ms_ = 0;
  CefMouseEvent event_;
};

// A mouse button press (type 0) or release (type 1).
class MouseClickAction : public ControlLookupAction {
 public:
  static constexpr int kPress = 0;
  static constexpr int kRelease = 1;

  // At a script point; a release at (-2, -2) happens wherever the mouse is.
  MouseClickAction(int x, int y, int button, int type, int click_count, uint32_t modifiers);
  // On a control; offsets of -1 are its middle.
  MouseClickAction(const std::string& control_id, int offset_x, int offset_y, int button,
                   int type, int click_count, uint32_t modifiers);

  // Moves the pointer to the point first (after a lookup), unless already
  // there, then sends the button event; a release also moves there once
  // more, so the page sees the pointer settle.
  bool Perform(CefRefPtr<cef_objects::SkarnCefClient> client) override;

  // Whether the pointer moves to the point before the button event (on by
  // default).
  void SetMoveFirst(bool move_first) { move_first_ = move_first ? 1 : 0; }

  int button() const { return button_; }
  int type() const { return type_; }
  int click_count() const { return click_count_; }
  bool move_first() const { return move_first_ == 1; }

 private:
  int button_;
  int type_;
  int click_count_;
  int move_first_ = 1;
};

// A pointer move, to a point, by a distance (relative), or to a control.
// Moves longer than one pixel pass through up to 11 points in between, so
// the page sees a drag or a hover path rather than a jump.
class MouseMoveAction : public ControlLookupAction {
 public:
  // To a script point, or by (x, y) scaled by the zoom when relative.
  MouseMoveAction(int x, int y, bool relative, uint32_t modifiers);
  // To a control; offsets of -1 are its middle.
  MouseMoveAction(const std::string& control_id, int offset_x, int offset_y,
                  uint32_t modifiers);

  bool Perform(CefRefPtr<cef_objects::SkarnCefClient> client) override;

  bool relative() const { return relative_ == 1; }
  // An unscaled move takes its point as browser coordinates already (zoom
  // 1, no toolbar): the moves that clicks and wheel turns make on the way.
  bool unscaled() const { return unscaled_; }
  void set_unscaled(bool unscaled) { unscaled_ = unscaled; }

 private:
  int relative_ = 0;
  bool unscaled_ = false;
};

// A wheel turn at a script point, or at (-2, -2) wherever the mouse is.
class MouseWheelAction : public BrowserActionBase {
 public:
  MouseWheelAction(int x, int y, int delta_x, int delta_y, uint32_t modifiers);

  bool Perform(CefRefPtr<cef_objects::SkarnCefClient> client) override;

  const CefMouseEvent& event() const { return event_; }
  int delta_x() const { return delta_[0]; }
  int delta_y() const { return delta_[1]; }

 private:
  CefMouseEvent event_;
  int delta_[2];
};

// One key event: down, up or the character it types, for a named key
// (LwvKeyCode) or for an ASCII character.
class KeyboardAction : public BrowserActionBase {
 public:
  // For a character (key code 0).
  KeyboardAction(int type, char character, int modifiers);
  // For a named key (character 0). A key code held in a plain int would
  // pick the character constructor: cast it to LwvKeyCode.
  KeyboardAction(int type, LwvKeyCode key_code, int modifiers);

  bool Perform(CefRefPtr<cef_objects::SkarnCefClient> client) override;

  int type() const { return type_; }
  char character() const { return character_; }
  int modifiers() const { return modifiers_; }
  LwvKeyCode key_code() const { return key_code_; }

  // The event Perform sends.
  CefKeyEvent BuildKeyEvent() const;

 private:
  int type_;
  char character_;
  int modifiers_;
  LwvKeyCode key_code_;
};

// Cuts towards zero, as a conversion to int does, but keeps a value beyond
// int's range at its nearest end (NaN gives 0): points scaled by a zoom
// factor.
int TruncateToInt(double value);

// Reads left, top, width and height (arguments 1 to 4, each an integer or
// a number cut to one) of a control lookup's reply into rect; all 0 and
// false for a null or invalid reply or one too short to hold them.
bool ReadControlRect(CefRefPtr<CefProcessMessage> reply, int rect[4]);

// The process-wide mouse state, in browser coordinates. Script threads.
void GetLastMousePosition(int* x, int* y);
int GetHeldButtonFlag();
// Back to the state of a new process: position unknown, no button held.
// For a fresh start between independent runs, such as tests.
void ResetMouseState();

}  // namespace automation
}  // namespace lwv_shell

#endif  // SHELL_AUTOMATION_BROWSER_ACTIONS_H_
