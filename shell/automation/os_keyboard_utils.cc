/*
 * Holds the fixed tables behind the automation key, button and modifier lookups, and two
 * conversions between typed characters, Windows virtual-key codes and X11 keysyms. Each lookup by
 * automation key code goes through FindKey, which checks the code's range before indexing kKeys.
 * KeyboardCodeForLwvChar maps an ASCII byte onto a US-layout key plus a shift flag, and
 * KeysymForKeyboardCode goes from that key and shift back to a keysym. Both read the same
 * kPunctuation and kShiftedDigits tables, so letters, digits and punctuation come back as the
 * character they started from: '@' becomes 0x32 with shift, then '@' again.
 */
#include "shell/automation/os_keyboard_utils.h"

#include "shell/core/logging.h"

namespace lwv_shell {
namespace automation {

namespace {

// One row per automation key: its script name, its X11 keysym and the virtual-key code sent with
// it.
struct KeyInfo {
  const char* name;
  int keysym;
  int virtual_key;
};

// Indexed by LwvKeyCode; entry 0 is "no key".
constexpr KeyInfo kKeys[] = {
    {nullptr, 0, 0},
    {"control", 0xffe3, 0x11},
    // The option key sends no virtual-key code: 0x12 would make the browser
    // open its menu-bar mode on release.
    {"option", 0xffe9, 0},
    {"command", 0xffe7, 0x5b},
    {"shift", 0xffe1, 0x10},
    {"up_arrow", 0xff52, 0x26},
    {"down_arrow", 0xff54, 0x28},
    {"left_arrow", 0xff51, 0x25},
    {"right_arrow", 0xff53, 0x27},
    {"home", 0xff50, 0x24},
    {"end", 0xff57, 0x23},
    {"delete", 0xffff, 0x2e},
    {"backspace", 0xff08, 0x08},
    {"tab", 0xff09, 0x09},
    {"enter", 0xff0d, 0x0d},
    {"page_up", 0xff55, 0x21},
    {"page_down", 0xff56, 0x22},
    {"escape", 0xff1b, 0x1b},
    {"F1", 0xffbe, 0x70},
    {"F2", 0xffbf, 0x71},
    {"F3", 0xffc0, 0x72},
    {"F4", 0xffc1, 0x73},
    {"F5", 0xffc2, 0x74},
    {"F6", 0xffc3, 0x75},
    {"F7", 0xffc4, 0x76},
    {"F8", 0xffc5, 0x77},
    {"F9", 0xffc6, 0x78},
    {"F10", 0xffc7, 0x79},
    {"F11", 0xffc8, 0x7a},
    {"F12", 0xffc9, 0x7b},
};
// Keeps kKeys in step with the enum: adding a key code without a row, or a row without a code,
// stops the build.
static_assert(sizeof(kKeys) / sizeof(kKeys[0]) == kLastLwvKeyCode + 1,
              "one entry per key code");

const KeyInfo* FindKey(int code) {
  // Code 0 is rejected even though kKeys has a row for it, so LWV_KEY_NONE gets a null name and
  // zero codes.
  if (code < kFirstLwvKeyCode || code > kLastLwvKeyCode) return nullptr;
  return &kKeys[code];
}

constexpr const char* kButtonNames[] = {"left", "middle", "right"};
constexpr int kButtonFlags[] = {16, 32, 64};
// Indexed by key code 0 to 4, meaning no key, control, option, command and shift, in that order.
constexpr int kModifierFlags[] = {0, 4, 8, 128, 2};

// The punctuation keys of a US layout: the virtual-key code with the
// character it types without and with shift.
struct PunctuationKey {
  int virtual_key;
  char plain;
  char shifted;
};
constexpr PunctuationKey kPunctuation[] = {
    {0xba, ';', ':'}, {0xbb, '=', '+'}, {0xbc, ',', '<'},  {0xbd, '-', '_'},
    {0xbe, '.', '>'}, {0xbf, '/', '?'}, {0xc0, '`', '~'},  {0xdb, '[', '{'},
    {0xdc, '\\', '|'}, {0xdd, ']', '}'}, {0xde, '\'', '"'},
};

// The characters shift makes of the digit keys 0 to 9.
constexpr char kShiftedDigits[] = ")!@#$%^&*(";

// The keys whose keysym does not depend on shift.
struct FixedKeysym {
  int virtual_key;
  int keysym;
};
constexpr FixedKeysym kFixedKeysyms[] = {
    {0x08, 0xff08}, {0x0c, 0xff0b}, {0x0d, 0xff0d}, {0x10, 0xffe1}, {0xa0, 0xffe1},
    {0xa1, 0xffe2}, {0x11, 0xffe3}, {0x12, 0xffe9}, {0x13, 0xff13}, {0x14, 0xffe5},
    {0x15, 0xff2d}, {0x19, 0xff34}, {0x1b, 0xff1b}, {0x1c, 0xff23}, {0x1d, 0xff22},
    {0x20, 0x0020}, {0x21, 0xff55}, {0x22, 0xff56}, {0x23, 0xff57}, {0x24, 0xff50},
    {0x25, 0xff51}, {0x26, 0xff52}, {0x27, 0xff53}, {0x28, 0xff54}, {0x29, 0xff60},
    {0x2a, 0xff61}, {0x2b, 0xff62}, {0x2d, 0xff63}, {0x2e, 0xffff}, {0x2f, 0xff6a},
    {0x5b, 0xffeb}, {0x5c, 0xffec}, {0x5d, 0xff67}, {0x6a, 0xffaa}, {0x6b, 0xffab},
    {0x6d, 0xffad}, {0x6e, 0xffae}, {0x6f, 0xffaf}, {0x90, 0xff7f}, {0x91, 0xff14},
    {0xdf, 0xfe11}, {0xe1, 0xfe03}, {0xe6, 0xff20}, {0xf3, 0xff2a}, {0xf4, 0xff2a},
};

}  // namespace

const char* GetKeyName(int code) {
  const KeyInfo* key = FindKey(code);
  return key ? key->name : nullptr;
}

int GetKeysymForKey(int code) {
  const KeyInfo* key = FindKey(code);
  return key ? key->keysym : 0;
}

int GetVirtualKeyCodeForKey(int code) {
  const KeyInfo* key = FindKey(code);
  return key ? key->virtual_key : 0;
}

int GetModifierFlagForKey(unsigned code) {
  // Codes 5 and up, such as the arrow keys, fail the bound check and get 0.
  return code < sizeof(kModifierFlags) / sizeof(kModifierFlags[0]) ? kModifierFlags[code] : 0;
}

const char* GetMouseButtonName(unsigned button) {
  return button < 3 ? kButtonNames[button] : nullptr;
}

int GetMouseButtonFlag(unsigned button) { return button < 3 ? kButtonFlags[button] : 0; }

const char* GetKeyActionName(int action) {
  switch (action) {
    case LWV_KEY_ACTION_DOWN:
      return "KeyDown";
    case LWV_KEY_ACTION_UP:
      return "KeyUp";
    default:
      return nullptr;
  }
}

const char* GetMouseActionName(bool release, bool on_control) {
  if (on_control) return release ? "MouseUpOnControl" : "MouseDownOnControl";
  return release ? "MouseUp" : "MouseDown";
}

int KeyboardCodeForLwvChar(int character, bool* shift_needed) {
  // A null shift_needed returns 0 before anything else, without a warning.
  if (!shift_needed) return 0;
  *shift_needed = false;
  // Only the low byte is used, so 0x141 is read as 0x41, 'A'.
  const unsigned char byte = static_cast<unsigned char>(character & 0xff);
  switch (byte) {
    case 8:
    case 9:
    case 13:
    case 27:
    case ' ':
      // Backspace, tab, return, escape and space are their own virtual-key codes.
      return byte;
    default:
      break;
  }
  if (byte >= '0' && byte <= '9') return byte;
  // Lower-case letters map to the upper-case codes: 'c' (0x63) gives 0x63 - 0x61 + 0x41 = 0x43
  // without shift, while 'C' gives 0x43 with shift.
  if (byte >= 'a' && byte <= 'z') return byte - 'a' + 0x41;
  if (byte >= 'A' && byte <= 'Z') {
    *shift_needed = true;
    return byte;
  }
  // The loop stops at 9, so the string's terminating NUL is never compared. For example, '@' is
  // kShiftedDigits[2], which gives 0x32 with shift.
  for (int digit = 0; digit < 10; ++digit) {
    if (byte == static_cast<unsigned char>(kShiftedDigits[digit])) {
      *shift_needed = true;
      return 0x30 + digit;
    }
  }
  // Each key's plain character is tested before its shifted one: ';' gives 0xba without shift, and
  // ':' gives the same code with shift.
  for (const PunctuationKey& key : kPunctuation) {
    if (byte == static_cast<unsigned char>(key.plain)) return key.virtual_key;
    if (byte == static_cast<unsigned char>(key.shifted)) {
      *shift_needed = true;
      return key.virtual_key;
    }
  }
  LOG(WARNING) << "Automation: Unknown character:" << static_cast<char>(byte)
               << "passed in KeyboardCodeForLwvChar";
  return 0;
}

int KeysymForKeyboardCode(int keyboard_code, bool shift) {
  // For letters, the code itself is the upper-case keysym with shift, and 32 more is the
  // lower-case one without it, so 0x43 gives 0x63 ('c').
  if (keyboard_code >= 0x41 && keyboard_code <= 0x5a) {
    return shift ? keyboard_code : keyboard_code + 32;
  }
  if (keyboard_code >= 0x30 && keyboard_code <= 0x39) {
    // A shifted digit key gives its character from kShiftedDigits, so 0x32 with shift gives '@'.
    return shift ? kShiftedDigits[keyboard_code - 0x30] : keyboard_code;
  }
  for (const PunctuationKey& key : kPunctuation) {
    // Punctuation keysyms are the characters themselves.
    if (keyboard_code == key.virtual_key) return shift ? key.shifted : key.plain;
  }
  // The extra key of 102-key layouts: guillemets.
  if (keyboard_code == 0xe2) return shift ? 0xab : 0xbb;
  // Tab is answered here, before kFixedKeysyms, because shift changes its keysym.
  if (keyboard_code == 0x09) return shift ? 0xfe20 : 0xff09;  // ISO_Left_Tab
  // The numeric pad's digits and the function keys F1 to F24 are runs.
  if (keyboard_code >= 0x60 && keyboard_code <= 0x69) return 0xffb0 + keyboard_code - 0x60;
  // Two runs, checked by example: numeric-pad key 0x63 gives 0xffb3, and 0x7b (F12) gives 0xffbe +
  // 11 = 0xffc9, the keysym kKeys lists for F12.
  if (keyboard_code >= 0x70 && keyboard_code <= 0x87) return 0xffbe + keyboard_code - 0x70;
  // The fixed keys are searched in order and the first row with the code wins. Codes handled above
  // never reach this table.
  for (const FixedKeysym& key : kFixedKeysyms) {
    if (keyboard_code == key.virtual_key) return key.keysym;
  }
  LOG(WARNING) << "Automation: Unknown keycode:" << keyboard_code;
  return 0;
}

}  // namespace automation
}  // namespace lwv_shell
