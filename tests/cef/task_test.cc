// The layer's threads and task queues: which thread runs what, in which
// order, and that shutdown leaves neither threads nor tasks behind.

#include "include/cef_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "include/base/cef_callback.h"
#include "include/cef_app.h"
#include "include/wrapper/cef_closure_task.h"
#include "tests/support/cef_runtime.h"
#include "tests/support/wait_until.h"

namespace {

using lwv_test::CountLayerThreads;
using lwv_test::ScopedCefRuntime;

const CefThreadId kAllThreads[] = {TID_UI, TID_FILE_USER_BLOCKING, TID_PROCESS_LAUNCHER, TID_IO,
                                   TID_RENDERER};
constexpr size_t kLayerThreadCount = 4;  // Every id but TID_UI has a thread.

CefRefPtr<CefTask> Closure(base::OnceClosure closure) {
  return CefCreateClosureTask(std::move(closure));
}

// Records what ran where; shared by the tasks of one test.
struct RunLog {
  std::mutex mutex;
  std::map<int, std::vector<int>> order;           // thread id -> task numbers
  std::map<int, std::set<std::thread::id>> where;  // thread id -> threads seen
  std::vector<std::string> errors;
  int finished_threads = 0;
};

void RecordTask(std::shared_ptr<RunLog> log, CefThreadId id, int number) {
  std::lock_guard<std::mutex> lock(log->mutex);
  for (CefThreadId other : kAllThreads) {
    if (CefCurrentlyOn(other) != (other == id)) {
      log->errors.push_back("thread " + std::to_string(id) + " claims to be on " +
                            std::to_string(other) + " or not on itself");
    }
  }
  log->order[id].push_back(number);
  log->where[id].insert(std::this_thread::get_id());
}

void CountFinishedThread(std::shared_ptr<RunLog> log, int expected) {
  std::lock_guard<std::mutex> lock(log->mutex);
  if (++log->finished_threads == expected) CefQuitMessageLoop();
}

void ReportFinished(std::shared_ptr<RunLog> log, int expected) {
  CefPostTask(TID_UI, Closure(base::BindOnce(&CountFinishedThread, log, expected)));
}

TEST(CefTaskTest, TasksRunOnTheirOwnThreadInPostingOrder) {
  ScopedCefRuntime runtime;
  ASSERT_TRUE(runtime.initialized());
  auto log = std::make_shared<RunLog>();
  constexpr int kTasks = 200;
  const int thread_count = static_cast<int>(std::size(kAllThreads));
  // Interleaved posting, so each queue sees its tasks among the others'.
  for (int i = 0; i < kTasks; ++i) {
    for (CefThreadId id : kAllThreads) {
      ASSERT_TRUE(CefPostTask(id, Closure(base::BindOnce(&RecordTask, log, id, i))));
    }
  }
  for (CefThreadId id : kAllThreads) {
    ASSERT_TRUE(CefPostTask(id, Closure(base::BindOnce(&ReportFinished, log, thread_count))));
  }
  ASSERT_TRUE(runtime.RunLoop());

  std::lock_guard<std::mutex> lock(log->mutex);
  EXPECT_TRUE(log->errors.empty()) << log->errors.front();
  std::set<std::thread::id> distinct;
  for (CefThreadId id : kAllThreads) {
    std::vector<int> expected(kTasks);
    for (int i = 0; i < kTasks; ++i) expected[i] = i;
    EXPECT_EQ(log->order[id], expected) << "thread " << id;
    ASSERT_EQ(log->where[id].size(), 1u) << "thread " << id;
    distinct.insert(*log->where[id].begin());
  }
  EXPECT_EQ(distinct.size(), std::size(kAllThreads));
  EXPECT_EQ(*log->where[TID_UI].begin(), std::this_thread::get_id());
}

struct DelayLog {
  std::mutex mutex;
  std::chrono::steady_clock::time_point start;
  std::vector<std::string> order;
  std::vector<std::string> early;  // tasks that ran before their delay
};

void RecordDelayed(std::shared_ptr<DelayLog> log, std::string label, int64_t delay_ms) {
  auto elapsed = std::chrono::steady_clock::now() - log->start;
  std::lock_guard<std::mutex> lock(log->mutex);
  log->order.push_back(label);
  if (elapsed < std::chrono::milliseconds(delay_ms)) log->early.push_back(label);
}

void QuitLoop() { CefQuitMessageLoop(); }

TEST(CefTaskTest, DelayedTasksRunByDueTimeAndNeverEarly) {
  using Clock = std::chrono::steady_clock;
  ScopedCefRuntime runtime;
  ASSERT_TRUE(runtime.initialized());
  for (CefThreadId id : {TID_UI, TID_IO}) {
    auto log = std::make_shared<DelayLog>();
    log->start = Clock::now();
    struct Post {
      const char* label;
      int64_t delay_ms;  // -1: CefPostTask
    };
    const Post posts[] = {{"60", 60},   {"20a", 20}, {"40", 40},     {"0", 0},
                          {"20b", 20},  {"neg", -5}, {"now", -1},    {"20c", 20}};
    // Each task's due time lies between the clock before its post and the
    // clock after it, plus its delay: a slow machine may take longer to post
    // them than the delays between them, which changes their right order.
    std::map<std::string, std::pair<Clock::time_point, Clock::time_point>> due;
    for (const Post& post : posts) {
      const int64_t delay_ms = post.delay_ms < 0 ? 0 : post.delay_ms;
      CefRefPtr<CefTask> task =
          Closure(base::BindOnce(&RecordDelayed, log, std::string(post.label), delay_ms));
      const Clock::time_point before = Clock::now();
      ASSERT_TRUE(post.delay_ms == -1 ? CefPostTask(id, task)
                                      : CefPostDelayedTask(id, task, post.delay_ms));
      const auto delay = std::chrono::milliseconds(delay_ms);
      due[post.label] = {before + delay, Clock::now() + delay};
    }
    ASSERT_TRUE(CefPostDelayedTask(TID_UI, Closure(base::BindOnce(&QuitLoop)), 150));
    ASSERT_TRUE(runtime.RunLoop());

    std::lock_guard<std::mutex> lock(log->mutex);
    ASSERT_EQ(log->order.size(), std::size(posts)) << "thread " << id;
    // A task that ran before another was not due later than it could be.
    for (size_t i = 0; i < log->order.size(); ++i) {
      for (size_t j = i + 1; j < log->order.size(); ++j) {
        EXPECT_LE(due[log->order[i]].first, due[log->order[j]].second)
            << log->order[i] << " ran before " << log->order[j] << " on thread " << id;
      }
    }
    EXPECT_TRUE(log->early.empty()) << log->early.front() << " ran before its delay";
  }
}

TEST(CefTaskTest, CurrentlyOnOnlyInsideTheLayerThreadsWhileRunning) {
  for (CefThreadId id : kAllThreads) EXPECT_FALSE(CefCurrentlyOn(id)) << "before start: " << id;
  {
    ScopedCefRuntime runtime;
    ASSERT_TRUE(runtime.initialized());
    EXPECT_TRUE(CefCurrentlyOn(TID_UI));
    EXPECT_FALSE(CefCurrentlyOn(TID_IO));
    std::vector<bool> foreign;
    std::thread other([&foreign] {
      for (CefThreadId id : kAllThreads) foreign.push_back(CefCurrentlyOn(id));
    });
    other.join();
    EXPECT_EQ(foreign, std::vector<bool>(std::size(kAllThreads), false));
  }
  for (CefThreadId id : kAllThreads) EXPECT_FALSE(CefCurrentlyOn(id)) << "after shutdown: " << id;
}

// Counts its runs and its deletions. With `post_when_destroyed` its
// destructor posts another such task, as a task that owns an object with
// such a destructor would.
class CountingTask : public CefTask {
 public:
  CountingTask(std::atomic<int>* runs, std::atomic<int>* deletions,
               bool post_when_destroyed = false)
      : runs_(runs), deletions_(deletions), post_when_destroyed_(post_when_destroyed) {}
  ~CountingTask() override {
    ++*deletions_;
    if (post_when_destroyed_) CefPostTask(TID_UI, new CountingTask(&late_runs_, deletions_));
  }
  void Execute() override { ++*runs_; }

 private:
  std::atomic<int>* runs_;
  std::atomic<int>* deletions_;
  bool post_when_destroyed_;
  // Tasks posted by destructors may still run: TID_UI serves its queue
  // while the other threads release theirs.
  static std::atomic<int> late_runs_;
  IMPLEMENT_REFCOUNTING(CountingTask);
};

std::atomic<int> CountingTask::late_runs_{0};

TEST(CefTaskTest, DelayBeyondTheClockNeverComesDue) {
  // The counters outlive the runtime, whose shut-down releases the tasks
  // that never came due.
  std::atomic<int> runs(0);
  std::atomic<int> deletions(0);
  ScopedCefRuntime runtime;
  ASSERT_TRUE(runtime.initialized());
  for (int64_t delay : {INT64_MAX, INT64_MAX / 1000}) {
    ASSERT_TRUE(CefPostDelayedTask(TID_UI, new CountingTask(&runs, &deletions), delay));
  }
  ASSERT_TRUE(CefPostDelayedTask(TID_UI, Closure(base::BindOnce(&QuitLoop)), 50));
  ASSERT_TRUE(runtime.RunLoop());
  EXPECT_EQ(runs.load(), 0);
}

TEST(CefTaskTest, PostingFailsWhenTheThreadsDoNotRun) {
  std::atomic<int> runs(0);
  std::atomic<int> deletions(0);
  EXPECT_FALSE(CefPostTask(TID_IO, new CountingTask(&runs, &deletions)));
  EXPECT_FALSE(CefPostDelayedTask(TID_UI, new CountingTask(&runs, &deletions), 0));
  EXPECT_EQ(deletions.load(), 2) << "a refused task must not be kept";
  {
    ScopedCefRuntime runtime;
    ASSERT_TRUE(runtime.initialized());
    EXPECT_FALSE(CefPostTask(TID_IO, nullptr));
  }
  EXPECT_FALSE(CefPostTask(TID_RENDERER, new CountingTask(&runs, &deletions)));
  EXPECT_FALSE(CefPostTask(TID_UI, new CountingTask(&runs, &deletions)));
  EXPECT_EQ(deletions.load(), 4);
  EXPECT_EQ(runs.load(), 0);
}

TEST(CefTaskTest, QuitAndShutdownLeaveNoThreadBehind) {
  ASSERT_EQ(CountLayerThreads(), 0u);
  for (int round = 0; round < 3; ++round) {
    {
      ScopedCefRuntime runtime;
      ASSERT_TRUE(runtime.initialized());
      EXPECT_EQ(CountLayerThreads(), kLayerThreadCount);
      // Quit from a thread that is not the loop's own.
      std::thread quitter([] { CefQuitMessageLoop(); });
      EXPECT_TRUE(runtime.RunLoop());
      quitter.join();
      // Quit from a layer thread.
      ASSERT_TRUE(CefPostTask(TID_IO, Closure(base::BindOnce(&QuitLoop))));
      EXPECT_TRUE(runtime.RunLoop());
    }
    EXPECT_EQ(lwv_test::WaitForLayerThreads(0), 0u) << "round " << round;
  }
}

TEST(CefTaskTest, QuitBeforeRunEndsTheNextRunAtOnce) {
  ScopedCefRuntime runtime;
  ASSERT_TRUE(runtime.initialized());
  std::atomic<int> runs(0);
  std::atomic<int> deletions(0);
  CefQuitMessageLoop();
  ASSERT_TRUE(CefPostTask(TID_UI, new CountingTask(&runs, &deletions)));
  EXPECT_TRUE(runtime.RunLoop(5000));
  EXPECT_EQ(runs.load(), 0);
  // The task is still queued for the next run.
  ASSERT_TRUE(CefPostTask(TID_UI, Closure(base::BindOnce(&QuitLoop))));
  EXPECT_TRUE(runtime.RunLoop());
  EXPECT_EQ(runs.load(), 1);
}

TEST(CefTaskTest, ShutdownReleasesQueuedTasksWithoutRunningThem) {
  std::atomic<int> runs(0);
  std::atomic<int> deletions(0);
  {
    ScopedCefRuntime runtime;
    ASSERT_TRUE(runtime.initialized());
    for (CefThreadId id : kAllThreads) {
      ASSERT_TRUE(CefPostDelayedTask(id, new CountingTask(&runs, &deletions), 3600 * 1000));
      ASSERT_TRUE(CefPostDelayedTask(id, new CountingTask(&runs, &deletions, true),
                                     3600 * 1000));
    }
    // The loop never runs, so this one is still queued too. (An immediate
    // TID_UI task could run: shutdown serves TID_UI while the others stop.)
    ASSERT_TRUE(CefPostDelayedTask(TID_UI, new CountingTask(&runs, &deletions), 1000 * 1000));
  }
  EXPECT_EQ(runs.load(), 0);
  // Each destruction-posted task was either refused or dropped with its
  // queue; either way it is gone by now.
  EXPECT_EQ(deletions.load(), 3 * static_cast<int>(std::size(kAllThreads)) + 1);
}

// How long a task waits for the shutdown to begin: no measurement, only an
// end for a run in which it never does.
constexpr int kShutdownLimitMs = 60000;

// Runs until the shutdown has begun (its own queue refuses new tasks), so
// the shutdown meets it running, then finishes.
void TaskThatOutlivesTheShutdownsStart(std::promise<void>* started,
                                       std::atomic<bool>* saw_shutdown,
                                       std::atomic<bool>* finished) {
  started->set_value();
  *saw_shutdown = lwv_test::WaitUntil(
      [] { return !CefPostTask(TID_FILE_USER_BLOCKING, Closure(base::BindOnce([] {}))); },
      kShutdownLimitMs, 1);
  *finished = true;
}

TEST(CefTaskTest, ShutdownWaitsForTheTaskThatIsRunning) {
  std::atomic<bool> saw_shutdown(false);
  std::atomic<bool> finished(false);
  {
    ScopedCefRuntime runtime;
    ASSERT_TRUE(runtime.initialized());
    std::promise<void> started;
    std::future<void> running = started.get_future();
    ASSERT_TRUE(CefPostTask(TID_FILE_USER_BLOCKING,
                            Closure(base::BindOnce(&TaskThatOutlivesTheShutdownsStart, &started,
                                                   &saw_shutdown, &finished))));
    running.wait();
  }
  EXPECT_TRUE(saw_shutdown.load()) << "the task never saw its queue close";
  EXPECT_TRUE(finished.load());
}

}  // namespace

namespace {

void WaitForUiTask(std::promise<void>* ran_on_ui, std::atomic<bool>* io_done) {
  std::promise<void>* promise = ran_on_ui;
  CefPostTask(TID_UI, CefCreateClosureTask(base::BindOnce(
                          [](std::promise<void>* p) { p->set_value(); }, promise)));
  ran_on_ui->get_future().wait();
  *io_done = true;
}

// Records on which thread it is destroyed.
class WhereDestroyedTask : public CefTask {
 public:
  explicit WhereDestroyedTask(std::atomic<bool>* on_renderer) : on_renderer_(on_renderer) {}
  ~WhereDestroyedTask() override { *on_renderer_ = CefCurrentlyOn(TID_RENDERER); }
  void Execute() override {}

 private:
  std::atomic<bool>* on_renderer_;
  IMPLEMENT_REFCOUNTING(WhereDestroyedTask);
};

}  // namespace

// A layer thread that waits for TID_UI while shutdown stops it: shutdown
// serves TID_UI meanwhile instead of waiting for that thread forever.
TEST(CefTaskTest, ShutdownServesTheUiThreadWhileOthersWaitForIt) {
  std::promise<void> ran_on_ui;
  std::atomic<bool> io_done(false);
  {
    ScopedCefRuntime runtime;
    ASSERT_TRUE(runtime.initialized());
    std::promise<void> io_started;
    ASSERT_TRUE(CefPostTask(TID_IO, Closure(base::BindOnce(
                                        [](std::promise<void>* started, std::promise<void>* ui,
                                           std::atomic<bool>* done) {
                                          started->set_value();
                                          WaitForUiTask(ui, done);
                                        },
                                        &io_started, &ran_on_ui, &io_done))));
    io_started.get_future().wait();
  }  // CefShutdown without the loop ever running
  EXPECT_TRUE(io_done.load());
}

TEST(CefTaskTest, LeftoverTasksAreReleasedOnTheirOwnThread) {
  std::atomic<bool> on_renderer(false);
  {
    ScopedCefRuntime runtime;
    ASSERT_TRUE(runtime.initialized());
    ASSERT_TRUE(CefPostDelayedTask(TID_RENDERER, new WhereDestroyedTask(&on_renderer),
                                   3600 * 1000));
  }
  EXPECT_TRUE(on_renderer.load());
}
