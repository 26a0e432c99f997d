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

int CreateTempFileNextTo(const std::string& target, mode_t mode, std::string* temp_path) {
  // The name is only a hint for whoever finds a left-over file; cut it so
  // the dots, the suffix and ".tmp" still fit in one file name.
  const std::string prefix =
      DirName(target) + "/." + TruncateUtf8(BaseName(target), kMaxTempNameHint) + ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = prefix + UniqueSuffix() + ".tmp";
    const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      *temp_path = std::move(candidate);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

bool MayWriteFile(const std::string& path) {
  return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

bool RenameNoReplace(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;

  struct stat st;
  if (lstat(from, &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    // link() refuses an existing name, so nothing can be replaced.
    if (link(from, to) == 0) {
      if (unlink(from) == 0) return true;
      const int error = errno;
      unlink(to);
      errno = error;
      return false;
    }
    if (errno != EPERM && errno != EOPNOTSUPP) return false;
  }
  // The file system offers no exclusive way; keep the window small.
  if (lstat(to, &st) == 0) {
    errno = EEXIST;
    return false;
  }
  if (errno != ENOENT) return false;
  return rename(from, to) == 0;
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
