#include "tests/support/cef_runtime.h"

#include <dirent.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "include/base/cef_callback.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "runtime/engine.h"

namespace lwv_test {

namespace {

struct LoopWatch {
  bool running = true;
  bool timed_out = false;
};

// Runs on TID_UI, so only while some RunLoop serves the queue.
void OnLoopTimeout(std::shared_ptr<LoopWatch> watch) {
  if (!watch->running) return;  // That loop ended long ago.
  watch->timed_out = true;
  CefQuitMessageLoop();
}

// GCC says ThreadSanitizer with a macro, clang (before 16) only through
// __has_feature.
#if defined(__SANITIZE_THREAD__)
#define LWV_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LWV_TSAN 1
#endif
#endif

#if defined(LWV_TSAN)
// ThreadSanitizer starts a thread of its own with the program's first
// thread; started here, before main, it is in every count a test takes.
[[maybe_unused]] const bool g_sanitizer_thread_started = [] {
  std::thread([] {}).join();
  return true;
}();
#endif

// Tests that want another engine set the factory themselves and say so.
bool g_engine_chosen = false;

struct UntilWatch {
  std::function<bool()> done;
  int64_t left_ms;
  bool over = false;  // that RunUntil returned: a late check does nothing
};

void CheckUntil(std::shared_ptr<UntilWatch> watch) {
  if (watch->over) return;
  if (watch->done() || watch->left_ms <= 0) {
    CefQuitMessageLoop();
    return;
  }
  watch->left_ms -= 2;
  CefPostDelayedTask(TID_UI, CefCreateClosureTask(base::BindOnce(&CheckUntil, watch)), 2);
}

}  // namespace

void RunOnThreadAndWait(CefThreadId id, const std::function<void()>& body) {
  std::promise<void> done;
  if (!CefPostTask(id, CefCreateClosureTask(base::BindOnce(
                           [](const std::function<void()>* b, std::promise<void>* d) {
                             (*b)();
                             d->set_value();
                           },
                           &body, &done)))) {
    return;
  }
  done.get_future().wait();
}

void ChooseEngineForTest(std::function<std::unique_ptr<cef_runtime::Engine>()> factory) {
  g_engine_chosen = static_cast<bool>(factory);
  cef_runtime::SetEngineFactory(std::move(factory));
}

bool ScopedCefRuntime::RunUntil(const std::function<bool()>& done, int64_t timeout_ms) {
  if (done()) return true;
  auto watch = std::make_shared<UntilWatch>();
  watch->done = done;
  watch->left_ms = timeout_ms;
  CefPostTask(TID_UI, CefCreateClosureTask(base::BindOnce(&CheckUntil, watch)));
  CefRunMessageLoop();
  watch->over = true;
  return done();
}

ScopedCefRuntime::ScopedCefRuntime(CefRefPtr<CefApp> app, const CefSettings& settings,
                                   std::vector<std::string> args)
    : args_(std::move(args)) {
  if (!g_engine_chosen) cef_runtime::SetEngineFactory(&cef_runtime::CreateInProcessEngine);
  for (auto& arg : args_) argv_.push_back(&arg[0]);
  argv_.push_back(nullptr);
  CefMainArgs main_args(static_cast<int>(args_.size()), argv_.data());
  initialized_ = CefInitialize(main_args, settings, app, nullptr);
}

ScopedCefRuntime::~ScopedCefRuntime() {
  if (initialized_) CefShutdown();
}

bool ScopedCefRuntime::RunLoop(int64_t timeout_ms) {
  auto watch = std::make_shared<LoopWatch>();
  CefPostDelayedTask(TID_UI, CefCreateClosureTask(base::BindOnce(&OnLoopTimeout, watch)),
                     timeout_ms);
  CefRunMessageLoop();
  watch->running = false;
  return !watch->timed_out;
}

size_t CountProcessThreads() {
  size_t count = 0;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return 0;
  while (dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) ++count;
  }
  closedir(dir);
  return count;
}

namespace {

size_t WaitForCount(const std::function<size_t()>& count_now, size_t expected,
                    int64_t timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  size_t count = count_now();
  while (count != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    count = count_now();
  }
  return count;
}

// A thread's name as the kernel keeps it, without the line end.
std::string ThreadName(const std::string& task) {
  std::ifstream comm("/proc/self/task/" + task + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

}  // namespace

size_t WaitForProcessThreads(size_t expected, int64_t timeout_ms) {
  return WaitForCount(&CountProcessThreads, expected, timeout_ms);
}

size_t CountThreadsNamed(const std::set<std::string>& names) {
  size_t count = 0;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return 0;
  while (dirent* entry = readdir(dir)) {
    // A thread that ends while it is read has no name to match.
    if (entry->d_name[0] != '.' && names.count(ThreadName(entry->d_name))) ++count;
  }
  closedir(dir);
  return count;
}

size_t CountLayerThreads() {
  return CountThreadsNamed({"lwv-file", "lwv-launcher", "lwv-io", "lwv-renderer"});
}

size_t WaitForLayerThreads(size_t expected, int64_t timeout_ms) {
  return WaitForCount(&CountLayerThreads, expected, timeout_ms);
}

}  // namespace lwv_test
