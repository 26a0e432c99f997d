#include "runtime/chromium/engine_sequence.h"

#include <pthread.h>

#include <atomic>
#include <utility>

#include "include/cef_task.h"
#include "runtime/browser_threads.h"
#include "runtime/mutex.h"
#include "runtime/task_queue.h"

namespace cef_runtime {

class EngineSequence::Core {
 public:
  void Run() {
    thread_id_ = std::this_thread::get_id();
    queue_.Run();
    // Released here, on the sequence, as they would have run.
    queue_.TakeLeftovers().clear();
  }

  bool Post(Task task, int64_t delay_ms);
  bool RunNowIfIdle(const Task& task);
  // Refuses further tasks; the thread ends after the task it runs.
  void Close();
  // Returns once no task runs on another thread (RunNowIfIdle).
  void AwaitTaskRunElsewhere();

  bool IsCurrent() const {
    const std::thread::id me = std::this_thread::get_id();
    return thread_id_.load() == me || runner_.load() == me;
  }
  void SetThread(std::thread::id id) { thread_id_ = id; }

 private:
  class QueuedTask;

  // Runs a task of the queue, on the sequence's thread.
  void RunQueued(const Task& task, bool counted);

  TaskQueue queue_;
  // Set before the thread's first task, by the thread and by its starter.
  std::atomic<std::thread::id> thread_id_{};
  // Held by whichever thread runs a task of the sequence: its own thread,
  // or the caller of RunNowIfIdle.
  Mutex turn_;
  // Tasks posted without a delay that have not started yet: while there
  // are any, a task run by RunNowIfIdle would overtake them.
  std::atomic<int64_t> waiting_{0};
  std::atomic<bool> closed_{false};
  // The thread that runs a task for RunNowIfIdle, or none; written with
  // turn_ held.
  std::atomic<std::thread::id> runner_{};
};

class EngineSequence::Core::QueuedTask : public CefTask {
 public:
  // `core` owns the queue that holds the task, so it outlives the task.
  QueuedTask(Core* core, Task task, bool counted)
      : core_(core), task_(std::move(task)), counted_(counted) {}
  void Execute() override { core_->RunQueued(task_, counted_); }

 private:
  Core* const core_;
  const Task task_;
  const bool counted_;
  IMPLEMENT_REFCOUNTING(QueuedTask);
};

bool EngineSequence::Core::Post(Task task, int64_t delay_ms) {
  const bool counted = delay_ms <= 0;
  if (counted) waiting_.fetch_add(1);
  const bool posted = queue_.Post(new QueuedTask(this, std::move(task), counted), delay_ms);
  if (!posted && counted) waiting_.fetch_sub(1);
  return posted;
}

void EngineSequence::Core::RunQueued(const Task& task, bool counted) {
  MutexLock turn(&turn_);
  // Only once the turn is taken: a RunNowIfIdle that took it first saw
  // this task waiting, and left it its place.
  if (counted) waiting_.fetch_sub(1);
  task();
}

bool EngineSequence::Core::RunNowIfIdle(const Task& task) {
  if (IsCurrent()) return false;
  if (!turn_.TryLock()) return false;
  if (closed_.load() || waiting_.load() != 0) {
    turn_.Unlock();
    return false;
  }
  runner_ = std::this_thread::get_id();
  task();
  runner_ = std::thread::id();
  turn_.Unlock();
  return true;
}

void EngineSequence::Core::Close() {
  closed_ = true;
  queue_.Close();
}

void EngineSequence::Core::AwaitTaskRunElsewhere() { MutexLock turn(&turn_); }

EngineSequence::EngineSequence(const char* thread_name) : core_(std::make_shared<Core>()) {
  thread_ = std::thread([core = core_] { core->Run(); });
  core_->SetThread(thread_.get_id());
  pthread_setname_np(thread_.native_handle(), thread_name);
}

EngineSequence::~EngineSequence() { Stop(); }

bool EngineSequence::Post(Task task, int64_t delay_ms) {
  if (!task) return false;
  return core_->Post(std::move(task), delay_ms);
}

bool EngineSequence::RunNowIfIdle(const Task& task) {
  if (!task) return false;
  // Held: the task may let go of the sequence, whose thread then ends
  // without waiting for it.
  const std::shared_ptr<Core> core = core_;
  return core->RunNowIfIdle(task);
}

bool EngineSequence::IsCurrent() const { return core_->IsCurrent(); }

bool EngineSequence::RunAndWait(Task task) {
  if (IsCurrent()) {
    ReportWrongThread("a thread other than the engine's sequence", "EngineSequence::RunAndWait");
    return false;
  }
  struct Wait {
    Mutex mutex;
    CondVar done_changed;
    bool done ABSL_GUARDED_BY(mutex) = false;
    bool ran ABSL_GUARDED_BY(mutex) = false;
  };
  // Tells the waiter once the task is released, whether it ran or was
  // dropped by a Stop.
  struct Release {
    explicit Release(std::shared_ptr<Wait> wait) : wait(std::move(wait)) {}
    ~Release() {
      MutexLock lock(&wait->mutex);
      wait->done = true;
      wait->done_changed.SignalAll();
    }
    std::shared_ptr<Wait> wait;
  };
  auto wait = std::make_shared<Wait>();
  auto release = std::make_shared<Release>(wait);
  const bool posted = Post([task = std::move(task), release] {
    task();
    MutexLock lock(&release->wait->mutex);
    release->wait->ran = true;
  });
  release.reset();
  if (!posted) return false;
  MutexLock lock(&wait->mutex);
  while (!wait->done) wait->done_changed.Wait(&wait->mutex);
  return wait->ran;
}

void EngineSequence::Stop() {
  core_->Close();
  if (IsCurrent()) {
    // Stopped by one of its own tasks: the thread ends once it is done with
    // the task it runs (this one, or none when another thread runs this
    // one), holding the core.
    if (thread_.joinable()) thread_.detach();
    return;
  }
  if (thread_.joinable()) thread_.join();
  core_->AwaitTaskRunElsewhere();
}

void SequenceChecker::AssertCurrent(const char* function) const {
  if (!sequence_->IsCurrent()) ReportWrongThread("the engine's sequence", function);
}

}  // namespace cef_runtime
