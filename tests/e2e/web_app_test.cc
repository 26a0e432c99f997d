// The example application in the shell, as a user meets it: the shell
// downloads its configuration from the stand-in, the navigation policy lets
// the main browser go to the application's host, which Chromium reaches
// through the stand-in, and the page uses the bridge and the local API;
// the window shows it, takes a click and typing, and closes through the
// close handshake that the page answers.

#include "shell/cef_objects/start_page.h"
#include "tests/e2e/e2e_fixture.h"

namespace lwv_e2e {
namespace {

// The note field's place in the header (style.css): 24 px from the right
// edge, 16 px from the top, 320 x 32 px.
constexpr int kNoteRight = 24;
constexpr int kNoteTop = 16;
constexpr int kNoteWidth = 320;
constexpr int kNoteHeight = 32;
constexpr uint32_t kLoadingPageColor = lwv_shell::cef_objects::kStartPageBackground & 0xFFFFFF;

TEST_F(EndToEndTest, TheExampleRunsFromTheStandInTakesInputAndClosesThroughItsHandshake) {
  const std::string text_file = Documents() + "/hello.txt";
  const std::string text = "Hello from the end-to-end test\nsecond line\n";
  ASSERT_TRUE(WriteWholeFile(text_file, text));
  ASSERT_TRUE(MakeFolders(Documents() + "/projects"));
  StartStandIn();
  // The application reopens the file it showed last; the folder it lists
  // is then the documents folder.
  StartShell({{"WindowInfo", {{"left", "0"}, {"top", "0"}, {"width", "1100"}, {"height", "720"}}},
              {"ExampleApp", {{"file", text_file}}}});
  // From its first frame the window shows the loading page's background
  // (never a white one); a test process held up long enough may already
  // find the application.
  uint32_t first_color = 0;
  ASSERT_TRUE(x_.ReadPixel(window_, 4, 4, &first_color));
  EXPECT_TRUE(first_color == kLoadingPageColor || first_color == kExampleHeaderColor)
      << std::hex << "the new window shows 0x" << first_color;

  // The application has listed the folder and keeps it in the preferences.
  ASSERT_TRUE(WaitForSetting("ExampleApp", "folder", Documents()));
  WindowImage before;
  ASSERT_TRUE(WaitUntil([&] {
    before = x_.Grab(window_);
    return !before.Blank() && before.At(4, 4) == kExampleHeaderColor;
  }, 30000)) << "the window does not show the application's header";

  // A click into the note field, then typing: the page keeps the note.
  const XSession::Rect area = x_.RootGeometry(window_);
  const int note_left = area.width - kNoteRight - kNoteWidth;
  input_.Click(area.x + note_left + kNoteWidth / 2, area.y + kNoteTop + kNoteHeight / 2, 1);
  const std::string note = "typed in the end-to-end test";
  input_.TypeText(note);
  EXPECT_TRUE(WaitForSetting("ExampleApp", "note", note)) << "the typed note did not arrive";
  const WindowImage after = x_.Grab(window_);
  EXPECT_GT(after.DifferingPixels(before, note_left, kNoteTop, kNoteWidth, kNoteHeight), 50)
      << "the window's note field looks as before";

  EXPECT_EQ(0, CloseWindowAndWait());
  ExpectNoProcessLeft();
  ExpectNoChromiumFilesLeft();

  // What the shell and the page did, from the shell's log.
  const std::string expected[] = {
      "Creating config xml request with url: " + stand_in_.BaseUrl() +
          "/skarn/config/shell_config.xml",
      std::string("URL obtained from shell configuration: ") + kExampleAppUrl,
      std::string("OnBeforeBrowse() allowed request for url: ") + kExampleAppUrl,
      "Example: Shell facts: ",
      "shellVersion=14.2.4.0 ",
      "userDocumentsFolder=" + Documents() + " ",
      "appDataFolder=" + Path("appdata/"),
      "isInternalShell=false inAutomationMode=false",
      "Example: Bridge check: setShellCloseTimeout(1.5) threw "
      "\"V8 Handler Execute method called with invalid parameters\"",
      "Example: Listed " + Documents() + ": 2 entries: projects/, hello.txt",
      "Example: Opened " + text_file + ": text of " + std::to_string(text.size()) +
          " bytes: Hello from the end-to-end test",
      ") on note",
      "Example: Note kept: " + note,
      "Web application has loaded.",
      "Example: Close requested: keeping the note, then closing",
      // The page's own word ends the wait, not the shell's time limit.
      "V8 Execute called with method=closeShell",
  };
  for (const std::string& line : expected) {
    SCOPED_TRACE(line);
    EXPECT_TRUE(LogHas(line));
  }
  // The application's address is opened once, with no second navigation
  // after a first one to it.
  const std::string opened = std::string("OnBeforeBrowse() allowed request for url: ") +
                             kExampleAppUrl + "\n";
  const std::string log = ReadWholeFile(RunBrowserLog(dir_.path()));
  const size_t first_open = log.find(opened);
  EXPECT_NE(std::string::npos, first_open);
  EXPECT_EQ(std::string::npos, log.find(opened, first_open + 1))
      << "the application's address was opened more than once";
  EXPECT_FALSE(LogHas("Timed out waiting for close acknowledgment"))
      << "the page did not answer the close request";
  EXPECT_NE(std::string::npos,
            stand_in_.Log().find("\"GET /skarn/config/shell_config.xml HTTP/1.1\" 200"))
      << "the shell did not download its configuration from the stand-in";
  EXPECT_NE(std::string::npos,
            stand_in_.Log().find(std::string("\"GET ") + kExampleAppUrl + " HTTP/1.1\" 200"))
      << "Chromium did not fetch the application through the stand-in";
}

}  // namespace
}  // namespace lwv_e2e
