#include "shell/core/platform_utils_base.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "shell/core/utils.h"

namespace lwv_shell {
namespace core {

const char kAppDataFolderName[] = "vorlax-lumen-weave";
const char kShellVersion[] = "14.2.4.0";

namespace {

constexpr int kPathBufferSize = 4096;
// Longest line read from a command's output.
constexpr int kCommandLineMax = 2000;

char g_documents_override[kPathBufferSize];
char g_app_data_override[kPathBufferSize];

bool SetOverride(char* override_text, const char* folder) {
  if (IsNullOrEmpty(folder)) return false;
  return SafeStrCopy(override_text, kPathBufferSize, folder);
}

}  // namespace

// ---- Folders ----

bool PlatformUtilsBase::JoinWithAppDataFolder(const char* name, char* buffer, int size) {
  if (!buffer || size <= 0 || !name) return false;
  char app_data[kPathBufferSize];
  if (!GetAppDataFolder(app_data, sizeof(app_data))) return false;
  return SafeSnprintf(buffer, size, "%s%c%s", app_data, '/', name);
}

bool PlatformUtilsBase::GetBrowserCacheFolder(char* buffer, int size) {
  if (!buffer || size <= 0) return false;
  std::string version;
  if (!GetShellVersion(&version)) return false;
  ReplaceAll(&version, ".", "_");
  const std::string name = "data/cache/" + version;
  return JoinWithAppDataFolder(name.c_str(), buffer, size);
}

bool PlatformUtilsBase::GetCacheFolder(char* buffer, int size) {
  return JoinWithAppDataFolder("data/cache", buffer, size);
}

bool PlatformUtilsBase::GetLogsFolder(char* buffer, int size) {
  return JoinWithAppDataFolder("logs", buffer, size);
}

bool PlatformUtilsBase::GetLogFilePath(char* buffer, int size) {
  if (!buffer || size <= 0) return false;
  char logs[kPathBufferSize];
  if (!GetLogsFolder(logs, sizeof(logs))) return false;
  return SafeSnprintf(buffer, size, "%s%c%s", logs, '/', "debug.log");
}

bool PlatformUtilsBase::GetWebAppDataFolder(char* buffer, int size) {
  return JoinWithAppDataFolder("webapp", buffer, size);
}

// ---- Overrides ----

bool SetUserDocumentsFolderOverride(const char* folder) {
  return SetOverride(g_documents_override, folder);
}

bool SetAppDataFolderOverride(const char* folder) {
  return SetOverride(g_app_data_override, folder);
}

const char* GetUserDocumentsFolderOverride() { return g_documents_override; }

const char* GetAppDataFolderOverride() { return g_app_data_override; }

void ClearFolderOverridesForTesting() {
  g_documents_override[0] = '\0';
  g_app_data_override[0] = '\0';
}

// ---- Free helpers ----

std::string GetHomeFolder(PlatformUtilsBase* platform) {
  if (!platform) return std::string();
  if (const char* home = platform->GetEnvironmentVariable("HOME")) return home;

  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  size_t size = suggested > 0 ? static_cast<size_t>(suggested) : 16384;
  // Entries may be longer than the suggested size; grow on ERANGE up to a
  // sane limit.
  while (size <= (1u << 20)) {
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]);
    if (!buffer) return std::string();
    struct passwd entry;
    struct passwd* result = nullptr;
    int error = platform->GetPasswordEntry(getuid(), &entry, buffer.get(), size, &result);
    if (error == ERANGE) {
      size *= 2;
      continue;
    }
    if (error != 0 || !result || !result->pw_dir) return std::string();
    return result->pw_dir;
  }
  return std::string();
}

std::string GetTempFolderPath(PlatformUtilsBase* platform) {
  std::string folder;
  if (platform) {
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) {
      if (const char* value = platform->GetEnvironmentVariable(name)) {
        folder = value;
        break;
      }
    }
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty()) folder = "/tmp";
  return folder;
}

bool ReadCommandOutputValue(const char* command, const char* prefix, std::string* value) {
  if (!command || !prefix || !value) return false;
  FILE* pipe = popen(command, "r");
  if (!pipe) return false;
  char line[kCommandLineMax + 1];
  const bool have_line = fgets(line, sizeof(line), pipe) != nullptr;
  // Closing the read end ends a command that still writes.
  pclose(pipe);
  if (!have_line) return false;
  const size_t prefix_length = strlen(prefix);
  if (strncmp(line, prefix, prefix_length) != 0) return false;
  value->assign(line + prefix_length);
  return true;
}

int StrToInt32(const char* text, char** end, int base) {
  if (!text) {
    if (end) *end = nullptr;
    return 0;
  }
  const int saved_errno = errno;
  errno = 0;
  const long value = strtol(text, end, base);
  if (errno == ERANGE && value == LONG_MIN) return INT_MIN;
  if (errno == ERANGE && value == LONG_MAX) return INT_MAX;
  if (errno != 0) return static_cast<int>(value);
  if (value < INT_MIN) {
    errno = ERANGE;
    return INT_MIN;
  }
  if (value > INT_MAX) {
    errno = ERANGE;
    return INT_MAX;
  }
  errno = saved_errno;
  return static_cast<int>(value);
}

}  // namespace core
}  // namespace lwv_shell
