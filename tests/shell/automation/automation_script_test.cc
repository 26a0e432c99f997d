// The script parser: script files on disk, parsed by a script of a
// recording stand-in manager on real file services.

#include "shell/automation/automation_script.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "shell/automation/misc_commands.h"
#include "shell/automation/script_command_base.h"
#include "tests/shell/automation/automation_test_support.h"
#include "tests/support/address_space_limit.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace lwv_test {
namespace {

using lwv_shell::automation::AutomationScript;
using lwv_shell::automation::ScriptCommandBase;

constexpr int kParsing = lwv_shell::automation::AUTOMATION_SCRIPT_PARSING;
constexpr int kParseFailed = lwv_shell::automation::AUTOMATION_SCRIPT_PARSE_FAILED;
constexpr int kReady = lwv_shell::automation::AUTOMATION_SCRIPT_READY;

// `piece` `count` times over.
std::string Repeated(const std::string& piece, int count) {
  // Reserving the whole size once keeps the million-piece strings from reallocating while they are
  // built; a count of zero or less gives an empty string.
  std::string text;
  text.reserve(piece.size() * count);
  for (int i = 0; i < count; ++i) text += piece;
  return text;
}

// `count` lines of `line`.
std::string Lines(const std::string& line, int count) { return Repeated(line + "\n", count); }

class ScriptParserTest : public testing::Test {
 protected:
  // The input, known-good and output folders are never touched on disk; only their text matters,
  // since the substitution cases expect it verbatim.
  ScriptParserTest() : client_(MakeOfflineClient()) {
    lwv_shell::automation::AutomationSettings settings;
    settings.script_folder = folder_.path();
    settings.input_folder = "/in";
    settings.known_good_folder = "/good";
    settings.output_root_folder = "/out";
    manager_.UseSettings(settings);
  }

  // Writes a script into the script folder and returns its full path.
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = folder_.Join(name);
    // All missing parents are created, so names nested at any depth can be written.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    EXPECT_TRUE(WriteTextFile(path, text));
    return path;
  }

  // Writes `text` as main.txt and parses it.
  bool ParseText(const std::string& text) { return ParseFile(Write("main.txt", text)); }

  bool ParseFile(const std::string& path) {
    // A fresh script per parse keeps one case's commands from carrying over; manager_ is shared,
    // so its report list keeps growing across cases.
    script_.reset(new AutomationScript(client_, &manager_));
    return script_->Parse(path.c_str(), nullptr);
  }

  // at() throws on an index past the parsed commands instead of reading out of bounds.
  const ScriptCommandBase& Command(size_t i) { return *script_->commands().at(i); }

  // The path of the one SetNextDialogPath command the script made.
  std::string DialogPath() {
    // Marker strings make a wrong command count or type show up in the failure message rather than
    // crash the test.
    if (script_->commands().size() != 1)
      return "<" + std::to_string(script_->commands().size()) + " commands>";
    auto* command =
        dynamic_cast<const lwv_shell::automation::SetNextDialogPath*>(script_->commands()[0].get());
    return command ? command->path() : "<other command>";
  }

  std::string LineDetail(int line, const std::string& text, const std::string& name = "main.txt") {
    return "Line " + std::to_string(line) + " - \"" + text + "\" file=" + folder_.Join(name);
  }

  ScopedTempDir folder_;
  CefRefPtr<lwv_shell::cef_objects::SkarnCefClient> client_;
  RecordingManager manager_;
  std::unique_ptr<AutomationScript> script_;
};

TEST_F(ScriptParserTest, StatementsCommentsAndTheirLineNumbers) {
  // A million comments on one line, within the file size bound: cutting
  // them out one at a time, each moving the rest of the line, takes
  // minutes.
  const std::string many_comments = "Sleep(" + Repeated("/**/", 1000000) + "1)";
  const struct {
    const char* name;
    std::string text;
    int failing_line;  // 0: the parse succeeds
    const char* failing_text;
    const char* log;  // a log text expected (or "")
    size_t commands;
  } cases[] = {
      {"only blank lines and comments", "\n  \n// c\n/* a\n b */\n\t\n", 0, "", "", 0},
      {"blanks around, text after the last parenthesis", "   Sleep(5) junk  ", 0, "", "", 1},
      {"blank before the parenthesis", "Sleep (5)", 1, "Sleep (5)",
       "Automation: Unknown command - Sleep ", 0},
      {"no parentheses", "Sleep 5", 1, "Sleep 5",
       "Automation: Script command does not contain parenthesis around its arguments.", 0},
      {"closing before opening", "Sleep)5(", 1, "Sleep)5(",
       "Automation: Script command does not contain parenthesis around its arguments.", 0},
      {"no name", "(5)", 1, "(5)", "", 0},
      {"unknown name, case counts", "Sleep(1)\nsleep(1)", 2, "sleep(1)",
       "Automation: Unknown command - sleep", 1},
      {"bad arguments", "Sleep(-5)", 1, "Sleep(-5)",
       "Automation: Failed to parse command parameters", 0},
      {"block comment keeps line numbers", "Sleep(1)\nSleep(2)\n/* x\ny\nz */\nbad", 6, "bad",
       "Automation: Script failed to parse at line 6 - \"bad\"", 2},
      {"tabs and CR go, comment text stays out", "Sl\teep(1) /* x */\r\nbad /* y", 2, "bad ", "",
       1},
      {"a close before the open does not end the comment",
       "Sleep(1) */ x /* c */ d\nSleep(2)\n*/ Sleep(3)", 0, "", "", 2},
      {"slash star slash is a whole comment", "Sleep(/*/1)", 0, "", "", 1},
      {"a cut that forms an open starts a comment", "Sleep(1) //**/*\nSleep(2)\n*/Sleep(3)", 0,
       "", "", 2},
      {"many comments on one line", many_comments, 0, "", "", 1},
      {"empty statement arguments are unknown commands", "SetNumber()", 1, "SetNumber()",
       "Automation: Unknown command - SetNumber", 0},
      {"Run with empty arguments", "Run()", 1, "Run()", "Automation: Unknown command - Run", 0},
      {"SetString with an empty value", "SetString(s, \"\")", 1, "SetString(s, \"\")", "", 0},
      {"SetString with three pieces", "SetString(s, a, b)", 1, "SetString(s, a, b)", "", 0},
      {"SetNumber with an exponent", "SetNumber(n, 1e5)", 1, "SetNumber(n, 1e5)",
       "Automation: Invalid number in automation variable. 1e5", 0},
      {"SetString of a built-in", "SetString(input_folder, x)", 1, "SetString(input_folder, x)",
       "Automation: Attempted to set a value that was read only", 0},
      {"variables count from their statement on", "Sleep(${v})\nSetNumber(v, 1)", 1, "Sleep(${v})",
       "Automation: No variable exists with name ${v}", 0},
      {"the session folder outside a session", "CreateDirectory(${output_folder})", 1,
       "CreateDirectory(${output_folder})",
       "Automation: No variable exists with name ${output_folder}", 0},
      {"a variable that refers to itself", "SetString(p, ${p}/x)\nCreateDirectory(${p})", 2,
       "CreateDirectory(${p})", "still expands after 100 substitutions", 0},
      {"an unterminated reference", "CreateDirectory(${p)", 1, "CreateDirectory(${p)",
       "Automation: Unterminated script variable", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedLogCapture log;
    const bool parsed = ParseText(c.text);
    // Success and a zero failing_line must agree; commands counts what was built before the
    // failing line, e.g. one Sleep in the lowercase-name case.
    EXPECT_EQ(parsed, c.failing_line == 0);
    EXPECT_EQ(script_->commands().size(), c.commands);
    if (c.failing_line == 0) {
      EXPECT_EQ(script_->GetState(), kReady);
      // The last report of a good parse is ready, even with earlier cases' reports still in the
      // list.
      EXPECT_EQ(manager_.States().back(), kReady);
    } else {
      EXPECT_EQ(script_->GetState(), kParseFailed);
      EXPECT_EQ(manager_.LastDetail(kParseFailed), LineDetail(c.failing_line, c.failing_text));
    }
    // An empty log text means the case checks no log line.
    if (*c.log) {
      EXPECT_TRUE(log.Contains(c.log)) << c.log;
    }
  }
}

TEST_F(ScriptParserTest, CommandsKeepTheirLineTextPathAndNumber) {
  ScopedLogCapture log_;
  ASSERT_TRUE(ParseText("\n  Sleep(5) // pause\nSelectTool(tool_brush)\n"));
  ASSERT_EQ(script_->commands().size(), 2u);
  EXPECT_EQ(Command(0).GetLineText(), "  Sleep(5) // pause");
  EXPECT_EQ(Command(0).GetLineNumber(), 2);
  EXPECT_EQ(Command(0).GetScriptPath(), folder_.Join("main.txt"));
  EXPECT_EQ(ActionsText(Command(0)), "sleep 5");
  // SelectTool is a left click on the control.
  EXPECT_EQ(ActionsText(Command(1)),
            "press left on tool_brush -1,-1 x1 m0 | release left at -2,-2 x1 m0");
  EXPECT_EQ(script_->GetScriptPath(), folder_.Join("main.txt"));
  EXPECT_EQ(manager_.States(), (std::vector<int>{kParsing, kReady}));
  EXPECT_TRUE(log_.Contains("Automation: Parsing script " + folder_.Join("main.txt")));
  EXPECT_TRUE(log_.Contains("Automation: Script file parsed and ready to play."));
}

TEST_F(ScriptParserTest, VariablesAndBuiltInsAreSubstitutedAtParseTime) {
  // The session date and time texts are substituted verbatim, joined as the last built-in case
  // shows.
  manager_.SetSession("01_02_2024", "03_04_05");
  const struct {
    const char* text;
    const char* path;
  } cases[] = {
      {"SetNumber(n, 1.50)\nSetNextDialogPath(${n})", "1.50"},
      {"SetNumber(n, 7.)\nSetNextDialogPath(${n})", "7"},
      {"SetNumber(n, \"12\")\nSetNextDialogPath(${n})", "12"},
      {"SetString(s, \"a, b\")\nSetNextDialogPath(${s})", "a, b"},
      {"SetString(s, x)\nSetNumber(s, 2)\nSetNextDialogPath(${s})", "2"},
      // The stored text is expanded where it is used.
      {"SetString(f, ${input_folder}/x)\nSetNextDialogPath(${f})", "/in/x"},
      {"SetNextDialogPath(${known_good_folder}|${output_root_folder})", "/good|/out"},
      {"SetNextDialogPath(${session_start_date}_${session_start_time})", "01_02_2024_03_04_05"},
      {"SetNextDialogPath(/a//b.txt) // after", "/a//b.txt"},
      {"SetNextDialogPath(\"${input_folder}\")", "/in"},
  };
  // Each case parses on its own, so the one SetNextDialogPath command's path shows the value after
  // substitution, e.g. 7. becomes 7 while 1.50 stays as written.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(ParseText(c.text));
    EXPECT_EQ(DialogPath(), c.path);
  }
}

// Four different read problems, from a missing file to one over the size bound, all report the
// same detail and differ only in the log.
TEST_F(ScriptParserTest, UnreadableScriptsReportTheirOwnDetail) {
  const struct {
    const char* name;
    std::string content;
    bool write;
    const char* log;
  } cases[] = {
      {"missing", "", false, "Automation: Unable to read script file: "},
      {"zero bytes", "", true, "Automation: Unable to read script file: "},
      {"NUL first", std::string("\0Sleep(1)", 9), true, " is empty"},
      {"line breaks beyond the size bound",
       std::string(AutomationScript::kMaxScriptFileBytes + 1, '\n'), true,
       " is larger than 4194304 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedLogCapture log;
    const std::string path = folder_.Join(c.name);
    if (c.write) {
      ASSERT_TRUE(WriteTextFile(path, c.content));
    }
    // A fresh manager per case keeps exactly two reports, parsing then parse failed.
    RecordingManager manager;
    AutomationScript script(client_, &manager);
    EXPECT_FALSE(script.Parse(path.c_str(), nullptr));
    EXPECT_EQ(script.GetState(), kParseFailed);
    ASSERT_EQ(manager.States(), (std::vector<int>{kParsing, kParseFailed}));
    EXPECT_EQ(manager.Reports()[1].detail, "Unable to read script file.");
    EXPECT_TRUE(log.Contains(c.log));
  }
}

// The Run line binds v to 5, s to a quoted text with a comma, passes the caller's x by bare name
// and sets q to a lone quote, all visible in the child's dialog path.
TEST_F(ScriptParserTest, SubscriptCommandsLandInPlaceWithTheirBindings) {
  ScopedLogCapture log_;
  Write("sub/child.txt",
        "SetNextDialogPath(${v}|${s}|${q}|${x}|${input_folder})\nSetString(back, 1)\n");
  ASSERT_TRUE(ParseText(
      "SetString(x, kept)\nSleep(1)\nRun(sub/child.txt, v=5, s=\"a,b\", x, q=\")\nSleep(3)"));
  // The child's SetString makes no command, so only three remain: Sleep(1), the child's dialog
  // path and Sleep(3).
  ASSERT_EQ(script_->commands().size(), 3u);
  EXPECT_EQ(Command(0).GetLineNumber(), 2);
  EXPECT_EQ(Command(1).GetScriptPath(), folder_.Join("sub/child.txt"));
  EXPECT_EQ(Command(1).GetLineNumber(), 1);
  EXPECT_EQ(dynamic_cast<const lwv_shell::automation::SetNextDialogPath&>(Command(1)).path(),
            "5|a,b|\"|kept|/in");
  EXPECT_EQ(Command(2).GetLineNumber(), 4);
  // Each file reports its own parse.
  EXPECT_EQ(manager_.States(), (std::vector<int>{kParsing, kParsing, kReady, kReady}));

  // The subscript's own variables do not flow back to the caller.
  EXPECT_FALSE(ParseText("Run(sub/child.txt, v=1, s=2, q=3, x=4)\nSleep(${back})"));
  EXPECT_TRUE(log_.Contains("Automation: No variable exists with name ${back}"));
}

TEST_F(ScriptParserTest, RunStatementsThatFail) {
  Write("child.txt", "Sleep(1)");
  // loop_a and loop_b run each other, so parsing either one reaches itself again.
  Write("loop_a.txt", "Run(loop_b.txt)");
  Write("loop_b.txt", "Sleep(1)\nRun(loop_a.txt)");
  // deep0 to deep20 form a chain of 21 nested scripts, beyond the 16-deep limit.
  for (int i = 0; i < 20; ++i) {
    Write("deep" + std::to_string(i) + ".txt", "Run(deep" + std::to_string(i + 1) + ".txt)");
  }
  Write("deep20.txt", "Sleep(1)");
  // Small files whose subscripts each run many more, beyond what a parse
  // may build: 50 x 50 x 50 commands, or 110 x 110 runs of a subscript
  // that adds none.
  Write("fan_out.txt", Lines("Run(fan_out_leaves.txt)", 50));
  Write("fan_out_leaves.txt", Lines("Sleep(0)", 50));
  // 110 runs of wide_fan_out.txt, each running no_commands.txt 110 times, make 12100 subscript
  // runs, more than 10000.
  Write("wide_fan_out.txt", Lines("Run(no_commands.txt)", 110));
  Write("no_commands.txt", "SetNumber(n, 1)");
  // A file at the size bound that costs little to parse, run 17 times: 68
  // MiB read. A file of line breaks as large takes half a second a run.
  Write("big.txt", "//" + std::string(AutomationScript::kMaxScriptFileBytes - 2, '-'));
  const struct {
    const char* name;
    std::string text;
    const char* log;
  } cases[] = {
      {"a bare name the caller lacks", "Run(child.txt, nothere)", ""},
      {"a bare built-in name", "SetNumber(a, 1)\nRun(child.txt, a, b=2, input_folder)", ""},
      {"an empty binding", "Run(child.txt, , a=1)", ""},
      {"a binding with two equals signs", "Run(child.txt, a=1=2)", ""},
      {"a binding with an empty value", "Run(child.txt, a=)", ""},
      {"a binding that is no number", "Run(child.txt, a=\"x)",
       "Automation: Invalid number in automation variable. \"x"},
      {"itself", "Run(main.txt)", "/main.txt is executed recursively"},
      {"itself, spelled another way", "Run(./sub/../main.txt)", "is outside the script folder"},
      {"itself through a doubled slash", "Run(.//main.txt)", "/main.txt is executed recursively"},
      {"itself through another script", "Run(loop_a.txt)", "/loop_a.txt is executed recursively"},
      {"a name that climbs out of the folder", "Run(../elsewhere.txt)",
       "is outside the script folder"},
      {"nesting without end", "Run(deep0.txt)", "is nested more than 16 scripts deep"},
      {"subscripts that build too many commands", Lines("Run(fan_out.txt)", 50),
       "would hold more than 100000 commands, its subscripts' included"},
      {"subscripts that run too many subscripts", Lines("Run(wide_fan_out.txt)", 110),
       "would make more than 10000 subscript runs"},
      {"subscripts that re-read too many bytes", Lines("Run(big.txt)", 17),
       "would read more than 67108864 bytes of scripts, its subscripts' included"},
      {"a missing script", "Run(missing.txt)", "Automation: Failed to parse subscript: "},
  };
  // Every case fails the parse whatever its cause; only cases with a log text also check the
  // reason.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedLogCapture log;
    EXPECT_FALSE(ParseText(c.text));
    EXPECT_EQ(script_->GetState(), kParseFailed);
    if (*c.log) {
      EXPECT_TRUE(log.Contains(c.log)) << c.log;
    }
  }
}

// Parses the script at `path` in a little memory: it must be refused, with
// `log`, rather than fail an allocation.
void ParseInLittleMemoryAndExit(CefRefPtr<lwv_shell::cef_objects::SkarnCefClient> client,
                                const std::string& path, const std::string& log) {
  ScopedLogCapture capture;
  RecordingManager manager;
  AutomationScript script(client, &manager);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // The limit is 256 MiB above current use; in sanitizer builds no limit is set and only the
  // refusal and its log are checked.
  if (!LimitAddressSpaceAboveCurrent(256u << 20)) _exit(2);
#endif
  const bool parsed = script.Parse(path.c_str(), nullptr);
  // _exit ends the child at once, without running destructors or exit handlers.
  _exit(!parsed && capture.Contains(log) ? 0 : 1);
}

using ScriptParserDeathTest = ScriptParserTest;

TEST_F(ScriptParserDeathTest, LinesThatBuildTooManyActionsAreRefused) {
  // "a|a|...|a": two actions an item.
  const auto menu_path = [](size_t bytes) {
    std::string path = "a";
    while (path.size() + 2 <= bytes) path += "|a";
    return path;
  };
  const struct {
    const char* name;
    std::string text;
    const char* log;
  } cases[] = {
      // 180,000 actions a line, or 60,000.
      {"lines that type a long variable",
       "SetString(t, " + std::string(60000, 'x') + ")\n" + Lines("EnterText(\"${t}\")", 10000),
       "would hold more than 1000000 actions, its subscripts' included"},
      {"lines that pick a long menu path",
       "SetString(m, " + menu_path(60000) + ")\n" + Lines("SelectMenuItem(${m})", 10000),
       "would hold more than 1000000 actions, its subscripts' included"},
      {"one line that picks a menu path of megabytes",
       "SelectMenuItem(" + menu_path(3 << 20) + ")",
       "Script command arguments are longer than 65536 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Write("main.txt", c.text);
    // Each case forks so that an allocation failure in the child cannot end the test run.
    EXPECT_EXIT(ParseInLittleMemoryAndExit(client_, path, c.log), testing::ExitedWithCode(0), "");
  }
}

TEST_F(ScriptParserTest, AMissingSubscriptReportsItsReadFailureThenTheRunLine) {
  ScopedLogCapture log_;
  ASSERT_FALSE(ParseText("Sleep(1)\n  Run(\"missing.txt\")"));
  const std::vector<StateReport> reports = manager_.Reports();
  ASSERT_EQ(reports.size(), 4u);
  // Reports come in order: main.txt starts parsing, the subscript starts, its read fails, then
  // main.txt fails at its Run line.
  EXPECT_EQ(reports[0].state, kParsing);
  EXPECT_EQ(reports[1].state, kParsing);
  EXPECT_EQ(reports[2].state, kParseFailed);
  EXPECT_EQ(reports[2].detail, "Unable to read script file.");
  EXPECT_EQ(reports[3].state, kParseFailed);
  EXPECT_EQ(reports[3].detail, LineDetail(2, "  Run(\"missing.txt\")"));
  EXPECT_TRUE(
      log_.Contains("Automation: Failed to parse subscript: " + folder_.Join("missing.txt")));
}

TEST_F(ScriptParserTest, AFailingSubscriptLineIsReportedOnceFromTheInnermostFile) {
  ScopedLogCapture log_;
  Write("child.txt", "Sleep(1)\nbroken");
  // The subscript is named through a variable, so the Run line's own text still shows ${n}
  // unexpanded in the log.
  ASSERT_FALSE(ParseText("SetString(n, child.txt)\nRun(${n})"));
  int failures = 0;
  for (const StateReport& report : manager_.Reports()) failures += report.state == kParseFailed;
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(manager_.LastDetail(kParseFailed), LineDetail(2, "broken", "child.txt"));
  // Every enclosing file logs its own line.
  EXPECT_TRUE(log_.Contains("Automation: Script failed to parse at line 2 - \"broken\""));
  EXPECT_TRUE(log_.Contains("Automation: Script failed to parse at line 2 - \"Run(${n})\""));
}

}  // namespace
}  // namespace lwv_test
