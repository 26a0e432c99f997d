// Makes a helper program's dialog window transient for a given X11 window.
//
// zenity's file chooser ignores --attach, so its window is found by the
// program's process id (_NET_WM_PID) and given WM_TRANSIENT_FOR from here;
// with --modal the window manager then keeps it above, and modal to, the
// parent. The X connection is XCB's: it keeps errors (a window that
// vanished meanwhile) to itself where Xlib would hand them to the
// process-wide error handler, and the library still works, without
// parenting, where no display is reachable.
//
// Without a window manager the dialog also gets the keyboard focus, and the
// parent takes it back when the object goes, after the dialog has closed.
//
// One object per dialog, used by one thread; objects on different threads
// are independent.

#ifndef DIALOG_MANAGER_WINDOW_PARENTING_H_
#define DIALOG_MANAGER_WINDOW_PARENTING_H_

#include <sys/types.h>

#include <memory>

namespace dialog_manager {

class WindowParenting {
 public:
  // Connects to the display named by DISPLAY when `parent` is not 0.
  explicit WindowParenting(unsigned long parent);
  ~WindowParenting();
  WindowParenting(const WindowParenting&) = delete;
  WindowParenting& operator=(const WindowParenting&) = delete;

  // False when there is nothing to do: no parent, no display, or
  // the parent window does not exist.
  bool active() const;

  // Looks once for a shown top-level window of process `pid`. When there is
  // one it gets the parent unless it already has one, and the result is
  // true: nothing is left to do. False while no such window is shown yet.
  bool TryParent(pid_t pid);

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
  // The process whose dialog this object gave the focus to; 0 for none.
  pid_t dialog_pid_ = 0;
};

}  // namespace dialog_manager

#endif  // DIALOG_MANAGER_WINDOW_PARENTING_H_
