// The capture processes of the web application, by id (200000 and up).
//
// The browser client creates one manager on the first /api/avsupport
// request and shares it with the audio/video request handlers; create, get
// and remove come from their request workers, one lock serialising them.
// When the main browser has closed, the client calls StopAll and quits its
// message loop from the callback, so no capture browser is still closing
// when the browser layer shuts down.

#ifndef SHELL_AUDIO_VIDEO_CAPTURE_PROCESS_MANAGER_H_
#define SHELL_AUDIO_VIDEO_CAPTURE_PROCESS_MANAGER_H_

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "include/cef_base.h"
#include "runtime/mutex.h"
#include "shell/audio_video/capture_browser.h"
#include "shell/audio_video/capture_process.h"
#include "shell/core/file_io_manager_base.h"
#include "shell/core/platform_utils_base.h"

namespace lwv_shell {
namespace audio_video {

class CaptureProcessManager {
 public:
  static constexpr int kFirstProcessId = 200000;
  // How often StopAll looks whether the browsers have closed.
  static constexpr int kClosePollMs = 20;

  // `platform` is not owned and must outlive the manager.
  CaptureProcessManager(CefRefPtr<file_io::FileIOManagerBase> file_services,
                        core::PlatformUtilsBase* platform);
  CaptureProcessManager(const CaptureProcessManager&) = delete;
  CaptureProcessManager& operator=(const CaptureProcessManager&) = delete;
  // Stops every process.
  virtual ~CaptureProcessManager();

  // A new empty process; its id, or -1.
  int CreateCaptureProcess();
  // The process, or null for an unknown id.
  CefRefPtr<CaptureProcess> GetCaptureProcess(int id);
  // Stops the process and forgets it; false for an unknown id. Its browsers
  // close in the background. A deferred file that the stop could not write
  // does not keep the process: it is removed all the same, with the file's
  // reason in *failure (may be null), which is cleared otherwise.
  bool RemoveCaptureProcess(int id, std::string* failure);

  // On TID_UI, with the message loop running: stops every process and runs
  // `done` on TID_UI once every browser they had, and every browser of a
  // removed process, has closed, or after `timeout_ms` (logged), whichever
  // comes first.
  void StopAll(int timeout_ms, std::function<void()> done);

 protected:
  // A new process with one reference for the caller (tests return their
  // own subclass).
  virtual CefRefPtr<CaptureProcess> NewCaptureProcess();

  CefRefPtr<file_io::FileIOManagerBase> file_services() const { return file_services_; }
  core::PlatformUtilsBase* platform() const { return platform_; }

 private:
  class CloseWaitTask;

  // Keeps the browsers of a stopped process until they have closed, and
  // drops those that have. Under the lock.
  void KeepClosingBrowsers(const std::vector<CefRefPtr<CaptureBrowser>>& browsers)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  // Set at construction and never changed.
  const CefRefPtr<file_io::FileIOManagerBase> file_services_;
  core::PlatformUtilsBase* const platform_;

  cef_runtime::RecursiveMutex mutex_;
  std::map<int, CefRefPtr<CaptureProcess>> processes_ ABSL_GUARDED_BY(mutex_);
  int next_id_ ABSL_GUARDED_BY(mutex_) = kFirstProcessId;
  std::vector<CefRefPtr<CaptureBrowser>> closing_browsers_ ABSL_GUARDED_BY(mutex_);
};

}  // namespace audio_video
}  // namespace lwv_shell

#endif  // SHELL_AUDIO_VIDEO_CAPTURE_PROCESS_MANAGER_H_
