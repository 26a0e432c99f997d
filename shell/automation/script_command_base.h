// One command line of an automation script, and the argument parsers the
// commands share.
//
// A command parses its argument text once, when the script is parsed, into
// a list of browser actions, and plays them in order when the player calls
// Run on the script's thread. A command that fails to parse leaves its
// action list empty: lists are filled only once the whole argument text is
// accepted. Parse failures are silent unless a parser below says
// otherwise; the script parser logs the failing line.
//
// Modifier flags are CEF's event flags (shift 2, control 4, alt 8,
// command 128), and any non-empty set also carries EVENTFLAG_IS_LEFT
// (1024). Buttons are CEF's button types (0 left, 1 middle, 2 right). A
// control offset of (-1, -1) is the control's centre, and a point of
// (-2, -2) is wherever the mouse is (kControlCentre and
// kCurrentMousePosition of the browser actions).

#ifndef SHELL_AUTOMATION_SCRIPT_COMMAND_BASE_H_
#define SHELL_AUTOMATION_SCRIPT_COMMAND_BASE_H_

#include <memory>
#include <string>
#include <vector>

#include "include/cef_base.h"

namespace lwv_shell {

namespace cef_objects {
class SkarnCefClient;
}  // namespace cef_objects

namespace automation {

class BrowserActionBase;

typedef std::vector<std::unique_ptr<BrowserActionBase>> BrowserActionList;

class ScriptCommandBase {
 public:
  ScriptCommandBase();
  ScriptCommandBase(const ScriptCommandBase&) = delete;
  ScriptCommandBase& operator=(const ScriptCommandBase&) = delete;
  // Deletes the actions.
  virtual ~ScriptCommandBase();

  // Turns the argument text (after variable substitution) into the
  // command's actions or fields; false when the text is not accepted.
  virtual bool ParseArguments(const char* arguments) = 0;

  // Performs every action in order, each with its own client reference;
  // false for a null client, a command without actions, a null action or
  // the first action that fails (the rest are not played).
  virtual bool Run(CefRefPtr<cef_objects::SkarnCefClient> client);

  void SetLineText(const std::string& text) { line_text_ = text; }
  const std::string& GetLineText() const { return line_text_; }
  void SetScriptPath(const std::string& path) { script_path_ = path; }
  const std::string& GetScriptPath() const { return script_path_; }
  void SetLineNumber(int line_number) { line_number_ = line_number; }
  int GetLineNumber() const { return line_number_; }

  const BrowserActionList& actions() const { return actions_; }

 protected:
  // Appends key-code keyboard actions: flag 1 a key down, flag 4 a
  // character event, flag 2 a key up, always in that order.
  void AddKeyActions(int flags, int key_code, int modifiers);

  BrowserActionList* mutable_actions() { return &actions_; }

 private:
  BrowserActionList actions_;
  int line_number_ = -1;
  std::string script_path_;
  std::string line_text_;
};

// The flags of AddKeyActions.
enum KeyActionFlags {
  KEY_ACTION_DOWN = 1,
  KEY_ACTION_UP = 2,
  KEY_ACTION_CHARACTER = 4,
};

// A base-10 integer (strtol: leading white space and one sign allowed) that
// fills the whole text and fits in an int. False for a null or empty text,
// a null out, anything after the number and a value outside int.
bool ParseInteger(const char* text, int* out);

// "shift", "control" (or "control_command"), "alt" and "command", joined by
// '|', blanks ignored, any letter case. A null or empty text gives 0.
bool ParseModifiers(const char* text, int* flags);

// "button, x, y[, modifiers]". Negative coordinates are refused (logged),
// except (-1, -1) when allow_current is set.
bool ParseMouseArguments(const char* text, int* button, CefPoint* xy, int* modifiers,
                         bool allow_current);

// "button, control id[, offset x[, offset y[, modifiers]]]"; the offset
// defaults to the centre (-1, -1) and the id loses its blanks.
bool ParseControlArguments(const char* text, int* button, std::string* control_id, CefPoint* offset,
                           int* modifiers);

// "key[, modifiers]" where key is a character between single quotes ('a',
// and ',' for the comma key) or a key name; *is_key_code tells which.
bool ParseKeyArguments(const char* text, char* character, int* key_code, bool* is_key_code,
                       int* modifiers);

// "left", "middle" or "right" in any letter case, alone in its piece.
bool ParseButtonName(const std::string& piece, int* button);

// A control id: the piece without its blanks; false when nothing is left.
bool ParseControlId(const std::string& piece, std::string* control_id);

// True for a point of a script: not negative, or (-1, -1) for the current
// mouse position when allow_current is set. Any other point is logged.
bool IsValidScriptPoint(int x, int y, bool allow_current);

// ParseControlArguments, then a press on the control and a release at the
// current mouse position with the same button, click count and modifiers.
bool AddControlClickActions(const char* text, BrowserActionList* actions, int click_count);

}  // namespace automation
}  // namespace lwv_shell

#endif  // SHELL_AUTOMATION_SCRIPT_COMMAND_BASE_H_
