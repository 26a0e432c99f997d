#include "shell/core/posix_file_utils.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <vector>

namespace lwv_shell {
namespace file_io {

namespace {

// One transfer call moves at most this much, so sizes above what ssize_t
// and the kernel accept in one call still copy completely.
constexpr uint64_t kMaxTransfer = 1ull << 30;

// Bytes of the target's name kept in a temporary file's name: with the two
// dots, up to 16 hex digits and ".tmp", the name stays below NAME_MAX.
constexpr size_t kMaxTempNameHint = NAME_MAX - 32;

// Copy errors after which a slower way may still work.
bool IsUnsupportedCopy(int error) {
  return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP ||
         error == EPERM || error == EBADF;
}

// Plain read/write for what neither copy_file_range nor sendfile handles.
bool CopyByReading(int in_fd, int out_fd, uint64_t remaining) {
  std::vector<char> buffer(1 << 16);
  while (remaining > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(remaining, buffer.size()));
    const ssize_t got = read(in_fd, buffer.data(), want);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    if (!WriteAll(out_fd, buffer.data(), static_cast<size_t>(got))) return false;
    remaining -= static_cast<uint64_t>(got);
  }
  return true;
}

// Attempts at a fresh temporary name before giving up.
constexpr int kTemporaryNameAttempts = 100;

std::string UniqueSuffix() {
  static std::atomic<unsigned> counter{0};
  struct timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  const unsigned long long mix =
      (static_cast<unsigned long long>(now.tv_nsec) << 20) ^
      (static_cast<unsigned long long>(getpid()) << 8) ^ counter.fetch_add(1) ^
      static_cast<unsigned long long>(now.tv_sec);
  char text[32];
  snprintf(text, sizeof(text), "%llx", mix);
  return text;
}

// A hidden name for a temporary file that will become `name`. The name is
// only a hint for whoever finds a left-over file; it is cut so the dots, the
// suffix and ".tmp" still fit in one file name.
std::string TemporaryNameFor(const std::string& name) {
  return "." + TruncateUtf8(name, kMaxTempNameHint) + "." + UniqueSuffix() + ".tmp";
}

// Errors of an O_TMPFILE open that mean the file system or the kernel
// cannot make unnamed files (an old kernel takes the flag for O_DIRECTORY
// and refuses to open the folder for writing).
bool IsUnnamedFileUnsupported(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// The name under which /proc shows an open descriptor. Linking it with
// AT_SYMLINK_FOLLOW gives an unnamed file a name without the privilege that
// AT_EMPTY_PATH needs.
std::string ProcFdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Removes a name, keeping errno for the caller.
void UnlinkQuietly(int folder_fd, const std::string& name) {
  const int error = errno;
  unlinkat(folder_fd, name.c_str(), 0);
  errno = error;
}

// False (EACCES) when open() would refuse to follow the link at `path`,
// whose lstat() is `link`.
bool MayFollowLink(const std::string& path, const struct stat& link) {
  // The kernel's rule for links in shared folders (fs.protected_symlinks),
  // kept whatever that setting says: in a sticky, world-writable folder
  // such as /tmp, a link planted by another account must not lead a write
  // to a file of ours. Our own links, and the folder owner's, are followed.
  if (link.st_uid == geteuid()) return true;
  struct stat folder;
  if (stat(DirName(path).c_str(), &folder) != 0) return false;
  constexpr mode_t kShared = S_ISVTX | S_IWOTH;
  if ((folder.st_mode & kShared) != kShared || folder.st_uid == link.st_uid) return true;
  errno = EACCES;
  return false;
}

}  // namespace

uint64_t SecondsToMs(time_t seconds) {
  return seconds < 0 ? 0 : static_cast<uint64_t>(seconds) * 1000;
}

ScopedFd::~ScopedFd() { Close(); }

bool ScopedFd::Close() {
  if (fd_ < 0) return true;
  const int fd = fd_;
  fd_ = -1;
  // Linux releases the descriptor even when close() reports EINTR, so a
  // retry could close someone else's descriptor.
  return close(fd) == 0;
}

void ScopedFd::Reset(int fd) {
  Close();
  fd_ = fd;
}

bool WriteAll(int fd, const void* data, size_t length) {
  const char* next = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t written = write(fd, next, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = EIO;
      return false;
    }
    next += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

bool CopyFileData(int in_fd, int out_fd, uint64_t size) {
  uint64_t remaining = size;
  bool use_copy_range = true;
  bool use_sendfile = true;
  while (remaining > 0) {
    const size_t chunk = static_cast<size_t>(std::min(remaining, kMaxTransfer));
    ssize_t moved;
    if (use_copy_range) {
      moved = copy_file_range(in_fd, nullptr, out_fd, nullptr, chunk, 0);
      if (moved < 0 && IsUnsupportedCopy(errno)) {
        use_copy_range = false;
        continue;
      }
    } else if (use_sendfile) {
      moved = sendfile(out_fd, in_fd, nullptr, chunk);
      if (moved < 0 && (errno == EINVAL || errno == ENOSYS)) {
        use_sendfile = false;
        continue;
      }
    } else {
      return CopyByReading(in_fd, out_fd, remaining);
    }
    if (moved < 0 && errno == EINTR) continue;
    if (moved <= 0) {
      if (moved == 0) errno = EIO;  // the source ended early
      return false;
    }
    remaining -= static_cast<uint64_t>(moved);
  }
  return true;
}

bool ResolveLinkChain(const std::string& path, std::string* target) {
  std::string current = path;
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat st;
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *target = current;
      return true;
    }
    if (!MayFollowLink(current, st)) return false;
    std::vector<char> link(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    const ssize_t length = readlink(current.c_str(), link.data(), link.size());
    if (length < 0 || static_cast<size_t>(length) >= link.size()) return false;
    const std::string next(link.data(), static_cast<size_t>(length));
    if (next.empty()) return false;
    current = next[0] == '/' ? next : DirName(current) + "/" + next;
  }
  errno = ELOOP;
  return false;
}

int OpenRegularFileForReading(const char* path, struct stat* info) {
  ScopedFd file(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file.valid() || fstat(file.get(), info) != 0) return -1;
  if (!S_ISREG(info->st_mode)) {
    errno = EINVAL;
    return -1;
  }
  // Reads of a regular file ignore the flag; cleared all the same, so that
  // the descriptor behaves as any other wherever it goes.
  const int flags = fcntl(file.get(), F_GETFL);
  if (flags == -1 || fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) == -1) return -1;
  return file.Release();
}

FILE* OpenRegularFileStreamForReading(const char* path) {
  struct stat info;
  ScopedFd file(OpenRegularFileForReading(path, &info));
  if (!file.valid()) return nullptr;
  FILE* stream = fdopen(file.get(), "rb");
  if (stream) file.Release();
  return stream;
}

int CreateTempFileNextTo(const std::string& target, mode_t mode, std::string* temp_path) {
  const std::string folder = DirName(target) + "/";
  const std::string name = BaseName(target);
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    std::string candidate = folder + TemporaryNameFor(name);
    const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      *temp_path = std::move(candidate);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

PendingFile::~PendingFile() {
  if (has_temporary_name()) UnlinkQuietly(folder_fd_, temporary_name_);
}

bool PendingFile::Create(const std::string& path, mode_t mode, Kind kind) {
  if (!path.empty() && path.back() == '/') {
    errno = EISDIR;
    return false;
  }
  owned_folder_.Reset(open(DirName(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  return owned_folder_.valid() && Create(owned_folder_.get(), BaseName(path), mode, kind);
}

bool PendingFile::Create(int folder_fd, const std::string& name, mode_t mode, Kind kind) {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    errno = EINVAL;
    return false;
  }
  folder_fd_ = folder_fd;
  name_ = name;
  if (kind == UNNAMED_WHERE_SUPPORTED) {
    fd_.Reset(openat(folder_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    // Without /proc the file could never be given a name.
    if (fd_.valid() && access(ProcFdPath(fd_.get()).c_str(), F_OK) == 0) {
      unnamed_ = true;
      return true;
    }
    if (!fd_.valid() && !IsUnnamedFileUnsupported(errno)) return false;
    fd_.Reset(-1);
  }
  return CreateNamed(mode);
}

bool PendingFile::CreateNamed(mode_t mode) {
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    std::string candidate = TemporaryNameFor(name_);
    fd_.Reset(openat(folder_fd_, candidate.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd_.valid()) {
      temporary_name_ = std::move(candidate);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool PendingFile::LinkAs(const std::string& name) {
  return linkat(AT_FDCWD, ProcFdPath(fd_.get()).c_str(), folder_fd_, name.c_str(),
                AT_SYMLINK_FOLLOW) == 0;
}

bool PendingFile::LinkUnderTemporaryName() {
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    std::string candidate = TemporaryNameFor(name_);
    if (LinkAs(candidate)) {
      temporary_name_ = std::move(candidate);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool PendingFile::Publish(bool replace, bool sync) {
  if (fd_.valid() && sync && !synced_) {
    if (fsync(fd_.get()) != 0) return false;
    synced_ = true;
  }
  if (unnamed_) {
    if (!fd_.valid()) {
      errno = EBADF;
      return false;
    }
    if (!replace) {
      if (!LinkAs(name_)) return false;
    } else {
      // The one moment a killed process could leave a (complete) file
      // behind lies between these two calls.
      if (!has_temporary_name() && !LinkUnderTemporaryName()) return false;
      if (renameat(folder_fd_, temporary_name_.c_str(), folder_fd_, name_.c_str()) != 0) {
        return false;  // the destructor removes the temporary name
      }
    }
  } else {
    if (!has_temporary_name()) {
      errno = EBADF;
      return false;
    }
    // A failing close can mean lost data; it must come before the rename.
    if (fd_.valid() && !fd_.Close()) return false;
    const bool renamed =
        replace ? renameat(folder_fd_, temporary_name_.c_str(), folder_fd_, name_.c_str()) == 0
                : RenameNoReplaceAt(folder_fd_, temporary_name_.c_str(), folder_fd_,
                                    name_.c_str());
    if (!renamed) return false;
  }
  temporary_name_.clear();
  // The data is on disk or was not asked to be; a late close error changes
  // nothing about the published file.
  fd_.Reset(-1);
  if (sync) {
    ScopedFd folder(openat(folder_fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid()) fsync(folder.get());
  }
  return true;
}

bool FileReplacement::Begin(const std::string& path, mode_t new_file_mode) {
  if (!ResolveLinkChain(path, &target_)) return false;
  exists_ = stat(target_.c_str(), &existing_) == 0;
  if (exists_ && !S_ISREG(existing_.st_mode)) {
    errno = S_ISDIR(existing_.st_mode) ? EISDIR : EINVAL;
    return false;
  }
  if (exists_ && !MayWriteFile(target_)) return false;
  // Private until it has the replaced file's permission bits.
  return file_.Create(target_, exists_ ? 0600 : new_file_mode);
}

bool FileReplacement::Commit() {
  if (exists_ && file_.fd() >= 0) CopyOwnershipAndMode(file_.fd(), existing_);
  // A new file is linked in under its own name directly, which needs no
  // temporary name at all; one that appeared meanwhile is replaced, as
  // opening it for writing would have done.
  if (!exists_ && file_.Publish(/*replace=*/false, /*sync=*/true)) return true;
  return (exists_ || errno == EEXIST) && file_.Publish(/*replace=*/true, /*sync=*/true);
}

void CopyOwnershipAndMode(int fd, const struct stat& original) {
  const bool foreign = original.st_uid != geteuid() || original.st_gid != getegid();
  if (foreign && fchown(fd, original.st_uid, original.st_gid) != 0) {
    // Only a privileged process can hand a file to someone else; otherwise
    // the new file stays ours, as after any editor's save.
  }
  fchmod(fd, original.st_mode & 07777);
}

bool MayWriteFile(const std::string& path) {
  return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

bool RenameNoReplace(const char* from, const char* to) {
  return RenameNoReplaceAt(AT_FDCWD, from, AT_FDCWD, to);
}

bool RenameNoReplaceAt(int from_folder, const char* from, int to_folder, const char* to) {
  if (renameat2(from_folder, from, to_folder, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;

  struct stat st;
  if (fstatat(from_folder, from, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    // link() refuses an existing name, so nothing can be replaced.
    if (linkat(from_folder, from, to_folder, to, 0) == 0) {
      if (unlinkat(from_folder, from, 0) == 0) return true;
      UnlinkQuietly(to_folder, to);
      return false;
    }
    if (errno != EPERM && errno != EOPNOTSUPP) return false;
  }
  // The file system offers no exclusive way; keep the window small.
  if (fstatat(to_folder, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return false;
  }
  if (errno != ENOENT) return false;
  return renameat(from_folder, from, to_folder, to) == 0;
}

void SyncParentFolder(const std::string& path) {
  ScopedFd folder(open(DirName(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.valid()) fsync(folder.get());
}

std::string TruncateUtf8(const std::string& text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string DirName(const std::string& path) {
  size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return path.empty() ? "." : "/";
  const size_t slash = path.rfind('/', end);
  if (slash == std::string::npos) return ".";
  const size_t last = path.find_last_not_of('/', slash);
  return last == std::string::npos ? "/" : path.substr(0, last + 1);
}

std::string BaseName(const std::string& path) {
  const size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return path.empty() ? "" : "/";
  const size_t slash = path.rfind('/', end);
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(start, end + 1 - start);
}

bool CanonicalizeForComparison(const std::string& path, std::string* out) {
  if (path.empty()) return false;
  std::string head = path;
  if (head[0] != '/') {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof(cwd))) return false;
    head = std::string(cwd) + "/" + head;
  }
  std::vector<std::string> missing;  // innermost first
  for (;;) {
    char* resolved = realpath(head.c_str(), nullptr);
    if (resolved) {
      std::string result = resolved;
      free(resolved);
      for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (result != "/") result += '/';
        result += *it;
      }
      *out = result;
      return true;
    }
    const std::string name = BaseName(head);
    if (name == "..") return false;
    if (name != "." && name != "/") missing.push_back(name);
    if (name == "/") return false;  // not even the root resolves
    head = DirName(head);
  }
}

bool IsSameOrInside(const std::string& inner, const std::string& outer) {
  if (outer == "/") return !inner.empty() && inner[0] == '/';
  return inner.compare(0, outer.size(), outer) == 0 &&
         (inner.size() == outer.size() || inner[outer.size()] == '/');
}

}  // namespace file_io
}  // namespace lwv_shell
