/*
 * Turns one monitoring request into a single disk monitor call and a status with no body.
 * HandleRequest parses the query on the request's thread and starts the worker; DoWork runs there,
 * asks the monitor whether the path is watched before acting, and then resumes the request.
 * SetResponseHeaders then reports the status that DoWork stored, and Read ends the response with
 * zero bytes.
 */
#include "shell/cef_objects/disk_monitoring_resource_handler.h"

#include <utility>

#include "shell/cef_objects/api_request_utils.h"
#include "shell/core/url_utils.h"

namespace lwv_shell {
namespace {

// The methods of /api/filemonitoring, compared ignoring letter case; each
// takes the parameter path.
const ApiMethodName kFileMethods[] = {
    {"start", DiskMonitoringResourceHandler::kStartFile},
    {"stop", DiskMonitoringResourceHandler::kStopFile},
    {"pause", DiskMonitoringResourceHandler::kPauseFile},
    {"resume", DiskMonitoringResourceHandler::kResumeFile},
};

// The methods of /api/directorymonitoring, likewise.
const ApiMethodName kDirectoryMethods[] = {
    {"start", DiskMonitoringResourceHandler::kStartDirectory},
    {"stop", DiskMonitoringResourceHandler::kStopDirectory},
};

}  // namespace

DiskMonitoringResourceHandler::DiskMonitoringResourceHandler(std::shared_ptr<DiskMonitor> monitor,
                                                             bool is_directory)
    : monitor_(std::move(monitor)), is_directory_(is_directory) {}

bool DiskMonitoringResourceHandler::HandleRequest(CefRefPtr<CefRequest> request,
                                                  bool& handle_request,
                                                  CefRefPtr<CefCallback> callback) {
  const core::QueryParameterMap params = ParseRequestQuery(request);
  // Without a query, operation_ stays kNone and path_ stays empty, so DoWork answers 400.
  if (!params.empty()) {
    path_ = core::UrlDecode(QueryValue(params, "path"));
    const std::string method = QueryValue(params, "method");
    // Each path has its own table, so an unknown name or another path's method, such as "pause" on
    // /api/directorymonitoring, falls back to kNone and gets 400.
    operation_ = is_directory_ ? FindApiMethod(method, kDirectoryMethods, true, kNone)
                               : FindApiMethod(method, kFileMethods, true, kNone);
  }
  // Kept so that DoWork, on the worker, can resume the request once status_ is set.
  callback_ = callback;
  return StartWorker(callback, handle_request, &status_);
}

void DiskMonitoringResourceHandler::DoWork() {
  const char* path = path_.c_str();
  // The default answer for kNone and for a pause or resume that fails.
  status_ = 400;
  if (!monitor_) {
    status_ = 500;
  } else {
    switch (operation_) {
      // Asking first makes a repeated start answer 204 without calling StartMonitoringFile, which
      // would log that the path is already monitored and return false.
      case kStartFile:
        status_ = monitor_->IsFileMonitored(path)       ? 204
                  : monitor_->StartMonitoringFile(path) ? 200
                                                        : 400;
        break;
      case kStartDirectory:
        status_ = monitor_->IsDirectoryMonitored(path)       ? 204
                  : monitor_->StartMonitoringDirectory(path) ? 200
                                                             : 400;
        break;
      case kStopFile:
        // Stopping a path that is not watched, for example a second stop, answers 204 rather than
        // an error.
        status_ = !monitor_->IsFileMonitored(path)     ? 204
                  : monitor_->StopMonitoringFile(path) ? 200
                                                       : 400;
        break;
      case kStopDirectory:
        status_ = !monitor_->IsDirectoryMonitored(path)     ? 204
                  : monitor_->StopMonitoringDirectory(path) ? 200
                                                            : 400;
        break;
      case kPauseFile:
        if (monitor_->IsFileMonitored(path) && monitor_->PauseMonitoringFile(path)) status_ = 200;
        break;
      case kResumeFile:
        if (monitor_->IsFileMonitored(path) && monitor_->ResumeMonitoringFile(path)) {
          status_ = 200;
        }
        break;
      default:
        break;
    }
  }
  // Must come after status_ is final, because SetResponseHeaders reads status_ once the request
  // resumes.
  callback_->Continue();
}

void DiskMonitoringResourceHandler::SetResponseHeaders(CefRefPtr<CefResponse> response,
                                                       int64_t& response_length,
                                                       CefString& /*redirect_url*/) {
  // Zero length and no MIME type; Read supplies no bytes.
  response_length = 0;
  SetStandardResponse(response, status_, nullptr, response_length);
}

bool DiskMonitoringResourceHandler::Read(void* /*data_out*/, int /*bytes_to_read*/, int& bytes_read,
                                         CefRefPtr<CefResourceReadCallback> /*callback*/) {
  bytes_read = 0;
  return false;
}

}  // namespace lwv_shell
