// The layer's named threads: TID_UI on the thread that initialised, the
// others on threads of their own, which the system knows by name ("lwv-io",
// "lwv-file", "lwv-launcher", "lwv-renderer"). Their lifetime also bounds
// the worker pools' (runtime/worker_pool.h).

#ifndef CEF_RUNTIME_BROWSER_THREADS_H_
#define CEF_RUNTIME_BROWSER_THREADS_H_

#include <cstdint>

#include "include/cef_task.h"

namespace cef_runtime {

// Process-wide. Start and Stop are called by initialisation and shutdown on
// the thread that becomes (and was) TID_UI; everything else from any thread.
class BrowserThreads {
 public:
  // Makes the calling thread TID_UI, starts one thread for each other id
  // and opens the worker pools (runtime/worker_pool.h). False when already
  // started.
  static bool Start();

  // On TID_UI. Stops every other thread first: each queue refuses new
  // tasks, its thread finishes the task it runs, runs its shutdown hooks and
  // releases the tasks that never ran, itself. Meanwhile TID_UI keeps
  // running its own tasks, so a layer thread that waits for TID_UI is never
  // stuck. Then TID_UI's queue closes the same way. Last, every worker pool
  // stops: its work is cancelled and its threads joined. Nothing when not
  // started or called from another thread.
  static void Stop();

  // Runs `hook` on `id` at every Stop, after the thread's last task and
  // before its leftover tasks are released: the place to end work that a
  // dropped task would otherwise leave half done. Registering the same
  // function again does nothing. Any thread, any time.
  static void AddShutdownHook(CefThreadId id, void (*hook)());

  static bool Post(CefThreadId id, CefRefPtr<CefTask> task, int64_t delay_ms);
  static bool CurrentlyOn(CefThreadId id);

  // The named thread the caller is, or false. Lock-free.
  static bool CurrentId(CefThreadId* id);

  // Serves TID_UI's queue until QuitMessageLoop or Stop. On TID_UI only.
  static void RunMessageLoop();
  static void QuitMessageLoop();
};

// Reports a call of `function` away from the named thread `thread` that it
// requires: the caller's bug. A debug build stops there; a release build
// logs it (see REQUIRE_LAYER_THREAD).
void ReportWrongThread(const char* thread, const char* function);

}  // namespace cef_runtime

// For the layer's own functions that may only run on one named thread: a
// call on another stops a debug build; in a release build it is logged and
// the function returns (with the value given after the id, if any) before
// it touches that thread's state.
#define REQUIRE_LAYER_THREAD(id, ...)                                  \
  do {                                                                 \
    if (!::cef_runtime::BrowserThreads::CurrentlyOn(id)) {             \
      ::cef_runtime::ReportWrongThread(#id, __func__);                 \
      return __VA_ARGS__;                                              \
    }                                                                  \
  } while (0)

#endif  // CEF_RUNTIME_BROWSER_THREADS_H_
