// The public task functions over the layer's threads.

#include "include/cef_task.h"

#include <utility>

#include "include/wrapper/cef_closure_task.h"
#include "runtime/browser_threads.h"

// True only when the calling thread is the layer thread `threadId` names, as BrowserThreads
// decides.
bool CefCurrentlyOn(CefThreadId threadId) {
  return cef_runtime::BrowserThreads::CurrentlyOn(threadId);
}

bool CefPostTask(CefThreadId threadId, CefRefPtr<CefTask> task) {
  // Takes the same path as CefPostDelayedTask with a delay of 0; the result is whatever
  // BrowserThreads::Post reports.
  return cef_runtime::BrowserThreads::Post(threadId, std::move(task), 0);
}

bool CefPostDelayedTask(CefThreadId threadId, CefRefPtr<CefTask> task, int64_t delay_ms) {
  return cef_runtime::BrowserThreads::Post(threadId, std::move(task), delay_ms);
}

namespace {

class ClosureTask : public CefTask {
 public:
  explicit ClosureTask(base::OnceClosure closure) : closure_(std::move(closure)) {}

  void Execute() override {
    // The closure runs at most once: running it by move consumes it, so a later Execute finds it
    // empty and does nothing.
    if (closure_) std::move(closure_).Run();
  }

 private:
  base::OnceClosure closure_;
  IMPLEMENT_REFCOUNTING(ClosureTask);
};

}  // namespace

CefRefPtr<CefTask> CefCreateClosureTask(base::OnceClosure closure) {
  return new ClosureTask(std::move(closure));
}
