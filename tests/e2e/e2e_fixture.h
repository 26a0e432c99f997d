// The fixture of the end-to-end tests: one run of the built shell with the
// Chromium engine on a private X display, in folders of the test's own
// (application data, documents, home, temporary files), against the
// stand-in for the static-content service, with the test acting as the
// user and the window manager.

#ifndef TESTS_E2E_E2E_FIXTURE_H_
#define TESTS_E2E_E2E_FIXTURE_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/chromium/chromium_engine.h"
#include "tests/e2e/shell_session.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x11_fake_input.h"
#include "tests/support/x11_private_server.h"
// Last: it undefines Xlib's clashing macros.
#include "tests/e2e/x11_session.h"

namespace lwv_e2e {

// The exit code of a shell whose command-line automation script failed
// (-100 as the process's status).
constexpr int kScriptFailedExitCode = 256 - 100;

class EndToEndTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!cef_runtime::ChromiumAvailable()) GTEST_SKIP() << "Chromium is not installed";
    ASSERT_TRUE(IsExecutableFile(ShellProgram()))
        << ShellProgram() << " is missing: build the lumenweave target";
    ASSERT_TRUE(display_.running())
        << "Xvfb did not start:\n" << ReadWholeFile(Path("xvfb-output.txt"));
    ASSERT_TRUE(x_.connected()) << "no connection to the display " << display_.display_name();
    ASSERT_TRUE(input_.connected()) << "no connection to the display " << display_.display_name();
    ASSERT_TRUE(MakeRunFolders(dir_.path()));
    ASSERT_TRUE(AdoptOrphans());
  }

  void TearDown() override {
    if (HasFailure()) PrintDiagnostics();
    // What a failed run left behind would slow down or confuse the tests
    // after it.
    for (pid_t pid : RunningChildren(Helpers())) kill(pid, SIGKILL);
  }

  std::string Path(const std::string& relative) const { return dir_.Join(relative); }
  std::string Documents() const { return Path("documents"); }
  std::string SettingsFile() const { return RunSettingsFile(dir_.path()); }
  std::string BrowserLog() const { return ReadWholeFile(RunBrowserLog(dir_.path())); }
  std::string SourceFolder() const { return LWV_SOURCE_DIR; }

  // The stand-in, serving the examples at its root and the tests' pages
  // below /e2e; the configuration names `web_app`.
  void StartStandIn(const std::string& web_app = kExampleAppUrl) {
    ASSERT_TRUE(stand_in_.Start(SourceFolder(), dir_.path(),
                                ExamplesAndTestPages(SourceFolder(), web_app)))
        << "the stand-in did not start:\n" << stand_in_.Log();
  }

  // Writes the settings (verbose log, the stand-in's proxy auto-config
  // script added) and starts the shell with `arguments`; waits for its
  // window. Each run starts with an empty log.
  void StartShell(Settings settings, const std::vector<std::string>& arguments = {}) {
    unlink(RunBrowserLog(dir_.path()).c_str());
    ASSERT_TRUE(WriteRunSettings(dir_.path(), std::move(settings), stand_in_));
    shell_ = StartShellRun(dir_.path(), stand_in_, arguments, display_.display_name(),
                           service_url_);
    ASSERT_GT(shell_->pid(), 0);
    WaitUntil([&] {
      window_ = x_.FindTopLevelWindow(shell_->pid());
      return window_ != 0 || shell_->WaitForExit(0) != ChildProcess::kRunning;
    }, 30000);
    ASSERT_NE(0u, window_) << "the shell showed no window";
  }

  // Waits until the application has written `value` for `key` of `section`
  // into the settings file (the preferences are saved shortly after each
  // change).
  bool WaitForSetting(const std::string& section, const std::string& key,
                      const std::string& value, int limit_ms = 60000) {
    return WaitUntil([&] {
      return SettingValue(ReadWholeFile(SettingsFile()), section, key) == value;
    }, limit_ms, 100);
  }

  // The window manager's close button; the shell's exit code.
  int CloseWindowAndWait() {
    x_.SendDeleteWindow(window_);
    return shell_->WaitForExit(60000);
  }

  // Every process of the shell's run is gone, Chromium's included: none
  // of this test's children is left but its helpers.
  void ExpectNoProcessLeft() {
    EXPECT_TRUE(WaitUntil([&] { return RunningChildren(Helpers()).empty(); }, 20000))
        << RunningChildren(Helpers()).size() << " process(es) of the run left";
  }

  // Chromium ended by itself after being asked to close, and its
  // temporary folder went with it: nothing of its own is left in the run's
  // temporary folder, and no profile keeps its lock files.
  void ExpectNoChromiumFilesLeft() {
    std::vector<std::string> left;
    for (const std::string& name : lwv_test::ListFolder(Path("tmp"))) {
      // The shell's own temporary root stays between runs (each start
      // clears it); only Chromium's files count here.
      if (name.rfind("vorlax_lumen_weave_temp_files_", 0) == 0) continue;
      left.push_back("tmp/" + name);
    }
    std::vector<std::string> folders = {Path("appdata")};
    while (!folders.empty()) {
      const std::string folder = folders.back();
      folders.pop_back();
      for (const std::string& name : lwv_test::ListFolder(folder)) {
        const std::string path = folder + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) folders.push_back(path);
        if (name.rfind("Singleton", 0) == 0) left.push_back(path);
      }
    }
    EXPECT_TRUE(left.empty()) << "left behind: " << ::testing::PrintToString(left);
  }

  // Starts the window manager of the managed runs on the test's display:
  // openbox, or the program LWV_TEST_WINDOW_MANAGER names (to try another
  // by hand). Skips the test when it is not installed.
  void StartWindowManager() {
    const char* chosen = getenv("LWV_TEST_WINDOW_MANAGER");
    const std::string program = chosen && *chosen ? chosen : "/usr/bin/openbox";
    if (!IsExecutableFile(program)) GTEST_SKIP() << program << " is not installed";
    ASSERT_TRUE(MakeFolders(Path("wm-home")));
    const std::string home = Path("wm-home");
    const std::string display = display_.display_name();
    window_manager_.reset(new ChildProcess(
        {program}, {{"DISPLAY", display.c_str()}, {"HOME", home.c_str()},
                     {"XDG_CONFIG_HOME", nullptr}, {"XDG_CACHE_HOME", nullptr}},
        Path("wm-output.txt")));
    more_helpers_.push_back(window_manager_->pid());
    ASSERT_TRUE(WaitUntil([&] { return x_.WindowManagerRuns(); }, 20000))
        << program << " did not start:\n" << ReadWholeFile(Path("wm-output.txt"));
  }

  // Whole lines of the browser log that contain `text`. A line without its
  // newline yet is left out: the shell may still be writing it (a long line
  // reaches the file in several writes).
  std::vector<std::string> LogLines(const std::string& text) const {
    std::vector<std::string> found;
    const std::string log = BrowserLog();
    for (size_t start = 0, end; (end = log.find('\n', start)) != std::string::npos;
         start = end + 1) {
      std::string line = log.substr(start, end - start);
      if (line.find(text) != std::string::npos) found.push_back(std::move(line));
    }
    return found;
  }

  ::testing::AssertionResult LogHas(const std::string& text) const {
    if (!LogLines(text).empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the browser log has no line with: " << text;
  }

  // Waits until the browser log has `count` whole lines with `text`. The
  // limit only catches a page that never gets there: with every core busy
  // a page event can take seconds to reach the log.
  ::testing::AssertionResult LogReaches(const std::string& text, size_t count = 1,
                                        int limit_ms = 20000) const {
    if (WaitUntil([&] { return LogLines(text).size() >= count; }, limit_ms)) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << LogLines(text).size() << " line(s) with \"" << text
                                         << "\", awaited " << count;
  }

  void PrintDiagnostics() const {
    auto tail = [](const std::string& text, int lines) {
      size_t start = text.size();
      for (int n = 0; n <= lines; ++n) {
        const size_t newline = start > 0 ? text.rfind('\n', start - 1) : std::string::npos;
        if (newline == std::string::npos) return text;
        start = newline;
      }
      return text.substr(start + 1);
    };
    std::cerr << "---- browser log (end) ----\n" << tail(BrowserLog(), 60)
              << "---- shell output (end) ----\n" << tail(ReadWholeFile(Path("shell-output.txt")), 20)
              << "---- stand-in log (end) ----\n" << tail(stand_in_.Log(), 20);
  }

  // The test's processes that outlive a run of the shell.
  std::vector<pid_t> Helpers() const {
    std::vector<pid_t> helpers = {stand_in_.pid(), display_.pid()};
    helpers.insert(helpers.end(), more_helpers_.begin(), more_helpers_.end());
    return helpers;
  }

  // A display of the test's own: windows of tests that run beside it
  // cannot cover the shell's window in a screenshot nor take its pointer
  // and keyboard input.
  static lwv_test::X11PrivateServer::Options DisplayOptions(const lwv_test::ScopedTempDir& dir) {
    lwv_test::X11PrivateServer::Options options;
    options.screen = "1280x1024x24";
    options.log_path = dir.Join("xvfb-output.txt");
    return options;
  }

  lwv_test::ScopedTempDir dir_;
  lwv_test::X11PrivateServer display_{DisplayOptions(dir_)};
  XSession x_{display_.display_name()};
  lwv_test::X11FakeInput input_;  // the user's pointer and keyboard
  StandInService stand_in_;
  // The static-content service's address for StartShell; "" for the
  // stand-in's.
  std::string service_url_;
  std::unique_ptr<ChildProcess> shell_;
  unsigned long window_ = 0;
  // Processes a test adds to the display (a window manager), which outlive
  // the shell's run.
  std::vector<pid_t> more_helpers_;
  std::unique_ptr<ChildProcess> window_manager_;  // StartWindowManager's
};

}  // namespace lwv_e2e

#endif  // TESTS_E2E_E2E_FIXTURE_H_
