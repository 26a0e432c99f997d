// What the layer remembers between CefInitialize and CefShutdown, readable
// by the rest of the runtime (and by tests of the runtime) from any thread:
// each call reads under the state's own lock and holds it only while it
// reads, so a caller may hold locks of its own.

#ifndef CEF_RUNTIME_PROCESS_STATE_H_
#define CEF_RUNTIME_PROCESS_STATE_H_

#include "include/cef_app.h"

namespace cef_runtime {

// True between a successful CefInitialize and CefShutdown.
bool IsInitialized();

// The settings' uncaught_exception_stack_size; 0 when not initialised.
int UncaughtExceptionStackSize();

// The browser process's command line after the application's hook, or
// null when not initialised.
CefRefPtr<CefCommandLine> GetBrowserCommandLine();

// The in-process engine's zygote command line after the child-launch hook,
// or null when that engine does not run.
CefRefPtr<CefCommandLine> GetZygoteCommandLine();

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_PROCESS_STATE_H_
