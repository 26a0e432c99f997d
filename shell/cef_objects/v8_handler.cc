/*
 * Implements the page's shell functions on the renderer side and answers questions about them.
 * Each name is looked up among the page-to-browser entries of the message catalogue, and each call
 * is checked for the main frame and for its arguments. A call that passes both checks becomes a
 * process message to the browser. The free functions use the same lookup, so other code can test
 * names and arguments and take out the request-handling fields. Execute reaches the layer's
 * context, message and value factories only through the protected virtual wrappers.
 */
#include "shell/cef_objects/v8_handler.h"

#include "include/cef_frame.h"
#include "shell/cef_objects/shell_messages.h"
#include "shell/core/logging.h"

namespace lwv_shell {
namespace cef_objects {

namespace {

// The exception texts of the refusals, which a page judging a call by the
// function's contract throws too.
constexpr char kUnknownFrame[] = "V8 Handler Execute method called from an unknown frame";
constexpr char kInvalidParameters[] = "V8 Handler Execute method called with invalid parameters";

// Only page-to-browser entries are searched, so a catalogue name that belongs to the other
// direction counts as unknown everywhere in this file.
const ShellMessage* FindShellMethod(const std::string& name) {
  return ShellMessages::Find(name, MessageDirection::kToBrowser);
}

}  // namespace

bool IsKnownShellMethod(const std::string& name) { return FindShellMethod(name) != nullptr; }

bool ValidateShellMethodArguments(const std::string& name, const CefV8ValueList& arguments) {
  const ShellMessage* method = FindShellMethod(name);
  return method && ShellMessages::Fits(method->call, arguments);
}

bool IsRequestHandlingMethod(const std::string& name) {
  const ShellMessage* method = FindShellMethod(name);
  return method && (method->flags & kRequestHandling);
}

bool GetRequestHandlingArguments(const std::string& name, const CefV8ValueList& arguments,
                                 std::string* frame_name, std::string* folder,
                                 std::string* request_id) {
  if (!frame_name || !folder || !request_id || !IsRequestHandlingMethod(name)) return false;
  // The frame name comes first and the request id last; a folder, where
  // the function takes one, between them.
  const size_t request_id_index = static_cast<size_t>(FindShellMethod(name)->request_id);
  // With request_id 2 the folder is argument 1. With request_id 1, argument 1 is already the
  // request id, so there is no folder.
  const bool has_folder = request_id_index > 1;
  // Each copy checks the argument count first, because trailing arguments may be left out.
  if (!arguments.empty()) *frame_name = arguments[0]->GetStringValue().ToString();
  if (has_folder && arguments.size() > 1) *folder = arguments[1]->GetStringValue().ToString();
  if (arguments.size() > request_id_index) {
    *request_id = arguments[request_id_index]->GetStringValue().ToString();
  }
  return true;
}

SkarnShellV8Handler::SkarnShellV8Handler(bool ends_log_on_close)
    : ends_log_on_close_(ends_log_on_close) {}

bool SkarnShellV8Handler::Execute(const CefString& name, CefRefPtr<CefV8Value> /*object*/,
                                  const CefV8ValueList& arguments,
                                  CefRefPtr<CefV8Value>& retval, CefString& exception) {
  const std::string method = name.ToString();
  LOG(INFO) << "V8 Execute called with method=" << method;

  CefRefPtr<CefV8Context> context = GetCurrentContext();
  CefRefPtr<CefBrowser> browser = context ? context->GetBrowser() : nullptr;
  CefRefPtr<CefFrame> frame = context ? context->GetFrame() : nullptr;
  // A call from a subframe, or from a context with no browser or frame, is refused as an unknown
  // frame.
  if (!browser || !frame || !frame->IsMain()) {
    Refuse(kUnknownFrame, kUnknownFrame, retval, exception);
    return true;
  }
  const ShellMessage* entry = FindShellMethod(method);
  if (!entry) {
    // The log line names the method, but the exception text the page receives stays the same for
    // every unknown name.
    Refuse("V8 Handler Execute() called with unknown method \"" + method + "\"",
           "V8 Handler Execute method called with unknown method", retval, exception);
    return true;
  }
  if (!ShellMessages::Fits(entry->call, arguments)) {
    Refuse("V8 Handler Execute() called with invalid parameters", kInvalidParameters, retval,
           exception);
    return true;
  }

  CefRefPtr<CefProcessMessage> message = CreateProcessMessage(method);
  if (message) ShellMessages::FillFromCall(*entry, arguments, message->GetArgumentList());
  // This runs before SendProcessMessage, so the process's log is already closed when the browser
  // process acts on closeShell.
  if ((entry->flags & kEndsRendererLog) && ends_log_on_close_) core::ShutdownLogging();
  CefRefPtr<CefFrame> main_frame = browser->GetMainFrame();
  if (message && main_frame) main_frame->SendProcessMessage(PID_BROWSER, message);
  // The page gets true once the checks pass. Whether the message was created and sent is not
  // reported back.
  retval = CreateBool(true);
  return true;
}

bool SkarnShellV8Handler::GetCallContract(const CefString& name, CefV8CallContract& contract) {
  const ShellMessage* entry = FindShellMethod(name.ToString());
  // An entry without call letters yields no contract, so such a function is judged only in
  // Execute.
  if (!entry || !entry->call) return false;
  contract.arguments = entry->call;
  contract.main_frame_only = true;
  contract.frame_exception = kUnknownFrame;
  contract.arguments_exception = kInvalidParameters;
  return true;
}

void SkarnShellV8Handler::Refuse(const std::string& log_line, const char* exception_text,
                                 CefRefPtr<CefV8Value>& retval, CefString& exception) {
  LOG(ERROR) << log_line;
  exception = exception_text;
  // The stack is logged after the exception text is set, while the calling script is still the
  // current context.
  LogCurrentStackTrace();
  retval = CreateBool(false);
}

CefRefPtr<CefProcessMessage> SkarnShellV8Handler::CreateProcessMessage(const std::string& name) {
  return CefProcessMessage::Create(name);
}

CefRefPtr<CefV8Context> SkarnShellV8Handler::GetCurrentContext() {
  return CefV8Context::GetCurrentContext();
}

CefRefPtr<CefV8Value> SkarnShellV8Handler::CreateBool(bool value) {
  return CefV8Value::CreateBool(value);
}

void SkarnShellV8Handler::LogCurrentStackTrace() { core::LogCurrentJavaScriptStackTrace(); }

}  // namespace cef_objects
}  // namespace lwv_shell
