// UI automation end to end: the shell in developer mode plays a script
// named on the command line against the example application (click a
// control, type, answer the save-as dialog, wait for a control to appear,
// take a screenshot, compare the saved document with a known-good one),
// then closes and tells the outcome by its exit code. A script's keys
// reach the page as the same keys typed on the keyboard do, and a signal
// ends a playing script with the shell.

#include <dirent.h>
#include <signal.h>

#include <X11/keysym.h>

#include <chrono>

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
    // And which line of which script, with its command.
    if (c.exit_code != 0) {
      const std::string output = ReadWholeFile(Path("shell-output.txt"));
      const std::string said = output.substr(output.find("lumenweave: The automation script"));
      const std::string line = said.substr(0, said.find('\n'));
      EXPECT_NE(std::string::npos, line.find("Line 12 - \"CompareFiles(")) << line;
      EXPECT_NE(std::string::npos, line.find(" file=" + automation + "/scripts/note.txt"))
          << line;
    }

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

// The web application of the key tests (tests/e2e/pages/keys.html).
constexpr char kKeysPageUrl[] = "http://fernhub.lumenweave.example/e2e/keys.html";

// The settings of a developer-mode run whose scripts play fast.
Settings DevModeSettings() {
  namespace keys = lwv_shell::preferences;
  return {{keys::kSettingsSection,
           {{keys::kEnableDevModeKey, "true"}, {keys::kAutomationPlaybackSpeedKey, "2"}}}};
}

// One key of the table: the script's lines, and the same key on the
// keyboard (with a modifier key held around it, or none).
struct KeyStroke {
  const char* script;
  unsigned long keysym;
  unsigned long held = 0;
};

// Printable keys, with and without shift, and the keys that act rather
// than type, in a form of two fields: Tab moves on, Backspace deletes, the
// arrows and Home move the caret, Enter submits, Escape and the function
// keys reach the page only.
const KeyStroke kKeyTable[] = {
    {"KeyPress('x')", XK_x},
    {"KeyPress('.')", XK_period},
    {"KeyPress(' ')", XK_space},
    {"KeyPress(tab)", XK_Tab},
    {"KeyPress('y')", XK_y},
    {"KeyDown(shift)\nKeyPress(tab, shift)\nKeyUp(shift)", XK_Tab, XK_Shift_L},
    {"KeyPress(end)", XK_End},
    {"KeyPress(backspace)", XK_BackSpace},
    {"KeyDown(shift)\nKeyPress('a', shift)\nKeyUp(shift)", XK_a, XK_Shift_L},
    {"KeyDown(shift)\nKeyPress('1', shift)\nKeyUp(shift)", XK_1, XK_Shift_L},
    {"KeyPress(left_arrow)", XK_Left},
    {"KeyPress(home)", XK_Home},
    {"KeyPress(delete)", XK_Delete},
    {"KeyPress(right_arrow)", XK_Right},
    {"KeyDown(control)\nKeyPress(backspace, control)\nKeyUp(control)", XK_BackSpace,
     XK_Control_L},
    {"KeyDown(control)\nKeyPress('a', control)\nKeyUp(control)", XK_a, XK_Control_L},
    {"KeyPress(escape)", XK_Escape},
    {"KeyPress(F2)", XK_F2},
    {"KeyPress(F4)", XK_F4},
    {"KeyPress('z')", XK_z},
    {"KeyPress(enter)", XK_Return},
};

// The lines of the key page's report for one turn ("scripted" or "real"),
// without the turn's word.
std::vector<std::string> TurnLines(const std::vector<std::string>& log, const std::string& turn) {
  const std::string marker = "Keys test: " + turn + " ";
  std::vector<std::string> lines;
  for (const std::string& line : log) {
    const size_t at = line.find(marker);
    if (at == std::string::npos) continue;
    std::string text = line.substr(at + marker.size());
    // The log adds where the page's line came from.
    const size_t end = text.find("\", source:");
    lines.push_back(end == std::string::npos ? text : text.substr(0, end));
  }
  return lines;
}

TEST_F(EndToEndTest, ScriptedKeysReachThePageAsTheSameKeysTypedOnTheKeyboard) {
  std::string script;
  for (const KeyStroke& stroke : kKeyTable) script += std::string(stroke.script) + "\n";
  const std::string scripts = Documents() + "/lwv_automation/scripts";
  ASSERT_TRUE(MakeFolders(scripts));
  ASSERT_TRUE(WriteWholeFile(scripts + "/keys.txt", script));
  StartStandIn(kKeysPageUrl);
  StartShell(DevModeSettings(), {"--automation-script=keys.txt"});

  // The script's turn; at its end the page keeps the shell open for the
  // keyboard's.
  ASSERT_TRUE(WaitUntil([&] { return LogHas("Keys test: probe"); }, 120000))
      << "the script did not end";
  const std::vector<std::string> scripted = TurnLines(LogLines("Keys test: scripted "), "scripted");
  ASSERT_FALSE(scripted.empty());

  // Keys typed before Chromium has taken in that it has the focus are lost:
  // a probe key is typed until the page has it.
  const XSession::Rect area = x_.RootGeometry(window_);
  input_.Click(area.x + 100, area.y + 35, 1);
  bool probed = false;
  for (int tries = 0; tries < 4 && !probed; ++tries) {
    input_.Type(XK_z);
    probed = WaitUntil([&] { return LogHas("Keys test: probed"); }, 5000);
  }
  ASSERT_TRUE(probed) << "keys typed on the keyboard do not reach the page";

  for (const KeyStroke& stroke : kKeyTable) {
    if (stroke.held) input_.Key(stroke.held, false);
    input_.Type(stroke.keysym);
    if (stroke.held) input_.Key(stroke.held, true);
  }
  std::vector<std::string> real;
  WaitUntil([&] {
    real = TurnLines(LogLines("Keys test: real "), "real");
    return real.size() >= scripted.size();
  }, 30000);
  // The first difference, and the keyboard's events up to it.
  size_t same = 0;
  while (same < real.size() && same < scripted.size() && real[same] == scripted[same]) ++same;
  std::string before;
  for (size_t i = same > 8 ? same - 8 : 0; i < same; ++i) before += "  " + real[i] + "\n";
  EXPECT_EQ(real.size(), same) << "after\n" << before << "the keyboard gave: "
                               << (same < real.size() ? real[same] : "<nothing>")
                               << "\nthe script gave: "
                               << (same < scripted.size() ? scripted[same] : "<nothing>");
  EXPECT_EQ(real.size(), scripted.size());
  EXPECT_NE(scripted.end(), std::find(scripted.begin(), scripted.end(), "submit"));

  EXPECT_EQ(0, CloseWindowAndWait());
  ExpectNoProcessLeft();
}

// A signal while a script sleeps: the shell ends as promised for signals,
// and says by its exit code that the script did not succeed.
TEST_F(EndToEndTest, ASignalEndsTheShellAndItsPlayingScriptAtOnce) {
  // Far below the script's 30 s sleep, so that an exit within it shows the
  // sleep was cut short, and far above what closing takes on any machine.
  constexpr int kSignalCloseLimitMs = 20000;
  const std::string scripts = Documents() + "/lwv_automation/scripts";
  ASSERT_TRUE(MakeFolders(scripts));
  ASSERT_TRUE(WriteWholeFile(scripts + "/sleep.txt", "KeyPress('x')\nSleep(30000)\n"));
  StartStandIn(kKeysPageUrl);
  for (const int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number);
    StartShell(DevModeSettings(), {"--automation-script=sleep.txt"});
    // The page has the key: the script sleeps.
    ASSERT_TRUE(WaitUntil([&] { return LogHas("Keys test: scripted keyup"); }, 60000));
    const auto signalled = std::chrono::steady_clock::now();
    EXPECT_EQ(kScriptFailedExitCode, shell_->Signal(signal_number, kSignalCloseLimitMs));
    EXPECT_LE(std::chrono::steady_clock::now() - signalled,
              std::chrono::milliseconds(kSignalCloseLimitMs));
    EXPECT_TRUE(LogHas("Automation: Script interrupted: the shell is closing"));
    EXPECT_TRUE(LogHas("Application shutdown. Exit code = -100"));
    shell_->Signal(SIGKILL, 10000);
    ExpectNoProcessLeft();
  }
}

}  // namespace
}  // namespace lwv_e2e
