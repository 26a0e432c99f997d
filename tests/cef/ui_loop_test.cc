// TID_UI's loop waits on watched descriptors and on its tasks together.

#include "runtime/ui_loop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "include/base/cef_callback.h"
#include "include/cef_app.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "tests/support/cef_runtime.h"

namespace {

class PipeWatcher : public cef_runtime::FdWatcher {
 public:
  explicit PipeWatcher(int fd) : fd_(fd) {}
  bool HasPendingWork() override { return false; }
  void OnReadable() override {
    char byte;
    if (read(fd_, &byte, 1) == 1) {
      received_ += byte;
      if (byte == '.') CefQuitMessageLoop();
    }
  }
  std::string received_;

 private:
  int fd_;
};

TEST(UiLoopTest, DescriptorAndTasksAreServedByOneLoop) {
  lwv_test::ScopedCefRuntime runtime;
  ASSERT_TRUE(runtime.initialized());
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  PipeWatcher watcher(fds[0]);
  ASSERT_TRUE(cef_runtime::AddUiFdWatcher(fds[0], &watcher));
  // A task posted from another thread while the loop sleeps in poll() must
  // wake it; then the descriptor ends the loop.
  std::thread writer([&] {
    CefPostDelayedTask(TID_UI, CefCreateClosureTask(base::BindOnce(
                                   [](int fd) { ASSERT_EQ(1, write(fd, "a", 1)); }, fds[1])),
                       20);
    CefPostDelayedTask(TID_UI, CefCreateClosureTask(base::BindOnce(
                                   [](int fd) { ASSERT_EQ(1, write(fd, ".", 1)); }, fds[1])),
                       40);
  });
  EXPECT_TRUE(runtime.RunLoop(10000));
  writer.join();
  EXPECT_EQ("a.", watcher.received_);
  cef_runtime::RemoveUiFdWatcher(&watcher);
  close(fds[0]);
  close(fds[1]);
}

// A call away from TID_UI is the caller's bug: a debug build stops at it; a
// release build logs it and refuses.
TEST(UiLoopDeathTest, WatchersOnlyFromTheUiThread) {
  // The layer's threads run: a child forked as they are could inherit a
  // lock one of them holds and never end, so it starts afresh instead.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  lwv_test::ScopedCefRuntime runtime;
  ASSERT_TRUE(runtime.initialized());
  PipeWatcher watcher(-1);
  auto add_elsewhere = [&watcher] {
    bool added = true;
    std::thread other([&] { added = cef_runtime::AddUiFdWatcher(0, &watcher); });
    other.join();
    return added;
  };
#ifdef NDEBUG
  EXPECT_FALSE(add_elsewhere());
#else
  EXPECT_DEATH(add_elsewhere(), "AddUiFdWatcher called away from TID_UI");
#endif
}

}  // namespace
