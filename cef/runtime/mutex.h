// A mutex, its scoped lock and a condition variable that clang's
// thread-safety analysis understands (-Wthread-safety, on in the
// ThreadSanitizer build): fields marked ABSL_GUARDED_BY(mu_) may only be
// touched with mu_ held, functions marked ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_)
// only be called with it held, and the compiler checks both.
//
// libstdc++'s std::mutex carries no such annotations, and absl::Mutex from
// the system's abseil is not built with ThreadSanitizer (its own atomics
// would be invisible to it and show as races), so these wrap std::mutex:
// the pthread calls underneath stay visible to ThreadSanitizer.
//
// The layer and the shell both use it; it lives in the layer, which stands
// below the shell, and needs nothing else of it.

#ifndef CEF_RUNTIME_MUTEX_H_
#define CEF_RUNTIME_MUTEX_H_

#include <absl/base/thread_annotations.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace cef_runtime {

// Not recursive: locking it twice on one thread deadlocks (and, in a debug
// build, the second Lock fails its check first).
class ABSL_LOCKABLE Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ABSL_EXCLUSIVE_LOCK_FUNCTION() {
    CheckNotHeld();
    mutex_.lock();
    SetOwner(std::this_thread::get_id());
  }
  void Unlock() ABSL_UNLOCK_FUNCTION() {
    AssertHeld();
    SetOwner(std::thread::id());
    mutex_.unlock();
  }
  bool TryLock() ABSL_EXCLUSIVE_TRYLOCK_FUNCTION(true) {
    if (!mutex_.try_lock())
      return false;
    SetOwner(std::this_thread::get_id());
    return true;
  }

  // Tells the analysis that the caller holds the mutex (where it cannot
  // see it, as in a callback run under the lock); a debug build checks it.
  void AssertHeld() const ABSL_ASSERT_EXCLUSIVE_LOCK() {
#ifndef NDEBUG
    if (owner_.load(std::memory_order_relaxed) != std::this_thread::get_id())
      Fail("a Mutex is not held by the thread that needs it");
#endif
  }

 private:
  friend class CondVar;

  void CheckNotHeld() const {
#ifndef NDEBUG
    if (owner_.load(std::memory_order_relaxed) == std::this_thread::get_id())
      Fail("a Mutex is locked again by the thread that holds it");
#endif
  }
  void SetOwner([[maybe_unused]] std::thread::id owner) {
#ifndef NDEBUG
    owner_.store(owner, std::memory_order_relaxed);
#endif
  }
  [[noreturn]] static void Fail(const char* what) {
    std::fprintf(stderr, "lock contract broken: %s\n", what);
    std::abort();
  }

  std::mutex mutex_;
#ifndef NDEBUG
  // Only the owner's own thread compares equal, so relaxed order suffices.
  std::atomic<std::thread::id> owner_{};
#endif
};

// Holds a Mutex from construction to destruction; Unlock and Lock let a
// scope step out of the lock (to run a callback, say) and back in.
class ABSL_SCOPED_LOCKABLE MutexLock {
 public:
  explicit MutexLock(Mutex* mutex) ABSL_EXCLUSIVE_LOCK_FUNCTION(mutex)
      : mutex_(mutex) {
    mutex_->Lock();
  }
  ~MutexLock() ABSL_UNLOCK_FUNCTION() {
    if (held_)
      mutex_->Unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Unlock() ABSL_UNLOCK_FUNCTION() {
    held_ = false;
    mutex_->Unlock();
  }
  void Lock() ABSL_EXCLUSIVE_LOCK_FUNCTION() {
    mutex_->Lock();
    held_ = true;
  }

 private:
  Mutex* const mutex_;
  bool held_ = true;
};

// A condition variable over a Mutex. Waits may return spuriously, so a
// caller waits in a loop over its own guarded state:
//   while (!ready_) ready_changed_.Wait(&mu_);
class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  // Releases `mutex` while it waits and holds it again on return.
  void Wait(Mutex* mutex) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex) {
    std::unique_lock<std::mutex> lock = Adopt(mutex);
    condition_.wait(lock);
    Release(mutex, &lock);
  }

  // As Wait, until `deadline` on the monotonic clock; false once it has
  // passed.
  bool WaitUntil(Mutex* mutex, std::chrono::steady_clock::time_point deadline)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex) {
    std::unique_lock<std::mutex> lock = Adopt(mutex);
    const bool timed_out =
        condition_.wait_until(lock, deadline) == std::cv_status::timeout;
    Release(mutex, &lock);
    return !timed_out;
  }

  template <typename Rep, typename Period>
  bool WaitFor(Mutex* mutex, std::chrono::duration<Rep, Period> timeout)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex) {
    return WaitUntil(mutex, std::chrono::steady_clock::now() + timeout);
  }

  void Signal() { condition_.notify_one(); }
  void SignalAll() { condition_.notify_all(); }

 private:
  // The wait takes the std::mutex over for its duration; the owner is
  // cleared meanwhile, as another thread will hold it.
  static std::unique_lock<std::mutex> Adopt(Mutex* mutex) {
    mutex->AssertHeld();
    mutex->SetOwner(std::thread::id());
    return std::unique_lock<std::mutex>(mutex->mutex_, std::adopt_lock);
  }
  static void Release(Mutex* mutex, std::unique_lock<std::mutex>* lock) {
    lock->release();
    mutex->SetOwner(std::this_thread::get_id());
  }

  std::condition_variable condition_;
};

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_MUTEX_H_
