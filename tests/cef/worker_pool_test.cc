// The layer's bounded pools of named threads: how much of their work runs
// at once, and that the layer's shutdown ends that work and joins them.

#include "runtime/worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "tests/support/cef_runtime.h"
#include "tests/support/wait_until.h"

namespace {

using cef_runtime::WorkerPool;
using lwv_test::CountThreadsNamed;
using lwv_test::ScopedCefRuntime;

constexpr int kWaitMs = 10000;

// Work that waits until the gate opens, counting how much waits at once.
class Gate {
 public:
  void Pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiting_;
    most_waiting_ = std::max(most_waiting_, waiting_);
    changed_.wait(lock, [this] { return open_; });
    --waiting_;
    ++passed_;
  }
  void Open(bool open) {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = open;
    changed_.notify_all();
  }
  int waiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_;
  }
  int most_waiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return most_waiting_;
  }
  int passed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return passed_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int waiting_ = 0;
  int most_waiting_ = 0;
  int passed_ = 0;
};

bool NoThreadNamed(const char* name) {
  // A joined thread may still be listed for a moment while the kernel
  // reaps it.
  return lwv_test::WaitUntil([&] { return CountThreadsNamed({name}) == 0; }, kWaitMs, 1);
}

TEST(WorkerPoolTest, RunsAtMostItsSizeAtOnceOnThreadsOfItsName) {
  Gate gate;
  WorkerPool* pool = new WorkerPool("lwv-test-size", 2, {});
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(pool->Post([&gate] { gate.Pass(); }));
  ASSERT_TRUE(lwv_test::WaitUntil([&] { return gate.waiting() == 2; }, kWaitMs, 1));
  EXPECT_EQ(CountThreadsNamed({"lwv-test-size"}), 2u);
  gate.Open(true);
  ASSERT_TRUE(lwv_test::WaitUntil([&] { return gate.passed() == 5; }, kWaitMs, 1));
  EXPECT_EQ(gate.most_waiting(), 2);
  pool->Stop();
  EXPECT_TRUE(NoThreadNamed("lwv-test-size"));
}

// The hooks of the shutdown test's pool: its cancel lets the work through,
// its reopen closes the gate again.
Gate g_shutdown_gate;
void LetWorkThrough() { g_shutdown_gate.Open(true); }
void HoldWorkBack() { g_shutdown_gate.Open(false); }

TEST(WorkerPoolTest, TheLayersShutdownCancelsWhatWasPostedJoinsAndTheNextStartOpens) {
  WorkerPool* pool = new WorkerPool("lwv-test-stop", 1, {&LetWorkThrough, &HoldWorkBack});
  {
    ScopedCefRuntime runtime;
    ASSERT_TRUE(runtime.initialized());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool->Post([] { g_shutdown_gate.Pass(); }));
    ASSERT_TRUE(lwv_test::WaitUntil([] { return g_shutdown_gate.waiting() == 1; }, kWaitMs, 1));
  }
  // Shutdown returned once the work waiting for a thread had run too.
  EXPECT_EQ(g_shutdown_gate.passed(), 3);
  EXPECT_TRUE(NoThreadNamed("lwv-test-stop"));
  EXPECT_FALSE(pool->Post([] { g_shutdown_gate.Pass(); }));

  ScopedCefRuntime runtime;
  ASSERT_TRUE(runtime.initialized());
  ASSERT_TRUE(pool->Post([] { g_shutdown_gate.Pass(); }));
  ASSERT_TRUE(lwv_test::WaitUntil([] { return g_shutdown_gate.waiting() == 1; }, kWaitMs, 1));
}

}  // namespace
