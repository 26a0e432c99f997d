#include "shell/cef_objects/v8_handler.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "include/cef_frame.h"
#include "shell/core/logging.h"

namespace lwv_shell {
namespace cef_objects {

namespace {

// What an argument position accepts.
enum class Kind { kString, kBool, kInteger, kNumber };

// One function of window.skarnShell: min_arguments to max_arguments
// arguments, argument 0 of the `leading` kind and later ones of the `rest`
// kind.
struct ShellMethod {
  const char* name;
  int min_arguments;
  int max_arguments;
  Kind leading;   // argument 0
  Kind rest;      // arguments 1 and later
};

const ShellMethod kShellMethods[] = {
    {"setupRequestHandling", 2, 3, Kind::kString, Kind::kString},
    {"modifyRequestHandling", 2, 3, Kind::kString, Kind::kString},
    {"startRequestHandling", 1, 2, Kind::kString, Kind::kString},
    {"stopRequestHandling", 1, 2, Kind::kString, Kind::kString},
    {"removeRequestHandling", 1, 2, Kind::kString, Kind::kString},
    {"closeShell", 0, 2, Kind::kBool, Kind::kBool},
    {"acknowledgeCloseRequest", 0, 0, Kind::kString, Kind::kString},
    {"webAppHasLoaded", 0, 0, Kind::kString, Kind::kString},
    {"setShellCloseTimeout", 1, 1, Kind::kInteger, Kind::kInteger},
    {"bringToFront", 0, 0, Kind::kString, Kind::kString},
    {"requestDevToolsUrl", 0, 0, Kind::kString, Kind::kString},
    {"flushBrowserLog", 0, 0, Kind::kString, Kind::kString},
    {"controlLookupCompleted", 6, 6, Kind::kString, Kind::kNumber},
    {"automationIdLookupCompleted", 6, 6, Kind::kString, Kind::kNumber},
    {"preAutomationScriptExecuteCompleted", 1, 1, Kind::kNumber, Kind::kNumber},
    {"postAutomationScriptExecuteCompleted", 1, 1, Kind::kNumber, Kind::kNumber},
    {"log", 2, 2, Kind::kString, Kind::kString},
};

const ShellMethod* FindShellMethod(const std::string& name) {
  for (const ShellMethod& method : kShellMethods) {
    if (name == method.name) return &method;
  }
  return nullptr;
}

// A number the message can carry as an int once truncated toward zero.
// NaN, infinities and values outside the int range have no such int.
bool IsSendableNumber(CefRefPtr<CefV8Value> value) {
  if (!value->IsDouble()) return false;
  if (value->IsInt()) return true;
  const double truncated = std::trunc(value->GetDoubleValue());
  return std::isfinite(truncated) &&
         truncated >= static_cast<double>(std::numeric_limits<int32_t>::min()) &&
         truncated <= static_cast<double>(std::numeric_limits<int32_t>::max());
}

bool IsOfKind(CefRefPtr<CefV8Value> value, Kind kind) {
  if (!value) return false;
  switch (kind) {
    case Kind::kString:
      return value->IsString();
    case Kind::kBool:
      return value->IsBool();
    case Kind::kInteger:
      return value->IsInt();
    case Kind::kNumber:
      return IsSendableNumber(value);
  }
  return false;
}

// Only called for arguments that passed IsSendableNumber.
int ToInt(CefRefPtr<CefV8Value> value) {
  if (value->IsInt()) return value->GetIntValue();
  return static_cast<int>(std::trunc(value->GetDoubleValue()));
}

}  // namespace

bool IsKnownShellMethod(const std::string& name) { return FindShellMethod(name) != nullptr; }

bool ValidateShellMethodArguments(const std::string& name, const CefV8ValueList& arguments) {
  const ShellMethod* method = FindShellMethod(name);
  if (!method) return false;
  const int count = static_cast<int>(arguments.size());
  if (count < method->min_arguments || count > method->max_arguments) return false;
  for (int i = 0; i < count; ++i) {
    if (!IsOfKind(arguments[i], i == 0 ? method->leading : method->rest)) return false;
  }
  return true;
}

bool IsRequestHandlingMethod(const std::string& name) {
  return name == "setupRequestHandling" || name == "modifyRequestHandling" ||
         name == "startRequestHandling" || name == "stopRequestHandling" ||
         name == "removeRequestHandling";
}

bool GetRequestHandlingArguments(const std::string& name, const CefV8ValueList& arguments,
                                 std::string* frame_name, std::string* folder,
                                 std::string* request_id) {
  if (!frame_name || !folder || !request_id || !IsRequestHandlingMethod(name)) return false;
  const bool has_folder = name == "setupRequestHandling" || name == "modifyRequestHandling";
  const size_t request_id_index = has_folder ? 2 : 1;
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
  if (!browser || !frame || !frame->IsMain()) {
    Refuse("V8 Handler Execute method called from an unknown frame",
           "V8 Handler Execute method called from an unknown frame", retval, exception);
    return true;
  }
  if (!IsKnownShellMethod(method)) {
    Refuse("V8 Handler Execute() called with unknown method \"" + method + "\"",
           "V8 Handler Execute method called with unknown method", retval, exception);
    return true;
  }
  if (!ValidateShellMethodArguments(method, arguments)) {
    Refuse("V8 Handler Execute() called with invalid parameters",
           "V8 Handler Execute method called with invalid parameters", retval, exception);
    return true;
  }

  CefRefPtr<CefProcessMessage> message = CreateProcessMessage(method);
  CefRefPtr<CefListValue> list = message ? message->GetArgumentList() : nullptr;
  if (IsRequestHandlingMethod(method)) {
    std::string frame_name, folder, request_id;
    if (!GetRequestHandlingArguments(method, arguments, &frame_name, &folder, &request_id)) {
      Refuse("Failed to get parameters for frame request method " + method,
             "Failed to get parameters for frame request method", retval, exception);
      return true;
    }
    if (list) {
      size_t index = 0;
      list->SetString(index++, frame_name);
      if (method == "setupRequestHandling" || method == "modifyRequestHandling") {
        list->SetString(index++, folder);
      }
      list->SetString(index, request_id);
    }
  } else if (list) {
    FillArguments(arguments, list);
  }

  if (method == "closeShell" && ends_log_on_close_) core::ShutdownLogging();
  CefRefPtr<CefFrame> main_frame = browser->GetMainFrame();
  if (message && main_frame) main_frame->SendProcessMessage(PID_BROWSER, message);
  retval = CreateBool(true);
  return true;
}

// Validation left strings, booleans and numbers only; numbers go as ints.
void SkarnShellV8Handler::FillArguments(const CefV8ValueList& arguments,
                                        CefRefPtr<CefListValue> list) {
  for (size_t i = 0; i < arguments.size(); ++i) {
    CefRefPtr<CefV8Value> argument = arguments[i];
    if (argument->IsString()) {
      list->SetString(i, argument->GetStringValue());
    } else if (argument->IsBool()) {
      list->SetBool(i, argument->GetBoolValue());
    } else {
      list->SetInt(i, ToInt(argument));
    }
  }
}

void SkarnShellV8Handler::Refuse(const std::string& log_line, const char* exception_text,
                                 CefRefPtr<CefV8Value>& retval, CefString& exception) {
  LOG(ERROR) << log_line;
  exception = exception_text;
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
