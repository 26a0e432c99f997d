// Small POSIX building blocks of the file services: descriptor
// ownership, complete writes, crash-safe replacement of a file through a
// temporary sibling, renames that never replace, in-kernel copies and path
// comparisons that see through symbolic links.
//
// Every function reports failure through its result and leaves errno as the
// failing call set it; none logs or throws.

#ifndef SHELL_CORE_POSIX_FILE_UTILS_H_
#define SHELL_CORE_POSIX_FILE_UTILS_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

namespace lwv_shell {
namespace file_io {

// Owns one C library file stream and closes it when destroyed. Callers that
// must know whether closing a written file succeeded release() it and
// fclose() themselves.
struct FileCloser {
  void operator()(FILE* file) const { fclose(file); }
};
using ScopedFile = std::unique_ptr<FILE, FileCloser>;

// Owns one file descriptor and closes it when destroyed.
class ScopedFd {
 public:
  ScopedFd() = default;
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd();
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;

  bool valid() const { return fd_ >= 0; }
  int get() const { return fd_; }

  // Closes now and reports whether close() succeeded: for a file just
  // written, a failing close can mean lost data.
  bool Close();

 private:
  int fd_ = -1;
};

// File times as the shell exchanges them: whole seconds x 1000; times
// before the epoch count as 0.
uint64_t SecondsToMs(time_t seconds);

// Writes all `length` bytes, going on after short writes and interrupted
// calls. False when a write fails or stores nothing.
bool WriteAll(int fd, const void* data, size_t length);

// Copies `size` bytes from the current offset of in_fd to the current offset
// of out_fd. Uses copy_file_range, falling back to sendfile and then to
// read/write where the kernel or the file systems refuse. False when a call
// fails or the source ends before `size` bytes.
bool CopyFileData(int in_fd, int out_fd, uint64_t size);

// Follows `path` through symbolic links (relative targets are taken from the
// link's folder) to the first path that is not a link; that path need not
// exist. False for a loop of more than 40 links or an unreadable link.
bool ResolveLinkChain(const std::string& path, std::string* target);

// Creates a new, empty file with a unique hidden name in the folder of
// `target` (exclusive create, permission bits `mode` before the umask) and
// opens it for writing. The name holds the start of the target's name and
// stays a valid file name whatever the target's length. Returns the
// descriptor, or -1.
int CreateTempFileNextTo(const std::string& target, mode_t mode, std::string* temp_path);

// True when the process may open the existing file at `path` for writing
// (effective ids, as open() decides). Replacing a file by renaming over it
// needs only the folder's permission; this keeps a read-only file read-only.
bool MayWriteFile(const std::string& path);

// Renames `from` to `to` unless `to` exists (EEXIST then). Uses
// RENAME_NOREPLACE; where a file system does not support it, a hard link
// followed by removal of `from` for non-folders, and for folders a rename
// right after checking that `to` is absent.
bool RenameNoReplace(const char* from, const char* to);

// Flushes the folder that holds `path`, so a rename into it survives a
// crash. Best effort.
void SyncParentFolder(const std::string& path);

// The text cut to at most max_bytes without splitting a UTF-8 character.
std::string TruncateUtf8(const std::string& text, size_t max_bytes);

// The text before the last '/' ("/" for "/x", "." without any '/') and the
// text after it. Trailing '/' are ignored.
std::string DirName(const std::string& path);
std::string BaseName(const std::string& path);

// The absolute path with every symbolic link and dot component of its
// existing part resolved; components that do not exist yet are appended as
// they are. False for an empty path, or a ".." inside the part that does not
// exist.
bool CanonicalizeForComparison(const std::string& path, std::string* out);

// True when `inner` is `outer` or lies below it (both canonical).
bool IsSameOrInside(const std::string& inner, const std::string& outer);

}  // namespace file_io
}  // namespace lwv_shell

#endif  // SHELL_CORE_POSIX_FILE_UTILS_H_
