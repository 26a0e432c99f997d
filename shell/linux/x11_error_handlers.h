// The browser process's Xlib error handlers. A protocol error (a request
// on a window that has just gone, say) must not end the shell, as Xlib's
// default handler would: it is logged at ERROR as "X error received: type
// ..., serial ..., error_code ..., request_code ..., minor_code ...
// Message: <Xlib's text of the error>" and the shell goes on. A lost
// connection to the display is logged as "Unknown X IO error received";
// Xlib ends the process after that, as nothing can be shown any more.

#ifndef SHELL_LINUX_X11_ERROR_HANDLERS_H_
#define SHELL_LINUX_X11_ERROR_HANDLERS_H_

namespace lwv_shell {

// Installs both handlers for every Xlib connection of the process. Main
// thread, right after the browser layer is initialised.
void InstallX11ErrorHandlers();

}  // namespace lwv_shell

#endif  // SHELL_LINUX_X11_ERROR_HANDLERS_H_
