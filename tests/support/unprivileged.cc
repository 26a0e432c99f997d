/*
 * Lets a test lose root's rights by forking a child. The child clears its supplementary groups and
 * switches group, then user, before it runs the work, so the parent keeps its rights. A caller
 * that is not root runs the work directly.
 */
#include "tests/support/unprivileged.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lwv_test {

bool RunUnprivileged(const std::function<bool()>& work) {
  if (geteuid() != 0) return work();
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // The group is changed before the user, because after setuid the process may no longer call
    // setgid.
    const bool dropped = setgroups(0, nullptr) == 0 && setgid(kUnprivilegedGid) == 0 &&
                         setuid(kUnprivilegedUid) == 0;
    _exit(dropped && work() ? 0 : 1);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  // A child killed by a signal counts as a failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool GiveToUnprivileged(const char* path) {
  return geteuid() != 0 || lchown(path, kUnprivilegedUid, kUnprivilegedGid) == 0;
}

}  // namespace lwv_test
