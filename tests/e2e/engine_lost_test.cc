// The windowed Chromium dies under the running application (killed here,
// as an out-of-memory kill would end it): the shell does not report
// success. It exits with its own code and an error line saying in words
// how the engine ended, and leaves no process behind.

#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/e2e_fixture.h"

namespace lwv_e2e {
namespace {

// The children of `parent` whose command line holds `flag` and not
// `unless`.
std::vector<pid_t> ChildrenWith(pid_t parent, const std::string& flag, const std::string& unless) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  while (dirent* entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
    if (pid <= 0) continue;
    const std::string stat = ReadWholeFile(std::string("/proc/") + entry->d_name + "/stat");
    const size_t name_end = stat.rfind(')');
    int ppid = 0;
    char state = 0;
    if (name_end == std::string::npos ||
        sscanf(stat.c_str() + name_end + 1, " %c %d", &state, &ppid) != 2 || ppid != parent) {
      continue;
    }
    std::string line = ReadWholeFile(std::string("/proc/") + entry->d_name + "/cmdline");
    for (char& c : line) c = c == '\0' ? ' ' : c;
    if (line.find(flag) != std::string::npos && line.find(unless) == std::string::npos) {
      found.push_back(pid);
    }
  }
  closedir(proc);
  return found;
}

TEST_F(EndToEndTest, AWindowedChromiumThatDiesEndsTheShellWithItsOwnCodeAndAnError) {
  StartStandIn();
  // No geometry stored yet: the one the run ends with is saved.
  StartShell({});
  ASSERT_TRUE(WaitUntil([&] {
    const WindowImage shown = x_.Grab(window_);
    return !shown.Blank() && shown.At(4, 4) == kExampleHeaderColor;
  }, 30000)) << "the window does not show the application";
  ASSERT_EQ("", SettingValue(ReadWholeFile(SettingsFile()), "WindowInfo", "width"));
  const XSession::Rect shown = x_.RootGeometry(window_);

  const std::vector<pid_t> chromium =
      ChildrenWith(shell_->pid(), "--remote-debugging-pipe", "--headless");
  ASSERT_EQ(1u, chromium.size()) << "not one windowed Chromium below the shell";
  ASSERT_EQ(0, kill(chromium[0], SIGKILL));

  EXPECT_EQ(3, shell_->WaitForExit(60000));
  const std::string told =
      "The browser engine was killed with the application open: exit code 3; start the shell "
      "again";
  const std::vector<std::string> errors = LogLines(told);
  ASSERT_EQ(1u, errors.size());
  EXPECT_EQ('E', errors[0][0]) << errors[0];
  EXPECT_NE(std::string::npos,
            ReadWholeFile(Path("shell-output.txt")).find("lumenweave: " + told + "\n"))
      << ReadWholeFile(Path("shell-output.txt"));
  const std::string settings = ReadWholeFile(SettingsFile());
  EXPECT_EQ(std::to_string(shown.width), SettingValue(settings, "WindowInfo", "width"));
  EXPECT_EQ(std::to_string(shown.height), SettingValue(settings, "WindowInfo", "height"));
  ExpectNoProcessLeft();
}

// The X server goes away under the running shell and its Chromium: the
// shell ends promptly with the code of that cause and a line saying so,
// having shut down in order, and nothing of the run is left.
TEST_F(EndToEndTest, LosingTheDisplayEndsTheShellAndItsChromiumWithTheCausesCode) {
  StartStandIn();
  lwv_test::X11PrivateServer::Options options;
  options.screen = "1280x1024x24";
  auto lost = std::make_unique<lwv_test::X11PrivateServer>(options);
  ASSERT_TRUE(lost->running());
  const std::string name = lost->display_name();
  ASSERT_TRUE(WriteRunSettings(dir_.path(), {}, stand_in_));
  shell_ = StartShellRun(dir_.path(), stand_in_, {}, name);
  {
    // This process keeps no connection to the server that goes.
    XSession x(name);
    ASSERT_TRUE(x.connected());
    ASSERT_TRUE(WaitUntil([&] {
      window_ = x.FindTopLevelWindow(shell_->pid());
      return window_ != 0 && !x.Grab(window_).Blank() &&
             x.Grab(window_).At(4, 4) == kExampleHeaderColor;
    }, 30000)) << "the window does not show the application";
  }
  ASSERT_EQ(1u, ChildrenWith(shell_->pid(), "--remote-debugging-pipe", "--headless").size());
  ASSERT_EQ(0, kill(lost->pid(), SIGKILL));

  EXPECT_EQ(5, shell_->WaitForExit(120000));
  lost.reset();
  EXPECT_NE(std::string::npos,
            ReadWholeFile(Path("shell-output.txt"))
                .find("lumenweave: The X display \"" + name + "\" went away under the running "
                      "shell, which ended with it: start the shell again on a running display\n"))
      << ReadWholeFile(Path("shell-output.txt"));
  EXPECT_TRUE(LogHas("Application shutdown. Exit code = 5"));
  ExpectNoProcessLeft();
}

}  // namespace
}  // namespace lwv_e2e
