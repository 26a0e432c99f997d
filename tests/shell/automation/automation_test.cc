/*
 * Tests the automation helpers that expand `${name}` references in script text, store number and
 * built-in variables, and read script lists. Each table row gets a fresh VariableStore and
 * ScopedLogCapture. Failures are judged by the message they log. The oversized-expansion case runs
 * in a child process under an address-space limit, so running out of memory shows up as a wrong
 * exit code rather than a crash of the test binary.
 */
#include "shell/automation/automation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "shell/automation/variable_store.h"
#include "tests/support/address_space_limit.h"
#include "tests/support/log_capture.h"

namespace lwv_test {
namespace {

using lwv_shell::automation::VariableStore;

// A store with the variables the substitution cases use.
void Fill(VariableStore* store) {
  ASSERT_TRUE(store->SetString("${folder}", "/data", false));
  ASSERT_TRUE(store->SetString("${file}", "${folder}/a.txt", false));
  ASSERT_TRUE(store->SetInteger("${n}", 12, false));
  // The substitution rows expect this value to print as 1.50.
  ASSERT_TRUE(store->SetDecimal("${d}", 2, false, 1.5));
  ASSERT_TRUE(store->SetString("${a b}", "spaced", false));
  // These self-referring and mutually referring values are stored without complaint. They fail
  // only when a line that uses them is substituted.
  ASSERT_TRUE(store->SetString("${self}", "${self}/x", false));
  ASSERT_TRUE(store->SetString("${ping}", "${pong}", false));
  ASSERT_TRUE(store->SetString("${pong}", "${ping}", false));
  // Each pass doubles this value's references, and the rows expect the byte limit, not the
  // substitution count, to end it.
  ASSERT_TRUE(store->SetString("${twice}", "${twice}${twice}", false));
  // A value holding only `${` makes the expanded text unterminated, so it fails with the same
  // message as a literal unterminated reference.
  ASSERT_TRUE(store->SetString("${open}", "${", false));
}

TEST(SubstituteVariablesTest, ExpandsReferencesOrFailsWithTheMessage) {
  const struct {
    const char* text;
    bool ok;
    const char* result;  // the text afterwards, or the log text of a failure
  } cases[] = {
      {"", true, ""},
      {"no references", true, "no references"},
      {"${folder}", true, "/data"},
      {"${folder}+${folder}", true, "/data+/data"},
      {"${file}", true, "/data/a.txt"},  // values are expanded in turn
      {"x=${n}, y=${d}", true, "x=12, y=1.50"},
      {"${a b}", true, "spaced"},
      {"left, ${n}, $, {n}", true, "left, 12, $, {n}"},
      {"${folder", false, "Automation: Unterminated script variable"},
      {"${unknown}", false, "Automation: No variable exists with name ${unknown}"},
      {"${}", false, "Automation: No variable exists with name ${}"},
      {"${ folder}", false, "Automation: No variable exists with name ${ folder}"},
      {"${open}", false, "Automation: Unterminated script variable"},
      // Variables that refer to themselves end with a failure of the line.
      {"${self}", false, "still expands after 100 substitutions"},
      {"${ping}", false, "still expands after 100 substitutions"},
      {"${twice}", false, "expands beyond 65536 bytes"},
  };
  // A new store and capture per row keep one row's log lines from satisfying another row's
  // Contains check.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ScopedLogCapture log;
    VariableStore store;
    Fill(&store);
    std::string text = c.text;
    EXPECT_EQ(lwv_shell::automation::SubstituteVariables(&store, &text), c.ok);
    if (c.ok) {
      EXPECT_EQ(text, c.result);
    } else {
      // For failure rows only the logged message is checked, not what the text holds afterwards.
      EXPECT_TRUE(log.Contains(c.result));
    }
  }
  VariableStore store;
  // A null text or a null store must both return false rather than touch memory.
  EXPECT_FALSE(lwv_shell::automation::SubstituteVariables(&store, nullptr));
  std::string text = "${x}";
  EXPECT_FALSE(lwv_shell::automation::SubstituteVariables(nullptr, &text));
}

// 30,000 references to a 100,000-byte value would be 3 GB of text: the
// line must fail on the way, within a little memory.
void SubstituteHugeLineAndExit() {
  VariableStore store;
  // Exit code 2 marks a setup failure, so it cannot be mistaken for the result code 0 or 1.
  if (!store.SetString("${a}", std::string(100000, 'x').c_str(), false)) _exit(2);
  std::string line;
  for (int i = 0; i < 30000; ++i) line += "${a}";
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // The cap of 256 MiB above current use is skipped under address and thread sanitizers.
  if (!LimitAddressSpaceAboveCurrent(256u << 20)) _exit(2);
#endif
  // The copy lets the child check that a failed substitution leaves the line exactly as it was.
  const std::string before = line;
  const bool substituted = lwv_shell::automation::SubstituteVariables(&store, &line);
  // Only a refused substitution with the line unchanged exits 0. _exit leaves the forked child
  // without running destructors or atexit handlers.
  _exit(!substituted && line == before ? 0 : 1);
}

TEST(SubstituteVariablesDeathTest, OversizedExpansionFailsBeforeItIsBuilt) {
  ScopedLogCapture log;
  // The empty pattern accepts any stderr output; only the exit code decides the case.
  EXPECT_EXIT(SubstituteHugeLineAndExit(), testing::ExitedWithCode(0), "");
}

TEST(SetNumberVariableTest, StoresIntegersAndDecimalsAsWritten) {
  const struct {
    const char* text;
    bool ok;
    const char* formatted;
    int kind;
  } cases[] = {
      {"1.50", true, "1.50", lwv_shell::automation::VARIABLE_KIND_DECIMAL},
      {"7.", true, "7", lwv_shell::automation::VARIABLE_KIND_INTEGER},
      {"-3", true, "-3", lwv_shell::automation::VARIABLE_KIND_INTEGER},
      {"-.5", true, "-0.5", lwv_shell::automation::VARIABLE_KIND_DECIMAL},
      {"9223372036854775807", true, "9223372036854775807",
       lwv_shell::automation::VARIABLE_KIND_INTEGER},
      {"9223372036854775808", false, "", 0},  // beyond 64 bits
      {"1e5", false, "", 0},
      {"12abc", false, "", 0},
      {"1.2.3", false, "", 0},
      {"-", false, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ScopedLogCapture log;
    VariableStore store;
    // The rows expect a trailing point alone to give an integer ("7." is 7) and a leading point to
    // gain a zero ("-.5" is -0.5). Decimals keep their written digits ("1.50").
    EXPECT_EQ(lwv_shell::automation::SetNumberVariable("${v}", c.text, &store), c.ok);
    if (c.ok) {
      std::string value;
      EXPECT_TRUE(store.GetValueAsString("${v}", &value));
      EXPECT_EQ(value, c.formatted);
      EXPECT_EQ(store.Find("${v}")->kind(), c.kind);
      EXPECT_FALSE(store.Find("${v}")->read_only());
    } else {
      // A rejected number must leave no variable behind, not even a partly set one.
      EXPECT_EQ(store.Find("${v}"), nullptr);
      EXPECT_TRUE(log.Contains(std::string("Automation: Invalid number in automation variable. ") +
                               c.text));
    }
  }
  VariableStore store;
  // An empty name or an empty number text is refused.
  EXPECT_FALSE(lwv_shell::automation::SetNumberVariable("", "1", &store));
  EXPECT_FALSE(lwv_shell::automation::SetNumberVariable("${v}", "", &store));
}

TEST(AddBuiltInVariablesTest, StoresOnlyNonEmptyValuesReadOnly) {
  VariableStore store;
  // The empty and null arguments are skipped, so six values give four variables.
  lwv_shell::automation::AddBuiltInVariables(&store, "/in", "", "/out", nullptr, "01_02_2024",
                                             "03_04_05");
  EXPECT_EQ(store.size(), 4u);
  for (const char* key : {"${input_folder}", "${output_root_folder}", "${session_start_date}",
                          "${session_start_time}"}) {
    SCOPED_TRACE(key);
    ASSERT_NE(store.Find(key), nullptr);
    EXPECT_TRUE(store.Find(key)->read_only());
  }
  EXPECT_EQ(store.Find("${known_good_folder}"), nullptr);
  EXPECT_EQ(store.Find("${output_folder}"), nullptr);
  // A null store must simply be ignored.
  lwv_shell::automation::AddBuiltInVariables(nullptr, "/in", "", "", "", "", "");
}

TEST(ScriptListTest, NamesOneScriptPerLineAfterComments) {
  // Two million comments: cutting them out one at a time, each moving the
  // rest of the text, takes many minutes.
  std::string many_comments;
  for (int i = 0; i < (1 << 21); ++i) many_comments += "a/**/";
  const struct {
    const char* name;
    std::string text;
    const char* folder;
    int result;
    std::vector<std::string> paths;
  } cases[] = {
      {"plain",
       "a.txt\nsub/b.txt\n",
       "/s",
       lwv_shell::automation::SCRIPT_LIST_OK,
       {"/s/a.txt", "/s/sub/b.txt"}},
      {"blanks, CR and line comments",
       "  a.txt  \r\n\r\n// all\nb.txt // why\n",
       "/s",
       lwv_shell::automation::SCRIPT_LIST_OK,
       {"/s/a.txt", "/s/b.txt"}},
      {"block comment across lines",
       "a.txt /* one\ntwo */ b.txt\nc.txt",
       "/s",
       lwv_shell::automation::SCRIPT_LIST_OK,
       {"/s/a.txt  b.txt", "/s/c.txt"}},
      {"slash star slash is a whole comment",
       "a/*/.txt",
       "/s",
       lwv_shell::automation::SCRIPT_LIST_OK,
       {"/s/a.txt"}},
      {"a cut that forms an open starts a comment",
       "a//**/*b\nc*/d",
       "/s",
       lwv_shell::automation::SCRIPT_LIST_OK,
       {"/s/ad"}},
      {"many comments",
       many_comments,
       "/s",
       lwv_shell::automation::SCRIPT_LIST_OK,
       {"/s/" + std::string(1 << 21, 'a')}},
      {"tabs stay", "\ta.txt", "/s", lwv_shell::automation::SCRIPT_LIST_OK, {"/s/\ta.txt"}},
      {"no folder", "a.txt", "", lwv_shell::automation::SCRIPT_LIST_OK, {"a.txt"}},
      {"unterminated comment",
       "a.txt\n/* b.txt",
       "/s",
       lwv_shell::automation::SCRIPT_LIST_UNTERMINATED_COMMENT,
       {}},
      {"only comments", "// x\n/* y */\n", "/s", lwv_shell::automation::SCRIPT_LIST_NO_SCRIPTS, {}},
      {"empty", "", "/s", lwv_shell::automation::SCRIPT_LIST_NO_SCRIPTS, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The list starts non-empty so each row proves ParseScriptList replaces it, and empties it
    // when parsing fails.
    std::vector<std::string> paths = {"stale"};
    EXPECT_EQ(lwv_shell::automation::ParseScriptList(c.text, c.folder, &paths), c.result);
    EXPECT_EQ(paths, c.paths);
  }
}

TEST(ScriptListTest, ListsAreKnownByTheirExtensionInAnyCase) {
  // The extension is compared without regard to case and must be the final suffix.
  EXPECT_TRUE(lwv_shell::automation::IsScriptListPath("/s/all.list"));
  EXPECT_TRUE(lwv_shell::automation::IsScriptListPath("ALL.LIST"));
  EXPECT_FALSE(lwv_shell::automation::IsScriptListPath("/s/all.list.txt"));
  EXPECT_FALSE(lwv_shell::automation::IsScriptListPath("/s/list"));
  // A null path is not a list.
  EXPECT_FALSE(lwv_shell::automation::IsScriptListPath(nullptr));
}

}  // namespace
}  // namespace lwv_test
