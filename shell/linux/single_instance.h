// One browser process per application-data folder, the folder of one
// user's preferences and browser profile.
//
// A second start would share both with the first: the two would overwrite
// each other's preferences, and the second's Chromium would hand its
// window to the first one's and leave it there. So the second start brings
// the first one's window to the front and ends instead, which is also what
// a user who starts the shell again almost always wants.

#ifndef SHELL_LINUX_SINGLE_INSTANCE_H_
#define SHELL_LINUX_SINGLE_INSTANCE_H_

#include <sys/types.h>

#include <memory>
#include <string>

namespace lwv_shell {

// Held by the running instance for its life: an exclusive lock on the file
// "instance.lock" in the application-data folder, which names the
// instance's process id. Not inherited by programs the process starts.
class InstanceLock {
 public:
  // The lock for `app_data_folder`, or null when another process holds it
  // (*held_elsewhere true; *holder that process's id as it wrote it, 0
  // while unknown) or the file cannot be opened (logged).
  static std::unique_ptr<InstanceLock> Acquire(const std::string& app_data_folder,
                                               bool* held_elsewhere, pid_t* holder);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  const int fd_;
};

// Asks the window manager to activate, and raises, the top-level windows
// of the X display that the process `pid` marked as its own
// (_NET_WM_PID); false when there is no display or no such window.
bool BringWindowsOfProcessToFront(pid_t pid);

}  // namespace lwv_shell

#endif  // SHELL_LINUX_SINGLE_INSTANCE_H_
