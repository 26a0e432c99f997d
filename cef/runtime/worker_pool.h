// Bounded pools of named threads for blocking work that must not hold up a
// named thread: a page dialog that waits for the user, a URL transfer that
// waits for the network.

#ifndef CEF_RUNTIME_WORKER_POOL_H_
#define CEF_RUNTIME_WORKER_POOL_H_

#include <cstddef>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "runtime/mutex.h"

namespace cef_runtime {

// Threads start as work comes, up to `max_threads`, and stay until the pool
// stops; work beyond them waits its turn in posting order. Pools live for
// the whole process (create them with new, never delete them): every pool
// is stopped by BrowserThreads::Stop and opened again by
// BrowserThreads::Start. Thread-safe.
class WorkerPool {
 public:
  struct Hooks {
    // Called by Stop after the pool refused new work and before it waits:
    // makes the work that runs or waits end soon (it still runs).
    void (*cancel)() = nullptr;
    // Called by Open: undoes what `cancel` left behind for later work.
    void (*reopen)() = nullptr;
  };

  // `thread_name`: what `top -H` shows for every thread of the pool, at
  // most 15 characters (what the kernel keeps). `max_threads` at least 1.
  WorkerPool(const char* thread_name, size_t max_threads, Hooks hooks);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `work`; false (and `work` not run) while the pool is stopped,
  // or when it has no thread and none can be started.
  bool Post(std::function<void()> work);

  // Refuses new work, calls the cancel hook, and waits until every piece
  // of work posted before has run and every thread of the pool has ended.
  // Not from a thread of the pool.
  void Stop();

  // Accepts work again after Stop.
  void Open();

  // What BrowserThreads::Stop and Start do to every pool.
  static void StopAll();
  static void OpenAll();

 private:
  ~WorkerPool() = default;
  void WorkerMain();

  const char* const thread_name_;
  const size_t max_threads_;
  const Hooks hooks_;

  Mutex mutex_;
  CondVar work_ready_;
  std::deque<std::function<void()>> work_ ABSL_GUARDED_BY(mutex_);
  std::vector<std::thread> threads_ ABSL_GUARDED_BY(mutex_);
  size_t idle_threads_ ABSL_GUARDED_BY(mutex_) = 0;
  bool stopped_ ABSL_GUARDED_BY(mutex_) = false;
};

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_WORKER_POOL_H_
