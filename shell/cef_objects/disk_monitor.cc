#include "shell/cef_objects/disk_monitor.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <utility>

#include "include/cef_frame.h"
#include "include/cef_process_message.h"
#include "shell/core/json.h"
#include "shell/core/logging.h"
#include "shell/core/synchronization.h"
#include "shell/core/utils.h"

namespace lwv_shell {

// Polls until the monitor stops it. Its pause between passes is a wait
// that Interrupt ends at once.
class DiskMonitor::MonitoringThread : public core::StoppableThread {
 public:
  MonitoringThread(DiskMonitor* monitor, int interval_ms)
      : monitor_(monitor), interval_ms_(interval_ms) {}

  // No pass begins after this, and a pause under way ends.
  void Interrupt() {
    cef_runtime::MutexLock lock(&mutex_);
    interrupted_ = true;
    wake_.SignalAll();
  }

 protected:
  void Run() override {
    pthread_setname_np(pthread_self(), "lwv-disk-watch");
    while (!IsStopRequested() && !IsInterrupted()) {
      monitor_->CheckFiles();
      monitor_->CheckDirectories();
      const auto deadline =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(interval_ms_);
      cef_runtime::MutexLock lock(&mutex_);
      wake_.WaitUntil(&mutex_, deadline,
                      [this]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return interrupted_; });
    }
  }

 private:
  bool IsInterrupted() {
    cef_runtime::MutexLock lock(&mutex_);
    return interrupted_;
  }

  DiskMonitor* const monitor_;
  const int interval_ms_;
  cef_runtime::Mutex mutex_;
  cef_runtime::CondVar wake_;
  bool interrupted_ ABSL_GUARDED_BY(mutex_) = false;
};

void BuildDirectorySnapshot(const std::deque<file_io::DirectoryEntry>& listing,
                            std::set<std::string>* paths, int64_t* newest_ms) {
  if (!paths || !newest_ms) {
    LOG(ERROR) << "null pointers were passed when attempting to parse information for a "
                  "monitored directory.";
    return;
  }
  *newest_ms = 0;
  for (const file_io::DirectoryEntry& entry : listing) {
    paths->insert(entry.path);
    *newest_ms = std::max(*newest_ms, static_cast<int64_t>(entry.modification_ms));
  }
}

bool MonitoredDirectory::Update(MonitoredDirectory* record,
                                const std::deque<file_io::DirectoryEntry>& listing,
                                std::vector<std::string>* added) {
  std::set<std::string> paths;
  int64_t newest_ms = 0;
  BuildDirectorySnapshot(listing, &paths, &newest_ms);
  bool changed = false;
  if (paths != record->paths) {
    std::set_difference(paths.begin(), paths.end(), record->paths.begin(), record->paths.end(),
                        std::back_inserter(*added));
    record->paths.swap(paths);
    changed = true;
  }
  if (newest_ms != record->newest_ms) {
    record->newest_ms = newest_ms;
    changed = true;
  }
  return changed;
}

template <typename Record>
bool WatchTable<Record>::Contains(const std::string& path) {
  cef_runtime::RecursiveMutexLock lock(&mutex);
  return records.find(path) != records.end();
}

template <typename Record>
bool WatchTable<Record>::Add(const std::string& path, std::unique_ptr<Record> record) {
  cef_runtime::RecursiveMutexLock lock(&mutex);
  if (!records.emplace(path, std::move(record)).second) {
    LOG(INFO) << "DiskMonitor: " << kind << " " << path << " is already monitored.";
    return false;
  }
  return true;
}

template <typename Record>
bool WatchTable<Record>::Remove(const std::string& path) {
  cef_runtime::RecursiveMutexLock lock(&mutex);
  if (records.erase(path) == 0) {
    LOG(WARNING) << "DiskMonitor: " << kind << " " << path << " was never monitored.";
    return false;
  }
  return true;
}

template <typename Record>
void WatchTable<Record>::Clear() {
  cef_runtime::RecursiveMutexLock lock(&mutex);
  records.clear();
}

template struct WatchTable<MonitoredFile>;
template struct WatchTable<MonitoredDirectory>;

DiskMonitor::DiskMonitor(CefRefPtr<file_io::FileIOManagerBase> file_services,
                         CefRefPtr<CefBrowser> browser, int poll_interval_ms)
    : file_services_(file_services), browser_(browser), poll_interval_ms_(poll_interval_ms) {}

DiskMonitor::~DiskMonitor() {
  std::unique_ptr<MonitoringThread> thread;
  {
    cef_runtime::MutexLock lock(&thread_mutex_);
    thread.swap(thread_);
  }
  if (thread) {
    thread->Interrupt();
    thread->Stop();
  }
  files_.Clear();
  folders_.Clear();
}

bool DiskMonitor::IsFileMonitored(const char* path) {
  return !core::IsNullOrEmpty(path) && files_.Contains(path);
}

bool DiskMonitor::IsDirectoryMonitored(const char* path) {
  return !core::IsNullOrEmpty(path) && folders_.Contains(path);
}

bool DiskMonitor::StartMonitoringFile(const char* path) {
  if (core::IsNullOrEmpty(path) || !file_services_ || !file_services_->FileExists(path)) {
    return false;
  }
  auto file = std::make_unique<MonitoredFile>();
  uint64_t creation_ms = 0;
  uint64_t modification_ms = 0;
  if (file_services_->GetFileTimes(path, &creation_ms, &modification_ms)) {
    file->modification_ms = static_cast<int64_t>(modification_ms);
  }
  file->writable = file_services_->IsFileWritable(path);
  if (!files_.Add(path, std::move(file))) return false;
  // Without the thread no change would ever be reported: the page must
  // hear that the watch failed, not wait for events.
  if (!StartMonitoringThread()) {
    files_.Remove(path);
    return false;
  }
  return true;
}

bool DiskMonitor::StopMonitoringFile(const char* path) {
  return !core::IsNullOrEmpty(path) && files_.Remove(path);
}

bool DiskMonitor::PauseMonitoringFile(const char* path) {
  if (core::IsNullOrEmpty(path)) return false;
  cef_runtime::RecursiveMutexLock lock(&files_.mutex);
  auto it = files_.records.find(path);
  if (it == files_.records.end()) return false;
  it->second->active = false;
  return true;
}

bool DiskMonitor::ResumeMonitoringFile(const char* path) {
  if (core::IsNullOrEmpty(path)) return false;
  cef_runtime::RecursiveMutexLock lock(&files_.mutex);
  auto it = files_.records.find(path);
  if (it == files_.records.end()) return false;
  if (!file_services_->FileExists(path)) {
    files_.records.erase(it);
    return true;
  }
  // What changed during the pause is taken as seen.
  MonitoredFile* file = it->second.get();
  file->writable = file_services_->IsFileWritable(path);
  uint64_t creation_ms = 0;
  uint64_t modification_ms = 0;
  if (file_services_->GetFileTimes(path, &creation_ms, &modification_ms)) {
    file->modification_ms = static_cast<int64_t>(modification_ms);
  }
  file->active = true;
  return true;
}

bool DiskMonitor::StartMonitoringDirectory(const char* path) {
  if (core::IsNullOrEmpty(path) || !file_services_) return false;
  if (!file_services_->DirectoryExists(path)) {
    LOG(WARNING) << "DiskMonitor: Directory " << path << " does not exist.";
    return false;
  }
  std::deque<file_io::DirectoryEntry> listing;
  bool timed_out = false;
  if (!ListFolder(path, &listing, &timed_out)) {
    if (timed_out) {
      LOG(ERROR) << "DiskMonitor: ReadDirectory for " << path << " timed out.";
    } else {
      LOG(ERROR) << "DiskMonitor: ReadDirectory for " << path << " failed.";
    }
    return false;
  }
  auto directory = std::make_unique<MonitoredDirectory>();
  BuildDirectorySnapshot(listing, &directory->paths, &directory->newest_ms);
  if (!folders_.Add(path, std::move(directory))) return false;
  if (!StartMonitoringThread()) {
    folders_.Remove(path);
    return false;
  }
  return true;
}

bool DiskMonitor::StopMonitoringDirectory(const char* path) {
  return !core::IsNullOrEmpty(path) && folders_.Remove(path);
}

bool DiskMonitor::ListFolder(const std::string& path, std::deque<file_io::DirectoryEntry>* listing,
                             bool* timed_out) {
  return file_services_->ReadDirectory(path.c_str(), file_io::LIST_ALL, nullptr, listing,
                                       kListingTimeLimitMs, timed_out) &&
         !*timed_out;
}

bool DiskMonitor::StartMonitoringThread() {
  cef_runtime::MutexLock lock(&thread_mutex_);
  if (thread_) return true;
  auto thread = std::make_unique<MonitoringThread>(this, poll_interval_ms_);
  if (!thread->Start()) {
    LOG(ERROR) << "DiskMonitor: the monitoring thread could not be started.";
    return false;
  }
  thread_ = std::move(thread);
  return true;
}

void DiskMonitor::CheckFiles() {
  cef_runtime::RecursiveMutexLock lock(&files_.mutex);
  std::vector<std::string> gone;
  for (auto& [path, file] : files_.records) {
    const char* name = path.c_str();
    const bool writable = file_services_->IsFileWritable(name);
    uint64_t creation_ms = 0;
    uint64_t modification_ms = 0;
    const bool has_times = file_services_->GetFileTimes(name, &creation_ms, &modification_ms);
    bool deleted = false;
    bool modified = false;
    bool writability_changed = false;
    if ((writable && has_times) || file_services_->FileExists(name)) {
      // Times that cannot be read this time count as unchanged.
      modified = has_times && static_cast<int64_t>(modification_ms) != file->modification_ms;
      writability_changed = writable != file->writable;
      if (has_times) file->modification_ms = static_cast<int64_t>(modification_ms);
      file->writable = writable;
      if (!modified && !writability_changed) continue;
    } else {
      deleted = true;
    }
    if (!file->active) continue;
    SendEvent("fileModified", name, deleted, modified, writability_changed, {});
    if (deleted) gone.push_back(path);
  }
  for (const std::string& path : gone) files_.records.erase(path);
}

void DiskMonitor::CheckDirectories() {
  cef_runtime::RecursiveMutexLock lock(&folders_.mutex);
  std::vector<std::string> gone;
  for (auto& [path, folder] : folders_.records) {
    if (!file_services_->DirectoryExists(path.c_str())) {
      SendEvent("directoryModified", path.c_str(), true, false, false, {});
      gone.push_back(path);
      continue;
    }
    std::deque<file_io::DirectoryEntry> listing;
    bool timed_out = false;
    if (!ListFolder(path, &listing, &timed_out)) {
      // Tried again on the next pass.
      LOG(ERROR) << "ReadDirectory failed or timed out while attempting to monitor directory "
                 << path;
      continue;
    }
    std::vector<std::string> added;
    if (MonitoredDirectory::Update(folder.get(), listing, &added)) {
      SendEvent("directoryModified", path.c_str(), false, true, false, added);
    }
  }
  for (const std::string& path : gone) folders_.records.erase(path);
}

void DiskMonitor::SendEvent(const char* name, const char* path, bool deleted, bool modified,
                            bool writability_changed, const std::vector<std::string>& added_paths) {
  CefRefPtr<CefFrame> frame = browser_ ? browser_->GetMainFrame() : nullptr;
  if (!frame) {
    LOG(WARNING) << "DiskMonitor: no main frame to send " << name << " for " << path;
    return;
  }
  // The added paths exactly as on disk: a backslash is part of a name.
  const core::json added(added_paths);
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(name);
  CefRefPtr<CefListValue> arguments = message->GetArgumentList();
  arguments->SetString(0, path);
  arguments->SetBool(1, deleted);
  arguments->SetBool(2, modified);
  arguments->SetBool(3, writability_changed);
  arguments->SetString(4, core::JsonToString(added));
  frame->SendProcessMessage(PID_RENDERER, message);
}

}  // namespace lwv_shell
