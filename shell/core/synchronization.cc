/*
 * Wraps POSIX threads, mutexes and conditions for the shell. Thread::Start runs ThreadMain on a
 * new thread; ThreadMain calls Run, then OnRunComplete, and deletes a detached object itself.
 * StoppableThread sets a stop flag under its mutex and joins in Stop. AbandonableThread is
 * detached: after Run it announces completion and then blocks until Abandon, so its owner can wait
 * for it with a timeout and read it before letting it go. Timed waits use deadlines on the
 * monotonic clock.
 */
#include "shell/core/synchronization.h"

#include <cerrno>

#include "shell/core/logging.h"

namespace lwv_shell {
namespace core {
namespace {

constexpr long kNanosPerSecond = 1000000000L;

// The deadline of a wait that starts now. The waits name the monotonic
// clock themselves (pthread_cond_clockwait), so they keep their length
// whatever clock the condition was made with.
struct timespec MonotonicDeadline(int timeout_ms) {
  struct timespec now = {0, 0};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return ComputeDeadline(now, timeout_ms);
}

}  // namespace

Thread::Thread() : joinable_(true) {}

Thread::Thread(bool joinable) : joinable_(joinable) {}

Thread::~Thread() {
  // Only a started joinable thread warns: a detached one deletes itself, and a joined one has the
  // state JOINED.
  if (joinable_ && state_ == STARTED) {
    LOG(ERROR) << "Joinable thread destroyed without a call to join().";
  }
}

bool Thread::Start() {
  if (state_ != NOT_STARTED) {
    LOG(ERROR) << "Thread Start() called for thread that is not in a NOT_STARTED state.";
    return false;
  }
  // Set before pthread_create because a detached thread may delete the object once it is created;
  // every failure path below restores NOT_STARTED.
  state_ = STARTED;

  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) {
    LOG(ERROR) << "Call to pthread_attr_init() failed.";
    state_ = NOT_STARTED;
    return false;
  }
  const int detach_state = joinable_ ? PTHREAD_CREATE_JOINABLE : PTHREAD_CREATE_DETACHED;
  if (pthread_attr_setdetachstate(&attributes, detach_state) != 0) {
    LOG(ERROR) << "Call to pthread_attr_setdetachstate() failed.";
    pthread_attr_destroy(&attributes);
    state_ = NOT_STARTED;
    return false;
  }
  // A detached thread may finish and delete itself before pthread_create
  // returns, so nothing of `this` is touched after a successful create.
  const bool joinable = joinable_;
  pthread_t handle;
  if (pthread_create(&handle, &attributes, ThreadMain, this) != 0) {
    LOG(ERROR) << "Call to pthread_create() failed.";
    pthread_attr_destroy(&attributes);
    state_ = NOT_STARTED;
    return false;
  }
  // Only a joinable thread keeps its handle, and Join refuses the others.
  if (joinable) handle_ = handle;
  // The thread is already running, so a failed destroy is only logged and Start still succeeds.
  if (pthread_attr_destroy(&attributes) != 0) {
    LOG(ERROR) << "Call to pthread_attr_destroy() failed.";
  }
  return true;
}

bool Thread::Join() {
  if (state_ != STARTED) {
    LOG(ERROR) << "Thread Join() call made to thread that was not started.";
    return false;
  }
  if (!joinable_) {
    LOG(ERROR) << "Thread Join() call made to thread that is not joinable.";
    return false;
  }
  // Marked before pthread_join, so a second Join is refused even when this one fails.
  state_ = JOINED;
  if (pthread_join(handle_, nullptr) != 0) {
    LOG(ERROR) << "Call to pthread_join() failed.";
    return false;
  }
  return true;
}

void* ThreadMain(void* arg) {
  Thread* thread = static_cast<Thread*>(arg);
  thread->Run();
  thread->OnRunComplete();
  // From here a detached object is gone, so nothing may use it after OnRunComplete returns.
  if (!thread->joinable_) delete thread;
  return nullptr;
}

StoppableThread::StoppableThread() : Thread(true) { InitRecursiveMutex(&mutex_); }

StoppableThread::~StoppableThread() { DestroyMutex(&mutex_); }

bool StoppableThread::Stop() {
  {
    ScopedLock lock(&mutex_);
    // A second Stop returns false without joining; the flag is set before Join, which blocks until
    // Run and OnRunComplete are done.
    if (stop_requested_) return false;
    stop_requested_ = true;
  }
  return Join();
}

bool StoppableThread::IsStopRequested() {
  ScopedLock lock(&mutex_);
  return stop_requested_;
}

// Detached: ThreadMain deletes the object, but only after Abandon has let OnRunComplete return.
AbandonableThread::AbandonableThread() : Thread(false) {
  InitRecursiveMutex(&completion_mutex_);
  InitCondition(&completion_condition_);
  InitRecursiveMutex(&abandon_mutex_);
  InitCondition(&abandon_condition_);
}

AbandonableThread::~AbandonableThread() {
  pthread_cond_destroy(&completion_condition_);
  pthread_cond_destroy(&abandon_condition_);
  DestroyMutex(&completion_mutex_);
  DestroyMutex(&abandon_mutex_);
}

void AbandonableThread::OnRunComplete() {
  {
    // Completion uses its own mutex, so a waiter never blocks behind the thread's long wait on the
    // abandon mutex below.
    ScopedLock lock(&completion_mutex_);
    completed_ = true;
    pthread_cond_broadcast(&completion_condition_);
  }
  ScopedLock lock(&abandon_mutex_);
  while (!abandoned_) pthread_cond_wait(&abandon_condition_, &abandon_mutex_);
}

bool AbandonableThread::WaitForCompletion(int timeout_ms) {
  ScopedLock lock(&completion_mutex_);
  if (completed_) return true;
  const struct timespec deadline = MonotonicDeadline(timeout_ms);
  while (!completed_) {
    // Anything but a wake-up (the time ran out, or an error) ends the wait.
    if (pthread_cond_clockwait(&completion_condition_, &completion_mutex_, CLOCK_MONOTONIC,
                               &deadline) != 0) {
      break;
    }
  }
  // False when the time ran out before Run finished; the thread keeps running and still waits for
  // Abandon.
  return completed_;
}

// After this call the owner may not touch the object: the thread deletes it once it gets the lock.
void AbandonableThread::Abandon() {
  ScopedLock lock(&abandon_mutex_);
  abandoned_ = true;
  pthread_cond_broadcast(&abandon_condition_);
}

void InitRecursiveMutex(pthread_mutex_t* mutex) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  // Recursive: the owning thread may lock again without deadlock, and each lock needs its own
  // unlock.
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

void InitCondition(pthread_cond_t* condition) {
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  // Matches the monotonic deadlines of the waits, so changes to the wall clock neither stretch nor
  // cut them.
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(condition, &attributes);
  pthread_condattr_destroy(&attributes);
}

void DestroyMutex(pthread_mutex_t* mutex) { pthread_mutex_destroy(mutex); }

struct timespec ComputeDeadline(const struct timespec& now, int timeout_ms) {
  // A negative timeout counts as 0, so the deadline is now.
  if (timeout_ms < 0) timeout_ms = 0;
  struct timespec deadline;
  deadline.tv_sec = now.tv_sec + timeout_ms / 1000;
  deadline.tv_nsec = now.tv_nsec + static_cast<long>(timeout_ms % 1000) * 1000000L;
  // Both parts are below one second, so one carry is enough: 5 s 900000000 ns plus 250 ms gives 6
  // s 150000000 ns.
  if (deadline.tv_nsec >= kNanosPerSecond) {
    deadline.tv_nsec -= kNanosPerSecond;
    deadline.tv_sec += 1;
  }
  return deadline;
}

bool TimedWait(pthread_cond_t* condition, pthread_mutex_t* mutex, int timeout_ms) {
  const struct timespec deadline = MonotonicDeadline(timeout_ms);
  // True only when woken before the deadline; the caller holds the mutex and rechecks its own
  // condition.
  return pthread_cond_clockwait(condition, mutex, CLOCK_MONOTONIC, &deadline) == 0;
}

void SleepMs(int ms) {
  if (ms <= 0) return;
  struct timespec remaining;
  remaining.tv_sec = ms / 1000;
  remaining.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  // A signal stops nanosleep, which writes the time left into remaining, so the loop sleeps only
  // the rest; any other error ends the sleep.
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

int64_t GetMonotonicTimeMs() {
  struct timespec now;
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
  // Counts from an unspecified start, so only differences mean anything; a failing clock gives 0.
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void GetLocalTime(struct tm* out) {
  if (!out) return;
  time_t now = time(nullptr);
  // localtime_r writes into the caller's struct rather than into shared static storage.
  localtime_r(&now, out);
}

}  // namespace core
}  // namespace lwv_shell
