// Tasks and the layer's named threads.
//
// Each thread id of cef_thread_id_t names one thread with one task queue.
// Tasks posted to a thread run on it one at a time: immediate tasks in the
// order they were posted, delayed tasks when they are due (tasks due at the
// same moment in posting order). The queues accept tasks from
// CefInitialize until CefShutdown; the TID_UI queue is served while
// cef_run_message_loop runs on the thread that initialised. A task that is
// still queued at shutdown is released without running.

#ifndef CEF_INCLUDE_CEF_TASK_H_
#define CEF_INCLUDE_CEF_TASK_H_

#include <cstdint>

#include "include/cef_base.h"

// One unit of work posted to a thread. The queue holds a reference until
// Execute has returned (or until the task is dropped at shutdown).
class CefTask : public virtual CefBaseRefCounted {
 public:
  // Runs on the thread the task was posted to.
  virtual void Execute() = 0;
};

// True when the calling thread is the thread `threadId` names.
bool CefCurrentlyOn(CefThreadId threadId);

// Queues `task` on the thread `threadId`. False (and the task is not kept)
// when that thread does not accept tasks: before CefInitialize, after
// CefShutdown, or for a null task. Any thread may post.
bool CefPostTask(CefThreadId threadId, CefRefPtr<CefTask> task);

// As CefPostTask, with the task run no earlier than `delay_ms` milliseconds
// (monotonic clock) from now; a negative delay counts as 0, one beyond a
// century as a century.
bool CefPostDelayedTask(CefThreadId threadId,
                        CefRefPtr<CefTask> task,
                        int64_t delay_ms);

#endif  // CEF_INCLUDE_CEF_TASK_H_
