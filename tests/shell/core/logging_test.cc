/*
 * Exercises the process log: InitLogging opens "<type>.log" in a folder for a few process types,
 * filters by minimum severity, and writes session start and end lines. The log starts again when
 * it would grow past its size limit, and whole lines from many threads are kept. Further tests
 * cover JavaScript stack logging, first with fake CEF stack objects and then with a real V8 call
 * on the renderer thread, and the standalone EscapeForLog and RepeatFilter helpers. The logger is
 * process-wide, so the fixture shuts it down after every test, and Texts reads back the file after
 * flushing.
 */
#include "shell/core/logging.h"

#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "include/base/cef_callback.h"
#include "include/cef_task.h"
#include "include/cef_v8.h"
#include "include/wrapper/cef_closure_task.h"
#include "runtime/v8_bridge.h"
#include "tests/support/cef_runtime.h"
#include "tests/support/temp_dir.h"

namespace lwv_shell {
namespace core {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::SizeIs;

// Splits a line "<S><MMDD> <hh:mm:ss> <source>:<line>] <text>" into the
// severity letter, the source path and the text; false when the line does
// not have that shape.
bool ParseLine(const std::string& line, char* letter, std::string* source, std::string* text) {
  // '9' stands for any digit.
  static const char kTimePattern[] = "99999 99:99:99 ";
  // 15 characters: the severity letter plus MMDD, a space, hh:mm:ss and a space. Index 0 of the
  // pattern is never compared, because the letter check covers that position.
  const size_t time_length = sizeof(kTimePattern) - 1;
  if (line.size() < time_length || std::string("IWEF").find(line[0]) == std::string::npos) {
    return false;
  }
  for (size_t i = 1; i < time_length; ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (kTimePattern[i] == '9' ? !digit : line[i] != kTimePattern[i]) return false;
  }
  const size_t bracket = line.find("] ", time_length);
  if (bracket == std::string::npos) return false;
  // The last colon before "] " splits source from line number. Example: "E0102 03:04:05 a.cc:7] x"
  // gives E, "a.cc" and "x". An empty source or empty line number is refused.
  const size_t colon = line.rfind(':', bracket);
  if (colon == std::string::npos || colon < time_length + 1 || colon + 1 == bracket) return false;
  for (size_t i = colon + 1; i < bracket; ++i) {
    if (line[i] < '0' || line[i] > '9') return false;
  }
  *letter = line[0];
  *source = line.substr(time_length, colon - time_length);
  *text = line.substr(bracket + 2);
  // A space in the source means the prefix was not the expected one, so the line is refused.
  return source->find(' ') == std::string::npos;
}

class LoggingTest : public ::testing::Test {
 protected:
  // Only one logger can be installed at a time, so leaving it in place would make the next test's
  // InitLogging fail.
  void TearDown() override { ShutdownLogging(); }

  std::string LogPath() const { return dir_.Join("browser.log"); }

  // The texts of the lines in the log, without their prefixes.
  std::vector<std::string> Texts() const {
    // Entries may still be buffered; flushing first makes every logged line visible in the file.
    FlushLog();
    std::vector<std::string> texts;
    const std::string content = lwv_test::ReadTextFile(LogPath());
    size_t start = 0;
    // Only lines ending in a newline are counted, so a partly written last line is ignored.
    for (size_t end; (end = content.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string line = content.substr(start, end - start);
      const size_t text = line.find("] ");
      // Lines without a prefix, such as continuation lines of one multi-line entry, are kept
      // whole.
      texts.push_back(text == std::string::npos ? line : line.substr(text + 2));
    }
    return texts;
  }

  lwv_test::ScopedTempDir dir_;
};

// The session lines are INFO, so under an ERROR minimum they are filtered out like any other
// entry.
TEST_F(LoggingTest, MinimumSeverityFiltersEntriesAndSessionLines) {
  ASSERT_TRUE(InitLogging("browser", ERROR, GetDefaultMaxLogSize(), dir_.path().c_str()));
  LOG(INFO) << "info";
  LOG(WARNING) << "warning";
  LOG(ERROR) << "error";
  LOG(FATAL) << "fatal";  // goes on: FATAL does not end the process
  ShutdownLogging();
  EXPECT_THAT(Texts(), ElementsAre("error", "fatal"));
}

TEST_F(LoggingTest, VerboseLogKeepsEverySeverityBetweenSessionLines) {
  ASSERT_TRUE(InitLogging("renderer", INFO, GetDefaultMaxLogSize(), dir_.path().c_str()));
  LOG(INFO) << "info " << 1;
  LOG(WARNING) << "warning";
  LOG(ERROR) << "error";
  LOG(FATAL) << "fatal";
  ShutdownLogging();
  const std::string content = lwv_test::ReadTextFile(dir_.Join("renderer.log"));
  std::vector<std::string> letters;
  size_t start = 0;
  for (size_t end; (end = content.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = content.substr(start, end - start);
    char letter = 0;
    std::string source, text;
    ASSERT_TRUE(ParseLine(line, &letter, &source, &text)) << line;
    // rfind with position 0 is a starts-with test: session lines come from the logger's own
    // source, all others from this file.
    const char* expected_source = text.rfind("Session", 0) == 0
                                      ? "shell/core/logging.cc"
                                      : "tests/shell/core/logging_test.cc";
    EXPECT_EQ(source, expected_source) << "paths are repository-relative";
    letters.push_back(std::string(1, letter) + ":" + text);
  }
  EXPECT_THAT(letters, ElementsAre(HasSubstr("I:Session start Linux"), "I:info 1",
                                   "W:warning", "E:error", "F:fatal", "I:Session end"));
}

TEST_F(LoggingTest, OnlyTheShellsProcessTypesKeepALog) {
  // Process types are matched exactly, so "Browser" fails where "browser" succeeds. An empty type
  // also fails.
  for (const char* type : {"gpu-process", "utility", "", "Browser"}) {
    EXPECT_FALSE(InitLogging(type, INFO, GetDefaultMaxLogSize(), dir_.path().c_str())) << type;
  }
  LOG(ERROR) << "vanishes";
  EXPECT_FALSE(InitLogging(nullptr, INFO, 100, dir_.path().c_str()));
  // A maximum size of zero is refused even for an accepted type and a real folder.
  EXPECT_FALSE(InitLogging("browser", INFO, 0, dir_.path().c_str()));
  EXPECT_TRUE(InitLogging("lwv-browser", INFO, 100000, dir_.path().c_str()));
}

TEST_F(LoggingTest, EntriesOutsideTheSessionAreDropped) {
  ShutdownLogging();  // without a log: nothing happens
  LOG(ERROR) << "before";
  ASSERT_TRUE(InitLogging("browser", ERROR, GetDefaultMaxLogSize(), dir_.path().c_str()));
  LOG(ERROR) << "during";
  ShutdownLogging();
  LOG(ERROR) << "after";
  EXPECT_THAT(Texts(), ElementsAre("during"));
}

TEST_F(LoggingTest, SecondInitFailsAndTheFirstLogGoesOn) {
  ASSERT_TRUE(InitLogging("browser", ERROR, GetDefaultMaxLogSize(), dir_.path().c_str()));
  lwv_test::ScopedTempDir other;
  // The second call fails even for another type and folder, and the first file keeps receiving
  // entries.
  EXPECT_FALSE(InitLogging("zygote", ERROR, GetDefaultMaxLogSize(), other.path().c_str()));
  LOG(ERROR) << "still here";
  EXPECT_THAT(Texts(), ElementsAre("still here"));
}

TEST_F(LoggingTest, MissingFolderInstallsALoggerWithoutFile) {
  EXPECT_FALSE(InitLogging("browser", INFO, GetDefaultMaxLogSize(), ""));
  LOG(ERROR) << "dropped";
  // The logger without a file stays until shutdown.
  EXPECT_FALSE(InitLogging("browser", INFO, GetDefaultMaxLogSize(), dir_.path().c_str()));
}

TEST_F(LoggingTest, ExistingFileIsAppendedToUpToTheLimitAndEmptiedAbove) {
  const int limit = GetDefaultMaxLogSize();
  // The default limit is checked here because the two cases below sit exactly on and one byte over
  // it.
  EXPECT_EQ(limit, 4096000);
  struct Case {
    int existing_size;
    bool kept;
  };
  for (const Case& c : {Case{limit, true}, Case{limit + 1, false}}) {
    ASSERT_TRUE(lwv_test::WriteTextFile(LogPath(), std::string(c.existing_size, 'x')));
    ASSERT_TRUE(InitLogging("browser", ERROR, limit, dir_.path().c_str()));
    // With an ERROR minimum nothing is written during the session, so the kept file stays exactly
    // at the limit.
    ShutdownLogging();
    const std::string content = lwv_test::ReadTextFile(LogPath());
    EXPECT_EQ(content.size(), c.kept ? static_cast<size_t>(limit) : 0u) << c.existing_size;
  }
}

TEST_F(LoggingTest, LogStartsAgainWhenALineWouldPassTheLimit) {
  // Two 40-character entries plus their prefixes fit in 200 bytes, but a third line of 100 would
  // not, so the file is emptied and holds only that line.
  ASSERT_TRUE(InitLogging("browser", ERROR, 200, dir_.path().c_str()));
  LOG(ERROR) << std::string(40, 'a');
  LOG(ERROR) << std::string(40, 'b');
  EXPECT_THAT(Texts(), SizeIs(2));
  LOG(ERROR) << std::string(100, 'c');  // would pass 200 bytes
  EXPECT_THAT(Texts(), ElementsAre(std::string(100, 'c')));
  EXPECT_LE(lwv_test::ReadTextFile(LogPath()).size(), 200u);
}

TEST_F(LoggingTest, AfterARestartLinesOfOtherProcessesSharingTheFileSurvive) {
  // The two 100-character lines with their prefixes pass 300 bytes, so the second one restarts the
  // file.
  ASSERT_TRUE(InitLogging("renderer", ERROR, 300, dir_.path().c_str()));
  LOG(ERROR) << std::string(100, 'a');
  LOG(ERROR) << std::string(100, 'b');  // the file starts again with this line
  // Another renderer process appends to the same file.
  FILE* other = fopen(dir_.Join("renderer.log").c_str(), "a");
  ASSERT_NE(other, nullptr);
  fputs("other process\n", other);
  fclose(other);
  // Another process's line survives only if, after the restart, this entry is written at the
  // file's current end rather than over that line.
  LOG(ERROR) << "after";
  ShutdownLogging();
  const std::string content = lwv_test::ReadTextFile(dir_.Join("renderer.log"));
  EXPECT_THAT(content, HasSubstr(std::string(100, 'b') + "\nother process\n"));
  EXPECT_THAT(content, EndsWith("] after\n"));
  EXPECT_EQ(content.find(std::string(100, 'a')), std::string::npos);
}

TEST_F(LoggingTest, LinesFromManyThreadsNeverInterleave) {
  ASSERT_TRUE(InitLogging("browser", INFO, GetDefaultMaxLogSize(), dir_.path().c_str()));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) LOG(WARNING) << "thread " << t << " entry " << i << " end";
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<std::string> texts = Texts();
  // The INFO minimum keeps the session start line, so 8 threads of 200 entries give 1601 lines. An
  // interleaved line would break the start or end check below.
  ASSERT_THAT(texts, SizeIs(1 + 8 * 200));
  for (size_t i = 1; i < texts.size(); ++i) {
    EXPECT_THAT(texts[i], ::testing::StartsWith("thread "));
    EXPECT_THAT(texts[i], EndsWith(" end"));
  }
}

TEST_F(LoggingTest, AnOverlongPrefixIsCutNotOverflowed) {
  ASSERT_TRUE(InitLogging("browser", ERROR, GetDefaultMaxLogSize(), dir_.path().c_str()));
  const std::string long_path(5000, 'p');
  // A 5000-character source path must not push the entry out of shape: it stays one line that
  // still ends with its text.
  LogMessage(long_path.c_str(), 7, ERROR).stream() << "text";
  std::vector<std::string> texts = Texts();
  ASSERT_THAT(texts, SizeIs(1));
  EXPECT_THAT(texts[0], EndsWith("text"));
}


// A stack as a test wants it, with invalid and missing frames too.
class FakeStackFrame : public CefV8StackFrame {
 public:
  FakeStackFrame(bool valid, std::string script, std::string function, int line, int column)
      : valid_(valid), script_(std::move(script)), function_(std::move(function)),
        line_(line), column_(column) {}
  bool IsValid() override { return valid_; }
  // Returns a decoy, so the test catches a logger that reads GetScriptName instead of
  // GetScriptNameOrSourceURL.
  CefString GetScriptName() override { return "not the one to log"; }
  CefString GetScriptNameOrSourceURL() override { return script_; }
  CefString GetFunctionName() override { return function_; }
  int GetLineNumber() override { return line_; }
  int GetColumn() override { return column_; }

 private:
  const bool valid_;
  const std::string script_;
  const std::string function_;
  const int line_;
  const int column_;
  IMPLEMENT_REFCOUNTING(FakeStackFrame);
};

class FakeStackTrace : public CefV8StackTrace {
 public:
  FakeStackTrace(bool valid, std::vector<CefRefPtr<CefV8StackFrame>> frames)
      : valid_(valid), frames_(std::move(frames)) {}
  bool IsValid() override { return valid_; }
  int GetFrameCount() override { return static_cast<int>(frames_.size()); }
  // Frames are returned as stored, including nullptr, so the logger must handle a missing frame.
  CefRefPtr<CefV8StackFrame> GetFrame(int index) override { return frames_.at(index); }

 private:
  const bool valid_;
  const std::vector<CefRefPtr<CefV8StackFrame>> frames_;
  IMPLEMENT_REFCOUNTING(FakeStackTrace);
};

TEST_F(LoggingTest, JavaScriptStackIsOneErrorEntryWithALinePerFrame) {
  ASSERT_TRUE(InitLogging("renderer", ERROR, GetDefaultMaxLogSize(), dir_.path().c_str()));
  // The frames are: one normal frame, an invalid one, an empty script and function, an overlong
  // function name, a null frame, and a last normal frame.
  CefRefPtr<CefV8StackTrace> trace = new FakeStackTrace(
      true, {new FakeStackFrame(true, "https://app/main.js", "start", 12, 5),
             new FakeStackFrame(false, "hidden.js", "hidden", 1, 1),
             new FakeStackFrame(true, "", "", 0, 1),
             new FakeStackFrame(true, "long.js", std::string(5000, 'x'), 1, 1),
             nullptr,
             new FakeStackFrame(true, "last.js", "end", 2, 3)});
  LogJavaScriptStackTrace(trace);
  ShutdownLogging();

  const std::string content = lwv_test::ReadTextFile(dir_.Join("renderer.log"));
  char letter = 0;
  std::string source, text;
  // The stack is one entry, so only its first line carries a prefix, and that prefix must show
  // ERROR severity.
  ASSERT_TRUE(ParseLine(content.substr(0, content.find('\n')), &letter, &source, &text));
  EXPECT_EQ(letter, 'E');
  // The frame too long for its line is left out.
  EXPECT_EQ(content.substr(content.find("] ") + 2),
            "JavaScript Stack\n"
            "          start (https://app/main.js:12:5)\n"
            "Invalid stack frame encountered!\n"
            "           (unavailable:0:1)\n"
            "Invalid stack frame encountered!\n"
            "          end (last.js:2:3)\n"
            "\n");
}

TEST_F(LoggingTest, EmptyOrInvalidJavaScriptStacksLogNothing) {
  ASSERT_TRUE(InitLogging("browser", INFO, GetDefaultMaxLogSize(), dir_.path().c_str()));
  LogJavaScriptStackTrace(nullptr);
  LogJavaScriptStackTrace(new FakeStackTrace(true, {}));
  LogJavaScriptStackTrace(
      new FakeStackTrace(false, {new FakeStackFrame(true, "a.js", "f", 1, 1)}));
  // The INFO minimum would let any output through, so the single session line shows that each of
  // these calls logged nothing.
  LogCurrentJavaScriptStackTrace();  // not a renderer thread: no script runs here
  EXPECT_THAT(Texts(), ElementsAre("Session start Linux"));
}

class StackLoggingHandler : public CefV8Handler {
 public:
  bool Execute(const CefString&, CefRefPtr<CefV8Value>, const CefV8ValueList&,
               CefRefPtr<CefV8Value>&, CefString&) override {
    // Returning true tells V8 the call was handled without setting a return value or exception.
    LogCurrentJavaScriptStackTrace();
    return true;
  }
  IMPLEMENT_REFCOUNTING(StackLoggingHandler);
};

// Runs on TID_RENDERER: a page's call of a function whose handler logs the
// current stack, with `depth` frames on the page's stack.
void CallStackLoggingFunction(int depth) {
  using cef_runtime::FunctionCall;
  using cef_runtime::JsFunction;
  using cef_runtime::JsValue;
  // No stack can be logged here, so the test's expected output contains only the stack logged from
  // inside the call.
  LogCurrentJavaScriptStackTrace();  // before the call: no script runs
  CefRefPtr<CefV8Context> context = cef_runtime::CreateV8Context(1, nullptr, nullptr);
  context->GetGlobal()->SetValue(
      "logStack", CefV8Value::CreateFunction("logStack", new StackLoggingHandler()),
      V8_PROPERTY_ATTRIBUTE_NONE);
  FunctionCall call;
  // Must match the id the context was created with, and the function id is the one exported for
  // the first global.
  call.context = 1;
  const JsValue exported = cef_runtime::ExportContextSetup(context).globals.at(0).second;
  call.function_id = std::get<JsFunction>(exported.value).id;
  // Frame i is function "f<i>" in app.js at line i, column 0, so each logged line can be matched
  // by number.
  for (int i = 0; i < depth; ++i) call.stack.push_back({"app.js", "f" + std::to_string(i), i, 0});
  cef_runtime::CallV8Function(call);
  cef_runtime::ReleaseV8Context(1);
}

TEST_F(LoggingTest, CurrentJavaScriptStackOfARunningCallIsLoggedUpToTwentyFrames) {
  ASSERT_TRUE(InitLogging("browser", ERROR, GetDefaultMaxLogSize(), dir_.path().c_str()));
  lwv_test::ScopedCefRuntime runtime;
  ASSERT_TRUE(runtime.initialized());
  std::promise<void> done;
  // The V8 call has to run on the renderer thread. The promise blocks the test until the task is
  // done, so Texts reads the finished log.
  ASSERT_TRUE(CefPostTask(TID_RENDERER, CefCreateClosureTask(base::BindOnce(
                                            [](std::promise<void>* finished) {
                                              CallStackLoggingFunction(25);
                                              finished->set_value();
                                            },
                                            &done))));
  done.get_future().wait();

  std::vector<std::string> expected = {"JavaScript Stack"};
  // 25 frames are pushed but only the first 20 are logged, f0 to f19. The ERROR minimum keeps the
  // session lines out of the expected list.
  for (int i = 0; i < 20; ++i) {
    expected.push_back("          f" + std::to_string(i) + " (app.js:" + std::to_string(i) + ":0)");
  }
  expected.push_back("");
  EXPECT_EQ(Texts(), expected);
}


TEST(EscapeForLogTest, PageTextStaysOnOneLine) {
  // Each case pairs raw page text with the single-line form EscapeForLog must give.
  const struct {
    std::string text;
    std::string escaped;
  } cases[] = {
      {"plain text, ünïcode", "plain text, ünïcode"},
      {"a\nb\r\nc\td", "a\\nb\\r\\nc\\td"},
      {std::string("nul\0bell\a\x1b[2K\x7f", 14), "nul\\x00bell\\x07\\x1b[2K\\x7f"},
      {"back\\slash \\n", "back\\\\slash \\\\n"},
      {"nel\xc2\x85 ls\xe2\x80\xa8 ps\xe2\x80\xa9", "nel\\u0085 ls\\u2028 ps\\u2029"},
      {"cut \xc2", "cut \xc2"},
  };
  // Line breaks and tabs become letter escapes, other control bytes become \xNN, and backslashes
  // are doubled so escapes stay unambiguous. The three Unicode line separators are escaped too,
  // while a cut-off multi-byte sequence at the end is left as it is.
  for (const auto& c : cases) EXPECT_EQ(c.escaped, EscapeForLog(c.text)) << c.text;
}

TEST(RepeatFilterTest, LetsEachCauseThroughOncePerInterval) {
  // The test never waits, so every call falls inside the first interval. Each key is tracked on
  // its own, so "open:/b" passes while "open:/a" is held back.
  RepeatFilter filter(3600);
  EXPECT_TRUE(filter.ShouldLog("open:/a"));
  EXPECT_FALSE(filter.ShouldLog("open:/a"));
  EXPECT_TRUE(filter.ShouldLog("open:/b"));
  EXPECT_FALSE(filter.ShouldLog("open:/a"));
  // An interval of 0 lets every repeat through.
  RepeatFilter no_interval(0);
  EXPECT_TRUE(no_interval.ShouldLog("x"));
  EXPECT_TRUE(no_interval.ShouldLog("x"));
}

}  // namespace
}  // namespace core
}  // namespace lwv_shell
