// The desktop trash of the Linux file services: the freedesktop layout in
// the home trash, $HOME/.local/share/Trash, with the trashed item in "files"
// and a "<name>.trashinfo" file in "info" that tells trash tools where to
// restore it.

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "shell/core/logging.h"
#include "shell/core/platform_utils_base.h"
#include "shell/core/synchronization.h"
#include "shell/core/utils.h"
#include "shell/linux/file_io_manager.h"
#include "shell/linux/platform_utils.h"
#include "shell/core/posix_file_utils.h"

namespace lwv_shell {
namespace file_io {

namespace {

using core::kPathBufferSize;

// A trash name plus ".trashinfo" must still be one valid file name.
constexpr size_t kMaxFileNameLength = NAME_MAX;
constexpr char kInfoSuffix[] = ".trashinfo";

// A fresh name is drawn this often when one is already taken.
constexpr int kNameAttempts = 5;

// Percent-encodes a path as trash tools expect in "Path=": everything but
// the unreserved characters of RFC 2396 and '/' becomes %XX.
std::string EncodeTrashPath(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(path.size());
  for (unsigned char ch : path) {
    if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
        strchr("-_.!~*'()/", ch) != nullptr) {
      encoded += static_cast<char>(ch);
    } else {
      encoded += '%';
      encoded += kHex[ch >> 4];
      encoded += kHex[ch & 0xF];
    }
  }
  return encoded;
}

// Trash tools restore relative to nothing, so the home trash records
// absolute paths.
std::string AbsolutePath(const char* path) {
  if (path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof(cwd))) return "";
  return std::string(cwd) + "/" + path;
}

}  // namespace

bool FileIOManager::GetTrashFolder(const char* which, std::string* folder) {
  std::unique_ptr<core::PlatformUtilsBase> platform(core::PlatformUtils::Create());
  const std::string home = core::GetHomeFolder(platform.get());
  if (home.empty()) return false;
  const std::string data_folder = home + "/.local/share";
  if (!DirectoryExists(data_folder.c_str()) && !CreateDirectory(data_folder.c_str())) {
    return false;
  }
  // The trash tells what the user deleted: keep it to the user.
  const std::string trash = data_folder + "/Trash";
  const std::string result = trash + "/" + which;
  for (const std::string& step : {trash, result}) {
    if (!DirectoryExists(step.c_str()) && mkdir(step.c_str(), 0700) != 0 &&
        !(errno == EEXIST && DirectoryExists(step.c_str()))) {
      return false;
    }
  }
  if (result.size() >= kPathBufferSize) return false;
  *folder = result;
  return true;
}

bool FileIOManager::MoveToTrash(const char* path, bool is_file) {
  if (!core::IsNonEmpty(path) || strlen(path) >= kPathBufferSize) return false;
  // The caller checked the kind of item; refuse when it changed since.
  if (is_file != !DirectoryExists(path)) return false;
  const std::string item = AbsolutePath(path);
  std::string files_folder;
  std::string info_folder;
  if (item.empty() || !GetTrashFolder("files", &files_folder) ||
      !GetTrashFolder("info", &info_folder)) {
    return false;
  }

  // Reserve a name: the exclusive creation of the information file fails
  // when another trash operation took the same name.
  std::string destination;
  std::string info_path;
  for (int attempt = 0; attempt < kNameAttempts && info_path.empty(); ++attempt) {
    char unique[kPathBufferSize];
    if (!GenerateUniqueName(unique, sizeof(unique))) return false;
    const std::string suffix = std::string("_") + unique;
    const size_t room = kMaxFileNameLength - sizeof(kInfoSuffix) + 1;
    if (suffix.size() >= room) return false;
    const std::string trash_name = TruncateUtf8(BaseName(item), room - suffix.size()) + suffix;
    destination = files_folder + "/" + trash_name;
    if (destination.size() >= kPathBufferSize) return false;
    struct stat st;
    if (lstat(destination.c_str(), &st) == 0) continue;
    if (WriteTrashInfo(trash_name.c_str(), item.c_str())) {
      info_path = info_folder + "/" + trash_name + kInfoSuffix;
    } else if (errno != EEXIST) {
      return false;
    }
  }
  if (info_path.empty()) return false;

  bool source_kept = true;
  if (MoveItem(item, destination, &source_kept)) return true;
  if (source_kept) {
    unlink(info_path.c_str());
  } else {
    // The trash holds a whole copy; its information file lets the user
    // restore it.
    LOG(ERROR) << "MoveToTrash copied " << item << " into the trash but could not remove it";
  }
  return false;
}

bool FileIOManager::WriteTrashInfo(const char* trash_name, const char* item_path) {
  if (!trash_name || !item_path) {
    errno = EINVAL;
    return false;
  }
  std::string info_folder;
  if (!GetTrashFolder("info", &info_folder)) return false;
  const std::string info_path = info_folder + "/" + trash_name + kInfoSuffix;
  if (info_path.size() >= kPathBufferSize) {
    errno = ENAMETOOLONG;
    return false;
  }

  struct tm now = {};
  core::GetLocalTime(&now);
  char date[64];
  snprintf(date, sizeof(date), "%04d-%02d-%02dT%02d:%02d:%02d", now.tm_year + 1900,
           now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
  // Lines end with LF alone: trash tools split the file at '\n', and a CR
  // would end up in the restored path and the parsed date.
  const std::string content = "[Trash Info]\nPath=" + EncodeTrashPath(item_path) +
                              "\nDeletionDate=" + date + "\n";

  ScopedFd fd(open(info_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.valid()) return false;
  bool ok = WriteAll(fd.get(), content.data(), content.size()) && fsync(fd.get()) == 0;
  ok = fd.Close() && ok;
  if (!ok) {
    const int error = errno;
    unlink(info_path.c_str());
    errno = error;
  }
  return ok;
}

}  // namespace file_io
}  // namespace lwv_shell
