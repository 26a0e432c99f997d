// Tasks made from callbacks:
//
//   CefPostTask(TID_IO, CefCreateClosureTask(base::BindOnce(
//                           &Manager::StartDownload, this, url, delegate)));

#ifndef CEF_INCLUDE_WRAPPER_CEF_CLOSURE_TASK_H_
#define CEF_INCLUDE_WRAPPER_CEF_CLOSURE_TASK_H_

#include "include/base/cef_callback.h"
#include "include/cef_task.h"

// A task that runs `closure` once when executed. The closure's bound
// arguments (and the references they hold) are destroyed right after it
// has run, or with the task when it is dropped without running.
CefRefPtr<CefTask> CefCreateClosureTask(base::OnceClosure closure);

#endif  // CEF_INCLUDE_WRAPPER_CEF_CLOSURE_TASK_H_
