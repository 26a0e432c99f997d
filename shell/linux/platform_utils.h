// The Linux platform object. See shell/core/platform_utils_base.h for the
// contract of every operation.
//
// It reaches the environment, the password database, files and programs
// only through the four seam operations (RunSystemCommand,
// GetEnvironmentVariable, GetPasswordEntry, OpenInputFileStream), so a test
// can derive from it and replace exactly those.

#ifndef SHELL_LINUX_PLATFORM_UTILS_H_
#define SHELL_LINUX_PLATFORM_UTILS_H_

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

}  // namespace core
}  // namespace lwv_shell

#endif  // SHELL_LINUX_PLATFORM_UTILS_H_
