// UI automation end to end: the shell in developer mode plays a script
// named on the command line against the example application (click a
// control, type, answer the save-as dialog, wait for a control to appear,
// take a screenshot, compare the saved document with a known-good one),
// then closes and tells the outcome by its exit code.

#include <dirent.h>

#include "tests/e2e/e2e_fixture.h"
#include "tests/support/image_decoding.h"

namespace lwv_e2e {
namespace {

// The one folder inside `folder`, or "" when there is not exactly one.
std::string OnlySubfolder(const std::string& folder) {
  std::vector<std::string> found;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != ".." && entry->d_type == DT_DIR) found.push_back(name);
    }
    closedir(dir);
  }
  return found.size() == 1 ? folder + "/" + found[0] : "";
}

TEST_F(EndToEndTest, ACommandLineScriptPlaysAgainstTheExampleAndItsOutcomeIsTheExitCode) {
  const std::string testdata = SourceFolder() + "/tests/e2e/testdata";
  const std::string known_good = ReadWholeFile(testdata + "/known_good_note.html");
  ASSERT_NE(std::string::npos, known_good.find("<p>typed by a script</p>"));
  std::string other_note = known_good;
  other_note.replace(other_note.find("typed by a script"), 17, "something else");

  struct Case {
    const char* label;
    std::string known_good;
    int exit_code;
    bool compared_equal;
  };
  const Case cases[] = {
      // The known-good document has another version and time stamp, which
      // the comparison leaves out.
      {"the saved note matches", known_good, 0, true},
      {"the saved note differs", other_note, kScriptFailedExitCode, false},
  };
  StartStandIn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string automation = Documents() + "/lwv_automation";
    ASSERT_EQ(0, system(("rm -rf '" + automation + "'").c_str()));
    ASSERT_TRUE(MakeFolders(automation + "/scripts"));
    ASSERT_TRUE(MakeFolders(automation + "/known_good"));
    ASSERT_TRUE(WriteWholeFile(automation + "/scripts/note.txt",
                               ReadWholeFile(testdata + "/note.txt")));
    ASSERT_TRUE(WriteWholeFile(automation + "/known_good/note.html", c.known_good));

    namespace keys = lwv_shell::preferences;
    StartShell({{keys::kSettingsSection, {{keys::kEnableDevModeKey, "true"}}}},
               {"--automation-script=note.txt"});
    const XSession::Rect area = x_.RootGeometry(window_);
    // The script closes the shell when it ends.
    EXPECT_EQ(c.exit_code, shell_->WaitForExit(120000));
    ExpectNoProcessLeft();
    // A failure is said where the user who started the script looks.
    EXPECT_EQ(c.exit_code != 0,
              ReadWholeFile(Path("shell-output.txt"))
                      .find("lumenweave: The automation script note.txt failed (") !=
                  std::string::npos)
        << ReadWholeFile(Path("shell-output.txt"));

    const std::string session = OnlySubfolder(OnlySubfolder(automation + "/output"));
    ASSERT_NE("", session) << "no session folder below " << automation << "/output";
    const std::string saved = ReadWholeFile(session + "/note.html");
    EXPECT_NE(std::string::npos, saved.find("<p>typed by a script</p>")) << saved;
    EXPECT_NE(std::string::npos, saved.find("<meta name=\"generator\" content=\"Vorlax Lumen Weave"));

    lwv_test::PngImage screenshot;
    ASSERT_TRUE(lwv_test::DecodePng(ReadWholeFile(session + "/window.png"), &screenshot));
    EXPECT_EQ(area.width, screenshot.width);
    EXPECT_EQ(area.height, screenshot.height);
    const bool failure_screenshot = IsReadable(session + "/failure_screenshot_1.png");
    EXPECT_EQ(!c.compared_equal, failure_screenshot);
    if (failure_screenshot) {
      lwv_test::PngImage failure;
      EXPECT_TRUE(lwv_test::DecodePng(ReadWholeFile(session + "/failure_screenshot_1.png"),
                                      &failure));
      EXPECT_EQ(area.width, failure.width);
    }

    EXPECT_TRUE(LogHas("Automation: Control location lookup returned left="));
    EXPECT_TRUE(LogHas("Example: An automation script starts"));
    EXPECT_TRUE(LogHas("Example: Note saved as " + session + "/note.html"));
    EXPECT_TRUE(LogHas("Example: An automation script ended"));
    EXPECT_EQ(c.compared_equal, !LogHas("CompareFiles failed. The documents do not match"));
    EXPECT_TRUE(LogHas(std::string("Automation: Script ") + automation + "/scripts/note.txt" +
                       (c.compared_equal ? " succeeded" : " failed")));
  }
}

}  // namespace
}  // namespace lwv_e2e
