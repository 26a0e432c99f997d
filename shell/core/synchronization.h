// The shell's thread classes and POSIX lock helpers.
//
// Every background activity is a Thread subclass that implements Run():
//  - Thread: joinable (its creator joins it before deleting it) or detached
//    (it deletes itself on its own thread once Run and OnRunComplete return).
//  - StoppableThread: joinable; Run loops until IsStopRequested(); Stop()
//    requests the stop and joins.
//  - AbandonableThread: detached; its owner may WaitForCompletion() with a
//    time limit and then must Abandon() it, after which the owner never
//    touches it again. The thread deletes itself once both Run has returned
//    and it has been abandoned.
//
// Timed waits measure their limits on the monotonic clock, so a change of
// the wall clock neither shortens nor stretches them.

#ifndef SHELL_CORE_SYNCHRONIZATION_H_
#define SHELL_CORE_SYNCHRONIZATION_H_

#include <pthread.h>

#include <cstdint>
#include <ctime>

namespace lwv_shell {
namespace core {

enum ThreadState {
  NOT_STARTED = 0,
  STARTED = 1,
  JOINED = 2,
};

class Thread {
 public:
  Thread();
  explicit Thread(bool joinable);
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  // Logs an error when a joinable thread is destroyed while still started;
  // it does not join.
  virtual ~Thread();

  // Creates the POSIX thread. False (and logged) when the thread was already
  // started or could not be created; the state is then NOT_STARTED again
  // unless it had been started before.
  bool Start();

  // Waits for a started, joinable thread to end. False (and logged) for a
  // thread that is not started, already joined, or detached.
  bool Join();

  ThreadState state() const { return state_; }
  bool joinable() const { return joinable_; }

 protected:
  // The thread's work.
  virtual void Run() = 0;
  // Called on the thread right after Run.
  virtual void OnRunComplete() {}

 private:
  friend void* ThreadMain(void* arg);

  ThreadState state_ = NOT_STARTED;
  pthread_t handle_{};
  bool joinable_;
};

// The entry function of every Thread; its argument is the Thread.
void* ThreadMain(void* arg);

class StoppableThread : public Thread {
 public:
  StoppableThread();
  ~StoppableThread() override;

  // Requests the stop and joins. A second call returns false at once,
  // without joining.
  bool Stop();

  // Any thread may ask.
  bool IsStopRequested();

 private:
  pthread_mutex_t mutex_;
  bool stop_requested_ = false;
};

class AbandonableThread : public Thread {
 public:
  AbandonableThread();
  ~AbandonableThread() override;

  // Waits up to timeout_ms for Run to finish; true when it has. Returns at
  // once when Run finished before the call.
  bool WaitForCompletion(int timeout_ms);

  // Tells the thread that its owner no longer waits for it. May come before
  // or after Run has finished; either way the thread then ends and deletes
  // itself.
  void Abandon();

 protected:
  void OnRunComplete() override;

 private:
  pthread_mutex_t completion_mutex_;
  pthread_cond_t completion_condition_;
  bool completed_ = false;
  pthread_mutex_t abandon_mutex_;
  pthread_cond_t abandon_condition_;
  bool abandoned_ = false;
};

// Holds a POSIX mutex for the lifetime of the object.
class ScopedLock {
 public:
  explicit ScopedLock(pthread_mutex_t* mutex) : mutex_(mutex) {
    pthread_mutex_lock(mutex_);
  }
  ~ScopedLock() { pthread_mutex_unlock(mutex_); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  pthread_mutex_t* mutex_;
};

// Initialises a mutex of the recursive type.
void InitRecursiveMutex(pthread_mutex_t* mutex);

// Initialises a condition whose timed waits use the monotonic clock.
// TimedWait measures on the monotonic clock with any condition, also one
// made with default attributes or PTHREAD_COND_INITIALIZER.
void InitCondition(pthread_cond_t* condition);

void DestroyMutex(pthread_mutex_t* mutex);

// Waits on the condition (the caller holds the mutex) until it is signalled
// or timeout_ms passes; true only when it was signalled. Callers keep their
// own predicate, since a signal may come before the wait starts.
bool TimedWait(pthread_cond_t* condition, pthread_mutex_t* mutex, int timeout_ms);

// The absolute deadline timeout_ms after `now`, with the nanoseconds kept
// below one second. A negative timeout counts as 0.
struct timespec ComputeDeadline(const struct timespec& now, int timeout_ms);

// Sleeps ms milliseconds (nothing for ms <= 0), resuming after signals.
void SleepMs(int ms);

// The monotonic clock in milliseconds; 0 when it cannot be read.
int64_t GetMonotonicTimeMs();

// The current time as local calendar time (thread-safe conversion).
void GetLocalTime(struct tm* out);

}  // namespace core
}  // namespace lwv_shell

#endif  // SHELL_CORE_SYNCHRONIZATION_H_
