// Answers /api/filemonitoring and /api/directorymonitoring on the shell's
// request host by calling the disk monitor: the query's path (URL-encoded)
// and method ("start" and "stop" on both paths, "pause" and "resume" on
// files only; any letter case).
//
//   start    204 when already watched; else 200 when started, 400 when not
//   stop     204 when not watched; else 200 when stopped
//   pause    200 when the file is watched, else 400
//   resume   200 when the file is watched, else 400
//   other    400 (also without a query); 500 without a monitor
//
// Answers have no body and no MIME type. The work runs on the request's
// worker; the handler shares the monitor with the browser client, so a
// request under way keeps it alive when the client lets it go.

#ifndef SHELL_CEF_OBJECTS_DISK_MONITORING_RESOURCE_HANDLER_H_
#define SHELL_CEF_OBJECTS_DISK_MONITORING_RESOURCE_HANDLER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "shell/cef_objects/disk_monitor.h"
#include "shell/cef_objects/resource_handler_base.h"

namespace lwv_shell {

class DiskMonitoringResourceHandler : public ThreadedResourceHandlerBase {
 public:
  enum Operation {
    kNone = 0,
    kStartFile = 1,
    kStartDirectory = 2,
    kStopFile = 3,
    kStopDirectory = 4,
    kPauseFile = 5,
    kResumeFile = 6,
  };

  // `is_directory`: the request came to /api/directorymonitoring.
  DiskMonitoringResourceHandler(std::shared_ptr<DiskMonitor> monitor, bool is_directory);

  bool HandleRequest(CefRefPtr<CefRequest> request, bool& handle_request,
                     CefRefPtr<CefCallback> callback) override;
  void SetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& response_length,
                          CefString& redirect_url) override;
  // No body.
  bool Read(void* data_out, int bytes_to_read, int& bytes_read,
            CefRefPtr<CefResourceReadCallback> callback) override;
  void Cancel() override {}

 protected:
  ~DiskMonitoringResourceHandler() override = default;
  void DoWork() override;

 private:
  int operation_ = kNone;
  std::string path_;
  std::shared_ptr<DiskMonitor> monitor_;
  const bool is_directory_;
  int status_ = 400;
  CefRefPtr<CefCallback> callback_;

  IMPLEMENT_REFCOUNTING(DiskMonitoringResourceHandler);
};

}  // namespace lwv_shell

#endif  // SHELL_CEF_OBJECTS_DISK_MONITORING_RESOURCE_HANDLER_H_
