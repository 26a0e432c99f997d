// The input monitor of the main window on X11: reports the user's mouse
// buttons, wheel turns and keys in the main window to the script recorder.
//
// The monitor opens an X connection of its own (the layer's connection
// belongs to TID_UI's loop, which hands its events only to the layer's
// windows) and selects button and key events on the main window and on
// every window below it. The page's window is a child of the browser
// view's window, and input goes to the deepest window that selects it, so
// a selection on the top-level window alone would see nothing of what the
// page gets; new children (a page window created later) are selected as
// they appear, through the creation notices of their parents.
//
// X lets one client at a time select button presses on a window; where
// another client (an engine drawing the page in a window of its own)
// already has them, the monitor leaves the presses to it and sees only
// that window's keys. Keys repeated by the server arrive as repeated
// presses (detectable auto-repeat), which the recorder folds into one.
//
// Points are reported relative to the browser's own window (its origin is
// the browser's (0, 0)), so they are browser coordinates as the browser
// actions send them. Named keys become key codes, printable ASCII keys
// characters (the unshifted character; shift arrives as its own key);
// other keys are not reported.
//
// Threads. Start and Stop are called by the recorder's owner; the events
// are read and reported on the monitor's own thread, which may block in
// the receiver (the recorder asks the web application about each click).
// Stop joins that thread, so no report is made after it returns.

#ifndef SHELL_LINUX_X11_INPUT_MONITOR_H_
#define SHELL_LINUX_X11_INPUT_MONITOR_H_

#include <atomic>
#include <memory>
#include <string>

#include "include/internal/cef_types_linux.h"
#include "shell/automation/script_recorder.h"

namespace lwv_shell {

class X11InputMonitor : public automation::InputMonitor {
 public:
  // `top_window`: the main window, whose whole tree is watched.
  // `browser_window`: the window whose origin is the browser's (0, 0); 0
  // takes the top window. `display_name`: the X display, or empty for the
  // DISPLAY environment variable.
  X11InputMonitor(unsigned long top_window, unsigned long browser_window,
                  const std::string& display_name = std::string());
  ~X11InputMonitor() override;  // stops
  X11InputMonitor(const X11InputMonitor&) = delete;
  X11InputMonitor& operator=(const X11InputMonitor&) = delete;

  // Connects, selects the input of the window tree and starts the thread.
  // False for a null receiver, a second start, no display, or a top window
  // that does not exist.
  bool Start(automation::InputReceiver* receiver) override;
  void Stop() override;

  // The CEF event flags of an X modifier and button state.
  static int ModifiersFromXState(unsigned int state);

 private:
  class ReaderThread;
  void CloseDisplay();

  std::unique_ptr<ReaderThread> thread_;
  // The monitor's own connection while it runs.
  XDisplay* display_ = nullptr;
  const unsigned long top_window_;
  const unsigned long browser_window_;
  const std::string display_name_;
};

}  // namespace lwv_shell

#endif  // SHELL_LINUX_X11_INPUT_MONITOR_H_
