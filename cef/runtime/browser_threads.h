// The layer's named threads: TID_UI on the thread that initialised, the
// others on threads of their own.

#ifndef CEF_RUNTIME_BROWSER_THREADS_H_
#define CEF_RUNTIME_BROWSER_THREADS_H_

#include <cstdint>

#include "include/cef_task.h"

namespace cef_runtime {

// Process-wide. Start and Stop are called by initialisation and shutdown on
// the thread that becomes (and was) TID_UI; everything else from any thread.
class BrowserThreads {
 public:
  // Makes the calling thread TID_UI and starts one thread for each other
  // id. False when already started.
  static bool Start();

  // On TID_UI: closes every queue, joins every layer thread and releases
  // the tasks that never ran. Waits for the task each thread is running.
  // Nothing when not started or called from another thread.
  static void Stop();

  static bool Post(CefThreadId id, CefRefPtr<CefTask> task, int64_t delay_ms);
  static bool CurrentlyOn(CefThreadId id);

  // Serves TID_UI's queue until QuitMessageLoop or Stop; nothing when not
  // called on TID_UI.
  static void RunMessageLoop();
  static void QuitMessageLoop();
};

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_BROWSER_THREADS_H_
