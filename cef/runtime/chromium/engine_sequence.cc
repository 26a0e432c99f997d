#include "runtime/chromium/engine_sequence.h"

#include <pthread.h>

#include <atomic>
#include <utility>

#include "include/cef_task.h"
#include "runtime/browser_threads.h"
#include "runtime/mutex.h"
#include "runtime/task_queue.h"

namespace cef_runtime {

namespace {

class FunctionTask : public CefTask {
 public:
  explicit FunctionTask(EngineSequence::Task task) : task_(std::move(task)) {}
  void Execute() override { task_(); }

 private:
  EngineSequence::Task task_;
  IMPLEMENT_REFCOUNTING(FunctionTask);
};

}  // namespace

class EngineSequence::Core {
 public:
  void Run() {
    thread_id_ = std::this_thread::get_id();
    queue_.Run();
    // Released here, on the sequence, as they would have run.
    queue_.TakeLeftovers().clear();
  }

  TaskQueue* queue() { return &queue_; }
  bool IsCurrent() const { return thread_id_.load() == std::this_thread::get_id(); }
  void SetThread(std::thread::id id) { thread_id_ = id; }

 private:
  TaskQueue queue_;
  // Set before the thread's first task, by the thread and by its starter.
  std::atomic<std::thread::id> thread_id_{};
};

EngineSequence::EngineSequence(const char* thread_name) : core_(std::make_shared<Core>()) {
  thread_ = std::thread([core = core_] { core->Run(); });
  core_->SetThread(thread_.get_id());
  pthread_setname_np(thread_.native_handle(), thread_name);
}

EngineSequence::~EngineSequence() { Stop(); }

bool EngineSequence::Post(Task task, int64_t delay_ms) {
  if (!task) return false;
  return core_->queue()->Post(new FunctionTask(std::move(task)), delay_ms);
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
  core_->queue()->Close();
  if (!thread_.joinable()) return;
  if (IsCurrent()) {
    // Stopped by one of its own tasks: the thread ends once that returns,
    // holding the core.
    thread_.detach();
    return;
  }
  thread_.join();
}

void SequenceChecker::AssertCurrent(const char* function) const {
  if (!sequence_->IsCurrent()) ReportWrongThread("the engine's sequence", function);
}

}  // namespace cef_runtime
