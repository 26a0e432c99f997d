// The functions of `window.skarnShell`: the web application's way to send
// messages to the browser process. Renderer side: every call runs on the
// renderer thread (TID_RENDERER), while the page waits for its result, and
// reaches the browser process only through process messages.
//
// A call from the main frame whose arguments pass the function's test
// becomes a process message named after the function, sent through the
// main frame of the calling context's browser, and the page gets true at
// once. A refused call sends nothing: it logs one ERROR line and the
// calling script's stack, and throws an exception into the page.
//
// Every function has a call contract (CefV8CallContract) made from its
// catalogue entry, so an engine whose page would wait for Execute may
// judge and answer the call in the page by the same rules and run Execute
// afterwards.

#ifndef SHELL_CEF_OBJECTS_V8_HANDLER_H_
#define SHELL_CEF_OBJECTS_V8_HANDLER_H_

#include <string>

#include "include/cef_process_message.h"
#include "include/cef_v8.h"

namespace lwv_shell {
namespace cef_objects {

// The page-to-browser names of the message catalogue (shell_messages.h),
// flushBrowserLog (automation mode only on the object) included.
bool IsKnownShellMethod(const std::string& name);

// The argument test of the function, its catalogue entry's `call`:
// string, boolean, integer (a whole number in the 32-bit range) or number
// (a finite number whose truncation toward zero is in the 32-bit range)
// in the function's positions and counts. False for an unknown name.
bool ValidateShellMethodArguments(const std::string& name, const CefV8ValueList& arguments);

// setupRequestHandling, modifyRequestHandling, startRequestHandling,
// stopRequestHandling and removeRequestHandling.
bool IsRequestHandlingMethod(const std::string& name);

// Copies the frame name (argument 0), for setup and modify the folder
// (argument 1) and, when given, the request id (the last optional
// argument) of arguments that passed ValidateShellMethodArguments. Outputs
// without an argument are left as they are. False for a null output or a
// name that is not a request-handling one.
bool GetRequestHandlingArguments(const std::string& name, const CefV8ValueList& arguments,
                                 std::string* frame_name, std::string* folder,
                                 std::string* request_id);

class SkarnShellV8Handler : public CefV8Handler, public CefV8CallContractSource {
 public:
  // `ends_log_on_close`: closeShell ends this process's log before the
  // message goes, so the closing renderer writes nothing more. Only a
  // renderer that runs in a process of its own may do that; a renderer
  // side inside the browser process must leave the browser's log open.
  explicit SkarnShellV8Handler(bool ends_log_on_close);

  // Always true (the call was handled); retval is true when the message
  // went, false with `exception` set when the call was refused.
  bool Execute(const CefString& name, CefRefPtr<CefV8Value> object,
               const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval,
               CefString& exception) override;

  // The catalogue's entry of `name`: its `call` letters, main frame only,
  // and the unknown-frame and invalid-parameters exceptions of Execute.
  // False for a name that is not a function of the page.
  bool GetCallContract(const CefString& name, CefV8CallContract& contract) override;

 protected:
  ~SkarnShellV8Handler() override = default;

  // The browser layer's operations that Execute uses, one per call.
  virtual CefRefPtr<CefProcessMessage> CreateProcessMessage(const std::string& name);
  virtual CefRefPtr<CefV8Context> GetCurrentContext();
  virtual CefRefPtr<CefV8Value> CreateBool(bool value);
  virtual void LogCurrentStackTrace();

 private:
  // Logs, throws and answers false.
  void Refuse(const std::string& log_line, const char* exception_text,
              CefRefPtr<CefV8Value>& retval, CefString& exception);

  const bool ends_log_on_close_;

  IMPLEMENT_REFCOUNTING(SkarnShellV8Handler);
};

}  // namespace cef_objects
}  // namespace lwv_shell

#endif  // SHELL_CEF_OBJECTS_V8_HANDLER_H_
