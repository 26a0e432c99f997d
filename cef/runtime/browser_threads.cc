#include "runtime/browser_threads.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "include/base/cef_callback.h"
#include "include/wrapper/cef_closure_task.h"
#include "runtime/layer_log.h"
#include "runtime/mutex.h"
#include "runtime/task_queue.h"
#include "runtime/ui_loop.h"
#include "runtime/worker_pool.h"

namespace cef_runtime {

namespace {

constexpr int kThreadCount = TID_RENDERER + 1;

// The longest single poll() of TID_UI's sleep. poll() takes an int of
// milliseconds while a delayed task may be due years ahead (task_queue.cc
// caps delays at a century); a later deadline is slept towards in steps of
// this size, the queue looking again after each.
constexpr int64_t kMaxPollWaitMs = 60 * 1000;

// Odd while the threads run; every Start and Stop moves it on, so a thread
// of an earlier start never passes for one of this start.
std::atomic<uint64_t> g_generation{0};

// Which named thread the calling thread is, for which start of the threads.
thread_local int tls_thread_id = -1;
thread_local uint64_t tls_generation = 0;

// TID_UI's sleep: one poll() over an eventfd that Wake writes and the
// watched descriptors.
class PollWaiter : public QueueWaiter {
 public:
  PollWaiter() : wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~PollWaiter() override {
    if (wake_fd_ >= 0) close(wake_fd_);
  }

  void Wait(Mutex* mutex, const std::chrono::steady_clock::time_point* until) override
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex) {
    int timeout_ms = -1;
    if (until) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(
          *until - std::chrono::steady_clock::now());
      timeout_ms = static_cast<int>(std::clamp<int64_t>(left.count(), 0, kMaxPollWaitMs));
    }
    sleeping_ = true;
    mutex->Unlock();
    std::vector<Watch> watches = watches_;  // TID_UI only; copied since dispatch may edit
    std::vector<pollfd> fds;
    fds.push_back({wake_fd_, POLLIN, 0});
    for (const Watch& watch : watches) {
      if (watch.watcher->HasPendingWork()) timeout_ms = 0;
      fds.push_back({watch.fd, POLLIN, 0});
    }
    int ready = poll(fds.data(), fds.size(), timeout_ms);
    if (ready < 0 && errno != EINTR) ready = 0;
    uint64_t count;
    while (read(wake_fd_, &count, sizeof(count)) > 0) {
    }
    for (size_t i = 0; i < watches.size(); ++i) {
      if (!IsWatched(watches[i].watcher)) continue;  // removed by an earlier dispatch
      if ((fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) ||
          watches[i].watcher->HasPendingWork()) {
        watches[i].watcher->OnReadable();
      }
    }
    mutex->Lock();
    sleeping_ = false;
  }

  void Wake() override {
    // Under the queue's lock, as is `sleeping_` in Wait: a post that comes
    // while the loop sleeps always writes.
    if (!sleeping_ || wake_fd_ < 0) return;
    uint64_t one = 1;
    ssize_t written = write(wake_fd_, &one, sizeof(one));
    (void)written;  // a full counter already wakes the poll
  }

  void Add(int fd, FdWatcher* watcher) {
    Remove(watcher);
    watches_.push_back({fd, watcher});
  }
  void Remove(FdWatcher* watcher) {
    watches_.erase(std::remove_if(watches_.begin(), watches_.end(),
                                  [&](const Watch& w) { return w.watcher == watcher; }),
                   watches_.end());
  }
  void Clear() { watches_.clear(); }

 private:
  struct Watch {
    int fd;
    FdWatcher* watcher;
  };
  bool IsWatched(FdWatcher* watcher) const {
    return std::any_of(watches_.begin(), watches_.end(),
                       [&](const Watch& w) { return w.watcher == watcher; });
  }

  const int wake_fd_;
  bool sleeping_ = false;       // guarded by the queue's lock
  std::vector<Watch> watches_;  // TID_UI only
};

struct Registry {
  Registry() {
    for (TaskQueue& queue : queues) queue.Close();
    queues[TID_UI].SetWaiter(&ui_waiter);
  }

  // Start and the hooks; never held while a task runs.
  Mutex mutex;
  // Never destroyed and reopened at each start, so Post needs no lock to
  // find its queue.
  TaskQueue queues[kThreadCount];
  std::thread threads[kThreadCount];  // empty for TID_UI
  std::vector<void (*)()> hooks[kThreadCount] ABSL_GUARDED_BY(mutex);
  PollWaiter ui_waiter;
  std::atomic<int> finished_threads{0};
};

Registry& GetRegistry() {
  // Never destroyed: layer threads may still look at it during process exit.
  static Registry* registry = new Registry();
  return *registry;
}

void ReleaseTasks(std::vector<CefRefPtr<CefTask>> tasks) {
  // Released one at a time outside every lock: a task's destructor may post.
  for (auto& task : tasks) task = nullptr;
}

// The end of a thread's life, on that thread: hooks, then its own leftovers.
void FinishThread(int id) {
  Registry& r = GetRegistry();
  std::vector<void (*)()> hooks;
  {
    MutexLock lock(&r.mutex);
    hooks = r.hooks[id];
  }
  for (auto hook : hooks) hook();
  ReleaseTasks(r.queues[id].TakeLeftovers());
}

void Nothing() {}

// What `top -H` and a debugger show for each thread: the kernel keeps 15
// characters of a name.
const char* ThreadName(int id) {
  switch (id) {
    case TID_FILE_USER_BLOCKING:
      return "lwv-file";
    case TID_PROCESS_LAUNCHER:
      return "lwv-launcher";
    case TID_IO:
      return "lwv-io";
    case TID_RENDERER:
      return "lwv-renderer";
    default:
      return "lwv-layer";
  }
}

void ThreadMain(int id, uint64_t generation) {
  tls_thread_id = id;
  tls_generation = generation;
  Registry& r = GetRegistry();
  r.queues[id].Run();
  FinishThread(id);
  r.finished_threads.fetch_add(1);
  // Wakes TID_UI, which waits for every thread while it serves its tasks.
  r.queues[TID_UI].Post(CefCreateClosureTask(base::BindOnce(&Nothing)), 0);
}

}  // namespace

void ReportWrongThread(const char* thread, const char* function) {
  const std::string text = std::string(function) + " called away from " + thread;
  LayerLog(LOGSEVERITY_ERROR, text);
#ifndef NDEBUG
  std::fprintf(stderr, "%s\n", text.c_str());
  std::abort();
#endif
}

bool AddUiFdWatcher(int fd, FdWatcher* watcher) {
  REQUIRE_LAYER_THREAD(TID_UI, false);
  if (fd < 0 || !watcher) return false;
  GetRegistry().ui_waiter.Add(fd, watcher);
  return true;
}

void RemoveUiFdWatcher(FdWatcher* watcher) {
  REQUIRE_LAYER_THREAD(TID_UI);
  GetRegistry().ui_waiter.Remove(watcher);
}

bool BrowserThreads::Start() {
  Registry& r = GetRegistry();
  MutexLock lock(&r.mutex);
  if (g_generation.load() % 2 == 1) return false;
  const uint64_t generation = g_generation.load() + 1;
  for (TaskQueue& queue : r.queues) queue.Open();
  r.finished_threads = 0;
  tls_thread_id = TID_UI;
  tls_generation = generation;
  g_generation.store(generation);
  WorkerPool::OpenAll();
  for (int id = 0; id < kThreadCount; ++id) {
    if (id == TID_UI) continue;
    r.threads[id] = std::thread(ThreadMain, id, generation);
    // Named here rather than by the thread itself, so the name is there
    // when Start returns.
    pthread_setname_np(r.threads[id].native_handle(), ThreadName(id));
  }
  return true;
}

void BrowserThreads::Stop() {
  if (!CurrentlyOn(TID_UI)) return;
  Registry& r = GetRegistry();
  for (int id = 0; id < kThreadCount; ++id) {
    if (id != TID_UI) r.queues[id].Close();
  }
  // TID_UI keeps serving its queue until every other thread has finished,
  // so none of them can be stuck waiting for it.
  while (r.finished_threads.load() < kThreadCount - 1) r.queues[TID_UI].RunOnce(100);
  for (std::thread& thread : r.threads) {
    if (thread.joinable()) thread.join();
  }
  r.queues[TID_UI].Close();
  FinishThread(TID_UI);
  // Last, once no named thread is left to be told what the pools' work
  // did: their clients are not called during shutdown.
  WorkerPool::StopAll();
  r.ui_waiter.Clear();
  g_generation.fetch_add(1);
  tls_thread_id = -1;
}

void BrowserThreads::AddShutdownHook(CefThreadId id, void (*hook)()) {
  if (id < 0 || id >= kThreadCount || !hook) return;
  Registry& r = GetRegistry();
  MutexLock lock(&r.mutex);
  auto& hooks = r.hooks[id];
  if (std::find(hooks.begin(), hooks.end(), hook) == hooks.end()) hooks.push_back(hook);
}

bool BrowserThreads::Post(CefThreadId id, CefRefPtr<CefTask> task, int64_t delay_ms) {
  if (id < 0 || id >= kThreadCount) return false;
  return GetRegistry().queues[id].Post(std::move(task), delay_ms);
}

bool BrowserThreads::CurrentId(CefThreadId* id) {
  if (tls_thread_id < 0 || tls_generation != g_generation.load(std::memory_order_acquire)) {
    return false;
  }
  *id = static_cast<CefThreadId>(tls_thread_id);
  return true;
}

bool BrowserThreads::CurrentlyOn(CefThreadId id) {
  CefThreadId current;
  return CurrentId(&current) && current == id;
}

void BrowserThreads::RunMessageLoop() {
  REQUIRE_LAYER_THREAD(TID_UI);
  GetRegistry().queues[TID_UI].Run();
}

void BrowserThreads::QuitMessageLoop() { GetRegistry().queues[TID_UI].Quit(); }

}  // namespace cef_runtime
