// The one thread a state belongs to: its tasks (work posted from any
// thread, timers included) run there one at a time, in posting order
// (delayed ones at their time), so the state needs no lock. What touches
// the state runs as such a task, or is called by one. A caller that must
// not wait for the thread to wake may run its task at once on its own
// thread instead, as a task of the sequence, while the sequence has
// nothing else to do (RunNowIfIdle): tasks still run one at a time and
// in posting order, whichever thread runs them.
//
// SequenceChecker states it to clang's thread-safety analysis: fields
// marked ABSL_GUARDED_BY(checker) and functions marked
// ABSL_EXCLUSIVE_LOCKS_REQUIRED(checker) are for the sequence only, and a
// task says where it runs with checker.AssertCurrent(), which a debug
// build checks.

#ifndef CEF_RUNTIME_CHROMIUM_ENGINE_SEQUENCE_H_
#define CEF_RUNTIME_CHROMIUM_ENGINE_SEQUENCE_H_

#include <absl/base/thread_annotations.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace cef_runtime {

class EngineSequence {
 public:
  using Task = std::function<void()>;

  // Starts the sequence's thread, which the system knows as `thread_name`
  // (a string literal, at most 15 characters).
  explicit EngineSequence(const char* thread_name);
  // Stop.
  ~EngineSequence();
  EngineSequence(const EngineSequence&) = delete;
  EngineSequence& operator=(const EngineSequence&) = delete;

  // Any thread. Runs `task` on the sequence `delay_ms` (0 or more)
  // milliseconds from now. False once the sequence stopped (or for a null
  // task): the task is released on the caller's thread without running.
  bool Post(Task task, int64_t delay_ms = 0);

  // Any thread but the sequence (its own thread, or a task run by
  // RunNowIfIdle). When no task posted without a delay waits and none runs,
  // runs `task` here and now, as a task of the sequence (IsCurrent is true
  // in it, and a task posted meanwhile waits until it returns), and returns
  // true; otherwise, on the sequence or once the sequence stopped, runs
  // nothing and returns false, and the caller posts it. It never waits.
  // A delayed task that falls due meanwhile may run after it.
  bool RunNowIfIdle(const Task& task);

  // Whether the caller runs on the sequence: on its thread, or in a task
  // RunNowIfIdle runs. Lock-free, any thread.
  bool IsCurrent() const;

  // Runs `task` on the sequence and returns once it ran (true), or once the
  // sequence stopped without running it (false). Never on the sequence
  // itself, which would wait for itself: there it is the caller's bug,
  // reported (and a debug build stops), and returns false at once.
  bool RunAndWait(Task task);

  // Refuses further tasks and lets the running one finish; the tasks that
  // never ran are released on the sequence's thread, which then ends. From
  // another thread it returns once the thread has ended and no task runs
  // anywhere. On the sequence itself (its owner let go of it from one of
  // its tasks) it returns at once and the thread ends after that task. Any
  // thread, any number of times.
  void Stop();

 private:
  // What the thread uses, which lives until the thread and the sequence
  // have both let it go.
  class Core;

  const std::shared_ptr<Core> core_;
  std::thread thread_;
};

// What clang's analysis knows as "on the engine's sequence". Bound to one
// sequence at construction.
class ABSL_LOCKABLE SequenceChecker {
 public:
  explicit SequenceChecker(const EngineSequence* sequence) : sequence_(sequence) {}
  SequenceChecker(const SequenceChecker&) = delete;
  SequenceChecker& operator=(const SequenceChecker&) = delete;

  // Tells the analysis that the caller runs on the sequence (a task does so
  // first); a debug build stops when it does not, a release build logs it
  // (with the caller's name).
  void AssertCurrent(const char* function = __builtin_FUNCTION()) const
      ABSL_ASSERT_EXCLUSIVE_LOCK();

 private:
  const EngineSequence* const sequence_;
};

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_CHROMIUM_ENGINE_SEQUENCE_H_
