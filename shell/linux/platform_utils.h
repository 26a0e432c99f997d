// The Linux platform object. See shell/core/platform_utils_base.h for the
// contract of every operation.
//
// It reaches the environment, the password database, files and programs
// only through the four seam operations (RunSystemCommand,
// GetEnvironmentVariable, GetPasswordEntry, OpenInputFileStream), so a test
// can derive from it and replace exactly those.

#ifndef SHELL_LINUX_PLATFORM_UTILS_H_
#define SHELL_LINUX_PLATFORM_UTILS_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "shell/core/platform_utils_base.h"

namespace lwv_shell {
namespace core {

// The folder whose presence marks a build-farm machine (with the farm's
// login and host name).
extern const char kHalvernMarkerFolder[];
// The login and host name of the build farm's machines.
extern const char kHalvernMachineName[];

class PlatformUtils : public PlatformUtilsBase {
 public:
  // A new platform object; the caller owns it.
  static PlatformUtils* Create();

  PlatformUtils() = default;
  ~PlatformUtils() override = default;

  bool GetUserDocumentsFolder(char* buffer, int size) override;
  bool GetPreferencesFolder(char* buffer, int size) override;
  void CopyTextToClipboard(const char* text) override;
  bool CanonicalizePath(std::string* path) override;
  bool GetShellVersion(std::string* version) override;
  bool GetOSInfo(std::string* name, int* major, int* minor, int* architecture) override;
  int GetShellArchitecture() override;
  bool GetLanguage(std::string* language) override;
  bool IsInternalCorpMachine() override;
  bool IsHalvernMachine() override;
  bool OpenWithDefaultApplication(const char* path) override;
  bool GetAppDataFolder(char* buffer, int size) override;

  int RunSystemCommand(const std::vector<std::string>& argv, const char* stdin_text) override;
  const char* GetEnvironmentVariable(const char* name) override;
  int GetPasswordEntry(uid_t uid, struct passwd* entry, char* buffer, size_t size,
                       struct passwd** result) override;
  std::istream* OpenInputFileStream(const char* path) override;
};

// ---- Starting programs ----
// Every program the shell starts goes through these. The program is found
// on the search path (or named by a path holding '/') and started from an
// argument vector, never through a shell. It receives no descriptor of the
// shell's beyond its standard input and output, its standard error goes to
// /dev/null, and it starts with no blocked signals and SIGPIPE at its
// default, whatever the calling thread has set up for itself.

// WaitForProgramAtMost's answer for a program that has not ended yet.
constexpr int kProgramStillRunning = -2;

// Starts argv[0] with argv. The program reads stdin_fd and writes stdout_fd;
// -1 gives /dev/null for either. Returns its process id, or -1 when it could
// not be started (including a program that does not exist or may not be
// run). The caller must wait for it with one of the two functions below.
pid_t SpawnProgram(const std::vector<std::string>& argv, int stdin_fd, int stdout_fd);

// Waits for a started program to end. Returns its exit status, 128 + the
// signal number when a signal ended it, or -1 when it cannot be waited for.
int WaitForProgram(pid_t pid);

// Waits up to wait_ms (0: not at all) for a started program to end and
// returns what WaitForProgram would, or kProgramStillRunning. A program
// still running is waited for on a thread of its own, so it is reaped
// whenever it ends and never lingers as a zombie; the caller must not wait
// for it again.
int WaitForProgramAtMost(pid_t pid, int wait_ms);

}  // namespace core
}  // namespace lwv_shell

#endif  // SHELL_LINUX_PLATFORM_UTILS_H_
