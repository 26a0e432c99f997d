// Answers /api/devmode on the shell's request host in dev mode: the
// developer toolbar of the web application drives navigation, DevTools,
// the browser log and UI automation through it.
//
// The query names the method (exact names, letter case significant) and,
// for go-to-url and play-automation, the address or the script (both
// URL-decoded). The query is checked on the browser's IO thread (400 for a
// bad request, 500 for a missing collaborator, both at once); the work runs
// on a worker thread. Answers carry no body except get-current-url (the
// address, text/plain) and get-automation-status (JSON, text/json).
//
// A script to play is named relative to the automation script folder and
// must stay inside it: absolute names and ".." are refused as bad requests
// (400), a link that leads outside as a missing script (404).

#ifndef SHELL_CEF_OBJECTS_DEV_MODE_RESOURCE_HANDLER_H_
#define SHELL_CEF_OBJECTS_DEV_MODE_RESOURCE_HANDLER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "shell/automation/automation_manager_base.h"
#include "shell/cef_objects/dev_mode_url_api.h"
#include "shell/cef_objects/resource_handler_base.h"
#include "shell/core/cef_utilities.h"
#include "shell/core/file_io_manager_base.h"
#include "shell/core/platform_utils_base.h"

namespace lwv_shell {

enum DevModeMethod {
  DEV_MODE_INVALID = 0,
  DEV_MODE_GO_BACK = 1,
  DEV_MODE_GO_FORWARD = 2,
  DEV_MODE_REFRESH = 3,
  DEV_MODE_RELOAD_AUTOMATION_SETTINGS = 4,
  DEV_MODE_GET_AUTOMATION_STATUS = 5,
  DEV_MODE_GET_CURRENT_URL = 6,
  DEV_MODE_GO_TO_URL = 7,
  DEV_MODE_OPEN_DEVTOOLS = 8,
  DEV_MODE_OPEN_LOG = 9,
  DEV_MODE_PLAY_AUTOMATION = 10,
  DEV_MODE_STOP_AUTOMATION = 11,
  DEV_MODE_RECORD_AUTOMATION = 12,
  DEV_MODE_STOP_RECORD_AUTOMATION = 13,
};

// The method named exactly `name` ("go-back" ... "stop-record-automation"),
// or DEV_MODE_INVALID.
DevModeMethod GetDevModeMethod(const std::string& name);

class DevModeResourceHandler : public ThreadedResourceHandlerBase {
 public:
  // Owns `navigation` and shares `manager` (a request may outlive the
  // shell's own hold on it: play waits before it starts). The platform
  // object is not owned and must outlive the request. Any of them may be
  // null: the request is then answered 500.
  DevModeResourceHandler(DevModeUrlApi* navigation,
                         CefRefPtr<file_io::FileIOManagerBase> file_services,
                         core::PlatformUtilsBase* platform,
                         std::shared_ptr<automation::AutomationManagerBase> manager);

  bool HandleRequest(CefRefPtr<CefRequest> request, bool& handle_request,
                     CefRefPtr<CefCallback> callback) override;
  void SetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& response_length,
                          CefString& redirect_url) override;
  bool Read(void* data_out, int bytes_to_read, int& bytes_read,
            CefRefPtr<CefResourceReadCallback> callback) override;
  void Cancel() override {}

 protected:
  ~DevModeResourceHandler() override = default;
  void DoWork() override;

 private:
  // Reads and checks the query; false (logged) when it makes no request.
  bool ParseRequest(const char* query);

  void DoGetAutomationStatus();
  void DoPlayAutomation();
  void DoRecordAutomation();
  // The script folder, '/' and script_; false when no file is there or its
  // canonical path lies outside the folder's.
  bool ResolveScriptPath(const std::string& script_folder, std::string* path);

  int method_ = DEV_MODE_INVALID;
  std::unique_ptr<DevModeUrlApi> navigation_;
  CefRefPtr<file_io::FileIOManagerBase> file_services_;
  core::PlatformUtilsBase* platform_;
  const std::shared_ptr<automation::AutomationManagerBase> manager_;
  int status_ = 0;
  ResponseData response_;
  CefRefPtr<CefCallback> callback_;
  std::string url_;
  std::string script_;

  IMPLEMENT_REFCOUNTING(DevModeResourceHandler);
};

}  // namespace lwv_shell

#endif  // SHELL_CEF_OBJECTS_DEV_MODE_RESOURCE_HANDLER_H_
