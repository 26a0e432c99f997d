// A stoppable thread that erases the content of one folder.
//
// The eraser walks the folder depth first and deletes every file and
// subfolder in it, optionally keeping one subfolder (and everything inside
// it, and the folders on the way to it). The folder itself stays. Symbolic links are removed as links and
// never followed, so an erase never reaches outside the folder.
//
// An optional time limit is a budget of the whole process's processor time
// (FileIOManagerBase::HasTimedOut), checked before each entry and inside
// each listing. What was deleted before a failure, time-out or stop stays
// deleted.
//
// An eraser runs once. Synchronous users start it, join it and read the
// final state; a background user calls Stop(), which the erase notices
// before its next entry.

#ifndef SHELL_CORE_DIRECTORY_ERASER_THREAD_H_
#define SHELL_CORE_DIRECTORY_ERASER_THREAD_H_

#include <pthread.h>

#include <ctime>
#include <string>

#include "include/cef_base.h"
#include "shell/core/synchronization.h"

namespace lwv_shell {
namespace file_io {

class FileIOManagerBase;

enum EraserState {
  ERASER_NOT_STARTED = 0,
  ERASER_INVALID_INPUT = 1,  // no file services, missing folder
  ERASER_RUNNING = 2,
  ERASER_TIMED_OUT = 3,
  ERASER_STOPPED = 4,
  ERASER_FAILED = 5,
  ERASER_SUCCEEDED = 6,
};

class DirectoryEraserThread : public core::StoppableThread {
 public:
  // Holds a counted reference to `manager`. A null or empty
  // subfolder_to_ignore keeps nothing; a timeout_ms of 0 sets no limit.
  DirectoryEraserThread(FileIOManagerBase* manager, const char* path,
                        const char* subfolder_to_ignore, int timeout_ms);
  ~DirectoryEraserThread() override;

  // The current EraserState; safe from any thread.
  int state();

 protected:
  void Run() override;

 private:
  void SetState(int state);
  // Erases the content of `folder`, and the folder itself with delete_self.
  bool EraseRecursive(const std::string& folder, bool delete_self);

  CefRefPtr<FileIOManagerBase> manager_;
  std::string path_;
  std::string subfolder_to_ignore_;
  int timeout_ms_;
  pthread_mutex_t state_mutex_;
  int state_ = ERASER_NOT_STARTED;
  clock_t start_time_ = 0;
};

}  // namespace file_io
}  // namespace lwv_shell

#endif  // SHELL_CORE_DIRECTORY_ERASER_THREAD_H_
