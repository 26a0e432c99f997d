// Watches the files and folders the web application has open and tells it
// of changes: DiskMonitor polls them on one background thread, with a
// pause of kPollIntervalMs between passes, and sends the process messages
// "fileModified" and "directoryModified" to the main frame's renderer,
// where they become DOM events.
//
// Events, each only on a change (arguments: 0 path, 1 deleted, 2 modified,
// 3 writability changed, 4 a JSON array text):
//  - "fileModified": the file is gone, its modification time changed, or
//    its write permission changed; the array is always "[]". A file found
//    gone stops being watched. A paused file sends nothing, and changes
//    made while it was paused are never reported.
//  - "directoryModified": the folder is gone (and stops being watched), or
//    an entry appeared or disappeared, or the newest modification time
//    among its entries changed; the array lists the full paths that
//    appeared. The folder's own times are not consulted.
//
// Threads. The start, stop, pause and resume operations come from request
// workers while the monitoring thread polls. The files and the folders
// each have a recursive lock, held by a pass for its whole length (listings
// and sending included), so an operation waits for the running pass of its
// kind; no code holds both. The monitoring thread is made by the first
// successful start, under a lock of its own, and runs until the monitor is
// destroyed, then to the end of the pass under way. The destructor never
// waits for that pass: it may block for as long as a network mount does
// not answer, and the last owner may let go on the UI thread. It stops the
// thread (its pause ends at once, a pass under way checks no further path)
// and returns; a pass that ends after that sends no event.
//
// Ownership. The browser client creates the monitor on the first
// monitoring request and shares it with the request handlers; it lets go
// at every main-frame load and when the main browser closes, so every page
// starts with nothing watched. The monitor holds counted references to the
// file services and the main browser; what a pass uses (the watches and the
// file services) is owned jointly by the monitor and its thread, so a pass
// stuck on the disk keeps them until it ends. The browser is let go by the
// destructor itself.

#ifndef SHELL_CEF_OBJECTS_DISK_MONITOR_H_
#define SHELL_CEF_OBJECTS_DISK_MONITOR_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "absl/container/btree_map.h"
#include "runtime/mutex.h"
#include "include/cef_browser.h"
#include "shell/core/file_io_manager_base.h"

namespace lwv_shell {

// One watched file: what the last pass saw.
struct MonitoredFile {
  int64_t modification_ms = 0;
  bool writable = false;
  bool active = true;  // false while paused
};

// One watched folder: what its last listing held.
struct MonitoredDirectory {
  // The greatest modification time among the entries (0 for an empty
  // folder), and the entries' full paths.
  int64_t newest_ms = 0;
  std::set<std::string> paths;

  // Takes a fresh listing into the record; appends the paths that appeared
  // to *added in sorted order. Whether anything changed: an entry appeared
  // or disappeared, or the newest modification time changed.
  static bool Update(MonitoredDirectory* record, const std::deque<file_io::DirectoryEntry>& listing,
                     std::vector<std::string>* added);
};

// The paths of a listing and its greatest modification time (0 when
// empty). Null outputs are logged and nothing is written.
void BuildDirectorySnapshot(const std::deque<file_io::DirectoryEntry>& listing,
                            std::set<std::string>* paths, int64_t* newest_ms);

// The watches of one kind (files or folders) by path, under their own
// lock. `kind` names them in log lines ("File", "Directory").
template <typename Record>
struct WatchTable {
  explicit WatchTable(const char* kind) : kind(kind) {}

  bool Contains(const std::string& path);
  // Inserts the record unless the path is watched already (logged).
  bool Add(const std::string& path, std::unique_ptr<Record> record);
  // Forgets the path's watch; false (logged) when there was none.
  bool Remove(const std::string& path);

  const char* const kind;
  cef_runtime::RecursiveMutex mutex;
  absl::btree_map<std::string, std::unique_ptr<Record>> records ABSL_GUARDED_BY(mutex);
};

class DiskMonitor {
 public:
  static constexpr int kPollIntervalMs = 1000;
  // Each folder listing may use this much processor time.
  static constexpr int kListingTimeLimitMs = 5000;

  // `poll_interval_ms` is the pause between passes; tests shorten it.
  DiskMonitor(CefRefPtr<file_io::FileIOManagerBase> file_services, CefRefPtr<CefBrowser> browser,
              int poll_interval_ms = kPollIntervalMs);
  // Stops the monitoring thread without waiting for it (its pause ends at
  // once; a pass under way ends on its own and sends nothing) and forgets
  // every watch, without events.
  virtual ~DiskMonitor();
  DiskMonitor(const DiskMonitor&) = delete;
  DiskMonitor& operator=(const DiskMonitor&) = delete;

  bool IsFileMonitored(const char* path);
  bool IsDirectoryMonitored(const char* path);

  // Each is false for a null or empty path. Starting needs an existing file
  // (folder) that is not watched yet and a monitoring thread (a start that
  // cannot make one watches nothing); stopping, pausing and resuming need a
  // watched one. Resuming a file that is gone forgets it without an event.
  bool StartMonitoringFile(const char* path);
  bool StopMonitoringFile(const char* path);
  bool PauseMonitoringFile(const char* path);
  bool ResumeMonitoringFile(const char* path);
  bool StartMonitoringDirectory(const char* path);
  bool StopMonitoringDirectory(const char* path);

 protected:
  // Makes and starts the monitoring thread unless it runs already; false
  // (logged) when no thread could be made.
  virtual bool StartMonitoringThread();

 private:
  struct Core;
  class MonitoringThread;

  // The watches and what a pass uses, shared with the monitoring thread;
  // set at construction and never changed.
  const std::shared_ptr<Core> core_;

  cef_runtime::Mutex thread_mutex_;
  // The thread owns itself once started: the monitor keeps no handle.
  bool thread_started_ ABSL_GUARDED_BY(thread_mutex_) = false;
};

}  // namespace lwv_shell

#endif  // SHELL_CEF_OBJECTS_DISK_MONITOR_H_
