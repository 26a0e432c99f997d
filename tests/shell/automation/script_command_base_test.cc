/*
 * Exercises the argument parsers shared by script commands, ParseInteger, ParseModifiers and
 * ParseKeyArguments, through tables of texts with the exact result or refusal each must give.
 * Failed parses must leave the output untouched, which sentinel values detect.
 * ScriptCommandBase::Run is driven through a subclass whose action list the test fills directly.
 * That covers no actions, no client, a null action with its log message, and the stored line
 * number, text and script path.
 */
#include "shell/automation/script_command_base.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "shell/automation/browser_actions.h"
#include "shell/automation/misc_commands.h"
#include "tests/shell/automation/automation_test_support.h"
#include "tests/support/log_capture.h"

namespace lwv_test {
namespace {

using namespace lwv_shell::automation;

// Leading space and a sign are accepted. Trailing space, letters, hex, fractions, empty text and
// anything outside int range are refused. The minimum is written as -2147483647 - 1 because
// 2147483648 does not fit in an int literal.
TEST(ParseIntegerTest, TakesOnlyAWholeIntThatFills) {
  const struct {
    const char* text;
    bool ok;
    int value;
  } cases[] = {
      {"5", true, 5},
      {" 5", true, 5},
      {"+5", true, 5},
      {"-5", true, -5},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, -2147483647 - 1},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"99999999999999999999", false, 0},
      {"5 ", false, 0},
      {"5x", false, 0},
      {"0x10", false, 0},
      {"1.5", false, 0},
      {" ", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    int value = 77;
    EXPECT_EQ(ParseInteger(c.text, &value), c.ok);
    EXPECT_EQ(value, c.ok ? c.value : 77);
  }
  int value = 0;
  // A null text and a null output pointer each make the parse fail.
  EXPECT_FALSE(ParseInteger(nullptr, &value));
  EXPECT_FALSE(ParseInteger("1", nullptr));
}

// Names are case-insensitive, spaces are ignored even inside a name, and a repeated name is
// harmless. Every non-empty success adds 1024 to the named flags. "option" is refused, an empty
// segment fails, and empty text succeeds with 0.
TEST(ParseModifiersTest, NamesJoinedByBars) {
  const struct {
    const char* text;
    bool ok;
    int flags;
  } cases[] = {
      {"", true, 0},
      {"shift", true, 2 | 1024},
      {"Shift | CONTROL", true, 2 | 4 | 1024},
      {"control_command", true, 4 | 1024},
      {"alt|command", true, 8 | 128 | 1024},
      {"sh ift", true, 2 | 1024},
      {"shift|shift", true, 2 | 1024},
      {"option", false, 0},
      {"shift||alt", false, 0},
      {"shift|", false, 0},
      {"meta", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    int flags = 77;
    EXPECT_EQ(ParseModifiers(c.text, &flags), c.ok);
    EXPECT_EQ(flags, c.ok ? c.flags : 77);
  }
  int flags = 5;
  // A null text counts as no modifiers: it succeeds and resets the output from 5 to 0.
  EXPECT_TRUE(ParseModifiers(nullptr, &flags));
  EXPECT_EQ(flags, 0);
  EXPECT_FALSE(ParseModifiers("shift", nullptr));
}

// A quoted single character is taken literally, even a quote or a comma, so "','" is the comma key
// rather than a separator. Key names are case-insensitive ("Escape" → 17). A trailing comma with
// nothing after it is accepted, but a lone comma or an unclosed quote fails.
TEST(ParseKeyArgumentsTest, CharactersNamesAndTheCommaKey) {
  const struct {
    const char* text;
    bool ok;
    char character;
    int key_code;
    int modifiers;
  } cases[] = {
      {"'x'", true, 'x', 0, 0},
      {"' '", true, ' ', 0, 0},
      {"'''", true, '\'', 0, 0},
      {"','", true, ',', 0, 0},
      {"',',shift", true, ',', 0, 2 | 1024},
      {"left_arrow, alt", true, 0, 7, 8 | 1024},
      {"Escape", true, 0, 17, 0},
      {"'x", false, 0, 0, 0},
      {"escape,", true, 0, 17, 0},
      {",", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    char character = 0;
    int key_code = 0;
    bool is_key_code = false;
    int modifiers = 0;
    ASSERT_EQ(ParseKeyArguments(c.text, &character, &key_code, &is_key_code, &modifiers), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(character, c.character);
    EXPECT_EQ(key_code, c.key_code);
    // The flag must be set exactly when a named key was parsed; a key_code of 0 in the table marks
    // a character case.
    EXPECT_EQ(is_key_code, c.key_code != 0);
    EXPECT_EQ(modifiers, c.modifiers);
  }
}

// A command whose actions the test chooses.
class ListedCommand : public ScriptCommandBase {
 public:
  bool ParseArguments(const char*) override { return true; }
  // Puts the pointer straight into the command's action list, including nullptr, which the broken
  // case below relies on.
  void Add(BrowserActionBase* action) { mutable_actions()->emplace_back(action); }
};

TEST(ScriptCommandBaseTest, RunNeedsAClientAndActions) {
  ScopedLogCapture log;
  CefRefPtr<lwv_shell::cef_objects::SkarnCefClient> client = MakeOfflineClient();
  ListedCommand empty;
  EXPECT_FALSE(empty.Run(client));

  ListedCommand pauses;
  pauses.Add(new SleepAction(0));
  pauses.Add(new SleepAction(0));
  EXPECT_FALSE(pauses.Run(nullptr));
  EXPECT_TRUE(pauses.Run(client));

  ListedCommand broken;
  broken.Add(new SleepAction(0));
  broken.Add(nullptr);
  // A null anywhere in the list fails the run, even after a valid action.
  EXPECT_FALSE(broken.Run(client));
  EXPECT_TRUE(
      log.Contains("Automation: Null browser action pointer found in ScriptCommandBase::Run()."));

  // The line number reads -1 until it is set.
  EXPECT_EQ(empty.GetLineNumber(), -1);
  empty.SetLineNumber(3);
  empty.SetLineText("Sleep(1)");
  empty.SetScriptPath("/s/a.txt");
  EXPECT_EQ(empty.GetLineNumber(), 3);
  EXPECT_EQ(empty.GetLineText(), "Sleep(1)");
  EXPECT_EQ(empty.GetScriptPath(), "/s/a.txt");
}

}  // namespace
}  // namespace lwv_test
