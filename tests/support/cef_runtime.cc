#include "tests/support/cef_runtime.h"

#include <dirent.h>

#include <cstring>
#include <memory>
#include <utility>

#include "include/base/cef_callback.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"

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

}  // namespace

ScopedCefRuntime::ScopedCefRuntime(CefRefPtr<CefApp> app, const CefSettings& settings,
                                   std::vector<std::string> args)
    : args_(std::move(args)) {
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

}  // namespace lwv_test
