/*
 * Serves the dev toolbar's /api/devmode requests. HandleRequest parses the query into method_ and,
 * for two methods, url_ or script_. It answers 400 or 500 at once on failure, and otherwise stores
 * the callback and hands over to StartWorker. DoWork dispatches the method to the navigation API,
 * the platform or the automation manager. It sets status_ and, for the two query methods,
 * response_, then calls callback_->Continue. SetResponseHeaders and Read then report that status
 * and body, so they rely on DoWork having finished.
 */
#include "shell/cef_objects/dev_mode_resource_handler.h"

#include <vector>

#include "shell/cef_objects/api_request_utils.h"
#include "shell/core/app_utilities.h"
#include "shell/core/json.h"
#include "shell/core/logging.h"
#include "shell/core/posix_file_utils.h"
#include "shell/core/url_utils.h"
#include "shell/core/utils.h"

namespace lwv_shell {
namespace {

// The methods of /api/devmode, compared exactly.
const ApiMethodName kMethods[] = {
    {"go-back", DEV_MODE_GO_BACK},
    {"go-forward", DEV_MODE_GO_FORWARD},
    {"refresh", DEV_MODE_REFRESH},
    {"reload-automation-settings", DEV_MODE_RELOAD_AUTOMATION_SETTINGS},
    {"get-automation-status", DEV_MODE_GET_AUTOMATION_STATUS},
    {"get-current-url", DEV_MODE_GET_CURRENT_URL},
    {"go-to-url", DEV_MODE_GO_TO_URL},
    {"open-devtools", DEV_MODE_OPEN_DEVTOOLS},
    {"open-log", DEV_MODE_OPEN_LOG},
    {"play-automation", DEV_MODE_PLAY_AUTOMATION},
    {"stop-automation", DEV_MODE_STOP_AUTOMATION},
    {"record-automation", DEV_MODE_RECORD_AUTOMATION},
    {"stop-record-automation", DEV_MODE_STOP_RECORD_AUTOMATION},
};

constexpr char kHandlerName[] = "DevModeResourceHandler";

// A script name must stay inside the script folder: it may not be absolute
// nor climb with "..".
bool IsRelativeNameInside(const std::string& name) {
  // The check goes by whole components: "a/../b" is refused, but "a/..b" and "./a" pass. Links are
  // checked later in ResolveScriptPath.
  if (name.empty() || name[0] == '/') return false;
  std::vector<std::string> components;
  core::SplitString(name.c_str(), '/', &components);
  for (const std::string& component : components) {
    if (component == "..") return false;
  }
  return true;
}

}  // namespace

DevModeMethod GetDevModeMethod(const std::string& name) {
  // Names match case-sensitively; an unknown name gives DEV_MODE_INVALID.
  return static_cast<DevModeMethod>(FindApiMethod(name, kMethods, false, DEV_MODE_INVALID));
}

DevModeResourceHandler::DevModeResourceHandler(
    DevModeUrlApi* navigation, CefRefPtr<file_io::FileIOManagerBase> file_services,
    core::PlatformUtilsBase* platform,
    std::shared_ptr<automation::AutomationManagerBase> manager)
    : navigation_(navigation),
      file_services_(file_services),
      platform_(platform),
      manager_(std::move(manager)) {}

bool DevModeResourceHandler::HandleRequest(CefRefPtr<CefRequest> request, bool& handle_request,
                                           CefRefPtr<CefCallback> callback) {
  // This is set before every early return, so a 400 or 500 answer goes out with an empty body and
  // no worker is started.
  handle_request = true;
  if (!ParseRequest(core::GetUrlQuery(request->GetURL().ToString().c_str()).c_str())) {
    status_ = 400;
    return true;
  }
  // The dependencies are checked after parsing, so a bad query answers 400 even when a dependency
  // is null.
  if (!navigation_ || !file_services_ || !platform_ || !manager_) {
    LOG(ERROR) << "Dev mode resource handler contains null properties";
    status_ = 500;
    return true;
  }
  // It is stored before the worker starts because DoWork ends with callback_->Continue().
  callback_ = callback;
  return StartWorker(callback, handle_request, &status_);
}

bool DevModeResourceHandler::ParseRequest(const char* query) {
  core::QueryParameterMap params;
  core::ParseQueryString(query, &params);
  // A query with no parameters at all counts as malformed.
  if (params.empty()) {
    LOG(ERROR) << "Dev mode request url malformed";
    return false;
  }
  std::string method_name;
  if (!core::GetStringParameter("method", kHandlerName, "", params, &method_name)) {
    LOG(ERROR) << "Missing method in dev mode request";
    return false;
  }
  method_ = GetDevModeMethod(method_name);
  if (method_ == DEV_MODE_INVALID) {
    LOG(ERROR) << "Invalid dev mode request method";
    return false;
  }
  std::string value;
  switch (method_) {
    case DEV_MODE_GO_TO_URL:
      if (!core::GetStringParameter("url", kHandlerName, method_name.c_str(), params, &value)) {
        return false;
      }
      // The parsed parameters are not decoded, so each value is decoded where it is used.
      url_ = core::UrlDecode(value);
      return true;
    case DEV_MODE_PLAY_AUTOMATION:
      if (!core::GetStringParameter("script", kHandlerName, method_name.c_str(), params,
                                    &value)) {
        return false;
      }
      // Decoding comes before the check, so an encoded "%2E%2E" is seen as ".." and refused.
      script_ = core::UrlDecode(value);
      if (!IsRelativeNameInside(script_)) {
        LOG(ERROR) << "Dev mode request names a script outside the script folder: " << script_;
        return false;
      }
      return true;
    // The other methods take no parameters; any extra ones are ignored.
    default:
      return true;
  }
}

void DevModeResourceHandler::DoWork() {
  // 200 is the default; cases that can fail lower it, and DoPlayAutomation sets its own code.
  status_ = 200;
  switch (method_) {
    case DEV_MODE_GO_BACK:
      // These navigation calls report no outcome, so they always answer 200.
      navigation_->GoBack();
      break;
    case DEV_MODE_GO_FORWARD:
      navigation_->GoForward();
      break;
    case DEV_MODE_REFRESH:
      navigation_->Reload();
      break;
    case DEV_MODE_RELOAD_AUTOMATION_SETTINGS:
      if (!manager_->LoadSettings()) status_ = 500;
      break;
    case DEV_MODE_GET_AUTOMATION_STATUS:
      DoGetAutomationStatus();
      break;
    case DEV_MODE_GET_CURRENT_URL:
      response_.SetString(navigation_->GetCurrentUrl().c_str());
      break;
    case DEV_MODE_GO_TO_URL:
      navigation_->GoToUrl(url_.c_str());
      break;
    case DEV_MODE_OPEN_DEVTOOLS:
      navigation_->OpenDevTools();
      break;
    case DEV_MODE_OPEN_LOG:
      if (!OpenBrowserLog(platform_)) status_ = 500;
      break;
    case DEV_MODE_PLAY_AUTOMATION:
      DoPlayAutomation();
      break;
    case DEV_MODE_STOP_AUTOMATION:
      manager_->Stop();
      break;
    case DEV_MODE_RECORD_AUTOMATION:
      DoRecordAutomation();
      break;
    case DEV_MODE_STOP_RECORD_AUTOMATION:
      manager_->StopRecording();
      break;
    // Any method without a case answers 500.
    default:
      status_ = 500;
      break;
  }
  // Continue comes last, after status_ and response_ are final, since the header and read steps
  // read them.
  callback_->Continue();
}

void DevModeResourceHandler::DoGetAutomationStatus() {
  // The toolbar undoes this extra escaping of double quotes itself: the
  // JSON encoder escapes the added backslash too, so a quote arrives as
  // backslash, quote once the JSON is parsed.
  std::string text = manager_->GetStatusText();
  core::ReplaceAll(&text, "\"", "\\\"");
  core::json body = core::json::object();
  // Only "playing" or "stopped" is reported; a recording in progress does not change it.
  body["status"] = manager_->IsPlaying() ? "playing" : "stopped";
  body["statusText"] = text;
  response_.SetString(core::JsonToString(body).c_str());
}

void DevModeResourceHandler::DoPlayAutomation() {
  // The code starts at 500, so a failed AddScripts or Play leaves 500. 204 means a script already
  // plays and nothing was started; 404 means the path did not resolve.
  status_ = 500;
  if (manager_->IsPlaying()) {
    status_ = 204;
    return;
  }
  std::string path;
  if (!ResolveScriptPath(manager_->GetSettings().script_folder, &path)) {
    status_ = 404;
    return;
  }
  // Short-circuit: Play runs only after AddScripts succeeded.
  if (manager_->AddScripts(path.c_str()) && manager_->Play()) status_ = 200;
}

bool DevModeResourceHandler::ResolveScriptPath(const std::string& script_folder,
                                               std::string* path) {
  const std::string joined = script_folder + "/" + script_;
  // A missing file answers 404 without a log line, before any canonicalisation.
  if (!file_services_->FileExists(joined.c_str())) return false;
  // A link inside the folder may still lead out of it.
  std::string folder = script_folder;
  std::string canonical = joined;
  // Both paths are canonicalised, so a script that is a link from the folder to a file elsewhere
  // compares as outside and gives 404.
  if (!platform_->CanonicalizePath(&folder) || !platform_->CanonicalizePath(&canonical) ||
      !file_io::IsSameOrInside(canonical, folder)) {
    LOG(ERROR) << "Dev mode request names a script outside the script folder: " << script_;
    return false;
  }
  // The joined form: scripts report their lines relative to the folder as
  // the settings spell it.
  *path = joined;
  return true;
}

void DevModeResourceHandler::DoRecordAutomation() {
  if (manager_->IsRecording()) {
    // 204 means recording already runs; a successful start keeps DoWork's 200.
    status_ = 204;
  } else if (!manager_->StartRecording()) {
    status_ = 500;
  }
}

void DevModeResourceHandler::SetResponseHeaders(CefRefPtr<CefResponse> response,
                                                int64_t& response_length,
                                                CefString& /*redirect_url*/) {
  // Methods that write no body report a length of 0.
  response_length = response_.GetSize();
  CefResponse::HeaderMap headers;
  AddStandardHeaders(&headers, response_length);
  const char* mime_type = nullptr;
  // Only the two query methods name a MIME type; the others pass null, which leaves the type
  // unset.
  if (method_ == DEV_MODE_GET_CURRENT_URL) mime_type = "text/plain";
  if (method_ == DEV_MODE_GET_AUTOMATION_STATUS) mime_type = "text/json";
  SetApiResponse(response, status_, mime_type, headers);
}

bool DevModeResourceHandler::Read(void* data_out, int bytes_to_read, int& bytes_read,
                                  CefRefPtr<CefResourceReadCallback> /*callback*/) {
  // Delegates to response_, which keeps its own read position across calls.
  return response_.Read(data_out, bytes_to_read, &bytes_read);
}

}  // namespace lwv_shell
