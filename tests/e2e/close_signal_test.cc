// The built shell with Chromium ended by a signal, as a session that logs
// out or Ctrl-C in a terminal ends it: it closes as after its close button,
// with the preferences the page changed just before and the window's
// geometry saved, and leaves no process behind. A second start for the
// same folders brings the first one's window to the front and ends.

#include <signal.h>

#include "tests/e2e/e2e_fixture.h"

namespace lwv_e2e {
namespace {

TEST_F(EndToEndTest, TerminationAndInterruptCloseTheShellAndKeepWhatItSaves) {
  StartStandIn();
  for (const int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number);
    // Where the window opens; whether it is maximized is stored only by a
    // close.
    StartShell({{"WindowInfo", {{"left", "0"}, {"top", "0"}, {"width", "1100"}, {"height", "720"}}}});
    ASSERT_TRUE(WaitForSetting("ExampleApp", "folder", Documents()));
    EXPECT_EQ("", SettingValue(ReadWholeFile(SettingsFile()), "WindowInfo", "maximized"));

    ASSERT_TRUE(WaitUntil([&] { return x_.Grab(window_).At(4, 4) == kExampleHeaderColor; },
                          30000))
        << "the window does not show the application's header";

    // The page changes a preference; then the signal comes.
    const std::string note = "note " + std::to_string(signal_number);
    const XSession::Rect area = x_.RootGeometry(window_);
    input_.Click(area.x + area.width - 24 - 160, area.y + 16 + 16, 1);
    input_.TypeText(note);
    ASSERT_TRUE(WaitForSetting("ExampleApp", "note", note));
    EXPECT_EQ(0, shell_->Signal(signal_number, 20000));

    const std::string settings = ReadWholeFile(SettingsFile());
    EXPECT_EQ(note, SettingValue(settings, "ExampleApp", "note"));
    EXPECT_EQ("false", SettingValue(settings, "WindowInfo", "maximized"));
    EXPECT_EQ(std::to_string(area.width), SettingValue(settings, "WindowInfo", "width"));
    EXPECT_TRUE(LogHas("Closing on signal " + std::to_string(signal_number)));
    EXPECT_TRUE(LogHas("Application shutdown. Exit code = 0"));
    EXPECT_FALSE(LogHas("did not close in time"));
    ExpectNoProcessLeft();
    ExpectNoChromiumFilesLeft();
  }
}

TEST_F(EndToEndTest, ASecondStartLeavesTheFirstRunningAndEnds) {
  StartStandIn();
  StartShell({});
  ASSERT_TRUE(WaitForSetting("ExampleApp", "folder", Documents()));
  const unsigned long first_window = window_;
  std::unique_ptr<ChildProcess> first = std::move(shell_);

  // The same folders, as the same user starting the shell again.
  std::unique_ptr<ChildProcess> second = StartShellRun(dir_.path(), stand_in_, {},
                                                       display_.display_name());
  EXPECT_EQ(0, second->WaitForExit(120000));
  EXPECT_TRUE(LogHas("The shell already runs (process " + std::to_string(first->pid()) +
                     "); its window was brought to the front, and this start ends"));
  // The first runs on with its window, and closes as usual.
  EXPECT_EQ(ChildProcess::kRunning, first->WaitForExit(0));
  EXPECT_EQ(first_window, x_.FindTopLevelWindow(first->pid()));
  shell_ = std::move(first);
  EXPECT_EQ(0, CloseWindowAndWait());
  ExpectNoProcessLeft();
}

}  // namespace
}  // namespace lwv_e2e
