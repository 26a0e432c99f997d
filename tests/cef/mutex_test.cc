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

// Whether another thread can take `mutex` now.
template <typename AnyMutex>
bool FreeForAnotherThread(AnyMutex* mutex) {
  bool free = false;
  std::thread probe([&] {
    if (mutex->TryLock()) {
      mutex->Unlock();
      free = true;
    }
  });
  probe.join();
  return free;
}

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
    return changed_.WaitUntil(&mutex_, deadline,
                              [this]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return set_; });
  }
  bool Free() { return FreeForAnotherThread(&mutex_); }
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
  EXPECT_FALSE(flag.WaitUntil(std::chrono::steady_clock::now() - std::chrono::milliseconds(1)));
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

// Holds a recursive mutex through nested locked calls.
class Nested {
 public:
  int Outer() {
    cef_runtime::RecursiveMutexLock lock(&mutex_);
    return Inner() + 1;
  }
  bool FreeAfterOuter() {
    Outer();
    return FreeForAnotherThread(&mutex_);
  }

 private:
  int Inner() {
    cef_runtime::RecursiveMutexLock lock(&mutex_);
    return value_;
  }

  cef_runtime::RecursiveMutex mutex_;
  int value_ ABSL_GUARDED_BY(mutex_) = 1;
};

TEST(MutexTest, RecursiveMutexTakenTwiceByOneThreadIsFreeOnceBothHoldsEnd) {
  Nested nested;
  EXPECT_EQ(nested.Outer(), 2);
  EXPECT_TRUE(nested.FreeAfterOuter());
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
