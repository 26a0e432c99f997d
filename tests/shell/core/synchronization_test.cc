#include "shell/core/synchronization.h"

#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"
#include "tests/support/wait_until.h"

namespace lwv_shell {
namespace core {
namespace {

// How long a wait on another thread's progress may take before the test
// fails saying so: no measurement, only an end for a run that would hang.
constexpr int kProgressLimitMs = 60000;

TEST(ComputeDeadlineTest, CarriesNanosecondsIntoSeconds) {
  struct Case {
    time_t now_sec;
    long now_nsec;
    int timeout_ms;
    time_t want_sec;
    long want_nsec;
  };
  const Case cases[] = {
      {10, 0, 0, 10, 0},
      {10, 0, 2500, 12, 500000000},
      {10, 500000000, 500, 11, 0},  // exactly one second of nanoseconds
      {10, 999999999, 1, 11, 999999},
      {10, 400000000, 1999, 12, 399000000},
      {10, 5, -30, 10, 5},  // a negative limit waits not at all
      {10, 0, 2147483647, 10 + 2147483, 647000000},
  };
  for (const Case& c : cases) {
    struct timespec now = {c.now_sec, c.now_nsec};
    const struct timespec deadline = ComputeDeadline(now, c.timeout_ms);
    EXPECT_EQ(deadline.tv_sec, c.want_sec) << c.timeout_ms;
    EXPECT_EQ(deadline.tv_nsec, c.want_nsec) << c.timeout_ms;
  }
}

class CountingThread : public Thread {
 public:
  explicit CountingThread(std::atomic<int>* runs, bool joinable = true)
      : Thread(joinable), runs_(runs) {}

 protected:
  void Run() override { ++*runs_; }

 private:
  std::atomic<int>* runs_;
};

TEST(ThreadTest, StartTwiceRunsOnceAndJoinTwiceFails) {
  lwv_test::ScopedLogCapture log;
  std::atomic<int> runs{0};
  CountingThread thread(&runs);
  EXPECT_EQ(thread.state(), NOT_STARTED);
  EXPECT_TRUE(thread.Start());
  EXPECT_FALSE(thread.Start());
  EXPECT_TRUE(thread.Join());
  EXPECT_EQ(thread.state(), JOINED);
  EXPECT_FALSE(thread.Join());
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(log.Contains(
      "Thread Start() called for thread that is not in a NOT_STARTED state."));
  EXPECT_TRUE(log.Contains("Thread Join() call made to thread that was not started."));
}

TEST(ThreadTest, JoinOfUnstartedOrDetachedThreadFails) {
  lwv_test::ScopedLogCapture log;
  std::atomic<int> runs{0};
  CountingThread never_started(&runs);
  EXPECT_FALSE(never_started.Join());

  // A detached thread deletes itself; its creator cannot join it.
  class BlockingDetached : public Thread {
   public:
    explicit BlockingDetached(std::atomic<bool>* release) : Thread(false), release_(release) {}

   protected:
    void Run() override {
      while (!*release_) std::this_thread::yield();
    }

   private:
    std::atomic<bool>* release_;
  };
  // Static: the detached thread may still read it after this test returns.
  static std::atomic<bool> release{false};
  auto* detached = new BlockingDetached(&release);
  ASSERT_TRUE(detached->Start());
  EXPECT_FALSE(detached->Join());  // still running: safe to touch
  release = true;
  EXPECT_TRUE(log.Contains("Thread Join() call made to thread that is not joinable."));
}

TEST(ThreadTest, DestroyingAStartedJoinableThreadIsReported) {
  lwv_test::ScopedLogCapture log;
  // Records its POSIX handle so the test can reap the thread itself before
  // destroying the object that was never joined.
  class Forgotten : public Thread {
   public:
    std::atomic<bool> ran{false};
    pthread_t handle{};

   protected:
    void Run() override {
      handle = pthread_self();
      ran = true;
    }
  };
  auto forgotten = std::make_unique<Forgotten>();
  ASSERT_TRUE(forgotten->Start());
  ASSERT_TRUE(lwv_test::WaitUntil([&] { return forgotten->ran.load(); }, kProgressLimitMs, 1))
      << "the thread never ran";
  pthread_join(forgotten->handle, nullptr);
  forgotten.reset();
  EXPECT_TRUE(log.Contains("Joinable thread destroyed without a call to join()."));
}

class LoopingThread : public StoppableThread {
 public:
  std::atomic<int> loops{0};

 protected:
  void Run() override {
    while (!IsStopRequested()) {
      ++loops;
      SleepMs(1);
    }
  }
};

TEST(StoppableThreadTest, StopEndsTheLoopAndASecondStopReturnsAtOnce) {
  LoopingThread thread;
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(lwv_test::WaitUntil([&] { return thread.loops > 0; }, kProgressLimitMs, 1))
      << "the loop never ran";
  EXPECT_TRUE(thread.Stop());
  EXPECT_EQ(thread.state(), JOINED);
  EXPECT_FALSE(thread.Stop());
  EXPECT_TRUE(thread.IsStopRequested());
}

// Reports its own destruction, so tests can see the self-deletion.
class GatedWorker : public AbandonableThread {
 public:
  GatedWorker(std::atomic<bool>* gate, std::atomic<bool>* destroyed)
      : gate_(gate), destroyed_(destroyed) {}
  ~GatedWorker() override { *destroyed_ = true; }

 protected:
  void Run() override {
    while (!*gate_) std::this_thread::yield();
  }

 private:
  std::atomic<bool>* gate_;
  std::atomic<bool>* destroyed_;
};

void WaitFor(const std::atomic<bool>& flag) {
  lwv_test::WaitUntil([&flag] { return flag.load(); }, kProgressLimitMs, 1);
}

TEST(AbandonableThreadTest, WaitAfterCompletionReturnsAtOnceAndAbandonEndsIt) {
  std::atomic<bool> gate{true};
  std::atomic<bool> destroyed{false};
  auto* worker = new GatedWorker(&gate, &destroyed);
  ASSERT_TRUE(worker->Start());
  ASSERT_TRUE(worker->WaitForCompletion(5000));
  // Finished before this call: true even with no time at all.
  EXPECT_TRUE(worker->WaitForCompletion(0));
  EXPECT_FALSE(destroyed) << "a worker lives until it is abandoned";
  worker->Abandon();
  WaitFor(destroyed);
  EXPECT_TRUE(destroyed);
}

TEST(AbandonableThreadTest, WaitTimesOutAndAnEarlyAbandonIsNotLost) {
  std::atomic<bool> gate{false};
  std::atomic<bool> destroyed{false};
  auto* worker = new GatedWorker(&gate, &destroyed);
  ASSERT_TRUE(worker->Start());
  const int64_t start = GetMonotonicTimeMs();
  EXPECT_FALSE(worker->WaitForCompletion(50));
  EXPECT_GE(GetMonotonicTimeMs() - start, 50);
  worker->Abandon();  // before Run has returned
  EXPECT_FALSE(destroyed);
  gate = true;
  WaitFor(destroyed);
  EXPECT_TRUE(destroyed);
}

TEST(TimedWaitTest, ReportsSignalAndTimeout) {
  pthread_mutex_t mutex;
  pthread_cond_t condition;
  InitRecursiveMutex(&mutex);
  InitCondition(&condition);
  bool signalled = false;

  {
    ScopedLock lock(&mutex);
    EXPECT_FALSE(TimedWait(&condition, &mutex, 20));
  }

  std::thread signaller([&] {
    SleepMs(20);
    ScopedLock lock(&mutex);
    signalled = true;
    pthread_cond_signal(&condition);
  });
  {
    ScopedLock lock(&mutex);
    bool woken = true;
    while (!signalled && woken) woken = TimedWait(&condition, &mutex, 10000);
    EXPECT_TRUE(signalled);
  }
  signaller.join();
  pthread_cond_destroy(&condition);
  DestroyMutex(&mutex);
}

TEST(TimedWaitTest, KeepsItsLengthWithADefaultCondition) {
  // A condition made without InitCondition measures deadlines on the wall
  // clock; the wait must still last its limit rather than end at once.
  pthread_mutex_t mutex;
  InitRecursiveMutex(&mutex);
  pthread_cond_t condition = PTHREAD_COND_INITIALIZER;
  {
    ScopedLock lock(&mutex);
    const int64_t start = GetMonotonicTimeMs();
    bool woken = true;
    // Wake-ups without a signal are allowed; the limit is what counts.
    while (woken && GetMonotonicTimeMs() - start < 100) woken = TimedWait(&condition, &mutex, 100);
    EXPECT_FALSE(woken);
    EXPECT_GE(GetMonotonicTimeMs() - start, 100);
  }
  pthread_cond_destroy(&condition);
  DestroyMutex(&mutex);
}

TEST(RecursiveMutexTest, SameThreadMayLockTwice) {
  pthread_mutex_t mutex;
  InitRecursiveMutex(&mutex);
  {
    ScopedLock outer(&mutex);
    ScopedLock inner(&mutex);
  }
  EXPECT_EQ(pthread_mutex_trylock(&mutex), 0);
  pthread_mutex_unlock(&mutex);
  DestroyMutex(&mutex);
}

TEST(ClockTest, SleepAndMonotonicClock) {
  const int64_t start = GetMonotonicTimeMs();
  EXPECT_GT(start, 0);
  SleepMs(-5);
  SleepMs(0);
  SleepMs(30);
  EXPECT_GE(GetMonotonicTimeMs() - start, 30);

  struct tm local = {};
  GetLocalTime(&local);
  EXPECT_GE(local.tm_year, 120);
  GetLocalTime(nullptr);
}

}  // namespace
}  // namespace core
}  // namespace lwv_shell
