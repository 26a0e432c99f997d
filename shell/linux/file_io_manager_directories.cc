// Folder operations and listings of the Linux file services.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <vector>

#include "shell/core/logging.h"
#include "shell/core/utils.h"
#include "shell/linux/file_io_manager.h"
#include "shell/core/posix_file_utils.h"

namespace lwv_shell {
namespace file_io {

namespace {

using core::IsNonEmpty;

using core::kPathBufferSize;

// At most this many folders are open at once while a tree is deleted.
constexpr int kDeleteOpenFolders = 20;

// A copy follows links, so a folder may be copied again where a link names
// it (a "latest" link beside the version it names); this many times at the
// most, so that a ladder of links (each level linking several times to the
// one below: 10 levels of 10 links copy the bottom folder 10^10 times)
// copies at most this many times the tree and then stops.
constexpr int kMaxCopiesOfOneFolder = 16;

// A listing checks its time limit after this many entries.
constexpr size_t kEntriesPerTimeCheck = 16;

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using ScopedDir = std::unique_ptr<DIR, DirCloser>;

bool IsDotOrDotDot(const char* name) {
  return strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}

// Removes one entry of a depth-first walk: folders (reported after their
// content) with rmdir, everything else, links included, with unlink.
int DeleteHelper(const char* path, const struct stat* /*st*/, int type_flag,
                 struct FTW* /*ftw*/) {
  const bool is_folder = type_flag == FTW_D || type_flag == FTW_DP;
  if ((is_folder ? rmdir(path) : unlink(path)) == 0) return 0;
  LOG(ERROR) << "nftw() DeleteHelper callback failed for path: " << path
             << ", type_flag: " << type_flag;
  return -1;
}

// The extensions of a ';'-separated filter, lower-cased. Empty pieces
// between two ';' are kept; nothing follows a trailing ';'.
std::vector<std::string> ParseExtensionFilter(const char* filter) {
  std::vector<std::string> extensions;
  if (!IsNonEmpty(filter)) return extensions;
  core::SplitString(filter, ';', &extensions);
  if (filter[strlen(filter) - 1] == ';') extensions.pop_back();
  for (std::string& extension : extensions) extension = core::ToLowerAscii(extension.c_str());
  return extensions;
}

// The text after the first '.' of the name must be one of the extensions.
bool MatchesExtension(const char* name, const std::vector<std::string>& extensions) {
  const char* dot = strchr(name, '.');
  if (!dot) return false;
  const std::string extension = core::ToLowerAscii(dot + 1);
  return std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
}

int EntryType(mode_t mode) {
  if (S_ISREG(mode)) return DIRECTORY_ENTRY_FILE;
  if (S_ISDIR(mode)) return DIRECTORY_ENTRY_FOLDER;
  return DIRECTORY_ENTRY_UNKNOWN;
}

// What a listing needs of one entry's status (links followed).
struct EntryStatus {
  mode_t mode = 0;
  uid_t uid = 0;
  uint64_t size = 0;
  time_t ctime = 0;
  time_t mtime = 0;
  // Known only from statx: the entry's mount and whether it is immutable.
  bool has_mount_id = false;
  uint64_t mount_id = 0;
  bool immutable_known = false;
  bool immutable = false;
};

// File systems whose write permission is the mode bits and the ACL, checked
// by the local kernel alone (no server or daemon asked, as NFS, CIFS or FUSE
// do): ext2/3/4, XFS, Btrfs, tmpfs, F2FS.
bool ChecksPermissionsLocally(int folder_fd) {
  struct statfs fs;
  if (fstatfs(folder_fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53UL:      // ext2, ext3, ext4
    case 0x58465342UL:  // XFS
    case 0x9123683EUL:  // Btrfs
    case 0x01021994UL:  // tmpfs
    case 0xF2F52010UL:  // F2FS
      return true;
    default:
      return false;
  }
}

// Reads the status of a folder's entries with one system call each, and
// answers their write test from that status where it settles the answer:
// a file without its owner-write bit is not writable; a file of the
// process's real user (whom the write test asks about) on the folder's own
// mount, on a writable file system that checks permissions locally, is
// writable unless it is immutable, since the owner's class of an ACL is the
// mode's owner bits. Any other file is asked with faccessat, as before.
class EntryStatusReader {
 public:
  explicit EntryStatusReader(int folder_fd) : folder_fd_(folder_fd), real_uid_(getuid()) {
    struct statvfs volume;
    struct statx folder;
    decide_locally_ = ChecksPermissionsLocally(folder_fd) && fstatvfs(folder_fd, &volume) == 0 &&
                      (volume.f_flag & ST_RDONLY) == 0 &&
                      statx(folder_fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &folder) == 0 &&
                      (folder.stx_mask & STATX_MNT_ID) != 0;
    if (decide_locally_) folder_mount_id_ = folder.stx_mnt_id;
  }

  bool Read(const char* name, EntryStatus* status) {
    if (use_statx_) {
      struct statx st;
      if (statx(folder_fd_, name, AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_MNT_ID,
                &st) == 0) {
        status->mode = st.stx_mode;
        status->uid = st.stx_uid;
        status->size = st.stx_size;
        status->ctime = st.stx_ctime.tv_sec;
        status->mtime = st.stx_mtime.tv_sec;
        status->has_mount_id = (st.stx_mask & STATX_MNT_ID) != 0;
        status->mount_id = st.stx_mnt_id;
        status->immutable_known = (st.stx_attributes_mask & STATX_ATTR_IMMUTABLE) != 0;
        status->immutable = (st.stx_attributes & STATX_ATTR_IMMUTABLE) != 0;
        return true;
      }
      if (errno != ENOSYS) return false;
      use_statx_ = false;  // a kernel before statx
    }
    struct stat st;
    if (fstatat(folder_fd_, name, &st, 0) != 0) return false;
    status->mode = st.st_mode;
    status->uid = st.st_uid;
    status->size = static_cast<uint64_t>(st.st_size);
    status->ctime = st.st_ctime;
    status->mtime = st.st_mtime;
    return true;
  }

  // The owner-write bit and write access of a file.
  bool IsWritable(const char* name, const EntryStatus& status) const {
    if ((status.mode & S_IWUSR) == 0) return false;
    if (decide_locally_ && status.uid == real_uid_ && status.has_mount_id &&
        status.mount_id == folder_mount_id_ && status.immutable_known) {
      return !status.immutable;
    }
    return faccessat(folder_fd_, name, W_OK, 0) == 0;
  }

 private:
  const int folder_fd_;
  const uid_t real_uid_;
  bool decide_locally_ = false;
  uint64_t folder_mount_id_ = 0;
  bool use_statx_ = true;
};

// Copies a symbolic link itself.
bool CopyLink(const std::string& source, const std::string& destination) {
  std::vector<char> target(kPathBufferSize);
  const ssize_t length = readlink(source.c_str(), target.data(), target.size());
  if (length < 0 || static_cast<size_t>(length) >= target.size()) return false;
  target[static_cast<size_t>(length)] = '\0';
  return symlink(target.data(), destination.c_str()) == 0;
}

void CopyFolderMetadata(const std::string& folder, const struct stat& source) {
  chmod(folder.c_str(), source.st_mode & 07777);
  const struct timespec times[2] = {source.st_atim, source.st_mtim};
  utimensat(AT_FDCWD, folder.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace

bool FileIOManager::DirectoryExists(const char* path) {
  struct stat st;
  return IsNonEmpty(path) && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileIOManager::GetDirectoryTimes(const char* path, uint64_t* creation_ms,
                                      uint64_t* modification_ms) {
  struct stat st;
  if (!creation_ms || !modification_ms || !IsNonEmpty(path) || stat(path, &st) != 0 ||
      !S_ISDIR(st.st_mode)) {
    return false;
  }
  *creation_ms = SecondsToMs(st.st_ctime);
  *modification_ms = SecondsToMs(st.st_mtime);
  return true;
}

bool FileIOManager::IsDirectoryEmpty(const char* path) {
  if (!DirectoryExists(path)) return true;
  ScopedDir dir(opendir(path));
  if (!dir) return false;
  while (const struct dirent* entry = readdir(dir.get())) {
    if (!IsDotOrDotDot(entry->d_name)) return false;
  }
  return true;
}

bool FileIOManager::CreateDirectory(const char* path) {
  if (!IsNonEmpty(path) || DirectoryExists(path)) return false;
  if (mkdir(path, kNewFolderMode) == 0) return true;

  std::vector<std::string> components;
  core::SplitString(path, '/', &components);
  std::string prefix = path[0] == '/' ? "/" : "";
  for (const std::string& component : components) {
    if (component.empty()) continue;
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    prefix += component;
    if (DirectoryExists(prefix.c_str())) continue;
    // Another thread may make the same folder at the same moment.
    if (mkdir(prefix.c_str(), kNewFolderMode) != 0 && !(errno == EEXIST && DirectoryExists(prefix.c_str()))) {
      return false;
    }
  }
  return DirectoryExists(prefix.c_str());
}

bool FileIOManager::DeleteDirectory(const char* path, bool move_to_trash) {
  bool ok = false;
  if (DirectoryExists(path)) {
    ok = move_to_trash ? MoveToTrash(path, false)
                       : nftw(path, DeleteHelper, kDeleteOpenFolders,
                              FTW_DEPTH | FTW_PHYS | FTW_MOUNT) == 0;
  }
  if (!ok) LOG(ERROR) << "DeleteDirectory failed for path:" << (path ? path : "null");
  return ok;
}

bool FileIOManager::CopyDirectory(const char* source, const char* destination,
                                  bool overwrite) {
  if (!DirectoryExists(source) || !IsNonEmpty(destination)) return false;
  std::string canonical_source;
  std::string canonical_destination;
  if (!CanonicalizeForComparison(source, &canonical_source) ||
      !CanonicalizeForComparison(destination, &canonical_destination)) {
    return false;
  }
  if (IsSameOrInside(canonical_destination, canonical_source)) {
    LOG(ERROR) << "CopyDirectory refused: " << destination << " lies inside " << source;
    return false;
  }
  if (!DirectoryExists(destination) && !CreateDirectory(destination)) return false;
  TreeCopyOptions options;
  options.overwrite = overwrite;
  FolderWalk walk;
  return CopyTree(source, destination, options, &walk);
}

bool FileIOManager::CopyTree(const std::string& source, const std::string& destination,
                             const TreeCopyOptions& options, FolderWalk* walk) {
  struct stat folder;
  if (stat(source.c_str(), &folder) != 0) return false;
  const std::pair<uint64_t, uint64_t> id(folder.st_dev, folder.st_ino);
  if (std::find(walk->chain.begin(), walk->chain.end(), id) != walk->chain.end()) {
    LOG(ERROR) << "Copy stopped: " << source << " leads back to a folder being copied";
    return false;
  }
  if (++walk->times_entered[id] > kMaxCopiesOfOneFolder) {
    LOG(ERROR) << "Copy stopped: " << source << " is reached through links more than "
               << kMaxCopiesOfOneFolder << " times";
    return false;
  }
  ScopedDir dir(opendir(source.c_str()));
  if (!dir) return false;
  walk->chain.push_back(id);

  std::string source_folder = source;
  std::string destination_folder = destination;
  AppendTrailingSlash(&source_folder);
  AppendTrailingSlash(&destination_folder);
  bool ok = true;
  while (ok) {
    errno = 0;
    const struct dirent* entry = readdir(dir.get());
    if (!entry) {
      ok = errno == 0;
      break;
    }
    if (IsDotOrDotDot(entry->d_name)) continue;
    const std::string from = source_folder + entry->d_name;
    const std::string to = destination_folder + entry->d_name;
    if (from.size() >= kPathBufferSize || to.size() >= kPathBufferSize) {
      ok = false;
      break;
    }
    struct stat st;
    const int status = options.links_as_links ? lstat(from.c_str(), &st)
                                              : stat(from.c_str(), &st);
    if (status != 0) continue;  // gone, or a link whose target is missing
    if (S_ISLNK(st.st_mode)) {
      ok = CopyLink(from, to);
    } else if (S_ISREG(st.st_mode)) {
      ok = CopyRegularFile(from.c_str(), to.c_str(), options.overwrite, options.keep_permissions);
    } else if (S_ISDIR(st.st_mode)) {
      // A folder made for a move stays writable until its content is in.
      if (!DirectoryExists(to.c_str())) {
        ok = options.keep_permissions ? mkdir(to.c_str(), 0700) == 0
                                      : CreateDirectory(to.c_str());
      }
      ok = ok && CopyTree(from, to, options, walk);
      if (ok && options.keep_permissions) CopyFolderMetadata(to, st);
    } else if (options.keep_permissions) {
      // A move must not delete what it could not carry over.
      LOG(ERROR) << "Cannot move special file " << from;
      ok = false;
    }
  }
  walk->chain.pop_back();
  return ok;
}

bool FileIOManager::CopyTreeForMove(const std::string& from, const std::string& to) {
  struct stat source;
  if (stat(from.c_str(), &source) != 0 || mkdir(to.c_str(), 0700) != 0) return false;
  TreeCopyOptions options;
  options.links_as_links = true;
  options.keep_permissions = true;
  FolderWalk walk;
  if (CopyTree(from, to, options, &walk)) {
    CopyFolderMetadata(to, source);
    return true;
  }
  // The destination was made here, so the partial copy is ours to remove.
  nftw(to.c_str(), DeleteHelper, kDeleteOpenFolders, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
  return false;
}

bool FileIOManager::MoveItem(const std::string& from, const std::string& to,
                             bool* source_kept) {
  *source_kept = true;
  if (RenameNoReplace(from.c_str(), to.c_str())) {
    *source_kept = false;
    return true;
  }
  if (errno != EXDEV) return false;

  struct stat st;
  if (lstat(from.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) {
    if (!CopyTreeForMove(from, to)) return false;
    *source_kept = false;
    if (nftw(from.c_str(), DeleteHelper, kDeleteOpenFolders, FTW_DEPTH | FTW_PHYS | FTW_MOUNT) ==
        0) {
      return true;
    }
    LOG(ERROR) << "Moved a copy of " << from << " to " << to
               << " but could not delete all of the original";
    return false;
  }
  const bool copied = S_ISLNK(st.st_mode)  ? CopyLink(from, to)
                      : S_ISREG(st.st_mode) ? CopyRegularFile(from.c_str(), to.c_str(), false, true)
                                            : false;
  if (!copied) return false;
  if (unlink(from.c_str()) == 0) {
    *source_kept = false;
    return true;
  }
  unlink(to.c_str());  // the original is still whole
  return false;
}

bool FileIOManager::MoveDirectory(const char* from, const char* to) {
  if (!IsNonEmpty(to) || !DirectoryExists(from) || DirectoryExists(to)) return false;
  std::string canonical_from;
  std::string canonical_to;
  if (!CanonicalizeForComparison(from, &canonical_from) ||
      !CanonicalizeForComparison(to, &canonical_to)) {
    return false;
  }
  if (IsSameOrInside(canonical_to, canonical_from)) {
    LOG(ERROR) << "MoveDirectory refused: " << to << " lies inside " << from;
    return false;
  }
  const std::string parent = DirName(to);
  if (!DirectoryExists(parent.c_str()) && !CreateDirectory(parent.c_str())) return false;
  bool source_kept = true;
  return MoveItem(from, to, &source_kept);
}

bool FileIOManager::ReadDirectory(const char* path, int mode, const char* extension_filter,
                                  std::deque<DirectoryEntry>* entries, int timeout_ms,
                                  bool* timed_out) {
  if (!IsNonEmpty(path) || !DirectoryExists(path) || !entries ||
      (timeout_ms >= 1 && !timed_out)) {
    return false;
  }
  const clock_t start = clock();
  std::string folder = path;
  AppendTrailingSlash(&folder);
  const std::vector<std::string> extensions =
      mode == LIST_FOLDERS ? std::vector<std::string>() : ParseExtensionFilter(extension_filter);

  ScopedDir dir(opendir(folder.c_str()));
  if (!dir) return false;
  const int dir_fd = dirfd(dir.get());
  EntryStatusReader status_reader(dir_fd);
  size_t checked = 0;
  for (;;) {
    // readdir reports an error only through errno; without this check a
    // listing cut short would pass for a complete one.
    errno = 0;
    const struct dirent* entry = readdir(dir.get());
    if (!entry) {
      if (errno == 0) break;
      LOG(ERROR) << "ReadDirectory failed to read folder " << folder << ": " << strerror(errno);
      return false;
    }
    const char* name = entry->d_name;
    if (IsDotOrDotDot(name)) continue;
    EntryStatus status;
    const bool has_status = status_reader.Read(name, &status);
    const int type = has_status ? EntryType(status.mode) : DIRECTORY_ENTRY_UNKNOWN;
    if (!extensions.empty() && type == DIRECTORY_ENTRY_FILE && !MatchesExtension(name, extensions)) {
      continue;
    }
    const bool keep = mode == LIST_ALL || (mode == LIST_FILES && type == DIRECTORY_ENTRY_FILE) ||
                      (mode == LIST_FOLDERS && type == DIRECTORY_ENTRY_FOLDER);
    const size_t name_length = strlen(name);
    if (keep && folder.size() + name_length >= kPathBufferSize) {
      LOG(WARNING) << "ReadDirectory skipped an entry whose path is too long in " << folder;
    } else if (keep) {
      DirectoryEntry& out = entries->emplace_back();
      out.type = type;
      out.name.assign(name, name_length);
      out.path.reserve(folder.size() + name_length);
      out.path.append(folder).append(name, name_length);
      if (has_status) {
        out.creation_ms = SecondsToMs(status.ctime);
        out.modification_ms = SecondsToMs(status.mtime);
      }
      if (type == DIRECTORY_ENTRY_FILE) {
        out.size = status.size;
        out.writable = status_reader.IsWritable(name, status);
      }
    }
    // Reading the processor clock is a system call of its own, dearer than
    // listing an entry: the limit is checked after the first entry and then
    // after every kEntriesPerTimeCheck entries.
    if (checked++ % kEntriesPerTimeCheck == 0 && HasTimedOut(timeout_ms, start)) {
      *timed_out = true;
      return false;
    }
  }
  return true;
}

}  // namespace file_io
}  // namespace lwv_shell
