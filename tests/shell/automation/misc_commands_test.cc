/*
 * Tests the miscellaneous automation commands in two ways: first how they parse their arguments,
 * then how they behave when run against an offline client. The parsing cases cover pauses, menu
 * paths, single-path arguments, the two-path CompareFiles split, and the NormalizeDocumentText and
 * RemoveDelimitedSpans helpers. FileCommandsTest gives each test a temporary folder and a client,
 * so that file, folder and dialog commands act on real files and on client state.
 * SaveScreenshotTest draws a window of known colours and registers it as the main window. It then
 * runs the command on a second thread while this thread turns the runtime loop, so the capture can
 * finish.
 */
#include "shell/automation/misc_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "runtime/views/x11_connection.h"
#include "shell/core/main_window_holder.h"
#include "tests/shell/automation/automation_test_support.h"
#include "tests/support/cef_runtime.h"
#include "tests/support/image_decoding.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x11_color_window.h"

namespace lwv_test {
namespace {

using namespace lwv_shell::automation;

// Sleep takes a non-negative whole number; a leading blank is allowed but a trailing one is not,
// and 3000000000 is rejected. SelectMenuItem splits at '|' into control names and presses each one
// in turn, with a 500 ms sleep between them; an empty or blank item rejects the whole line.
TEST(MiscCommandsTest, PausesAndMenuItems) {
  ExpectCommandSyntax({
      {Make<Sleep>, "0", "sleep 0"},
      {Make<Sleep>, " 250", "sleep 250"},
      {Make<Sleep>, "-5", ""},
      {Make<Sleep>, "5 ", ""},
      {Make<Sleep>, "3000000000", ""},
      {Make<Sleep>, "", ""},
      // Presses only, without moving there first; a pause between items.
      {Make<SelectMenuItem>, "menu_edit | menu_edit_redo",
       "press left on menu_edit -1,-1 x1 m0 still | sleep 500 | "
       "press left on menu_edit_redo -1,-1 x1 m0 still"},
      {Make<SelectMenuItem>, "menu_file", "press left on menu_file -1,-1 x1 m0 still"},
      {Make<SelectMenuItem>, "menu_edit||x", ""},
      {Make<SelectMenuItem>, "menu_edit| ", ""},
      {Make<SelectMenuItem>, "", ""},
  });
}

// All three path commands must agree on each row. The whole text is the path, blanks kept, and one
// double quote is dropped from each end where present, so an unclosed quote still parses. A path
// left empty fails.
TEST(MiscCommandsTest, PathArguments) {
  const struct {
    const char* arguments;
    bool ok;
    const char* path;
  } cases[] = {
      {"/tmp/a b", true, "/tmp/a b"},
      {"\"/tmp/x\"", true, "/tmp/x"},
      {"\"/tmp/x", true, "/tmp/x"},
      {"\"\"/tmp/x\"\"", true, "\"/tmp/x\""},  // one quote at each end goes
      {"\"\"", false, ""},
      {"\"", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    CreateDirectory folder;
    SetNextDialogPath dialog;
    SaveScreenshot screenshot;
    EXPECT_EQ(folder.ParseArguments(c.arguments), c.ok);
    EXPECT_EQ(dialog.ParseArguments(c.arguments), c.ok);
    EXPECT_EQ(screenshot.ParseArguments(c.arguments), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(folder.path(), c.path);
    EXPECT_EQ(dialog.path(), c.path);
    EXPECT_EQ(screenshot.path(), c.path);
  }
  // Takes no argument, so any text is accepted.
  CancelNextDialog cancel;
  EXPECT_TRUE(cancel.ParseArguments(""));
  EXPECT_TRUE(cancel.ParseArguments("anything, at all"));
}

// The split at commas ignores quotes. After it, only the second piece loses its leading blanks,
// and each piece then loses one surrounding quote. Any row that fails leaves both paths empty, so
// a partial parse keeps nothing.
TEST(MiscCommandsTest, CompareFilesArguments) {
  const struct {
    const char* arguments;
    bool ok;
    const char* known_good;
    const char* test;
  } cases[] = {
      {"\"/k/a.html\", \"/t/a.html\"", true, "/k/a.html", "/t/a.html"},
      {"/k/a.html,/t/a.html", true, "/k/a.html", "/t/a.html"},
      // Only the second loses its leading blanks.
      {" /k/a.html , /t/a.html ", true, " /k/a.html ", "/t/a.html "},
      // The split ignores quotes: a path with a comma cannot be written.
      {"\"/k/a,b.html\", /t/a.html", false, "", ""},
      {"/k/a.html", false, "", ""},
      {"\"\", /t/a.html", false, "", ""},
      {"/k/a.html,  ", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    CompareFiles compare;
    EXPECT_EQ(compare.ParseArguments(c.arguments), c.ok);
    EXPECT_EQ(compare.known_good_path(), c.known_good);
    EXPECT_EQ(compare.test_path(), c.test);
  }
}

// Line break characters are dropped, and so is each span that a save rewrites: data-version
// attributes and the named meta tags. Removal goes left to right in one pass, so text joined by a
// removal is not looked at again. A start marker with no end keeps itself and everything after it.
TEST(NormalizeDocumentTextTest, LeavesOutLineBreaksAndTheMarkupOfEachSave) {
  const struct {
    const char* text;
    const char* normalized;
  } cases[] = {
      {"<p>\r\na\nb</p>", "<p>ab</p>"},
      {"<meta name=\"generator\" content=\"Vorlax Lumen Weave 4.2\"><p>", "<p>"},
      {"<div data-version=\"17\" id=\"x\">", "<div  id=\"x\">"},
      {"<meta name=\"ZRK\" content=\"abc123\">", ">"},
      {"a data-version=\"1\" b data-version=\"2\" c", "a  b  c"},
      // Adjacent spans, and spans at the start and at the end.
      {"data-version=\"1\"data-version=\"\"", ""},
      {"data-version=\"1\"x data-version=\"2\"", "x "},
      // Text that comes together where a span went is not a span of the
      // document.
      {"data-versdata-version=\"1\"ion=\"2\" x", "data-version=\"2\" x"},
      {"<p id=\"data-\">version=\"</p>", "<p id=\"data-\">version=\"</p>"},
      // A start marker without its end stays, and so does all after it.
      {"a data-version=\"1\" b data-version=\"2", "a  b data-version=\"2"},
      {"x data-version=\"3", "x data-version=\"3"},
      {"<meta name=\"generator\" content=\"Vorlax Lumen Weave 5\"",
       "<meta name=\"generator\" content=\"Vorlax Lumen Weave 5\""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    NormalizeDocumentText(&text);
    EXPECT_EQ(text, c.normalized);
  }
  // An empty start or end marker removes nothing.
  std::string text = "abab";
  RemoveDelimitedSpans(&text, "", "b");
  EXPECT_EQ(text, "abab");
  RemoveDelimitedSpans(&text, "a", "");
  EXPECT_EQ(text, "abab");
  // Markers that overlap their own end: the end is searched after the start.
  text = "x\"\"y\"z";
  // The first two quotes form one span and are removed; the quote after y finds no end and stays,
  // giving xy"z.
  RemoveDelimitedSpans(&text, "\"", "\"");
  EXPECT_EQ(text, "xy\"z");
}

// Compare joins the two paths with ", ", parses them as a CompareFiles argument and returns what
// Run gives with the fixture's client.
class FileCommandsTest : public testing::Test {
 protected:
  FileCommandsTest() : client_(MakeOfflineClient()) {}

  std::string Path(const std::string& name) { return folder_.Join(name); }

  bool Compare(const std::string& known_good, const std::string& test) {
    CompareFiles compare;
    EXPECT_TRUE(compare.ParseArguments((known_good + ", " + test).c_str()));
    return compare.Run(client_);
  }

  ScopedTempDir folder_;
  CefRefPtr<lwv_shell::cef_objects::SkarnCefClient> client_;
};

// The known-good and resaved texts differ only in line breaks, the generator version, the other
// meta content and the data-version value. Normalisation removes all of these, so the two match.
// Changed body text, an empty file or a missing test file do not match, and each failure is
// logged.
TEST_F(FileCommandsTest, CompareFilesComparesDocumentsAsSavedText) {
  const std::string page =
      "<html><head><meta name=\"generator\" content=\"Vorlax Lumen Weave 4.2\">"
      "<meta name=\"ZRK\" content=\"aaa\"></head>\n<body data-version=\"1\">x</body></html>";
  const std::string resaved =
      "<html><head><meta name=\"generator\" content=\"Vorlax Lumen Weave 4.3\">\r\n"
      "<meta name=\"ZRK\" content=\"bbb\"></head><body data-version=\"22\">x</body></html>\n";
  const std::string changed = "<html><head></head><body data-version=\"1\">y</body></html>";
  ASSERT_TRUE(WriteTextFile(Path("good.html"), page));
  ASSERT_TRUE(WriteTextFile(Path("resaved.html"), resaved));
  ASSERT_TRUE(WriteTextFile(Path("changed.html"), changed));
  ASSERT_TRUE(WriteTextFile(Path("empty.html"), ""));

  ScopedLogCapture log;
  EXPECT_TRUE(Compare(Path("good.html"), Path("resaved.html")));
  EXPECT_FALSE(Compare(Path("good.html"), Path("changed.html")));
  EXPECT_TRUE(
      log.Contains("Automation: CompareFiles failed. The documents do not match - "
                   "known_good_file:" +
                   Path("good.html") + " test_file:" + Path("changed.html")));
  EXPECT_FALSE(Compare(Path("good.html"), Path("empty.html")));
  EXPECT_FALSE(Compare(Path("good.html"), Path("missing.html")));
  EXPECT_TRUE(log.Contains("Automation: CompareFiles failed. The specified test file " +
                           Path("missing.html") + " does not exist"));
  // With no parsed paths and a null client, Run returns false.
  EXPECT_FALSE(CompareFiles().Run(nullptr));
}

// A file with a NUL byte is compared byte for byte, without normalisation, so bytes after the NUL
// count and so does a newline. A text file equal to the part before the NUL differs in either
// order.
TEST_F(FileCommandsTest, CompareFilesComparesFilesWithANulByteWhole) {
  // Equal up to the first NUL, different after it: not equal.
  ASSERT_TRUE(WriteTextFile(Path("a.png"), std::string("PNG\0\x01\x02", 6)));
  ASSERT_TRUE(WriteTextFile(Path("b.png"), std::string("PNG\0\x01\x03", 6)));
  ASSERT_TRUE(WriteTextFile(Path("c.png"), std::string("PNG\0\x01\x02", 6)));
  ASSERT_TRUE(WriteTextFile(Path("text.txt"), "PNG"));
  // Binary content is not normalised: a line break counts.
  ASSERT_TRUE(WriteTextFile(Path("d.png"), std::string("PNG\0\x01\n\x02", 7)));
  EXPECT_FALSE(Compare(Path("a.png"), Path("b.png")));
  EXPECT_TRUE(Compare(Path("a.png"), Path("c.png")));
  EXPECT_FALSE(Compare(Path("a.png"), Path("text.txt")));
  EXPECT_FALSE(Compare(Path("text.txt"), Path("a.png")));
  EXPECT_FALSE(Compare(Path("a.png"), Path("d.png")));
}

// When the known-good file is absent, CompareFiles makes its folders, copies the test file there,
// logs this and returns true; later runs compare against that copy.
TEST_F(FileCommandsTest, CompareFilesMakesTheFirstKnownGoodFile) {
  ASSERT_TRUE(WriteTextFile(Path("result.html"), "<p>1</p>"));
  const std::string known_good = Path("known/good/result.html");
  ScopedLogCapture log;
  EXPECT_TRUE(Compare(known_good, Path("result.html")));
  EXPECT_EQ(ReadTextFile(known_good), "<p>1</p>");
  EXPECT_TRUE(
      log.Contains("Automation: Known good file created by CompareFiles.File: " + known_good));
  // The next run compares.
  ASSERT_TRUE(WriteTextFile(Path("result.html"), "<p>2</p>"));
  EXPECT_FALSE(Compare(known_good, Path("result.html")));

  // No folder part, or a folder that cannot be made: false.
  EXPECT_FALSE(Compare("relative.html", Path("result.html")));
  ASSERT_TRUE(WriteTextFile(Path("plain"), "x"));
  EXPECT_FALSE(Compare(Path("plain/under/good.html"), Path("result.html")));
}

// CreateDirectory makes each missing parent and succeeds again when the folder already exists. It
// fails when a part of the path is a regular file, and also with a null client.
TEST_F(FileCommandsTest, CreateDirectoryMakesParentsAndAcceptsAnExistingFolder) {
  CreateDirectory create;
  ASSERT_TRUE(create.ParseArguments(Path("a/b/c").c_str()));
  EXPECT_TRUE(create.Run(client_));
  struct stat info;
  ASSERT_EQ(stat(Path("a/b/c").c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_TRUE(create.Run(client_));

  ASSERT_TRUE(WriteTextFile(Path("file"), "x"));
  CreateDirectory under_file;
  ASSERT_TRUE(under_file.ParseArguments(Path("file/sub").c_str()));
  EXPECT_FALSE(under_file.Run(client_));
  EXPECT_FALSE(create.Run(nullptr));
}

// Both commands store a preset on the client. TakeDialogPresets hands the preset out once and
// clears it, and both commands fail without a client.
TEST_F(FileCommandsTest, DialogPresetsReachTheNextDialogRequest) {
  SetNextDialogPath next;
  ASSERT_TRUE(next.ParseArguments("\"/docs/a.html\""));
  EXPECT_TRUE(next.Run(client_));
  std::string path;
  bool cancel = false;
  client_->TakeDialogPresets(&path, &cancel);
  EXPECT_EQ(path, "/docs/a.html");
  EXPECT_FALSE(cancel);
  // Taken once: the request after it shows a dialog again.
  client_->TakeDialogPresets(&path, &cancel);
  EXPECT_EQ(path, "");

  CancelNextDialog cancel_next;
  ASSERT_TRUE(cancel_next.ParseArguments(""));
  EXPECT_TRUE(cancel_next.Run(client_));
  client_->TakeDialogPresets(&path, &cancel);
  EXPECT_TRUE(cancel);
  EXPECT_FALSE(next.Run(nullptr));
  EXPECT_FALSE(cancel_next.Run(nullptr));
}

// 0xRRGGBB of an 8-bit RGB or RGBA image's pixel.
uint32_t RgbAt(const PngImage& image, int x, int y) {
  // PNG colour type 6 carries an alpha byte, so four bytes per pixel; every other type is read as
  // three.
  const int channels = image.color_type == 6 ? 4 : 3;
  const size_t at = (static_cast<size_t>(y) * image.width + x) * channels;
  // For any bit depth but 8, or a pixel past the buffer, returns 0xffffffff, which is outside
  // 0xRRGGBB. For example, (30,20) in a 40-wide RGB image starts at byte (20*40+30)*3 = 2490.
  if (image.bit_depth != 8 || at + 2 >= image.pixels.size()) return 0xffffffffu;
  return (uint32_t{image.pixels[at]} << 16) | (uint32_t{image.pixels[at + 1]} << 8) |
         image.pixels[at + 2];
}

// The main window is a real X11 window of known colours; the capture runs
// on TID_UI (this thread) while the command blocks a script thread.
class SaveScreenshotTest : public testing::Test {
 protected:
  // The layer opens its display with its first window; the shell's main
  // window would have done so.
  void SetUp() override { ASSERT_NE(cef_runtime::X11Connection::Open(), nullptr); }
  // Unregisters the window so a later test does not capture this test's window.
  void TearDown() override { lwv_shell::core::SetMainWindow(nullptr, 0); }

  // Run waits for a capture that this thread must carry out. It therefore goes on its own thread
  // while RunUntil turns the runtime loop here until done is set. The join comes before result is
  // read, so the write has finished.
  bool RunOnScriptThread(ScriptCommandBase* command) {
    std::atomic<bool> done(false);
    bool result = false;
    std::thread script([&] {
      result = command->Run(client_);
      done = true;
    });
    EXPECT_TRUE(runtime_.RunUntil([&] { return done.load(); }, 40000));
    script.join();
    return result;
  }

  ScopedCefRuntime runtime_;
  ScopedTempDir folder_;
  // Members are built in declaration order, so the client is made after runtime_ and destroyed
  // before it.
  CefRefPtr<lwv_shell::cef_objects::SkarnCefClient> client_ = MakeOfflineClient();
};

// The left part is 0x102030 and x 20 to 39 is red, so (5,5) must read 0x102030 and (30,20) red.
// The PNG must keep the window's 40×30 size, and on failure the captured log lines are printed.
TEST_F(SaveScreenshotTest, SavesTheMainWindowAsPng) {
  X11ColorWindow window(40, 30);
  ASSERT_TRUE(window.ready());
  window.Fill(0, 0, 40, 30, 0x102030);
  window.Fill(20, 0, 20, 30, 0xff0000);
  lwv_shell::core::SetMainWindow(nullptr, window.window());

  SaveScreenshot command;
  const std::string path = folder_.Join("shot.png");
  ASSERT_TRUE(command.ParseArguments(path.c_str()));
  ScopedLogCapture log;
  ASSERT_TRUE(RunOnScriptThread(&command)) << testing::PrintToString(log.Lines());
  PngImage image;
  ASSERT_TRUE(DecodePng(ReadTextFile(path), &image));
  EXPECT_EQ(image.width, 40);
  EXPECT_EQ(image.height, 30);
  EXPECT_EQ(RgbAt(image, 5, 5), 0x102030u);
  EXPECT_EQ(RgbAt(image, 30, 20), 0xff0000u);
}

// With no main window registered, the command fails and writes no file.
TEST_F(SaveScreenshotTest, FailsWithoutAMainWindow) {
  lwv_shell::core::SetMainWindow(nullptr, 0);
  SaveScreenshot command;
  ASSERT_TRUE(command.ParseArguments(folder_.Join("shot.png").c_str()));
  EXPECT_FALSE(command.Run(client_));
  EXPECT_FALSE(std::ifstream(folder_.Join("shot.png")).good());
}

}  // namespace
}  // namespace lwv_test
