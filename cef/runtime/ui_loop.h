// What TID_UI's message loop watches besides its tasks: descriptors such as
// the X connection, served on TID_UI by the same thread that runs the
// tasks, with one poll() over the descriptors and the queue's wake-up.

#ifndef CEF_RUNTIME_UI_LOOP_H_
#define CEF_RUNTIME_UI_LOOP_H_

namespace cef_runtime {

// One watched descriptor. Every method runs on TID_UI, outside the task
// queue's lock, so it may post tasks and call into the layer.
class FdWatcher {
 public:
  virtual ~FdWatcher() = default;

  // Before each sleep: true when work is already waiting without the
  // descriptor becoming readable (events Xlib has read into its own queue),
  // so the loop does not sleep. Also the place to flush pending output.
  virtual bool HasPendingWork() = 0;

  // The descriptor became readable, or HasPendingWork said so.
  virtual void OnReadable() = 0;
};

// Adds `watcher` for `fd` to TID_UI's loop, or removes it. On TID_UI only,
// between CefInitialize and CefShutdown; a watcher must be removed before it
// is destroyed. False for a negative descriptor or a null watcher; a call
// away from TID_UI is the caller's bug (REQUIRE_LAYER_THREAD).
bool AddUiFdWatcher(int fd, FdWatcher* watcher);
void RemoveUiFdWatcher(FdWatcher* watcher);

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_UI_LOOP_H_
