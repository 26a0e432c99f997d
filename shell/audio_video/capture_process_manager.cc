/*
 * Keeps the capture processes in a map by id, counting up from kFirstProcessId, under one
 * recursive lock. Removing a process or stopping them all first copies the process's browsers,
 * stops it, then parks the copies in closing_browsers_, which is pruned of closed browsers on
 * every addition. StopAll hands the parked browsers to a CloseWaitTask that polls them on TID_UI
 * until they have closed or its deadline passes, then runs the caller's callback once.
 */
#include "shell/audio_video/capture_process_manager.h"

#include <algorithm>
#include <utility>

#include "include/cef_task.h"
#include "shell/core/logging.h"
#include "shell/core/synchronization.h"

namespace lwv_shell {
namespace audio_video {

// Looks on TID_UI, every kClosePollMs, whether the browsers have closed;
// runs `done` once they have or the time is up.
class CaptureProcessManager::CloseWaitTask : public CefTask {
 public:
  CloseWaitTask(std::vector<CefRefPtr<CaptureBrowser>> browsers, int64_t deadline_ms,
                std::function<void()> done)
      : browsers_(std::move(browsers)), deadline_ms_(deadline_ms), done_(std::move(done)) {}

  // Each run first drops the browsers that have closed. It reposts itself only while some remain
  // and the deadline has not passed, and it finishes at once when the repost fails. The posted
  // task holds a reference to this object, which keeps it alive between polls.
  void Execute() override {
    browsers_.erase(std::remove_if(browsers_.begin(), browsers_.end(),
                                   [](const CefRefPtr<CaptureBrowser>& browser) {
                                     return !browser->HasOpenBrowser();
                                   }),
                    browsers_.end());
    const bool out_of_time = core::GetMonotonicTimeMs() >= deadline_ms_;
    if (browsers_.empty() || out_of_time ||
        !CefPostDelayedTask(TID_UI, this, kClosePollMs)) {
      if (!browsers_.empty()) {
        LOG(ERROR) << browsers_.size() << " capture browsers did not close in time";
      }
      browsers_.clear();
      // Swapped out before it is called, so `done` runs at most once even if Execute runs again.
      std::function<void()> done;
      done.swap(done_);
      if (done) done();
    }
  }

 private:
  std::vector<CefRefPtr<CaptureBrowser>> browsers_;
  const int64_t deadline_ms_;
  std::function<void()> done_;
  IMPLEMENT_REFCOUNTING(CloseWaitTask);
};

CaptureProcessManager::CaptureProcessManager(CefRefPtr<file_io::FileIOManagerBase> file_services,
                                             core::PlatformUtilsBase* platform)
    : file_services_(file_services), platform_(platform) {}

// Stops each process without collecting failures and does not wait for their browsers to close.
CaptureProcessManager::~CaptureProcessManager() {
  cef_runtime::RecursiveMutexLock lock(&mutex_);
  for (auto& id_and_process : processes_) id_and_process.second->Stop(nullptr);
  processes_.clear();
}

int CaptureProcessManager::CreateCaptureProcess() {
  cef_runtime::RecursiveMutexLock lock(&mutex_);
  CefRefPtr<CaptureProcess> process = NewCaptureProcess();
  // A null process, which a subclass may return, uses up no id.
  if (!process) return -1;
  const int id = next_id_++;
  processes_[id] = process;
  return id;
}

CefRefPtr<CaptureProcess> CaptureProcessManager::GetCaptureProcess(int id) {
  cef_runtime::RecursiveMutexLock lock(&mutex_);
  auto found = processes_.find(id);
  return found == processes_.end() ? nullptr : found->second;
}

bool CaptureProcessManager::RemoveCaptureProcess(int id, std::string* failure) {
  if (failure) failure->clear();
  cef_runtime::RecursiveMutexLock lock(&mutex_);
  auto found = processes_.find(id);
  if (found == processes_.end()) return false;
  // Taken before Stop, which drops the process's browsers, so they can still be held until they
  // close.
  const std::vector<CefRefPtr<CaptureBrowser>> browsers = found->second->GetCaptureBrowsers();
  // The stop writes the GIFs still waiting for a page; their caller must
  // learn when one could not be written.
  found->second->Stop(failure);
  KeepClosingBrowsers(browsers);
  processes_.erase(found);
  return true;
}

void CaptureProcessManager::StopAll(int timeout_ms, std::function<void()> done) {
  std::vector<CefRefPtr<CaptureBrowser>> browsers;
  {
    cef_runtime::RecursiveMutexLock lock(&mutex_);
    for (auto& id_and_process : processes_) {
      const std::vector<CefRefPtr<CaptureBrowser>> stopped =
          id_and_process.second->GetCaptureBrowsers();
      id_and_process.second->Stop(nullptr);
      KeepClosingBrowsers(stopped);
    }
    browsers.swap(closing_browsers_);
  }
  // A negative timeout counts as 0: the deadline is then already reached, so this first Execute
  // finishes and runs `done` before StopAll returns. It runs after the lock is released. The
  // processes stay in the map, stopped.
  CefRefPtr<CloseWaitTask> wait(new CloseWaitTask(
      std::move(browsers), core::GetMonotonicTimeMs() + std::max(timeout_ms, 0), std::move(done)));
  wait->Execute();
}

void CaptureProcessManager::KeepClosingBrowsers(
    const std::vector<CefRefPtr<CaptureBrowser>>& browsers) {
  // Pruning before appending keeps the list from growing with every removed process.
  closing_browsers_.erase(std::remove_if(closing_browsers_.begin(), closing_browsers_.end(),
                                         [](const CefRefPtr<CaptureBrowser>& browser) {
                                           return !browser->HasOpenBrowser();
                                         }),
                          closing_browsers_.end());
  closing_browsers_.insert(closing_browsers_.end(), browsers.begin(), browsers.end());
}

CefRefPtr<CaptureProcess> CaptureProcessManager::NewCaptureProcess() {
  return new CaptureProcess(file_services_, platform_);
}

}  // namespace audio_video
}  // namespace lwv_shell
