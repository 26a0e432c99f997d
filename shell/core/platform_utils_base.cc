#include "shell/core/platform_utils_base.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "shell/core/url_utils.h"
#include "shell/core/utils.h"

namespace lwv_shell {
namespace core {

const char kAppDataFolderName[] = "vorlax-lumen-weave";
const char kShellVersion[] = "14.2.4.0";

namespace {

// Longest line read from a command's output.
constexpr int kCommandLineMax = 2000;

// "?lwv-cache-buster=" ends the part of an address that names a file.
constexpr char kCacheBusterMarker[] = "?lwv-cache-buster=";

// Drops everything from the last cache-buster marker on.
void CutCacheBuster(std::string* address) {
  const size_t marker = address->rfind(kCacheBusterMarker);
  if (marker != std::string::npos) address->erase(marker);
}

bool IsSeparator(char ch) { return ch == '/' || ch == '\\'; }

// True when a component between separators is "..".
bool HasParentComponent(const std::string& text) {
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || IsSeparator(text[i])) {
      if (i - start == 2 && text.compare(start, 2, "..") == 0) return true;
      start = i + 1;
    }
  }
  return false;
}

// True when the text holds an encoded '/' ("%2F" in either case), which
// decoding would turn into a separator the address did not show.
bool HasEncodedSlash(const std::string& text) {
  for (size_t i = 0; i + 2 < text.size(); ++i) {
    if (text[i] == '%' && text[i + 1] == '2' && (text[i + 2] == 'F' || text[i + 2] == 'f')) {
      return true;
    }
  }
  return false;
}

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

// ---- Addresses of registered sub-frames ----

bool PlatformUtilsBase::MapUrlToLocalPath(PlatformUtilsBase* platform, const char* url,
                                          const char* base_url, const char* folder,
                                          std::string* path) {
  if (!platform || IsNullOrEmpty(url) || IsNullOrEmpty(base_url) || IsNullOrEmpty(folder) ||
      !path) {
    return false;
  }
  // A sub-frame must not reach files by encoded traversal.
  if (HasEncodedTraversal(url)) return false;
  // Only addresses of the base's own server are mapped, and only their
  // paths take part: the scheme and authority never become climbs.
  std::string url_server, url_path, base_server, base_path;
  if (!HaveSameServer(url, base_url) || !SplitAtAuthority(url, &url_server, &url_path) ||
      !SplitAtAuthority(base_url, &base_server, &base_path)) {
    return false;
  }
  std::string address = url_path.empty() ? "/" : UrlDecode(url_path);
  CutCacheBuster(&address);
  if (address.empty()) return false;

  std::string base = base_path.empty() ? "/" : UrlDecode(base_path);
  if (base.empty()) return false;
  if (base.back() != '/') base += '/';
  std::string local_folder = folder;
  if (local_folder.back() != '/') local_folder += '/';

  std::string result;
  if (address.compare(0, base.size(), base) == 0) {
    result = local_folder + address.substr(base.size());
  } else {
    // Where the two part: the last separator of the address up to and
    // including the first position at which they differ (ignoring case).
    const size_t common = std::min(address.size(), base.size());
    size_t split = std::string::npos;
    size_t last_separator = std::string::npos;
    bool differ = false;
    for (size_t i = 0; i < common && !differ; ++i) {
      if (IsSeparator(address[i])) last_separator = i;
      differ = tolower(static_cast<unsigned char>(address[i])) !=
               tolower(static_cast<unsigned char>(base[i]));
    }
    if (differ) {
      split = last_separator;
    } else if (address.size() < base.size()) {
      split = common;  // the address names a folder above the base
    } else {
      split = base.size() - 1;  // the base's own trailing '/'
    }
    if (split == std::string::npos) return false;  // they part before any separator
    result = local_folder;
    for (size_t i = split + 1; i < base.size(); ++i) {
      if (IsSeparator(base[i])) result += "../";
    }
    if (split + 1 < address.size()) result += address.substr(split + 1);
  }

  if (!platform->CanonicalizePath(&result)) return false;
  if (result.size() > 1 && result.back() == '/') result.pop_back();
  *path = result;
  return true;
}

bool PlatformUtilsBase::HasEncodedTraversal(const char* url) {
  if (IsNullOrEmpty(url)) return false;
  // Separators that only decoding produces, and any ".." component once
  // decoded.
  if (HasEncodedSlash(url)) return true;
  std::string address = UrlDecode(url);
  CutCacheBuster(&address);
  return HasParentComponent(address);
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
