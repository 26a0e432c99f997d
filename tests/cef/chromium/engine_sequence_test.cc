// The Chromium engine's sequence: tasks from many threads run on its one
// thread (or, while it is idle, at once on a caller's), one at a time and
// in each poster's order; a synchronous call
// waits for its task and is refused on the sequence itself; a stop drops
// what never ran (released on the sequence's thread) and refuses what comes
// after (released on the poster's); and the sequence may be let go of from
// one of its own tasks, as the engine is when its last owner drops it there.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/chromium/engine_sequence.h"
#include "tests/support/wait_until.h"

namespace {

using cef_runtime::EngineSequence;
using lwv_test::WaitUntil;

constexpr int kWaitMs = 30000;

// Records the thread that released it.
struct ReleaseWitness {
  explicit ReleaseWitness(std::atomic<std::thread::id>* released_on) : released_on(released_on) {}
  ~ReleaseWitness() { *released_on = std::this_thread::get_id(); }
  std::atomic<std::thread::id>* released_on;
};

TEST(EngineSequenceTest, TasksFromManyThreadsRunOneAtATimeInEachPostersOrder) {
  EngineSequence sequence("lwv-test-seq");
  // The last poster runs its tasks at once whenever the sequence is idle,
  // and posts them otherwise, as the engine does with a page's answers.
  constexpr int kPosters = 4;
  constexpr int kTasksEach = 500;
  std::mutex mutex;  // only for the test's own record
  std::vector<int> last_seen(kPosters, -1);
  std::atomic<int> out_of_order{0}, off_sequence{0}, ran{0}, running{0}, overlapped{0};
  std::vector<std::thread> posters;
  for (int poster = 0; poster < kPosters; ++poster) {
    posters.emplace_back([&, poster] {
      for (int i = 0; i < kTasksEach; ++i) {
        ASSERT_FALSE(sequence.IsCurrent());
        EngineSequence::Task task = [&, poster, i] {
          if (running.fetch_add(1) != 0) overlapped.fetch_add(1);
          if (!sequence.IsCurrent()) off_sequence.fetch_add(1);
          {
            std::lock_guard<std::mutex> lock(mutex);
            if (last_seen[poster] != i - 1) out_of_order.fetch_add(1);
            last_seen[poster] = i;
          }
          ran.fetch_add(1);
          running.fetch_sub(1);
        };
        if (poster == kPosters - 1 && sequence.RunNowIfIdle(task)) continue;
        sequence.Post(std::move(task));
      }
    });
  }
  for (std::thread& poster : posters) poster.join();
  // Posted last from here, so it runs after all of them.
  bool waited_for = false;
  ASSERT_TRUE(sequence.RunAndWait([&] { waited_for = ran.load() == kPosters * kTasksEach; }));
  EXPECT_TRUE(waited_for);
  EXPECT_EQ(out_of_order.load(), 0);
  EXPECT_EQ(off_sequence.load(), 0);
  EXPECT_EQ(overlapped.load(), 0);
}

TEST(EngineSequenceTest, AnIdleSequenceRunsATaskAtOnceOnTheCallersThread) {
  EngineSequence sequence("lwv-test-seq");
  std::vector<std::string> order;  // written only by the sequence's tasks
  bool nested_ran = false;
  bool current = false;
  ASSERT_TRUE(sequence.RunNowIfIdle([&] {
    current = sequence.IsCurrent();
    // On the sequence: the task runs where it is, never nested.
    EXPECT_FALSE(sequence.RunNowIfIdle([&] { nested_ran = true; }));
    // Posted meanwhile: it waits until this task returns.
    sequence.Post([&] { order.push_back("posted"); });
    order.push_back("at once");
  }));
  EXPECT_TRUE(current);
  EXPECT_FALSE(nested_ran);
  EXPECT_FALSE(sequence.IsCurrent());
  ASSERT_TRUE(sequence.RunAndWait([] {}));
  EXPECT_EQ(order, (std::vector<std::string>{"at once", "posted"}));

  // While a task runs on the sequence's thread, nothing runs at once: the
  // caller is told at once and posts its task instead.
  std::atomic<bool> go{false}, busy{false};
  ASSERT_TRUE(sequence.Post([&] {
    busy = true;
    EXPECT_TRUE(WaitUntil([&] { return go.load(); }, kWaitMs));
  }));
  ASSERT_TRUE(WaitUntil([&] { return busy.load(); }, kWaitMs));
  bool overtook = false;
  EXPECT_FALSE(sequence.RunNowIfIdle([&] { overtook = true; }));
  go = true;
  ASSERT_TRUE(sequence.RunAndWait([] {}));
  EXPECT_FALSE(overtook);
}

TEST(EngineSequenceTest, AStopWaitsForATaskRunAtOnceElsewhere) {
  auto sequence = std::make_unique<EngineSequence>("lwv-test-seq");
  std::atomic<bool> running{false}, stopping{false}, stopped{false};
  bool stopped_meanwhile = true;
  std::thread runner([&] {
    EXPECT_TRUE(sequence->RunNowIfIdle([&] {
      running = true;
      ASSERT_TRUE(WaitUntil([&] { return stopping.load(); }, kWaitMs));
      // The stop refuses new tasks first, then waits for this one: the
      // time given here is only how long a broken stop has to show.
      ASSERT_TRUE(WaitUntil([&] { return !sequence->Post([] {}); }, kWaitMs));
      stopped_meanwhile = WaitUntil([&] { return stopped.load(); }, 500);
    }));
  });
  ASSERT_TRUE(WaitUntil([&] { return running.load(); }, kWaitMs));
  stopping = true;
  sequence->Stop();
  stopped = true;
  runner.join();
  EXPECT_FALSE(stopped_meanwhile);
  bool ran = false;
  EXPECT_FALSE(sequence->RunNowIfIdle([&] { ran = true; }));
  EXPECT_FALSE(ran);
}

TEST(EngineSequenceTest, AStopDropsWhatNeverRanAndRefusesWhatComesAfter) {
  EngineSequence sequence("lwv-test-seq");
  std::atomic<std::thread::id> sequence_thread{};
  ASSERT_TRUE(sequence.RunAndWait([&] { sequence_thread = std::this_thread::get_id(); }));

  // A task due long after the stop never runs; it is released on the
  // sequence's thread, as the tasks that ran are.
  std::atomic<std::thread::id> pending_released_on{};
  std::atomic<bool> pending_ran{false};
  auto pending = std::make_shared<ReleaseWitness>(&pending_released_on);
  ASSERT_TRUE(sequence.Post([pending, &pending_ran] { pending_ran = true; }, 3600 * 1000));
  pending.reset();
  sequence.Stop();
  EXPECT_FALSE(pending_ran.load());
  EXPECT_EQ(pending_released_on.load(), sequence_thread.load());

  // After the stop: refused at once, released by the poster.
  std::atomic<std::thread::id> late_released_on{};
  auto late = std::make_shared<ReleaseWitness>(&late_released_on);
  std::atomic<bool> late_ran{false};
  EXPECT_FALSE(sequence.Post([late, &late_ran] { late_ran = true; }));
  late.reset();
  EXPECT_EQ(late_released_on.load(), std::this_thread::get_id());
  EXPECT_FALSE(sequence.RunAndWait([&] { late_ran = true; }));
  EXPECT_FALSE(late_ran.load());
  sequence.Stop();  // again: nothing
}

TEST(EngineSequenceTest, ASynchronousCallOnTheSequenceItselfIsRefused) {
  std::atomic<bool> inner_ran{false};
#ifdef NDEBUG
  EngineSequence sequence("lwv-test-seq");
  bool refused = false;
  ASSERT_TRUE(sequence.RunAndWait(
      [&] { refused = !sequence.RunAndWait([&] { inner_ran = true; }); }));
  EXPECT_TRUE(refused);
  EXPECT_FALSE(inner_ran.load());
#else
  // A debug build stops at the caller's bug. The child must have the
  // sequence's thread: a child forked from this process has none, and its
  // first wait would never end. The threadsafe style starts the child
  // afresh, and it makes its own sequence.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        EngineSequence own("lwv-test-seq");
        own.RunAndWait([&] { own.RunAndWait([&] { inner_ran = true; }); });
      },
      "engine's sequence");
  GTEST_FLAG_SET(death_test_style, style);
#endif
}

TEST(EngineSequenceTest, ItsOwnerMayLetGoOfItInOneOfItsTasks) {
  auto owner = std::make_shared<std::unique_ptr<EngineSequence>>(
      std::make_unique<EngineSequence>("lwv-test-seq"));
  EngineSequence* sequence = owner->get();
  std::atomic<bool> go{false}, let_go{false}, after_ran{false};
  ASSERT_TRUE(sequence->Post([owner, &go, &let_go] {
    EXPECT_TRUE(WaitUntil([&] { return go.load(); }, kWaitMs));
    owner->reset();  // destroyed here, on its own thread: stops without a join
    let_go = true;
  }));
  // Queued behind the task that stops the sequence: it never runs.
  ASSERT_TRUE(sequence->Post([&after_ran] { after_ran = true; }));
  owner.reset();
  go = true;
  ASSERT_TRUE(WaitUntil([&] { return let_go.load(); }, kWaitMs));
  EXPECT_FALSE(after_ran.load());
}

}  // namespace
