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

// What a pass uses. The monitor and its thread share it, so a pass stuck
// on the disk may outlast the monitor and still touch only live memory.
struct DiskMonitor::Core {
  Core(CefRefPtr<file_io::FileIOManagerBase> file_services, CefRefPtr<CefBrowser> browser,
       int poll_interval_ms)
      : file_services(file_services), poll_interval_ms(poll_interval_ms), browser(browser) {}

  // From now on no pass begins, a pass under way checks no further path,
  // and no event is sent; a pause under way ends at once. The browser is
  // let go here, on the caller's thread, not kept by a stuck pass.
  void Stop() {
    CefRefPtr<CefBrowser> released;
    {
      cef_runtime::MutexLock lock(&stop_mutex);
      stopped = true;
      released.swap(browser);
      wake.SignalAll();
    }
    // Released outside the lock: the browser's destructor is the layer's
    // code.
  }

  bool IsStopped() {
    cef_runtime::MutexLock lock(&stop_mutex);
    return stopped;
  }

  // The pause between passes; Stop ends it.
  void Pause() {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(poll_interval_ms);
    cef_runtime::MutexLock lock(&stop_mutex);
    wake.WaitUntil(&stop_mutex, deadline,
                   [this]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(stop_mutex) { return stopped; });
  }

  // A fresh listing of the folder; false (and logged) when it fails or
  // times out.
  bool ListFolder(const std::string& path, std::deque<file_io::DirectoryEntry>* listing,
                  bool* timed_out);

  // One pass over the files and one over the folders, on the monitoring
  // thread.
  void CheckFiles();
  void CheckDirectories();

  // Sends the event to the main browser's main frame; nothing when there is
  // no main frame or once stopped.
  void SendEvent(const char* name, const char* path, bool deleted, bool modified,
                 bool writability_changed, const std::vector<std::string>& added_paths);

  const CefRefPtr<file_io::FileIOManagerBase> file_services;
  const int poll_interval_ms;

  // Each under its own mutex.
  WatchTable<MonitoredFile> files{"File"};
  WatchTable<MonitoredDirectory> folders{"Directory"};

  // Also held while an event is sent, so that none is sent once Stop has
  // returned. Sending only posts a task, so Stop never waits on the disk.
  cef_runtime::Mutex stop_mutex;
  cef_runtime::CondVar wake;
  bool stopped ABSL_GUARDED_BY(stop_mutex) = false;
  CefRefPtr<CefBrowser> browser ABSL_GUARDED_BY(stop_mutex);  // null once stopped
};

// Polls until the monitor stops the core. Detached: it deletes itself,
// and with it its share of the core, when its last pass ends.
class DiskMonitor::MonitoringThread : public core::Thread {
 public:
  explicit MonitoringThread(std::shared_ptr<Core> core)
      : core::Thread(/*joinable=*/false), core_(std::move(core)) {}

 protected:
  void Run() override {
    pthread_setname_np(pthread_self(), "lwv-disk-watch");
    while (!core_->IsStopped()) {
      core_->CheckFiles();
      core_->CheckDirectories();
      core_->Pause();
    }
  }

 private:
  const std::shared_ptr<Core> core_;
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

template struct WatchTable<MonitoredFile>;
template struct WatchTable<MonitoredDirectory>;

DiskMonitor::DiskMonitor(CefRefPtr<file_io::FileIOManagerBase> file_services,
                         CefRefPtr<CefBrowser> browser, int poll_interval_ms)
    : core_(std::make_shared<Core>(file_services, browser, poll_interval_ms)) {}

// The watches go with the core: now when no thread was made, else when the
// thread's last pass ends. Taking their locks here would wait for it.
DiskMonitor::~DiskMonitor() { core_->Stop(); }

bool DiskMonitor::IsFileMonitored(const char* path) {
  return !core::IsNullOrEmpty(path) && core_->files.Contains(path);
}

bool DiskMonitor::IsDirectoryMonitored(const char* path) {
  return !core::IsNullOrEmpty(path) && core_->folders.Contains(path);
}

bool DiskMonitor::StartMonitoringFile(const char* path) {
  if (core::IsNullOrEmpty(path) || !core_->file_services ||
      !core_->file_services->FileExists(path)) {
    return false;
  }
  auto file = std::make_unique<MonitoredFile>();
  uint64_t creation_ms = 0;
  uint64_t modification_ms = 0;
  if (core_->file_services->GetFileTimes(path, &creation_ms, &modification_ms)) {
    file->modification_ms = static_cast<int64_t>(modification_ms);
  }
  file->writable = core_->file_services->IsFileWritable(path);
  if (!core_->files.Add(path, std::move(file))) return false;
  // Without the thread no change would ever be reported: the page must
  // hear that the watch failed, not wait for events.
  if (!StartMonitoringThread()) {
    core_->files.Remove(path);
    return false;
  }
  return true;
}

bool DiskMonitor::StopMonitoringFile(const char* path) {
  return !core::IsNullOrEmpty(path) && core_->files.Remove(path);
}

bool DiskMonitor::PauseMonitoringFile(const char* path) {
  if (core::IsNullOrEmpty(path)) return false;
  cef_runtime::RecursiveMutexLock lock(&core_->files.mutex);
  auto it = core_->files.records.find(path);
  if (it == core_->files.records.end()) return false;
  it->second->active = false;
  return true;
}

bool DiskMonitor::ResumeMonitoringFile(const char* path) {
  if (core::IsNullOrEmpty(path)) return false;
  cef_runtime::RecursiveMutexLock lock(&core_->files.mutex);
  auto it = core_->files.records.find(path);
  if (it == core_->files.records.end()) return false;
  if (!core_->file_services->FileExists(path)) {
    core_->files.records.erase(it);
    return true;
  }
  // What changed during the pause is taken as seen.
  MonitoredFile* file = it->second.get();
  file->writable = core_->file_services->IsFileWritable(path);
  uint64_t creation_ms = 0;
  uint64_t modification_ms = 0;
  if (core_->file_services->GetFileTimes(path, &creation_ms, &modification_ms)) {
    file->modification_ms = static_cast<int64_t>(modification_ms);
  }
  file->active = true;
  return true;
}

bool DiskMonitor::StartMonitoringDirectory(const char* path) {
  if (core::IsNullOrEmpty(path) || !core_->file_services) return false;
  if (!core_->file_services->DirectoryExists(path)) {
    LOG(WARNING) << "DiskMonitor: Directory " << path << " does not exist.";
    return false;
  }
  std::deque<file_io::DirectoryEntry> listing;
  bool timed_out = false;
  if (!core_->ListFolder(path, &listing, &timed_out)) {
    if (timed_out) {
      LOG(ERROR) << "DiskMonitor: ReadDirectory for " << path << " timed out.";
    } else {
      LOG(ERROR) << "DiskMonitor: ReadDirectory for " << path << " failed.";
    }
    return false;
  }
  auto directory = std::make_unique<MonitoredDirectory>();
  BuildDirectorySnapshot(listing, &directory->paths, &directory->newest_ms);
  if (!core_->folders.Add(path, std::move(directory))) return false;
  if (!StartMonitoringThread()) {
    core_->folders.Remove(path);
    return false;
  }
  return true;
}

bool DiskMonitor::StopMonitoringDirectory(const char* path) {
  return !core::IsNullOrEmpty(path) && core_->folders.Remove(path);
}

bool DiskMonitor::Core::ListFolder(const std::string& path,
                                   std::deque<file_io::DirectoryEntry>* listing, bool* timed_out) {
  return file_services->ReadDirectory(path.c_str(), file_io::LIST_ALL, nullptr, listing,
                                      kListingTimeLimitMs, timed_out) &&
         !*timed_out;
}

bool DiskMonitor::StartMonitoringThread() {
  cef_runtime::MutexLock lock(&thread_mutex_);
  if (thread_started_) return true;
  auto thread = std::make_unique<MonitoringThread>(core_);
  if (!thread->Start()) {
    LOG(ERROR) << "DiskMonitor: the monitoring thread could not be started.";
    return false;
  }
  // Started, it owns itself and may be gone already.
  thread.release();
  thread_started_ = true;
  return true;
}

void DiskMonitor::Core::CheckFiles() {
  cef_runtime::RecursiveMutexLock lock(&files.mutex);
  std::vector<std::string> gone;
  for (auto& [path, file] : files.records) {
    // Each path may block as long as its mount does not answer.
    if (IsStopped()) return;
    const char* name = path.c_str();
    const bool writable = file_services->IsFileWritable(name);
    uint64_t creation_ms = 0;
    uint64_t modification_ms = 0;
    const bool has_times = file_services->GetFileTimes(name, &creation_ms, &modification_ms);
    bool deleted = false;
    bool modified = false;
    bool writability_changed = false;
    if ((writable && has_times) || file_services->FileExists(name)) {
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
  for (const std::string& path : gone) files.records.erase(path);
}

void DiskMonitor::Core::CheckDirectories() {
  cef_runtime::RecursiveMutexLock lock(&folders.mutex);
  std::vector<std::string> gone;
  for (auto& [path, folder] : folders.records) {
    if (IsStopped()) return;
    if (!file_services->DirectoryExists(path.c_str())) {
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
  for (const std::string& path : gone) folders.records.erase(path);
}

void DiskMonitor::Core::SendEvent(const char* name, const char* path, bool deleted,
                                  bool modified, bool writability_changed,
                                  const std::vector<std::string>& added_paths) {
  cef_runtime::MutexLock lock(&stop_mutex);
  if (stopped) return;
  CefRefPtr<CefFrame> frame = browser ? browser->GetMainFrame() : nullptr;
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
