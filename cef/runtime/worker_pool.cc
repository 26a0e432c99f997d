#include "runtime/worker_pool.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>
#include <utility>

namespace cef_runtime {

namespace {

struct PoolList {
  Mutex mutex;
  std::vector<WorkerPool*> pools ABSL_GUARDED_BY(mutex);
};

PoolList& Pools() {
  // Never destroyed, like the pools it lists.
  static PoolList* list = new PoolList();
  return *list;
}

std::vector<WorkerPool*> AllPools() {
  PoolList& list = Pools();
  MutexLock lock(&list.mutex);
  return list.pools;
}

}  // namespace

WorkerPool::WorkerPool(const char* thread_name, size_t max_threads, Hooks hooks)
    : thread_name_(thread_name), max_threads_(std::max<size_t>(max_threads, 1)), hooks_(hooks) {
  PoolList& list = Pools();
  MutexLock lock(&list.mutex);
  list.pools.push_back(this);
}

bool WorkerPool::Post(std::function<void()> work) {
  if (!work) return false;
  MutexLock lock(&mutex_);
  if (stopped_) return false;
  work_.push_back(std::move(work));
  if (idle_threads_ >= work_.size() || threads_.size() >= max_threads_) {
    work_ready_.Signal();
    return true;
  }
  try {
    threads_.emplace_back(&WorkerPool::WorkerMain, this);
  } catch (const std::system_error&) {
    // No thread to be had (the system's limit): the work waits for a
    // thread of the pool, or is refused when the pool has none.
    if (!threads_.empty()) return true;
    work_.pop_back();
    return false;
  }
  // Named here rather than by the thread itself, so the name is there as
  // soon as the thread is.
  pthread_setname_np(threads_.back().native_handle(), thread_name_);
  return true;
}

void WorkerPool::WorkerMain() {
  MutexLock lock(&mutex_);
  while (true) {
    if (work_.empty()) {
      if (stopped_) return;
      ++idle_threads_;
      work_ready_.Wait(&mutex_);
      --idle_threads_;
      continue;
    }
    std::function<void()> work = std::move(work_.front());
    work_.pop_front();
    lock.Unlock();
    work();
    work = nullptr;  // released outside the lock: it may hold anything
    lock.Lock();
  }
}

void WorkerPool::Stop() {
  {
    MutexLock lock(&mutex_);
    stopped_ = true;
    work_ready_.SignalAll();
  }
  if (hooks_.cancel) hooks_.cancel();
  std::vector<std::thread> threads;
  {
    MutexLock lock(&mutex_);
    threads.swap(threads_);
  }
  for (std::thread& thread : threads) thread.join();
}

void WorkerPool::Open() {
  {
    MutexLock lock(&mutex_);
    if (!stopped_) return;
    stopped_ = false;
  }
  if (hooks_.reopen) hooks_.reopen();
}

void WorkerPool::StopAll() {
  for (WorkerPool* pool : AllPools()) pool->Stop();
}

void WorkerPool::OpenAll() {
  for (WorkerPool* pool : AllPools()) pool->Open();
}

}  // namespace cef_runtime
