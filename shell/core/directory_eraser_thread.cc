/*
 * Erases one folder's content on its own thread and reports progress through a mutex-guarded state
 * that other threads poll. Run checks the inputs and drops a subfolder_to_ignore that is neither
 * the folder itself nor an existing folder below it. It then calls EraseRecursive on the root
 * without deleting the root. EraseRecursive lists each folder one level at a time and checks for a
 * stop or time-out before each entry. It sets TIMED_OUT or STOPPED itself, so Run can tell those
 * apart from a plain failure.
 */
#include "shell/core/directory_eraser_thread.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>

#include "shell/core/file_io_manager_base.h"
#include "shell/core/logging.h"

namespace lwv_shell {
namespace file_io {

namespace {

// Entry paths are compared as texts, so a trailing '/' must not make two
// names of one folder differ.
std::string WithoutTrailingSlash(const char* text) {
  std::string result = text ? text : "";
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  return result;
}

}  // namespace

DirectoryEraserThread::DirectoryEraserThread(FileIOManagerBase* manager, const char* path,
                                             const char* subfolder_to_ignore, int timeout_ms)
    : manager_(manager),
      path_(path ? path : ""),
      subfolder_to_ignore_(WithoutTrailingSlash(subfolder_to_ignore)),
      timeout_ms_(timeout_ms) {
  core::InitRecursiveMutex(&state_mutex_);
}

DirectoryEraserThread::~DirectoryEraserThread() { core::DestroyMutex(&state_mutex_); }

int DirectoryEraserThread::state() {
  core::ScopedLock lock(&state_mutex_);
  return state_;
}

void DirectoryEraserThread::SetState(int state) {
  core::ScopedLock lock(&state_mutex_);
  state_ = state;
}

void DirectoryEraserThread::Run() {
  pthread_setname_np(pthread_self(), "lwv-dir-eraser");
  if (!manager_) {
    LOG(ERROR) << "DirectoryEraserThread passed null file manager pointer";
    SetState(ERASER_INVALID_INPUT);
    return;
  }
  if (!manager_->DirectoryExists(path_.c_str())) {
    LOG(WARNING) << "DirectoryEraserThread passed non-existent path: " << path_;
    SetState(ERASER_INVALID_INPUT);
    return;
  }
  if (!subfolder_to_ignore_.empty()) {
    const std::string folder = WithoutTrailingSlash(path_.c_str());
    // Example: with path "/c" and subfolder "/c/keep/" (stored as "/c/keep"), the first three
    // characters "/c/" match, so it is kept; "/cx" fails because the compared prefix includes the
    // slash.
    const bool valid =
        subfolder_to_ignore_ == folder ||
        (manager_->DirectoryExists(subfolder_to_ignore_.c_str()) &&
         subfolder_to_ignore_.compare(0, folder.size() + 1, folder + "/") == 0);
    if (!valid) {
      LOG(WARNING) << "DirectoryEraserThread passed invalid subfolder_to_ignore_ value: "
                   << subfolder_to_ignore_;
      subfolder_to_ignore_.clear();
    }
  }

  LOG(INFO) << "Starting DirectoryEraserThread for path: " << path_;
  SetState(ERASER_RUNNING);
  // clock() measures the process's processor time, which HasTimedOut compares against timeout_ms_.
  start_time_ = clock();
  if (EraseRecursive(path_, false)) {
    SetState(ERASER_SUCCEEDED);
    LOG(INFO) << "DirectoryEraserThread for path: " << path_ << " succeeded";
    return;
  }
  // A false result with TIMED_OUT or STOPPED already set keeps that state; any other false becomes
  // FAILED.
  switch (state()) {
    case ERASER_TIMED_OUT:
      LOG(INFO) << "DirectoryEraserThread for path: " << path_ << " timed out";
      break;
    case ERASER_STOPPED:
      LOG(INFO) << "DirectoryEraserThread for path: " << path_ << " was stopped";
      break;
    default:
      SetState(ERASER_FAILED);
      LOG(INFO) << "DirectoryEraserThread for path: " << path_ << " failed";
      break;
  }
}

bool DirectoryEraserThread::EraseRecursive(const std::string& folder, bool delete_self) {
  // Reaching the kept folder ends the descent and counts as success, so it and everything in it
  // stay.
  if (!subfolder_to_ignore_.empty() &&
      WithoutTrailingSlash(folder.c_str()) == subfolder_to_ignore_) {
    return true;
  }
  // An empty folder needs no listing; the root (delete_self false) is simply left in place.
  if (manager_->IsDirectoryEmpty(folder.c_str())) {
    return delete_self ? manager_->DeleteDirectory(folder.c_str(), false) : true;
  }

  std::deque<DirectoryEntry> entries;
  bool timed_out = false;
  if (!manager_->ReadDirectory(folder.c_str(), LIST_ALL, nullptr, &entries, timeout_ms_,
                               &timed_out)) {
    if (timed_out) SetState(ERASER_TIMED_OUT);
    return false;
  }

  for (const DirectoryEntry& entry : entries) {
    if (IsStopRequested()) {
      SetState(ERASER_STOPPED);
      return false;
    }
    if (manager_->HasTimedOut(timeout_ms_, start_time_)) {
      SetState(ERASER_TIMED_OUT);
      return false;
    }
    if (entry.type == DIRECTORY_ENTRY_FOLDER) {
      struct stat own_status;
      // lstat shows whether the entry itself is a link, which the listing's link-following type
      // cannot.
      if (lstat(entry.path.c_str(), &own_status) != 0) return false;
      if (S_ISLNK(own_status.st_mode)) {
        // A link to a folder goes as the link; its target is not ours.
        if (unlink(entry.path.c_str()) != 0) return false;
      } else if (!EraseRecursive(entry.path.c_str(), true)) {
        return false;
      }
    } else if (entry.type == DIRECTORY_ENTRY_FILE) {
      if (!manager_->DeleteFile(entry.path.c_str(), false)) return false;
    }
  }
  // A folder on the way to the kept one stays, or removing it would take
  // the kept folder along.
  const std::string prefix = WithoutTrailingSlash(folder.c_str()) + "/";
  if (!subfolder_to_ignore_.empty() &&
      subfolder_to_ignore_.compare(0, prefix.size(), prefix) == 0) {
    return true;
  }
  return delete_self ? manager_->DeleteDirectory(folder.c_str(), false) : true;
}

}  // namespace file_io
}  // namespace lwv_shell
