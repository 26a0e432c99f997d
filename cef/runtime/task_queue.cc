#include "runtime/task_queue.h"

namespace cef_runtime {

namespace {

// Longer delays are cut to this (a century), so the due time always fits
// the clock's range instead of wrapping into the past.
constexpr int64_t kMaxDelayMs = int64_t{100} * 365 * 24 * 60 * 60 * 1000;

}  // namespace

bool TaskQueue::Post(CefRefPtr<CefTask> task, int64_t delay_ms) {
  if (!task) return false;
  if (delay_ms < 0) delay_ms = 0;
  if (delay_ms > kMaxDelayMs) delay_ms = kMaxDelayMs;
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return false;
  // The clock is read under the lock, so due times of immediate tasks never
  // go backwards against their sequence numbers.
  Key key(Clock::now() + std::chrono::milliseconds(delay_ms), next_sequence_++);
  tasks_.emplace(key, std::move(task));
  wake_.notify_one();
  return true;
}

void TaskQueue::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    if (closed_) return;
    if (quit_) {
      quit_ = false;
      return;
    }
    if (tasks_.empty()) {
      wake_.wait(lock);
      continue;
    }
    auto first = tasks_.begin();
    // A copy: the entry may be gone (run elsewhere, or dropped by Close)
    // while the wait has the lock released.
    const Clock::time_point due = first->first.first;
    if (due > Clock::now()) {
      wake_.wait_until(lock, due);
      continue;
    }
    CefRefPtr<CefTask> task = std::move(first->second);
    tasks_.erase(first);
    lock.unlock();
    task->Execute();
    task = nullptr;
    lock.lock();
  }
}

void TaskQueue::Quit() {
  std::lock_guard<std::mutex> lock(mutex_);
  quit_ = true;
  wake_.notify_all();
}

std::vector<CefRefPtr<CefTask>> TaskQueue::Close() {
  std::vector<CefRefPtr<CefTask>> left;
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  left.reserve(tasks_.size());
  for (auto& entry : tasks_) left.push_back(std::move(entry.second));
  tasks_.clear();
  wake_.notify_all();
  return left;
}

}  // namespace cef_runtime
