// SIGTERM and SIGINT (a session that logs out, Ctrl-C in a terminal) as a
// close request of the browser process: instead of ending the process on
// the spot, which loses what the shut-down saves, each signal runs a
// callback on TID_UI.
//
// The signal handler only writes the signal's number to a pipe; a thread of
// the watcher reads it, cancels every native dialog (open ones and later
// ones: the close must not wait for a user) and posts the callback to
// TID_UI. Signals that come
// before Start or after the watcher is destroyed keep their previous
// handling.

#ifndef SHELL_LINUX_CLOSE_SIGNALS_H_
#define SHELL_LINUX_CLOSE_SIGNALS_H_

#include <signal.h>

#include <functional>
#include <memory>
#include <thread>

namespace lwv_shell {

class CloseSignalWatcher {
 public:
  // Installs the handlers; null (logged) when the pipe or the thread cannot
  // be made. One watcher per process at a time. `on_signal` gets the
  // signal's number on TID_UI; it is posted there between CefInitialize and
  // CefShutdown only, so the watcher must be destroyed before CefShutdown.
  static std::unique_ptr<CloseSignalWatcher> Start(std::function<void(int)> on_signal);

  // Puts the previous handlers back and ends the thread.
  ~CloseSignalWatcher();

  CloseSignalWatcher(const CloseSignalWatcher&) = delete;
  CloseSignalWatcher& operator=(const CloseSignalWatcher&) = delete;

 private:
  CloseSignalWatcher() = default;
  void Watch();

  std::function<void(int)> on_signal_;
  int read_fd_ = -1;
  int write_fd_ = -1;
  struct sigaction previous_term_ = {};
  struct sigaction previous_int_ = {};
  std::thread thread_;
};

// The close button of the main window while a native dialog holds TID_UI:
// the thread that reads the window's events waits for the dialog, so the
// press would do nothing until the user answers. From WatchCloseButtonDuringDialogs on, every
// dialog open on TID_UI looks about every 100 ms for a press of the close
// button of the window `main_window` names, in TID_UI's X connection; a
// press is taken from the queue, every dialog is cancelled (as on a
// signal) and `on_close` is posted to TID_UI. TID_UI only, between
// CefInitialize and CefShutdown; stopped before the window goes.
void WatchCloseButtonDuringDialogs(std::function<unsigned long()> main_window,
                                   std::function<void()> on_close);
void StopWatchingCloseButtonDuringDialogs();

}  // namespace lwv_shell

#endif  // SHELL_LINUX_CLOSE_SIGNALS_H_
