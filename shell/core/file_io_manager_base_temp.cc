// The temporary and cache folders of the file services.
//
// Scratch files live in one temporary root per user,
// "<temporary directory>/vorlax_lumen_weave_temp_files_<uid>", private to
// that user (0700). Other users can create names in a shared /tmp, so the
// root is trusted only when it is a real folder owned by this user: a
// planted link or foreign folder would otherwise receive our files or steer
// our deletions. When the name is taken so, the process makes a private
// folder of its own beside it instead (mkdtemp picks a name nobody holds)
// and keeps it for its life, so another account cannot deny the shell its
// scratch space.
//
// Several instances of the shell may run for one user, and each clears the
// root as it starts. Every instance holds a shared lock on the root's
// instance folder from its first use of the root to its end; clearing
// needs the lock alone, so one instance never clears another's files.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include "runtime/mutex.h"
#include "shell/core/directory_eraser_thread.h"
#include "shell/core/file_io_manager_base.h"
#include "shell/core/logging.h"
#include "shell/core/platform_utils_base.h"
#include "shell/core/synchronization.h"
#include "shell/core/utils.h"
#include "shell/core/posix_file_utils.h"

namespace lwv_shell {
namespace file_io {

namespace {

const char kTempRootName[] = "vorlax_lumen_weave_temp_files_";
using core::kPathBufferSize;

// Makes `path` a folder private to this user, or accepts one that already
// is. Refuses a link and a folder of another user.
bool EnsurePrivateFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    LOG(ERROR) << "Failed to create directory " << path;
    return false;
  }
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) {
    LOG(ERROR) << "Failed to create directory " << path;
    return false;
  }
  if (S_ISLNK(status.st_mode)) {
    LOG(ERROR) << "Temporary root " << path << " is a symbolic link; refused";
    return false;
  }
  if (!S_ISDIR(status.st_mode)) {
    LOG(ERROR) << "Temporary root " << path << " is not a folder; refused";
    return false;
  }
  if (status.st_uid != geteuid()) {
    LOG(ERROR) << "Temporary root " << path << " belongs to another user; refused";
    return false;
  }
  if ((status.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0) {
    LOG(ERROR) << "Temporary root " << path << " cannot be made private";
    return false;
  }
  return true;
}

// The folder inside the root whose lock tells that an instance uses the
// root; clearing the root keeps it.
constexpr char kInstanceLockFolder[] = ".instances";

std::string InstanceLockFolder(const std::string& root) {
  return root + "/" + kInstanceLockFolder;
}

// The descriptor holding this process's shared lock on the root, taken on
// first use and kept for the process's life (never inherited by programs
// the process starts); -1 when the lock cannot be had.
int HoldInstanceLock(const std::string& root) {
  struct HeldLocks {
    cef_runtime::Mutex mutex;
    // Root -> the descriptor holding its lock.
    std::map<std::string, int> fds ABSL_GUARDED_BY(mutex);
  };
  static HeldLocks* held = new HeldLocks;
  cef_runtime::MutexLock lock(&held->mutex);
  auto found = held->fds.find(root);
  if (found != held->fds.end()) return found->second;
  const std::string folder = InstanceLockFolder(root);
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return -1;
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  // Waits while another instance clears the root (a bounded erase).
  int locked;
  do {
    locked = flock(fd, LOCK_SH);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    close(fd);
    return -1;
  }
  held->fds.emplace(root, fd);
  return fd;
}

// The private folder this process uses when `preferred` cannot be had,
// made on first need (when `make`) and kept for the process's life; ""
// when there is none.
std::string FallbackTempRoot(const std::string& preferred, bool make) {
  struct Fallbacks {
    cef_runtime::Mutex mutex;
    // Preferred root -> the folder made in its place.
    std::map<std::string, std::string> folders ABSL_GUARDED_BY(mutex);
  };
  static Fallbacks* fallbacks = new Fallbacks;
  cef_runtime::MutexLock lock(&fallbacks->mutex);
  auto found = fallbacks->folders.find(preferred);
  if (found != fallbacks->folders.end()) return found->second;
  if (!make) return std::string();
  std::string folder = preferred + "_XXXXXX";
  if (!mkdtemp(folder.data())) {
    LOG(ERROR) << "Failed to create a private temporary root in place of " << preferred << ": "
               << strerror(errno);
    return std::string();
  }
  LOG(WARNING) << "Temporary root " << preferred << " is unusable; using " << folder
               << " for this process";
  fallbacks->folders.emplace(preferred, folder);
  return folder;
}

}  // namespace

bool FileIOManagerBase::GetTempRootFolder(char* buffer, uint32_t size) {
  if (!buffer || size == 0) return false;
  char temp_directory[kPathBufferSize];
  if (!GetTempDirectory(temp_directory, sizeof(temp_directory)) || temp_directory[0] == '\0') {
    return false;
  }
  std::string root = temp_directory;
  if (root.back() != '/') root += '/';
  if (root.size() >= sizeof(temp_directory)) return false;
  root += kTempRootName;
  root += std::to_string(geteuid());
  // Room for the private folder's suffix too, so the answer's size does not
  // depend on who holds the name.
  if (root.size() + sizeof("_XXXXXX") > size) return false;

  {
    core::ScopedLock lock(&folder_creation_mutex_);
    // Once replaced, the name is not tried again: its files are elsewhere.
    const std::string fallback = FallbackTempRoot(root, /*make=*/false);
    if (!fallback.empty()) {
      root = fallback;
    } else if (!EnsurePrivateFolder(root)) {
      root = FallbackTempRoot(root, /*make=*/true);
      if (root.empty()) return false;
    }
  }
  if (HoldInstanceLock(root) < 0) {
    LOG(ERROR) << "Temporary root " << root << " cannot be locked for this instance";
    return false;
  }
  memcpy(buffer, root.c_str(), root.size() + 1);
  return true;
}

bool FileIOManagerBase::GenerateUniqueName(char* buffer, uint32_t size) {
  core::ScopedLock lock(&unique_name_mutex_);
  if (!buffer || size == 0) return false;
  struct timeval now;
  gettimeofday(&now, nullptr);
  const long microseconds = static_cast<long>(now.tv_sec) * 1000000L + now.tv_usec;
  char name[kPathBufferSize];
  if (!core::SafeSnprintf(name, sizeof(name), "%d_%ld", rand(), microseconds)) return false;
  return core::SafeStrCopy(buffer, size, name);
}

bool FileIOManagerBase::CreateDirectoryIfNeeded(const char* path) {
  core::ScopedLock lock(&folder_creation_mutex_);
  if (core::IsNullOrEmpty(path)) return false;
  if (DirectoryExists(path) || CreateDirectory(path)) return true;
  LOG(ERROR) << "Failed to create directory " << path;
  return false;
}

bool FileIOManagerBase::CreateUniqueTempFolder(char* buffer, uint32_t size) {
  if (!buffer || size == 0) return false;
  char root[kPathBufferSize];
  char name[kPathBufferSize];
  if (!GetTempRootFolder(root, sizeof(root)) || !GenerateUniqueName(name, sizeof(name))) {
    return false;
  }
  // mkdtemp picks the last six characters and creates the folder
  // atomically (0700), so no other process can have made it first.
  std::string folder = std::string(root) + '/' + name + "_XXXXXX";
  if (folder.size() >= size) return false;
  {
    core::ScopedLock lock(&folder_creation_mutex_);
    if (!mkdtemp(folder.data())) {
      LOG(ERROR) << "Failed to create directory " << folder;
      return false;
    }
  }
  memcpy(buffer, folder.c_str(), folder.size() + 1);
  return true;
}

bool FileIOManagerBase::DeleteTempSubfolder(const char* path) {
  if (core::IsNullOrEmpty(path)) return false;
  char root[kPathBufferSize];
  if (!GetTempRootFolder(root, sizeof(root))) return false;

  // Compare where the paths really lead: a ".." or a link on the way must
  // not carry the erase outside the root. A link named as the folder itself
  // is refused rather than resolved, since only its target would be erased.
  // (A trailing '/' would make lstat look through a link.)
  std::string folder = path;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  struct stat status;
  if (lstat(folder.c_str(), &status) != 0 || S_ISLNK(status.st_mode)) return false;
  std::string canonical_root, canonical;
  if (!CanonicalizeForComparison(root, &canonical_root) ||
      !CanonicalizeForComparison(folder, &canonical) ||
      !IsSameOrInside(canonical, canonical_root)) {
    return false;
  }

  DirectoryEraserThread eraser(this, canonical.c_str(), nullptr, temp_erase_limit_ms());
  if (!eraser.Start()) return false;
  eraser.Join();
  if (eraser.state() != ERASER_SUCCEEDED) return false;
  return DeleteDirectory(canonical.c_str(), false);
}

bool FileIOManagerBase::DeleteTempFolder() {
  char root[kPathBufferSize];
  if (!GetTempRootFolder(root, sizeof(root))) return false;
  const int lock_fd = HoldInstanceLock(root);
  if (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    // The failed conversion may have given up the shared lock.
    flock(lock_fd, LOCK_SH);
    LOG(INFO) << "Temporary folder " << root << " is in use by another instance; not cleared";
    return true;
  }
  DirectoryEraserThread eraser(this, root, InstanceLockFolder(root).c_str(),
                               temp_erase_limit_ms());
  bool erased = false;
  if (eraser.Start()) {
    eraser.Join();
    erased = eraser.state() == ERASER_SUCCEEDED;
  }
  flock(lock_fd, LOCK_SH);
  return erased;
}

bool FileIOManagerBase::DeleteCacheFolder(core::PlatformUtilsBase* platform) {
  char cache[kPathBufferSize];
  if (!platform || !platform->GetBrowserCacheFolder(cache, sizeof(cache))) {
    LOG(ERROR) << "Failed to erase cache folder.";
    return false;
  }
  if (IsDirectoryEmpty(cache)) {
    LOG(INFO) << "DeleteCacheFolder called and cache folder was empty";
    return true;
  }
  LOG(INFO) << "Attempting to clear cache folder: " << cache;
  DirectoryEraserThread eraser(this, cache, nullptr, 0);
  if (eraser.Start()) eraser.Join();
  if (eraser.state() != ERASER_SUCCEEDED) {
    LOG(ERROR) << "Failed to erase cache folder.";
    return false;
  }
  LOG(INFO) << "Cache folder erased";
  return true;
}

core::StoppableThread* FileIOManagerBase::StartCacheCleanup(core::PlatformUtilsBase* platform) {
  char cache[kPathBufferSize];
  char browser_cache[kPathBufferSize];
  if (!platform || !platform->GetCacheFolder(cache, sizeof(cache)) ||
      !platform->GetBrowserCacheFolder(browser_cache, sizeof(browser_cache))) {
    return nullptr;
  }
  if (!DirectoryExists(cache) || IsDirectoryEmpty(cache)) return nullptr;
  DirectoryEraserThread* eraser = new DirectoryEraserThread(this, cache, browser_cache, 0);
  if (!eraser->Start()) {
    delete eraser;
    return nullptr;
  }
  return eraser;
}

}  // namespace file_io
}  // namespace lwv_shell
