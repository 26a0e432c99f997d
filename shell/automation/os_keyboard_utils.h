// The keyboard and mouse tables of UI automation, and the conversions from
// typed characters to the key events the browser expects.
//
// Scripts name keys by words (LwvKeyCode) and type ASCII characters; the
// browser wants each key event to carry a Windows virtual-key code and an
// X11 keysym. The tables here connect the automation key codes with their
// names, keysyms, virtual-key codes and modifier flags; the conversions
// map a character onto a US keyboard layout (virtual-key code plus whether
// shift is needed) and a virtual-key code back onto a keysym.
//
// Everything here is a fixed table or a pure function: any thread.
// Unknown input is logged as a warning with the automation prefix and
// answered with 0 (or null for names).

#ifndef SHELL_AUTOMATION_OS_KEYBOARD_UTILS_H_
#define SHELL_AUTOMATION_OS_KEYBOARD_UTILS_H_

namespace lwv_shell {
namespace automation {

// The keys a script can name. 0 is "no key" (an action for a character).
enum LwvKeyCode : int {
  LWV_KEY_NONE = 0,
  LWV_KEY_CONTROL = 1,
  LWV_KEY_OPTION = 2,
  LWV_KEY_COMMAND = 3,
  LWV_KEY_SHIFT = 4,
  LWV_KEY_UP_ARROW = 5,
  LWV_KEY_DOWN_ARROW = 6,
  LWV_KEY_LEFT_ARROW = 7,
  LWV_KEY_RIGHT_ARROW = 8,
  LWV_KEY_HOME = 9,
  LWV_KEY_END = 10,
  LWV_KEY_DELETE = 11,
  LWV_KEY_BACKSPACE = 12,
  LWV_KEY_TAB = 13,
  LWV_KEY_ENTER = 14,
  LWV_KEY_PAGE_UP = 15,
  LWV_KEY_PAGE_DOWN = 16,
  LWV_KEY_ESCAPE = 17,
  LWV_KEY_F1 = 18,
  LWV_KEY_F12 = 29,  // F2 to F11 lie in between
};

constexpr int kFirstLwvKeyCode = LWV_KEY_CONTROL;
constexpr int kLastLwvKeyCode = LWV_KEY_F12;

// The mouse buttons of scripts, as CEF numbers them.
enum LwvMouseButton : int {
  LWV_MOUSE_LEFT = 0,
  LWV_MOUSE_MIDDLE = 1,
  LWV_MOUSE_RIGHT = 2,
};

// The kinds of a key action of scripts and recordings.
enum LwvKeyAction : int {
  LWV_KEY_ACTION_DOWN = 0,
  LWV_KEY_ACTION_UP = 1,
  LWV_KEY_ACTION_CHARACTER = 2,
};

// ---- Tables, indexed by LwvKeyCode ----

// "control", "option", "command", "shift", "up_arrow", ... "F1" to "F12"
// for 1 to 29; null otherwise.
const char* GetKeyName(int code);

// The X11 keysym of the key (Control_L 0xffe3, Alt_L 0xffe9, Meta_L 0xffe7,
// Shift_L 0xffe1, ...); 0 for codes outside 1 to 29.
int GetKeysymForKey(int code);

// The Windows virtual-key code of the key; 0 for codes outside 1 to 29, and
// 0 for option as well: the browser must not see a menu key press from it.
int GetVirtualKeyCodeForKey(int code);

// The CEF event flag of a modifier key: control 4, option 8, command 128,
// shift 2; 0 for any other code.
int GetModifierFlagForKey(unsigned code);

// "left", "middle", "right" for buttons 0 to 2; null otherwise.
const char* GetMouseButtonName(unsigned button);

// The CEF event flag of a held button: 16, 32, 64; 0 otherwise.
int GetMouseButtonFlag(unsigned button);

// "KeyDown" for 0, "KeyUp" for 1; null otherwise (a character event has no
// script name of its own).
const char* GetKeyActionName(int action);

// "MouseDown", "MouseUp", "MouseDownOnControl", "MouseUpOnControl".
const char* GetMouseActionName(bool release, bool on_control);

// ---- Conversions ----

// The virtual-key code that types `character` on a US layout (only its low
// byte counts), and in *shift_needed whether shift must be held (false
// first). 0 with a warning for a byte no key types (control bytes other
// than backspace, tab, return and escape; bytes of 128 and above), and 0
// for a null shift_needed.
int KeyboardCodeForLwvChar(int character, bool* shift_needed);

// The X11 keysym a key with this virtual-key code gives, with or without
// shift; 0 with a warning for a code without one.
int KeysymForKeyboardCode(int keyboard_code, bool shift);

}  // namespace automation
}  // namespace lwv_shell

#endif  // SHELL_AUTOMATION_OS_KEYBOARD_UTILS_H_
