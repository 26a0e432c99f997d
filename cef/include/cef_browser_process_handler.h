// CefBrowserProcessHandler: the application's callbacks of the browser
// process.

#ifndef CEF_INCLUDE_CEF_BROWSER_PROCESS_HANDLER_H_
#define CEF_INCLUDE_CEF_BROWSER_PROCESS_HANDLER_H_

#include "include/cef_base.h"
#include "include/cef_command_line.h"

class CefBrowserProcessHandler : public virtual CefBaseRefCounted {
 public:
  // Runs on TID_PROCESS_LAUNCHER before a child process is launched, with
  // the child's command line ("--type=zygote" and so on), which the
  // application may extend. The zygote is launched during CefInitialize,
  // which returns after this callback has run for it.
  virtual void OnBeforeChildProcessLaunch(
      CefRefPtr<CefCommandLine> /*command_line*/) {}
};

#endif  // CEF_INCLUDE_CEF_BROWSER_PROCESS_HANDLER_H_
