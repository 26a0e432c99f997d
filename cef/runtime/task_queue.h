// The task queue of one named thread.

#ifndef CEF_RUNTIME_TASK_QUEUE_H_
#define CEF_RUNTIME_TASK_QUEUE_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "include/cef_task.h"

namespace cef_runtime {

// Tasks ordered by due time, ties (and every immediate task) in posting
// order, served by whichever thread calls Run. Thread-safe.
class TaskQueue {
 public:
  TaskQueue() = default;
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  // Queues `task` to run `delay_ms` (0 or more, at most a century)
  // milliseconds from now.
  // False when the queue is closed or the task is null.
  bool Post(CefRefPtr<CefTask> task, int64_t delay_ms);

  // Runs due tasks one at a time, outside the lock, each task released
  // right after it ran. Returns after Quit() or Close(). A Quit() that
  // came while nothing was running makes the next Run return at once.
  void Run();

  // Makes the current (or the next) Run return after its current task.
  void Quit();

  // Refuses further tasks, makes Run return after its current task, and
  // hands back the tasks that never ran, for the caller to release outside
  // any lock.
  std::vector<CefRefPtr<CefTask>> Close();

 private:
  using Clock = std::chrono::steady_clock;
  using Key = std::pair<Clock::time_point, uint64_t>;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<Key, CefRefPtr<CefTask>> tasks_;
  uint64_t next_sequence_ = 0;
  bool quit_ = false;
  bool closed_ = false;
};

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_TASK_QUEUE_H_
