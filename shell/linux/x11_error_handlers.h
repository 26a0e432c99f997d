// The browser process's Xlib error handlers. A protocol error (a request
// on a window that has just gone, say) must not end the shell, as Xlib's
// default handler would: it is logged at ERROR as "X error received: type
// ..., serial ..., error_code ..., request_code ..., minor_code ...
// Message: <Xlib's text of the error>" and the shell goes on.
//
// A lost connection to the display is logged as "Unknown X IO error
// received", once for the process whichever of its connections meets it
// first, and hands the loss to the action given at installation, which
// ends the shell in order. The connections of the process are made to
// survive the loss (runtime/x11_display_loss.h), so no thread ends the
// process from inside Xlib.

#ifndef SHELL_LINUX_X11_ERROR_HANDLERS_H_
#define SHELL_LINUX_X11_ERROR_HANDLERS_H_

namespace lwv_shell {

// Called once, on the thread that met the loss, inside Xlib: it may only
// hand the work on (post a task), never call Xlib.
using DisplayLostAction = void (*)();

// Installs both handlers for every Xlib connection of the process. Main
// thread, right after the browser layer is initialised. `on_display_lost`
// may be null.
void InstallX11ErrorHandlers(DisplayLostAction on_display_lost = nullptr);

// Whether a connection of the process lost the display since the handlers
// were installed. Any thread.
bool X11DisplayWasLost();

}  // namespace lwv_shell

#endif  // SHELL_LINUX_X11_ERROR_HANDLERS_H_
