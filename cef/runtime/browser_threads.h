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

  // On TID_UI. Stops every other thread first: each queue refuses new
  // tasks, its thread finishes the task it runs, runs its shutdown hooks and
  // releases the tasks that never ran, itself. Meanwhile TID_UI keeps
  // running its own tasks, so a layer thread that waits for TID_UI is never
  // stuck. Then TID_UI's queue closes the same way. Nothing when not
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

  // Serves TID_UI's queue until QuitMessageLoop or Stop; nothing when not
  // called on TID_UI.
  static void RunMessageLoop();
  static void QuitMessageLoop();
};

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_BROWSER_THREADS_H_
