// The browser layer started for one test: initialised on the test's thread
// (which becomes TID_UI) and shut down when the object goes away.

#ifndef TESTS_SUPPORT_CEF_RUNTIME_H_
#define TESTS_SUPPORT_CEF_RUNTIME_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "include/cef_app.h"
#include "runtime/engine.h"

namespace lwv_test {

class ScopedCefRuntime {
 public:
  // CefInitialize with `args` as the process's arguments (the program name
  // first), `settings` and `app`, with the in-process engine unless the
  // test chose another with cef_runtime::SetEngineFactory before.
  explicit ScopedCefRuntime(CefRefPtr<CefApp> app = nullptr,
                            const CefSettings& settings = CefSettings(),
                            std::vector<std::string> args = {"lumenweave-test"});
  ~ScopedCefRuntime();  // CefShutdown
  ScopedCefRuntime(const ScopedCefRuntime&) = delete;
  ScopedCefRuntime& operator=(const ScopedCefRuntime&) = delete;

  // Whether CefInitialize succeeded.
  bool initialized() const { return initialized_; }

  // Runs the message loop until something calls CefQuitMessageLoop; false
  // when `timeout_ms` passed first (the loop is then quit by the runtime
  // itself, so a broken test fails instead of hanging).
  bool RunLoop(int64_t timeout_ms = 10000);

  // Runs the message loop until `done` answers true (checked on TID_UI
  // every few milliseconds) or `timeout_ms` passed; returns `done()`.
  bool RunUntil(const std::function<bool()>& done, int64_t timeout_ms = 10000);

 private:
  std::vector<std::string> args_;
  std::vector<char*> argv_;
  bool initialized_ = false;
};

// Runs `body` on the layer thread `id` and waits until it has run (and the
// task carrying it is gone). Not for TID_UI from TID_UI.
void RunOnThreadAndWait(CefThreadId id, const std::function<void()>& body);

// The engine the next ScopedCefRuntime starts; null goes back to the
// in-process engine, which tests get by default.
void ChooseEngineForTest(std::function<std::unique_ptr<cef_runtime::Engine>()> factory);

// The number of threads the process has now (entries of /proc/self/task).
size_t CountProcessThreads();

// How long a thread count may take to come to what a test expects: no
// measurement, only an end for a run whose threads never go.
constexpr int64_t kThreadCountLimitMs = 60000;

// The number of threads once it is `expected`, or after `timeout_ms`: a
// joined thread may still be listed for a moment while the kernel reaps it.
size_t WaitForProcessThreads(size_t expected, int64_t timeout_ms = kThreadCountLimitMs);

// The threads the process has now whose name (as `top -H` shows it) is one
// of `names`.
size_t CountThreadsNamed(const std::set<std::string>& names);

// The layer's own threads the process has now, known by their names: unlike
// every thread of the process, a count that a sanitizer's or a library's
// helper thread does not change.
size_t CountLayerThreads();
size_t WaitForLayerThreads(size_t expected, int64_t timeout_ms = kThreadCountLimitMs);

}  // namespace lwv_test

#endif  // TESTS_SUPPORT_CEF_RUNTIME_H_
