// The input monitor of the main window on X11: reports the user's mouse
// buttons, wheel turns and keys in the main window to the script recorder.
//
// The page is often drawn by another X client (an engine's own window,
// reparented into the browser's window) that holds the page's button
// presses, and X lets only one client select those on a window. So the
// monitor reads the server's device input through the RECORD extension
// (from every client, as the devices give it) over a connection of its own,
// and keeps what the main window was given:
// - a button or wheel notch pressed with the pointer inside the browser's
//   window, where the main window's top-level window is the topmost one
//   under the pointer; the release of a button whose press was reported,
//   wherever it happens (the press's window keeps the pointer until then);
// - a key pressed while the input focus is in the main window's top-level
//   window (its frame, itself or any window below it, the engine's
//   included), or, while the focus follows the pointer, with the pointer
//   over that window; the release of a key whose press was reported.
// Focus, stacking and geometry are read as each event is handled, so an
// event that waits behind a slow receiver is judged by the windows as they
// are then.
//
// Without RECORD on the server the monitor falls back to selecting button
// and key events on the main window and every window below it (new
// children as they appear); where another client already has a window's
// button presses, those presses are not seen. The fallback is logged once
// per process.
//
// Keys repeated by the server arrive as repeated presses, which the
// recorder folds into one.
//
// Points are reported relative to the browser's own window (its origin is
// the browser's (0, 0)), so they are browser coordinates as the browser
// actions send them. Named keys become key codes, printable ASCII keys
// characters (the unshifted character; shift arrives as its own key);
// other keys are not reported.
//
// Threads. Start and Stop are called by the recorder's owner, one at a
// time; the events are read and reported on the monitor's own thread, which
// may block in the receiver (the recorder asks the web application about
// each click), and only there. Input given after Start returns is seen (it
// waits until the server records). Stop joins that thread, so no report is
// made after it returns, whatever input arrives meanwhile: the reader's
// thread ends the recording and reads what is left of it, unreported,
// before it ends, and the reader's state lives until the record connection
// is closed.

#ifndef SHELL_LINUX_X11_INPUT_MONITOR_H_
#define SHELL_LINUX_X11_INPUT_MONITOR_H_

#include <atomic>
#include <memory>
#include <string>

#include "include/internal/cef_types_linux.h"
#include "shell/automation/script_recorder.h"
#include "shell/core/synchronization.h"

namespace lwv_shell {

class X11InputMonitor : public automation::InputMonitor {
 public:
  // `top_window`: the main window, whose input is watched.
  // `browser_window`: the window whose origin is the browser's (0, 0); 0
  // takes the top window. `display_name`: the X display, or empty for the
  // DISPLAY environment variable.
  X11InputMonitor(unsigned long top_window, unsigned long browser_window,
                  const std::string& display_name = std::string());
  ~X11InputMonitor() override;  // stops
  X11InputMonitor(const X11InputMonitor&) = delete;
  X11InputMonitor& operator=(const X11InputMonitor&) = delete;

  // Connects, starts reading the input and starts the thread. False for a
  // null receiver, a second start, no display, or a top window that does
  // not exist.
  bool Start(automation::InputReceiver* receiver) override;
  void Stop() override;

  // The CEF event flags of an X modifier and button state.
  static int ModifiersFromXState(unsigned int state);

 private:
  class RecordReader;
  class SelectionReader;

  // Each makes the reader thread (not started) and what it reads from;
  // StartRecording gives null when the server cannot record. `root`: the
  // top window's root.
  std::unique_ptr<core::StoppableThread> StartRecording(automation::InputReceiver* receiver,
                                                        unsigned long root);
  std::unique_ptr<core::StoppableThread> StartSelecting(automation::InputReceiver* receiver);
  // Disables and frees the context and closes its connection.
  void EndRecording();
  void CloseDisplays();

  std::unique_ptr<core::StoppableThread> thread_;
  // The monitor's own connection while it runs: requests about windows,
  // and the RECORD context's control.
  XDisplay* display_ = nullptr;
  // The connection RECORD sends the input on, and its context; none in
  // the fallback.
  XDisplay* record_display_ = nullptr;
  unsigned long record_context_ = 0;
  // Set by Xlib, on whichever thread meets it, when the server of either
  // connection went away; the reader then stops reading. Outlives both
  // connections.
  std::atomic<bool> display_lost_{false};
  const unsigned long top_window_;
  const unsigned long browser_window_;
  const std::string display_name_;
};

}  // namespace lwv_shell

#endif  // SHELL_LINUX_X11_INPUT_MONITOR_H_
