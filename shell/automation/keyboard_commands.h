// The keyboard commands of automation scripts. Keys are named as the
// keyboard mapping names them (control, enter, F1, ...) or written as one
// character between single quotes.

#ifndef SHELL_AUTOMATION_KEYBOARD_COMMANDS_H_
#define SHELL_AUTOMATION_KEYBOARD_COMMANDS_H_

#include "shell/automation/script_command_base.h"

namespace lwv_shell {
namespace automation {

// A key down of a character or a named key: "key[, modifiers]".
class KeyDown : public ScriptCommandBase {
 public:
  bool ParseArguments(const char* arguments) override;
};

// A key up; a character, and the keys that type one (backspace, tab, enter, escape), send their
// character event first.
class KeyUp : public ScriptCommandBase {
 public:
  bool ParseArguments(const char* arguments) override;
};

// A key down, its character event where it has one, and a key up.
class KeyPress : public ScriptCommandBase {
 public:
  bool ParseArguments(const char* arguments) override;
};

// Types every character of a text in double quotes: key down, character event and key up each,
// without modifiers.
class EnterText : public ScriptCommandBase {
 public:
  bool ParseArguments(const char* arguments) override;
};

}  // namespace automation
}  // namespace lwv_shell

#endif  // SHELL_AUTOMATION_KEYBOARD_COMMANDS_H_
