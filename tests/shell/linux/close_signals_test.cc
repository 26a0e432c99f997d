// A close signal while a native dialog waits for the user: the dialog ends
// as cancelled, so the thread it held (TID_UI in the shell) can run the
// close, and no later dialog waits for a user either.

#include "shell/linux/close_signals.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "dialog_manager/dialog_manager.h"
#include "gtest/gtest.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace lwv_shell {
namespace {

// A dialog program that shows nothing and waits until it is ended, like a
// user who never answers. It leaves a mark for each time it runs.
class WaitingDialogProgram {
 public:
  WaitingDialogProgram() : path_("PATH", (dir_.path() + ":" + getenv("PATH")).c_str()) {
    const std::string script = dir_.Join("zenity");
    lwv_test::WriteTextFile(script,
                            "#!/bin/sh\n"
                            "echo run >> \"$(dirname \"$0\")/runs\"\n"
                            "exec sleep 600\n");
    chmod(script.c_str(), 0755);
  }
  int runs() const {
    const std::string text = lwv_test::ReadTextFile(dir_.Join("runs"));
    int count = 0;
    for (char c : text) count += c == '\n';
    return count;
  }

 private:
  lwv_test::ScopedTempDir dir_;
  lwv_test::ScopedEnv path_;
};

// Where a dialog that should have ended has not, the test fails instead of
// waiting for the program's own end.
constexpr int kLimitMs = 20000;

// Everything below runs in a child process: cancelling dialogs for the
// shut-down lasts for the process's life.
int DialogOpenAtTheSignalIsCancelled() {
  WaitingDialogProgram program;
  std::unique_ptr<CloseSignalWatcher> watcher = CloseSignalWatcher::Start([](int) {});
  if (!watcher) return 10;
  std::future<bool> answer = std::async(std::launch::async, [] {
    return dialog_manager::ShowConfirmDialog("Leave?", "Changes are not saved.");
  });
  if (!lwv_test::WaitUntil([&] { return program.runs() == 1; }, kLimitMs)) return 11;

  raise(SIGTERM);
  if (answer.wait_for(std::chrono::milliseconds(kLimitMs)) != std::future_status::ready) {
    return 12;
  }
  if (answer.get()) return 13;
  // A dialog asked for after the signal is not shown at all.
  if (dialog_manager::ShowConfirmDialog("Again?", "")) return 14;
  if (program.runs() != 1) return 15;
  return 0;
}

TEST(CloseSignalsTest, ASignalCancelsTheOpenDialogAndLaterOnes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit(DialogOpenAtTheSignalIsCancelled()), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace lwv_shell
