// The mouse commands of automation scripts. Each turns its arguments into
// mouse actions on the main browser; every press and release first moves
// the pointer to its point.

#ifndef SHELL_AUTOMATION_MOUSE_COMMANDS_H_
#define SHELL_AUTOMATION_MOUSE_COMMANDS_H_

#include "shell/automation/script_command_base.h"

namespace lwv_shell {
namespace automation {

// A press at a point: "button, x, y[, modifiers]", x and y not negative.
class MouseDown : public ScriptCommandBase {
 public:
  bool ParseArguments(const char* arguments) override;
};

// A release: "button" alone at the current mouse position, or "button, x, y[, modifiers]" where
// (-1, -1) is the current position.
class MouseUp : public ScriptCommandBase {
 public:
  bool ParseArguments(const char* arguments) override;
};

// A move: "x, y[, relative|absolute[, modifiers]]"; x and y may be negative.
class MouseMove : public ScriptCommandBase {
 public:
  bool ParseArguments(const char* arguments) override;
};

// A move to a control: "id[, x[, y[, modifiers]]]".
class MouseMoveToControl : public ScriptCommandBase {
 public:
  bool ParseArguments(const char* arguments) override;
};

// A press and a release at a point, as MouseDown.
class MouseClick : public ScriptCommandBase {
 public:
  bool ParseArguments(const char* arguments) override;
};

// As MouseClick with click count 2.
class MouseDoubleClick : public ScriptCommandBase {
 public:
  bool ParseArguments(const char* arguments) override;
};

// A press at one point and a release at another: "button, x1, y1, x2, y2[, modifiers]".
class MouseDrag : public ScriptCommandBase {
 public:
  bool ParseArguments(const char* arguments) override;
};

// A press on a control and a release where the pointer is (also SelectTool).
class MouseClickControl : public ScriptCommandBase {
 public:
  bool ParseArguments(const char* arguments) override;
};

// As MouseClickControl with click count 2.
class MouseDoubleClickControl : public ScriptCommandBase {
 public:
  bool ParseArguments(const char* arguments) override;
};

// As MouseClickControl with click count 3.
class MouseTripleClickControl : public ScriptCommandBase {
 public:
  bool ParseArguments(const char* arguments) override;
};

// A press on a control.
class MouseDownOnControl : public ScriptCommandBase {
 public:
  bool ParseArguments(const char* arguments) override;
};

// A wheel turn: "x, y, dx, dy[, modifiers]"; (-1, -1) is the current position.
class MouseWheel : public ScriptCommandBase {
 public:
  bool ParseArguments(const char* arguments) override;
};

// A release on a control.
class MouseUpOnControl : public ScriptCommandBase {
 public:
  bool ParseArguments(const char* arguments) override;
};

}  // namespace automation
}  // namespace lwv_shell

#endif  // SHELL_AUTOMATION_MOUSE_COMMANDS_H_
