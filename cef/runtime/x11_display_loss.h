// What a thread of the process does when its X connection breaks (the
// server ended, the session closed).
//
// Xlib's default is exit(1) from whichever thread meets the broken
// connection first; two threads that meet it together run the process's
// exit handlers at once and crash. A connection given to
// KeepThreadOnDisplayLoss instead only marks itself lost and lets its
// thread go on without it: every later call on it returns at once, and the
// thread stops using it. What the process does about the loss is the
// embedder's: Xlib calls the process's I/O error handler (XSetIOErrorHandler)
// first, once per connection, on the thread that met the loss.

#ifndef CEF_RUNTIME_X11_DISPLAY_LOSS_H_
#define CEF_RUNTIME_X11_DISPLAY_LOSS_H_

#include <atomic>

struct _XDisplay;

namespace cef_runtime {

// Sets `*lost` when `display` breaks, instead of ending the process.
// `lost` must outlive the connection. Right after XOpenDisplay, on the
// thread that owns the connection.
void KeepThreadOnDisplayLoss(_XDisplay* display, std::atomic<bool>* lost);

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_X11_DISPLAY_LOSS_H_
