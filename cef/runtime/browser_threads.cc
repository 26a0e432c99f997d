#include "runtime/browser_threads.h"

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/task_queue.h"

namespace cef_runtime {

namespace {

constexpr int kThreadCount = TID_RENDERER + 1;

// Which named thread the calling thread is, for which start of the threads.
thread_local int tls_thread_id = -1;
thread_local uint64_t tls_generation = 0;

struct Registry {
  std::mutex mutex;
  bool started = false;
  uint64_t generation = 0;
  std::shared_ptr<TaskQueue> queues[kThreadCount];
  std::thread threads[kThreadCount];  // Empty for TID_UI.
};

Registry& GetRegistry() {
  // Never destroyed: layer threads may still look at it during process exit.
  static Registry* registry = new Registry();
  return *registry;
}

std::shared_ptr<TaskQueue> GetQueue(CefThreadId id) {
  if (id < 0 || id >= kThreadCount) return nullptr;
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.queues[id];
}

void ThreadMain(int id, uint64_t generation, std::shared_ptr<TaskQueue> queue) {
  tls_thread_id = id;
  tls_generation = generation;
  queue->Run();
}

void ReleaseTasks(std::vector<CefRefPtr<CefTask>> tasks) {
  // Released one at a time outside every lock: a task's destructor may post.
  for (auto& task : tasks) task = nullptr;
}

}  // namespace

bool BrowserThreads::Start() {
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (r.started) return false;
  r.started = true;
  ++r.generation;
  for (int id = 0; id < kThreadCount; ++id) r.queues[id] = std::make_shared<TaskQueue>();
  tls_thread_id = TID_UI;
  tls_generation = r.generation;
  for (int id = 0; id < kThreadCount; ++id) {
    if (id == TID_UI) continue;
    r.threads[id] = std::thread(ThreadMain, id, r.generation, r.queues[id]);
  }
  return true;
}

void BrowserThreads::Stop() {
  if (!CurrentlyOn(TID_UI)) return;
  Registry& r = GetRegistry();
  std::shared_ptr<TaskQueue> queues[kThreadCount];
  std::thread threads[kThreadCount];
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    for (int id = 0; id < kThreadCount; ++id) {
      queues[id] = r.queues[id];
      threads[id] = std::move(r.threads[id]);
    }
  }
  // Layer threads first, so tasks they are finishing can still post to the
  // UI queue (those are dropped with it below).
  for (int id = 0; id < kThreadCount; ++id) {
    if (id == TID_UI) continue;
    ReleaseTasks(queues[id]->Close());
    if (threads[id].joinable()) threads[id].join();
  }
  ReleaseTasks(queues[TID_UI]->Close());
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    for (auto& queue : r.queues) queue.reset();
    r.started = false;
  }
  tls_thread_id = -1;
}

bool BrowserThreads::Post(CefThreadId id, CefRefPtr<CefTask> task, int64_t delay_ms) {
  std::shared_ptr<TaskQueue> queue = GetQueue(id);
  return queue && queue->Post(std::move(task), delay_ms);
}

bool BrowserThreads::CurrentlyOn(CefThreadId id) {
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.started && tls_thread_id == id && tls_generation == r.generation;
}

void BrowserThreads::RunMessageLoop() {
  if (!CurrentlyOn(TID_UI)) return;
  std::shared_ptr<TaskQueue> queue = GetQueue(TID_UI);
  if (queue) queue->Run();
}

void BrowserThreads::QuitMessageLoop() {
  std::shared_ptr<TaskQueue> queue = GetQueue(TID_UI);
  if (queue) queue->Quit();
}

}  // namespace cef_runtime
