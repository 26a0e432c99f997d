// The annotated lock: its waits wake, time out and come back holding the
// mutex; a scope can step out of its lock; and, in a debug build, a broken
// lock contract stops the program.

#include "runtime/mutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using cef_runtime::CondVar;
using cef_runtime::Mutex;
using cef_runtime::MutexLock;

// How long a test waits for another thread before it fails.
constexpr std::chrono::seconds kDeadline{10};

// A flag set on one thread and waited for on another.
class Flag {
 public:
  void Set() {
    MutexLock lock(&mutex_);
    set_ = true;
    changed_.SignalAll();
  }
  // False when the deadline passes first.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline) {
    MutexLock lock(&mutex_);
    while (!set_) {
      if (!changed_.WaitUntil(&mutex_, deadline))
        return set_;
    }
    return true;
  }
  // Whether another thread can take the mutex now.
  bool Free() {
    bool free = false;
    std::thread probe([&] {
      if (mutex_.TryLock()) {
        mutex_.Unlock();
        free = true;
      }
    });
    probe.join();
    return free;
  }
  Mutex& mutex() { return mutex_; }

 private:
  Mutex mutex_;
  CondVar changed_;
  bool set_ ABSL_GUARDED_BY(mutex_) = false;
};

TEST(MutexTest, WaitWakesOnSignalFromAnotherThread) {
  Flag flag;
  std::thread setter([&] { flag.Set(); });
  EXPECT_TRUE(flag.WaitUntil(std::chrono::steady_clock::now() + kDeadline));
  setter.join();
  EXPECT_TRUE(flag.Free());
}

TEST(MutexTest, WaitUntilReturnsFalseAtThePassedDeadlineStillHoldingTheMutex) {
  Flag flag;
  Mutex& mutex = flag.mutex();
  CondVar never;
  MutexLock lock(&mutex);
  EXPECT_FALSE(never.WaitUntil(&mutex, std::chrono::steady_clock::now() -
                                           std::chrono::milliseconds(1)));
  EXPECT_FALSE(never.WaitFor(&mutex, std::chrono::milliseconds(1)));
  EXPECT_FALSE(flag.Free());
}

TEST(MutexTest, ScopeSteppedOutOfItsLockLetsOthersInAndReleasesOnceAtItsEnd) {
  Flag flag;
  Mutex& mutex = flag.mutex();
  {
    MutexLock lock(&mutex);
    EXPECT_FALSE(flag.Free());
    lock.Unlock();
    EXPECT_TRUE(flag.Free());
    lock.Lock();
    EXPECT_FALSE(flag.Free());
  }
  EXPECT_TRUE(flag.Free());
  {
    MutexLock lock(&mutex);
    lock.Unlock();
  }  // Ends stepped out: nothing is released twice.
  EXPECT_TRUE(flag.Free());
}

#ifndef NDEBUG
// What the analysis would refuse to compile, done where it cannot see.
void LockTwice(Mutex* mutex) ABSL_NO_THREAD_SAFETY_ANALYSIS {
  mutex->Lock();
  mutex->Lock();
}

TEST(MutexDeathTest, BrokenContractsStopADebugBuild) {
  Mutex mutex;
  EXPECT_DEATH(mutex.AssertHeld(), "not held");
  EXPECT_DEATH(LockTwice(&mutex), "locked again");
}
#endif

}  // namespace
