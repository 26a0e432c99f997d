/*
 * Checks how the keyboard automation commands turn their argument text into key actions, using
 * ExpectCommandSyntax tables. Each row pairs a command factory, an argument string and the
 * expected text rendering of the actions. An empty expectation marks an argument that yields no
 * actions. KeyDown covers how keys are found, by a quoted character or by a name. KeyUp and
 * KeyPress show which keys also get a character event, and EnterText shows how typing is split
 * into one key per character.
 */
#include "shell/automation/keyboard_commands.h"

#include <gtest/gtest.h>

#include "tests/shell/automation/automation_test_support.h"

namespace lwv_test {
namespace {

using namespace lwv_shell::automation;

// Names match without regard to case (enter, ENTER, f11), while a character key must be exactly
// one character between single quotes with no blank before it. Modifiers come as one piece after a
// comma; a further piece, or a key name such as option in that place, yields nothing.
TEST(KeyboardCommandsTest, KeysByNameAndCharacter) {
  ExpectCommandSyntax({
      {Make<KeyDown>, "'a'", "down 'a' m0"},
      {Make<KeyDown>, "'a', shift", "down 'a' m1026"},
      {Make<KeyDown>, "','", "down ',' m0"},  // the comma key
      {Make<KeyDown>, "',', control", "down ',' m1028"},
      {Make<KeyDown>, "enter", "down key 14 m0"},
      {Make<KeyDown>, "ENTER", "down key 14 m0"},
      {Make<KeyDown>, "F1", "down key 18 m0"},
      {Make<KeyDown>, "f11", "down key 28 m0"},
      {Make<KeyDown>, "F12", "down key 29 m0"},
      {Make<KeyDown>, "control_command", "down key 1 m0"},
      {Make<KeyDown>, "option", "down key 2 m0"},
      {Make<KeyDown>, "alt", "down key 2 m0"},
      {Make<KeyDown>, "windows", "down key 3 m0"},
      {Make<KeyDown>, "page_up", "down key 15 m0"},
      {Make<KeyDown>, "F13", ""},
      {Make<KeyDown>, "ab", ""},
      {Make<KeyDown>, "'ab'", ""},
      {Make<KeyDown>, " 'a'", ""},  // the key piece is not trimmed
      {Make<KeyDown>, "enter, shift, alt", ""},
      {Make<KeyDown>, "enter, option", ""},  // a key name, not a modifier
      {Make<KeyDown>, "", ""},
  });
}

// The character event comes before the release only for keys that type something: quoted
// characters, enter, escape, backspace and tab. Keys such as page_down, home and delete get only
// down and up. A trailing comma with nothing after it means no modifiers.
TEST(KeyboardCommandsTest, KeyUpAndKeyPressSendTheCharacterEventOfTypingKeys) {
  ExpectCommandSyntax({
      {Make<KeyUp>, "'a'", "char 'a' m0 | up 'a' m0"},
      {Make<KeyUp>, "enter", "char key 14 m0 | up key 14 m0"},
      {Make<KeyUp>, "escape", "char key 17 m0 | up key 17 m0"},
      {Make<KeyUp>, "page_down", "up key 16 m0"},
      {Make<KeyUp>, "home, shift", "up key 9 m1026"},
      {Make<KeyPress>, "enter", "down key 14 m0 | char key 14 m0 | up key 14 m0"},
      {Make<KeyPress>, "backspace", "down key 12 m0 | char key 12 m0 | up key 12 m0"},
      {Make<KeyPress>, "tab", "down key 13 m0 | char key 13 m0 | up key 13 m0"},
      {Make<KeyPress>, "page_down", "down key 16 m0 | up key 16 m0"},
      {Make<KeyPress>, "delete", "down key 11 m0 | up key 11 m0"},
      {Make<KeyPress>, "'a', shift", "down 'a' m1026 | char 'a' m1026 | up 'a' m1026"},
      {Make<KeyPress>, "',', control", "down ',' m1028 | char ',' m1028 | up ',' m1028"},
      {Make<KeyPress>, "'a',", "down 'a' m0 | char 'a' m0 | up 'a' m0"},  // no modifiers
  });
}

// The argument must begin with the double quote, with no blank before it, and must also close with
// one; empty quotes type nothing.
TEST(KeyboardCommandsTest, EnterTextTypesEveryCharacterBetweenTheQuotes) {
  ExpectCommandSyntax({
      {Make<EnterText>, "\"ab\"",
       "down 'a' m0 | char 'a' m0 | up 'a' m0 | down 'b' m0 | char 'b' m0 | up 'b' m0"},
      {Make<EnterText>, "\",\"", "down ',' m0 | char ',' m0 | up ',' m0"},
      {Make<EnterText>, "\"\"", ""},
      {Make<EnterText>, " \"ab\"", ""},
      {Make<EnterText>, "ab", ""},
      {Make<EnterText>, "\"ab", ""},
  });
  EnterText text;
  ASSERT_TRUE(text.ParseArguments("\"a, b \""));
  // Each character between the quotes, blanks and commas included, becomes its own down, char and
  // up triple: "a, b " holds five characters, so 5 × 3 = 15 actions.
  EXPECT_EQ(text.actions().size(), 15u);
}

}  // namespace
}  // namespace lwv_test
