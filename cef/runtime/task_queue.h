// The task queue of one named thread.

#ifndef CEF_RUNTIME_TASK_QUEUE_H_
#define CEF_RUNTIME_TASK_QUEUE_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "include/cef_task.h"
#include "runtime/mutex.h"

namespace cef_runtime {

// How a queue's Run sleeps while no task is due. The default sleeps on the
// queue's own condition; TID_UI's also watches descriptors (the X
// connection), so its windows and its tasks are served by one thread
// without polling.
class QueueWaiter {
 public:
  virtual ~QueueWaiter() = default;

  // Called by Run with `mutex` (the queue's) held; returns with it held,
  // after a Wake, after `until` (when given), or when the waiter has work
  // of its own to do (which it does before returning, with the mutex
  // released). Spurious returns are fine: Run checks its state again.
  virtual void Wait(Mutex* mutex, const std::chrono::steady_clock::time_point* until)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex) = 0;

  // Called with the queue's mutex held whenever Run must look again.
  virtual void Wake() = 0;
};

// Tasks ordered by due time, ties (and every immediate task) in posting
// order, served by whichever thread calls Run. Thread-safe.
class TaskQueue {
 public:
  TaskQueue();
  ~TaskQueue();
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  // Replaces how Run sleeps; null restores the queue's own condition. Only
  // while no Run is active. The waiter must outlive its use.
  void SetWaiter(QueueWaiter* waiter);

  // Accepts tasks again after Close; the quit flag is cleared.
  void Open();

  // Queues `task` to run `delay_ms` (0 or more, at most a century)
  // milliseconds from now.
  // False when the queue is closed or the task is null.
  bool Post(CefRefPtr<CefTask> task, int64_t delay_ms);

  // Runs due tasks one at a time, outside the lock, each task released
  // right after it ran. Returns after Quit() or Close(). A Quit() that
  // came while nothing was running makes the next Run return at once.
  void Run();

  // Runs what is due now and waits at most `max_wait_ms` for more; returns
  // whether a task ran. For loops that watch something else as well.
  bool RunOnce(int64_t max_wait_ms);

  // Makes the current (or the next) Run return after its current task.
  void Quit();

  // Refuses further tasks and makes Run return after its current task. The
  // tasks that never ran stay until TakeLeftovers, so the thread that owns
  // them can release them itself.
  void Close();

  // The tasks that never ran, for the caller to release outside any lock.
  std::vector<CefRefPtr<CefTask>> TakeLeftovers();

 private:
  using Clock = std::chrono::steady_clock;
  using Key = std::pair<Clock::time_point, uint64_t>;

  // With the lock held: the first task when it is due (removed from the
  // queue), else null and `*next_due` set when a task waits for later.
  CefRefPtr<CefTask> TakeDue(Clock::time_point* next_due, bool* has_next)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void WaitLocked(const Clock::time_point* until) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void WakeLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  Mutex mutex_;
  CondVar wake_;
  QueueWaiter* waiter_ ABSL_GUARDED_BY(mutex_) = nullptr;
  std::map<Key, CefRefPtr<CefTask>> tasks_ ABSL_GUARDED_BY(mutex_);
  uint64_t next_sequence_ ABSL_GUARDED_BY(mutex_) = 0;
  bool quit_ ABSL_GUARDED_BY(mutex_) = false;
  bool closed_ ABSL_GUARDED_BY(mutex_) = false;
};

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_TASK_QUEUE_H_
