// The keyboard tables and conversions: every named key with its name,
// keysym, virtual-key code and modifier flag; characters typed on a US
// layout; virtual-key codes back to keysyms; and the unknown input that is
// logged and answered with 0.

#include "shell/automation/os_keyboard_utils.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/log_capture.h"

namespace {

using namespace lwv_shell::automation;

// Each key code from 1 to 29 must agree across four lookups: name, keysym, virtual-key code and
// modifier flag. Every code outside that range must give a null name and 0 from the other three.
TEST(KeyboardTablesTest, EveryKeyCodeHasItsNameKeysymAndVirtualKey) {
  struct Case {
    int code;
    const char* name;
    int keysym;
    int virtual_key;
    int modifier_flag;
  };
  // Only the four modifier keys carry a flag: shift 2, control 4, option 8, command 128. Option
  // has a keysym but virtual-key code 0, so a 0 here is an expected table value, not a miss.
  const Case cases[] = {
      {1, "control", 0xffe3, 0x11, 4},    {2, "option", 0xffe9, 0, 8},
      {3, "command", 0xffe7, 0x5b, 128},  {4, "shift", 0xffe1, 0x10, 2},
      {5, "up_arrow", 0xff52, 0x26, 0},   {6, "down_arrow", 0xff54, 0x28, 0},
      {7, "left_arrow", 0xff51, 0x25, 0}, {8, "right_arrow", 0xff53, 0x27, 0},
      {9, "home", 0xff50, 0x24, 0},       {10, "end", 0xff57, 0x23, 0},
      {11, "delete", 0xffff, 0x2e, 0},    {12, "backspace", 0xff08, 0x08, 0},
      {13, "tab", 0xff09, 0x09, 0},       {14, "enter", 0xff0d, 0x0d, 0},
      {15, "page_up", 0xff55, 0x21, 0},   {16, "page_down", 0xff56, 0x22, 0},
      {17, "escape", 0xff1b, 0x1b, 0},    {18, "F1", 0xffbe, 0x70, 0},
      {19, "F2", 0xffbf, 0x71, 0},        {20, "F3", 0xffc0, 0x72, 0},
      {21, "F4", 0xffc1, 0x73, 0},        {22, "F5", 0xffc2, 0x74, 0},
      {23, "F6", 0xffc3, 0x75, 0},        {24, "F7", 0xffc4, 0x76, 0},
      {25, "F8", 0xffc5, 0x77, 0},        {26, "F9", 0xffc6, 0x78, 0},
      {27, "F10", 0xffc7, 0x79, 0},       {28, "F11", 0xffc8, 0x7a, 0},
      {29, "F12", 0xffc9, 0x7b, 0},
  };
  for (const Case& c : cases) {
    // Tags any failure in this iteration with the key code, since the checks themselves do not
    // name it.
    SCOPED_TRACE(c.code);
    // An ASSERT stops the whole test on the first code that has no name, instead of running the
    // string comparison and the remaining lookups for it.
    ASSERT_NE(nullptr, GetKeyName(c.code));
    EXPECT_STREQ(c.name, GetKeyName(c.code));
    EXPECT_EQ(c.keysym, GetKeysymForKey(c.code));
    EXPECT_EQ(c.virtual_key, GetVirtualKeyCodeForKey(c.code));
    // The modifier lookup takes an unsigned code, so the int from the table is cast.
    EXPECT_EQ(c.modifier_flag, GetModifierFlagForKey(static_cast<unsigned>(c.code)));
  }
  // Covers both sides of the range, 0 and 30, plus a negative and a large value. Cast to unsigned,
  // -1 becomes the largest unsigned value, so the modifier lookup is also checked far past the
  // table.
  for (int outside : {0, 30, -1, 1000}) {
    SCOPED_TRACE(outside);
    EXPECT_EQ(nullptr, GetKeyName(outside));
    EXPECT_EQ(0, GetKeysymForKey(outside));
    EXPECT_EQ(0, GetVirtualKeyCodeForKey(outside));
    EXPECT_EQ(0, GetModifierFlagForKey(static_cast<unsigned>(outside)));
  }
}

TEST(KeyboardTablesTest, MouseButtonsAndEventKindNames) {
  // Buttons 0, 1 and 2 each get a name and a single-bit flag (16, 32, 64). Button 3 has neither.
  EXPECT_STREQ("left", GetMouseButtonName(0));
  EXPECT_STREQ("middle", GetMouseButtonName(1));
  EXPECT_STREQ("right", GetMouseButtonName(2));
  EXPECT_EQ(nullptr, GetMouseButtonName(3));
  EXPECT_EQ(16, GetMouseButtonFlag(0));
  EXPECT_EQ(32, GetMouseButtonFlag(1));
  EXPECT_EQ(64, GetMouseButtonFlag(2));
  EXPECT_EQ(0, GetMouseButtonFlag(3));

  EXPECT_STREQ("KeyDown", GetKeyActionName(0));
  EXPECT_STREQ("KeyUp", GetKeyActionName(1));
  EXPECT_EQ(nullptr, GetKeyActionName(2));
  // The first argument picks Up over Down, and the second adds the OnControl suffix. These four
  // calls cover every combination.
  EXPECT_STREQ("MouseDown", GetMouseActionName(false, false));
  EXPECT_STREQ("MouseUp", GetMouseActionName(true, false));
  EXPECT_STREQ("MouseDownOnControl", GetMouseActionName(false, true));
  EXPECT_STREQ("MouseUpOnControl", GetMouseActionName(true, true));
}

// Each character goes to its virtual-key code and back to the keysym a key
// event carries for it: for printable ASCII the character itself.
TEST(KeyboardConversionTest, CharactersOfAUsLayoutAndTheirKeysyms) {
  struct Case {
    int character;
    int virtual_key;
    bool shift;
    int keysym;
  };
  const Case cases[] = {
      {'a', 0x41, false, 'a'},   {'z', 0x5a, false, 'z'},   {'A', 0x41, true, 'A'},
      {'Z', 0x5a, true, 'Z'},    {'0', 0x30, false, '0'},   {'9', 0x39, false, '9'},
      {')', 0x30, true, ')'},    {'!', 0x31, true, '!'},    {'@', 0x32, true, '@'},
      {'#', 0x33, true, '#'},    {'$', 0x34, true, '$'},    {'%', 0x35, true, '%'},
      {'^', 0x36, true, '^'},    {'&', 0x37, true, '&'},    {'*', 0x38, true, '*'},
      {'(', 0x39, true, '('},    {';', 0xba, false, ';'},   {':', 0xba, true, ':'},
      {'=', 0xbb, false, '='},   {'+', 0xbb, true, '+'},    {',', 0xbc, false, ','},
      {'<', 0xbc, true, '<'},    {'-', 0xbd, false, '-'},   {'_', 0xbd, true, '_'},
      {'.', 0xbe, false, '.'},   {'>', 0xbe, true, '>'},    {'/', 0xbf, false, '/'},
      {'?', 0xbf, true, '?'},    {'`', 0xc0, false, '`'},   {'~', 0xc0, true, '~'},
      {'[', 0xdb, false, '['},   {'{', 0xdb, true, '{'},    {'\\', 0xdc, false, '\\'},
      {'|', 0xdc, true, '|'},    {']', 0xdd, false, ']'},   {'}', 0xdd, true, '}'},
      {'\'', 0xde, false, '\''}, {'"', 0xde, true, '"'},    {' ', 0x20, false, 0x20},
      {8, 0x08, false, 0xff08},  {9, 0x09, false, 0xff09},  {13, 0x0d, false, 0xff0d},
      {27, 0x1b, false, 0xff1b},
      // Only the low byte counts.
      {0x100 + 'b', 0x42, false, 'b'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.character);
    // Shift starts as the opposite of the expected answer, so the check below proves the function
    // wrote it rather than left it unchanged.
    bool shift = !c.shift;
    EXPECT_EQ(c.virtual_key, KeyboardCodeForLwvChar(c.character, &shift));
    EXPECT_EQ(c.shift, shift);
    // The virtual-key code and shift state lead back to the keysym. For the control characters the
    // keysym is the function-key keysym, for example 13 → 0x0d → 0xff0d. The last table entry,
    // 0x162, is masked to 0x62 'b', giving 0x42.
    EXPECT_EQ(c.keysym, KeysymForKeyboardCode(c.virtual_key, shift));
  }
  // Without somewhere to report shift, the conversion fails with 0 even for a character it knows.
  EXPECT_EQ(0, KeyboardCodeForLwvChar('a', nullptr));
}

// Letters and digit-row keys change keysym with shift, and so does tab (0xfe20). Most other keys
// give the same keysym either way. Generic shift 0x10 matches left shift 0xa0, and 0xf3 and 0xf4
// share one keysym.
TEST(KeyboardConversionTest, VirtualKeyCodesToKeysyms) {
  struct Case {
    int virtual_key;
    int plain;
    int shifted;
  };
  const Case cases[] = {
      {0x41, 'a', 'A'},         {0x5a, 'z', 'Z'},         {0x30, '0', ')'},
      {0x35, '5', '%'},         {0xe2, 0xbb, 0xab},       {0x09, 0xff09, 0xfe20},
      {0x20, 0x20, 0x20},       {0x08, 0xff08, 0xff08},   {0x0c, 0xff0b, 0xff0b},
      {0x10, 0xffe1, 0xffe1},   {0xa0, 0xffe1, 0xffe1},   {0xa1, 0xffe2, 0xffe2},
      {0x11, 0xffe3, 0xffe3},   {0x12, 0xffe9, 0xffe9},   {0x13, 0xff13, 0xff13},
      {0x14, 0xffe5, 0xffe5},   {0x15, 0xff2d, 0xff2d},   {0x19, 0xff34, 0xff34},
      {0x1c, 0xff23, 0xff23},   {0x1d, 0xff22, 0xff22},   {0x21, 0xff55, 0xff55},
      {0x28, 0xff54, 0xff54},   {0x29, 0xff60, 0xff60},   {0x2a, 0xff61, 0xff61},
      {0x2b, 0xff62, 0xff62},   {0x2d, 0xff63, 0xff63},   {0x2e, 0xffff, 0xffff},
      {0x2f, 0xff6a, 0xff6a},   {0x5b, 0xffeb, 0xffeb},   {0x5c, 0xffec, 0xffec},
      {0x5d, 0xff67, 0xff67},   {0x60, 0xffb0, 0xffb0},   {0x69, 0xffb9, 0xffb9},
      {0x6a, 0xffaa, 0xffaa},   {0x6b, 0xffab, 0xffab},   {0x6d, 0xffad, 0xffad},
      {0x6e, 0xffae, 0xffae},   {0x6f, 0xffaf, 0xffaf},   {0x70, 0xffbe, 0xffbe},
      {0x7b, 0xffc9, 0xffc9},   {0x87, 0xffd5, 0xffd5},   {0x90, 0xff7f, 0xff7f},
      {0x91, 0xff14, 0xff14},   {0xdf, 0xfe11, 0xfe11},   {0xe1, 0xfe03, 0xfe03},
      {0xe6, 0xff20, 0xff20},   {0xf3, 0xff2a, 0xff2a},   {0xf4, 0xff2a, 0xff2a},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.virtual_key);
    EXPECT_EQ(c.plain, KeysymForKeyboardCode(c.virtual_key, false));
    EXPECT_EQ(c.shifted, KeysymForKeyboardCode(c.virtual_key, true));
  }
}

TEST(KeyboardConversionTest, UnknownInputIsLoggedAndGivesZero) {
  // Collects log output for the duration of the test so the messages below can be searched.
  lwv_test::ScopedLogCapture log;
  bool shift = true;
  // A byte of a UTF-8 character, and a control byte no key types.
  EXPECT_EQ(0, KeyboardCodeForLwvChar(0xc3, &shift));
  // A failed conversion also clears shift, even though it entered as true.
  EXPECT_FALSE(shift);
  EXPECT_EQ(0, KeyboardCodeForLwvChar(1, &shift));
  // Virtual-key codes 0 and 0x88 have no keysym. Their log lines print the code in decimal, so
  // 0x88 appears as 136.
  EXPECT_EQ(0, KeysymForKeyboardCode(0, false));
  EXPECT_EQ(0, KeysymForKeyboardCode(0x88, true));
  // The raw byte is written straight after the colon, with no space before "passed".
  EXPECT_TRUE(log.Contains("Automation: Unknown character:\xc3passed in KeyboardCodeForLwvChar"));
  EXPECT_TRUE(log.Contains("Automation: Unknown keycode:0"));
  EXPECT_TRUE(log.Contains("Automation: Unknown keycode:136"));
}

}  // namespace
