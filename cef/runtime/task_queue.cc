/*
 * Keeps tasks in a mutex-guarded map keyed by due time and then posting sequence, so the first
 * entry is always the next to run. Post inserts an entry and wakes the sleeper. Run and RunOnce
 * take the first entry through TakeDue once it is due, and otherwise sleep through WaitLocked
 * until the next due time or a wake. Quit and Close only set a flag and wake. Tasks are executed
 * with the mutex released.
 */
#include "runtime/task_queue.h"

namespace cef_runtime {

namespace {

// Longer delays are cut to this (a century), so the due time always fits
// the clock's range instead of wrapping into the past.
constexpr int64_t kMaxDelayMs = int64_t{100} * 365 * 24 * 60 * 60 * 1000;

}  // namespace

TaskQueue::TaskQueue() = default;
TaskQueue::~TaskQueue() = default;

void TaskQueue::SetWaiter(QueueWaiter* waiter) {
  MutexLock lock(&mutex_);
  waiter_ = waiter;
}

void TaskQueue::Open() {
  MutexLock lock(&mutex_);
  closed_ = false;
  quit_ = false;
}

bool TaskQueue::Post(CefRefPtr<CefTask> task, int64_t delay_ms) {
  if (!task) return false;
  if (delay_ms < 0) delay_ms = 0;
  if (delay_ms > kMaxDelayMs) delay_ms = kMaxDelayMs;
  MutexLock lock(&mutex_);
  if (closed_) return false;
  // The clock is read under the lock, so due times of immediate tasks never
  // go backwards against their sequence numbers.
  Key key(Clock::now() + std::chrono::milliseconds(delay_ms), next_sequence_++);
  // The map orders keys by time and then by sequence, so two tasks with equal due times run in
  // posting order.
  tasks_.emplace(key, std::move(task));
  WakeLocked();
  return true;
}

CefRefPtr<CefTask> TaskQueue::TakeDue(Clock::time_point* next_due, bool* has_next) {
  *has_next = false;
  if (tasks_.empty()) return nullptr;
  auto first = tasks_.begin();
  // The first entry is the earliest. When it is not yet due, its time is reported so the caller
  // sleeps only until then, not without end.
  if (first->first.first > Clock::now()) {
    *next_due = first->first.first;
    *has_next = true;
    return nullptr;
  }
  CefRefPtr<CefTask> task = std::move(first->second);
  tasks_.erase(first);
  return task;
}

void TaskQueue::WaitLocked(const Clock::time_point* until) {
  if (waiter_) {
    waiter_->Wait(&mutex_, until);
  } else if (until) {
    wake_.WaitUntil(&mutex_, *until);
  } else {
    wake_.Wait(&mutex_);
  }
}

void TaskQueue::WakeLocked() {
  if (waiter_) waiter_->Wake();
  wake_.SignalAll();
}

void TaskQueue::Run() {
  MutexLock lock(&mutex_);
  while (true) {
    if (closed_) return;
    if (quit_) {
      // Cleared here so that one Quit stops only one Run.
      quit_ = false;
      return;
    }
    Clock::time_point next_due;
    bool has_next = false;
    CefRefPtr<CefTask> task = TakeDue(&next_due, &has_next);
    if (!task) {
      WaitLocked(has_next ? &next_due : nullptr);
      continue;
    }
    // The lock is dropped so a task can post to this queue without deadlocking. Clearing the
    // reference before relocking also lets the task's destructor run outside the lock.
    lock.Unlock();
    task->Execute();
    task = nullptr;
    lock.Lock();
  }
}

bool TaskQueue::RunOnce(int64_t max_wait_ms) {
  MutexLock lock(&mutex_);
  Clock::time_point next_due;
  bool has_next = false;
  CefRefPtr<CefTask> task = TakeDue(&next_due, &has_next);
  if (!task) {
    // Closed is checked only when nothing is due, so RunOnce still runs due tasks after Close.
    if (closed_) return false;
    Clock::time_point until = Clock::now() + std::chrono::milliseconds(max_wait_ms);
    // The sleep ends at whichever comes first. Example: with max_wait_ms 50 and the next task due
    // in 10 ms, the wait lasts 10 ms.
    if (has_next && next_due < until) until = next_due;
    WaitLocked(&until);
    // A wake with nothing due yet, such as a Post of a later task, makes RunOnce return false.
    task = TakeDue(&next_due, &has_next);
    if (!task) return false;
  }
  lock.Unlock();
  task->Execute();
  task = nullptr;
  return true;
}

void TaskQueue::Quit() {
  MutexLock lock(&mutex_);
  quit_ = true;
  WakeLocked();
}

void TaskQueue::Close() {
  MutexLock lock(&mutex_);
  closed_ = true;
  WakeLocked();
}

std::vector<CefRefPtr<CefTask>> TaskQueue::TakeLeftovers() {
  std::vector<CefRefPtr<CefTask>> left;
  MutexLock lock(&mutex_);
  left.reserve(tasks_.size());
  for (auto& entry : tasks_) left.push_back(std::move(entry.second));
  tasks_.clear();
  return left;
}

}  // namespace cef_runtime
