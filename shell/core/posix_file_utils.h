// Small POSIX building blocks of the file services: descriptor
// ownership, complete writes, crash-safe whole-file writes that leave
// nothing behind when the process dies, renames that never replace,
// in-kernel copies and path comparisons that see through symbolic links.
//
// Every function reports failure through its result and leaves errno as the
// failing call set it; none logs or throws.

#ifndef SHELL_CORE_POSIX_FILE_UTILS_H_
#define SHELL_CORE_POSIX_FILE_UTILS_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

namespace lwv_shell {
namespace file_io {

// Permission bits, before the umask, of what the file services create.
// Files are never executable: their content often comes from the web, and a
// double click must not run it. Folders must be searchable.
constexpr mode_t kNewFileMode = 0666;
constexpr mode_t kNewFolderMode = 0777;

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

  // Closes the descriptor held and takes `fd` instead.
  void Reset(int fd);

  // Hands the descriptor over to the caller, unclosed; -1 when none.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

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

// Opens `path` for reading when it is a regular file, and fills `*info`
// with its status. Returns the descriptor (blocking, close-on-exec), or -1
// with errno set: EINVAL for anything but a regular file. The open does not
// wait: a named pipe put in a file's place would otherwise block it until
// something wrote to the pipe.
int OpenRegularFileForReading(const char* path, struct stat* info);

// OpenRegularFileForReading as a binary C library stream (close-on-exec);
// null with errno set.
FILE* OpenRegularFileStreamForReading(const char* path);

// Follows `path` through symbolic links (relative targets are taken from the
// link's folder) to the first path that is not a link; that path need not
// exist. False for a loop of more than 40 links or an unreadable link, and
// (EACCES) for a link that open() refuses under fs.protected_symlinks,
// whatever that setting: one in a sticky, world-writable folder owned
// neither by the process's effective user nor by the folder's owner.
bool ResolveLinkChain(const std::string& path, std::string* target);

// Creates a new, empty file with a unique hidden name in the folder of
// `target` (exclusive create, permission bits `mode` before the umask) and
// opens it for writing. The name holds the start of the target's name and
// stays a valid file name whatever the target's length. Returns the
// descriptor, or -1.
int CreateTempFileNextTo(const std::string& target, mode_t mode, std::string* temp_path);

// A new file that gets its name only once it is complete, so a process
// that dies while writing it leaves nothing behind.
//
// The file is created without a name (O_TMPFILE) in the folder it will live
// in and linked in when published. Where the file system or the kernel
// cannot do that, it is a hidden temporary file named after its final name
// (see CreateTempFileNextTo), which a killed process does leave behind.
// Replacing an existing name needs a temporary name in both forms; the
// unnamed file holds it only between the link and the rename that follows.
//
// One owner, one thread; Create is called once per object.
class PendingFile {
 public:
  enum Kind {
    UNNAMED_WHERE_SUPPORTED,
    NAMED,  // the fallback form from the start
  };

  PendingFile() = default;
  // Discards a file that was not published, temporary name included.
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Creates the file, open for writing, to be published as `name` in the
  // folder open as `folder_fd` (O_PATH suffices). The descriptor is not
  // owned and must stay open until Publish or destruction. `mode` gives the
  // permission bits before the umask. False for an empty name or a name
  // holding '/'.
  bool Create(int folder_fd, const std::string& name, mode_t mode,
              Kind kind = UNNAMED_WHERE_SUPPORTED);
  // The same for the file at `path`, whose folder it opens itself. A path
  // ending in '/' names a folder and is refused (EISDIR).
  bool Create(const std::string& path, mode_t mode, Kind kind = UNNAMED_WHERE_SUPPORTED);

  // The open file; -1 before Create and after a successful Publish.
  int fd() const { return fd_.get(); }
  // True while the file has a temporary name in its folder.
  bool has_temporary_name() const { return !temporary_name_.empty(); }

  // Gives the complete file its name. With `replace`, whatever holds the
  // name (a symbolic link too, which is not followed) is replaced in one
  // step; without, an existing name fails with EEXIST and the file stays
  // pending, so the caller may publish again with `replace`. With `sync`
  // the data, and then the folder's new entry, reach the disk, as content
  // that replaces other content must. Closes the file on success.
  bool Publish(bool replace, bool sync);

 private:
  bool CreateNamed(mode_t mode);
  bool LinkAs(const std::string& name);
  bool LinkUnderTemporaryName();

  ScopedFd owned_folder_;
  int folder_fd_ = -1;
  std::string name_;
  std::string temporary_name_;  // empty while the file has no name
  bool unnamed_ = false;
  bool synced_ = false;
  ScopedFd fd_;
};

// Replaces the whole content of the file at a path: the new content goes
// into a PendingFile in the same folder, which takes the file's place only
// once it is complete and on disk, so a failure or a killed process leaves
// the previous content as it was. A symbolic link at the path stays a link:
// the file it leads to is replaced (unless open() would refuse to follow the
// link, see ResolveLinkChain). A replaced file keeps its permission
// bits, and its owner where the process may give files away; an existing
// target that is not a regular file, or that the process may not write, is
// refused, as opening it for writing would be.
//
// One owner, one thread.
class FileReplacement {
 public:
  FileReplacement() = default;
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // Follows links to the target and opens the new file. `new_file_mode`
  // gives a file that does not exist yet its permission bits before the
  // umask. False for a link loop, a refused link or target (EISDIR, EACCES)
  // or a folder where nothing can be created.
  bool Begin(const std::string& path, mode_t new_file_mode);

  // The new file, open for writing; -1 before Begin and after Commit.
  int fd() const { return file_.fd(); }
  // The path that is replaced: `path` with its links followed.
  const std::string& target() const { return target_; }

  // Puts what was written in the target's place. Without Commit, the
  // destructor discards it and the target stays as it was.
  bool Commit();

 private:
  std::string target_;
  bool exists_ = false;
  struct stat existing_ = {};
  PendingFile file_;
};

// Gives a file that replaces `original` its permission bits and, where the
// process may, its owner and group. Best effort.
void CopyOwnershipAndMode(int fd, const struct stat& original);

// True when the process may open the existing file at `path` for writing
// (effective ids, as open() decides). Replacing a file by renaming over it
// needs only the folder's permission; this keeps a read-only file read-only.
bool MayWriteFile(const std::string& path);

// Renames `from` to `to` unless `to` exists (EEXIST then). Uses
// RENAME_NOREPLACE; where a file system does not support it, a hard link
// followed by removal of `from` for non-folders, and for folders a rename
// right after checking that `to` is absent.
bool RenameNoReplace(const char* from, const char* to);
// The same with each name relative to a folder descriptor (or AT_FDCWD).
bool RenameNoReplaceAt(int from_folder, const char* from, int to_folder, const char* to);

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
