#include "shell/core/utils.h"

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lwv_shell {
namespace core {
namespace {

using ::testing::ElementsAre;

TEST(TextTest, NullAndEmptyAreAnsweredWithoutFault) {
  EXPECT_FALSE(IsNonEmpty(nullptr));
  EXPECT_FALSE(IsNonEmpty(""));
  EXPECT_TRUE(IsNullOrEmpty(nullptr));
  EXPECT_FALSE(IsNullOrEmpty("x"));
  EXPECT_FALSE(StartsWith(nullptr, "a", false));
  EXPECT_FALSE(StartsWith("abc", "", false));
  EXPECT_FALSE(EndsWith("", "a", true));
  EXPECT_EQ(FindSubstring(nullptr, "a"), nullptr);
  EXPECT_EQ(FindSubstring("abc", ""), nullptr);
  EXPECT_EQ(GetFileExtension(nullptr), nullptr);
  EXPECT_EQ(ToLowerAscii(nullptr), "");
  EXPECT_EQ(SafeAtoi(nullptr), 0);
}

TEST(TextTest, PrefixSuffixAndSearch) {
  EXPECT_TRUE(StartsWith("--type=renderer", "--type", false));
  EXPECT_FALSE(StartsWith("--Type", "--type", false));
  EXPECT_TRUE(StartsWith("--Type", "--type", true));
  EXPECT_FALSE(StartsWith("ab", "abc", false));
  EXPECT_TRUE(EndsWith("Movie.WEBM", ".webm", true));
  EXPECT_FALSE(EndsWith("Movie.WEBM", ".webm", false));
  EXPECT_FALSE(EndsWith("m", ".webm", true));
  const char* text = "one two two";
  EXPECT_EQ(FindSubstring(text, "two"), text + 4);
  EXPECT_EQ(FindSubstring(text, "three"), nullptr);
}

TEST(NumberTest, IntegerAndNumberRecognition) {
  struct Case {
    const char* text;
    bool integer;
    bool number;
  };
  const Case cases[] = {
      {"0", true, true},     {"-12", true, true},   {"-", false, false},
      {"", false, false},    {"1a", false, false},  {"-0.5", false, true},
      {"5.", false, true},   {".5", false, true},   {"-.5", false, true},
      {".", false, false},   {"-.", false, false},  {"--1", false, false},
      {"1-", false, false},  {"1.2.3", false, false}, {" 1", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsInteger(c.text), c.integer) << '"' << c.text << '"';
    EXPECT_EQ(IsNumber(c.text), c.number) << '"' << c.text << '"';
  }
  EXPECT_FALSE(IsInteger(nullptr));
  EXPECT_FALSE(IsNumber(nullptr));
  EXPECT_TRUE(IsAsciiDigit('7'));
  EXPECT_FALSE(IsAsciiDigit('a'));
  EXPECT_TRUE(IsLittleEndian());
}

TEST(ConversionTest, ParseBoolLeavesOutputAloneOnFailure) {
  bool value = false;
  EXPECT_TRUE(ParseBool("TRUE", &value));
  EXPECT_TRUE(value);
  EXPECT_TRUE(ParseBool("False", &value));
  EXPECT_FALSE(value);
  value = true;
  EXPECT_FALSE(ParseBool("yes", &value));
  EXPECT_FALSE(ParseBool("", &value));
  EXPECT_TRUE(value);
  EXPECT_FALSE(ParseBool("true", nullptr));
}

TEST(ConversionTest, Numbers) {
  EXPECT_EQ(SafeAtoi("  -42xyz"), -42);
  EXPECT_EQ(SafeAtoi("abc"), 0);
  int decimals = -1;
  EXPECT_DOUBLE_EQ(ParseDecimal("12.250", &decimals), 12.25);
  EXPECT_EQ(decimals, 3);
  EXPECT_DOUBLE_EQ(ParseDecimal("7", &decimals), 7.0);
  EXPECT_EQ(decimals, 0);
  decimals = 9;
  EXPECT_EQ(ParseDecimal("", &decimals), 0.0);
  EXPECT_EQ(decimals, 9);
  EXPECT_EQ(ParseDecimal("1.5", nullptr), 0.0);
  EXPECT_EQ(ToLowerAscii("MiXeD.PNG"), "mixed.png");
}

TEST(CopyTest, DuplicatesAndAssignments) {
  std::unique_ptr<char[]> copy(StrDup("abc"));
  EXPECT_STREQ(copy.get(), "abc");
  std::unique_ptr<char[]> empty(StrDup(""));
  EXPECT_STREQ(empty.get(), "");
  EXPECT_EQ(StrDup(nullptr), nullptr);

  char* out = reinterpret_cast<char*>(1);
  EXPECT_EQ(StrDupOut("", &out), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(StrDupOut("hello", &out), 5);
  std::unique_ptr<char[]> owned(out);
  EXPECT_STREQ(out, "hello");
  EXPECT_EQ(StrDupOut("x", nullptr), 0);

  std::string target = "old";
  EXPECT_EQ(AssignString("new!", &target), 4);
  EXPECT_EQ(target, "new!");
  EXPECT_EQ(AssignString(nullptr, &target), 0);
  EXPECT_EQ(target, "");
}

TEST(CopyTest, SafeSnprintfReportsEmptyAndCutResults) {
  char buffer[8];
  EXPECT_TRUE(SafeSnprintf(buffer, sizeof(buffer), "%s-%d", "ab", 12));
  EXPECT_STREQ(buffer, "ab-12");
  EXPECT_FALSE(SafeSnprintf(buffer, sizeof(buffer), "%s", ""));
  EXPECT_FALSE(SafeSnprintf(buffer, sizeof(buffer), "%s", "12345678"));  // cut
  EXPECT_TRUE(SafeSnprintf(buffer, sizeof(buffer), "%s", "1234567"));    // just fits
  EXPECT_FALSE(SafeSnprintf(nullptr, 8, "x"));
  EXPECT_FALSE(SafeSnprintf(buffer, 0, "x"));
}

TEST(CopyTest, SafeStrCopyNeedsRoomForTheTerminator) {
  char buffer[4] = "zz";
  EXPECT_FALSE(SafeStrCopy(buffer, sizeof(buffer), "abcd"));
  EXPECT_STREQ(buffer, "zz");
  EXPECT_FALSE(SafeStrCopy(buffer, sizeof(buffer), ""));
  EXPECT_TRUE(SafeStrCopy(buffer, sizeof(buffer), "abc"));
  EXPECT_STREQ(buffer, "abc");
}

TEST(EditTest, ReplaceAllNeverSearchesInsertedText) {
  std::string text = "aaa";
  EXPECT_TRUE(ReplaceAll(&text, "a", "aa"));
  EXPECT_EQ(text, "aaaaaa");
  text = "x.y.z";
  EXPECT_TRUE(ReplaceAll(&text, ".", "_"));
  EXPECT_EQ(text, "x_y_z");
  EXPECT_TRUE(ReplaceAll(&text, "q", "r"));  // nothing found
  EXPECT_FALSE(ReplaceAll(&text, "", "r"));
  std::string empty;
  EXPECT_TRUE(ReplaceAll(&empty, "", "r"));
  EXPECT_FALSE(ReplaceAll(&text, nullptr, "r"));
  EXPECT_FALSE(ReplaceAll(nullptr, "a", "b"));
}

TEST(EditTest, ReplaceAllWithinStopsAtTheLimitAndLeavesTheText) {
  const struct {
    const char* text;
    size_t limit;
    bool ok;
    const char* want;
  } cases[] = {
      {"a-a-a", 8, true, "bb-bb-bb"},  // exactly the limit
      {"a-a-a", 7, false, "a-a-a"},    // the last piece is one too many
      {"-a", 2, false, "-a"},          // the replacement itself does not fit
      {"a--", 3, false, "a--"},        // the unchanged tail does not fit
      {"xyz", 3, true, "xyz"},         // nothing found, within the limit
      {"xyz", 2, false, "xyz"},        // nothing found, already too long
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(c.ok, ReplaceAllWithin(&text, "a", "bb", c.limit)) << c.text << " " << c.limit;
    EXPECT_EQ(c.want, text) << c.text << " " << c.limit;
  }
}

TEST(EditTest, RemoveTrimAndSlashes) {
  std::string text = "a\nb\n";
  RemoveChar(&text, '\n');
  EXPECT_EQ(text, "ab");

  struct Case {
    const char* text;
    bool left;
    bool right;
    const char* want;
  };
  const Case cases[] = {
      {"  a b  ", true, true, "a b"}, {"  a  ", true, false, "a  "},
      {"  a  ", false, true, "  a"},  {"    ", true, false, ""},
      {"\t x\t", true, true, "x"},    {"", true, true, ""},
  };
  for (const Case& c : cases) {
    std::string value = c.text;
    TrimString(&value, c.left, c.right, " \t");
    EXPECT_EQ(value, c.want) << '"' << c.text << '"';
  }
  std::string untouched = " a ";
  TrimString(&untouched, true, true, "");
  EXPECT_EQ(untouched, " a ");

  std::string path = "C:\\a\\b";
  ConvertBackslashesToSlashes(&path);
  EXPECT_EQ(path, "C:/a/b");
}

TEST(SplitTest, SplitStringKeepsEmptyPieces) {
  std::vector<std::string> parts = {"old"};
  SplitString("a,b,", ',', &parts);
  EXPECT_THAT(parts, ElementsAre("a", "b", ""));
  SplitString(",,x", ',', &parts);
  EXPECT_THAT(parts, ElementsAre("", "", "x"));
  SplitString("", ',', &parts);
  EXPECT_THAT(parts, ElementsAre("", "", "x")) << "an empty text leaves the parts";
  SplitString("solo", ',', &parts);
  EXPECT_THAT(parts, ElementsAre("solo"));
}

TEST(SplitTest, SplitOutsideQuotesAppendsAndKeepsQuotes) {
  std::vector<std::string> parts = {"kept"};
  SplitStringOutsideQuotes("click \"Save As\" now", ' ', &parts);
  EXPECT_THAT(parts, ElementsAre("kept", "click", "\"Save As\"", "now"));
  parts.clear();
  SplitStringOutsideQuotes("a ", ' ', &parts);
  EXPECT_THAT(parts, ElementsAre("a", ""));
}

TEST(PathTest, ExtensionAndSplit) {
  EXPECT_STREQ(GetFileExtension("/a/b/c.tar.gz"), "gz");
  EXPECT_STREQ(GetFileExtension("/a.d/file"), "d/file");
  EXPECT_EQ(GetFileExtension("/a/b/c"), nullptr);

  std::string directory, name;
  EXPECT_TRUE(SplitFilePath("/a/b/c.txt", &directory, &name));
  EXPECT_EQ(directory, "/a/b");
  EXPECT_EQ(name, "c.txt");
  EXPECT_TRUE(SplitFilePath("/root.txt", &directory, &name));
  EXPECT_EQ(directory, "");
  EXPECT_EQ(name, "root.txt");
  EXPECT_FALSE(SplitFilePath("/a/b/", &directory, &name));
  EXPECT_FALSE(SplitFilePath("plain", &directory, &name));
  EXPECT_FALSE(SplitFilePath("/a/b", nullptr, &name));
}

TEST(CommandLineTest, JoinSkipsEmptyArguments) {
  char a0[] = "/opt/lwv", a1[] = "--type=renderer", a2[] = "", a3[] = "x y";
  char* argv[] = {a0, a1, a2, a3};
  EXPECT_EQ(JoinCommandLine(4, argv), "/opt/lwv --type=renderer x y");
  EXPECT_EQ(JoinCommandLine(0, argv), "");
  EXPECT_EQ(JoinCommandLine(2, nullptr), "");
}

TEST(CommandLineTest, SwitchValues) {
  struct Case {
    const char* line;
    bool found;
    const char* value;
  };
  const Case cases[] = {
      {"app --type=renderer --lang=de", true, "renderer"},
      {"app --type=", true, ""},
      {"app --type='a b' x", true, "a b"},
      {"app --type=\"a b\" x", true, "a b"},
      {"app --type='open", false, ""},
      {"app --typeface=x", false, ""},
      {"app --flags=--type=gpu", true, "gpu"},  // found inside another value
  };
  for (const Case& c : cases) {
    std::string value = "untouched";
    EXPECT_EQ(GetSwitchValue(c.line, "--type", &value), c.found) << c.line;
    if (c.found) {
      EXPECT_EQ(value, c.value) << c.line;
    }
  }
  std::string value;
  EXPECT_FALSE(GetSwitchValue(nullptr, "--type", &value));
  EXPECT_FALSE(GetSwitchValue("a --type=x", "", &value));
  EXPECT_FALSE(GetSwitchValue("a --type=x", "--type", nullptr));
}

TEST(CommandLineTest, ProcessTypeAndModes) {
  EXPECT_EQ(GetProcessType("app --type=zygote"), "zygote");
  EXPECT_EQ(GetProcessType("app --type="), "browser");
  EXPECT_EQ(GetProcessType("app"), "browser");
  EXPECT_EQ(GetAppModeFromCommandLine("z --lwv-app-mode=dev"), APP_MODE_DEV);
  EXPECT_EQ(GetAppModeFromCommandLine("z --lwv-app-mode=automation"), APP_MODE_AUTOMATION);
  EXPECT_EQ(GetAppModeFromCommandLine("z --lwv-app-mode=Dev"), APP_MODE_NORMAL);
  EXPECT_EQ(GetAppModeFromCommandLine("z"), APP_MODE_NORMAL);
}

TEST(CommandLineTest, AutomationPort) {
  struct Case {
    const char* line;
    bool ok;
    int port;
  };
  const Case cases[] = {
      {"a --automation-mode-enabled=true --automation-port=9222", true, 9222},
      {"a --automation-mode-enabled=TRUE --automation-port=9222", false, 0},
      {"a --automation-mode-enabled=true --automation-port=0", false, 0},
      {"a --automation-mode-enabled=true --automation-port=", false, 0},
      {"a --automation-mode-enabled=true", false, 0},
      {"a --automation-port=9222", false, 0},
  };
  for (const Case& c : cases) {
    int port = -7;
    EXPECT_EQ(GetAutomationPort(c.line, &port), c.ok) << c.line;
    EXPECT_EQ(port, c.ok ? c.port : -7) << c.line;
  }
}

}  // namespace
}  // namespace core
}  // namespace lwv_shell
