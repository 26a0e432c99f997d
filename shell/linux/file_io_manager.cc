/*
 * Implements the Linux file operations: status queries, timestamps, creating, writing, deleting,
 * copying and moving files, and locating the temporary folder. Every status query goes through
 * StatRegularFile, so it accepts only a non-empty path that names a regular file, with links
 * followed. Writers build the content in a PendingFile or FileReplacement and give it the target's
 * name only after all bytes are written. Failed steps are logged by LogFailedStep, which keeps
 * errno for the caller. The object counts its own references and deletes itself when the count
 * drops to zero.
 */
#include "shell/linux/file_io_manager.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "shell/core/logging.h"
#include "shell/core/platform_utils_base.h"
#include "shell/core/utils.h"
#include "shell/linux/platform_utils.h"
#include "shell/core/posix_file_utils.h"

namespace lwv_shell {
namespace file_io {

namespace {

using core::IsNonEmpty;

// Logs the step of a file operation that failed, with the reason errno
// gives, and keeps errno for the caller. Always false.
bool LogFailedStep(const char* operation, const char* step, const std::string& path) {
  // Logging may overwrite errno, so it is saved first and restored afterwards; the caller can then
  // still read the errno of the call that failed.
  const int error = errno;
  LOG(ERROR) << operation << " failed to " << step << " " << path << ": "
             << core::SystemErrorText(error);
  errno = error;
  return false;
}

// A null or empty path fails before stat is called. stat follows links, so a link that leads to a
// regular file counts as one.
bool StatRegularFile(const char* path, struct stat* st) {
  return IsNonEmpty(path) && stat(path, st) == 0 && S_ISREG(st->st_mode);
}

// tm_year counts from 1900 and tm_mon from 0, hence the offsets; for example, tm_mon 11 gives
// month 12. The source has whole seconds only, so millisecond is always 0.
bool ToLocalFileTime(time_t seconds, LocalFileTime* out) {
  struct tm local = {};
  if (!localtime_r(&seconds, &local)) return false;
  out->year = local.tm_year + 1900;
  out->month = local.tm_mon + 1;
  out->day = local.tm_mday;
  out->hour = local.tm_hour;
  out->minute = local.tm_min;
  out->second = local.tm_sec;
  out->millisecond = 0;
  return true;
}

}  // namespace

FileIOManager::FileIOManager() = default;

FileIOManager::~FileIOManager() = default;

// Taking a reference needs no ordering with other memory, so a relaxed increment suffices.
void FileIOManager::AddRef() const { ref_count_.fetch_add(1, std::memory_order_relaxed); }

bool FileIOManager::Release() const {
  // acq_rel makes every holder's earlier writes visible to the thread whose decrement takes the
  // count from 1 to 0. Only that thread deletes the object, and only it gets true.
  if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete this;
    return true;
  }
  return false;
}

bool FileIOManager::HasOneRef() const {
  return ref_count_.load(std::memory_order_acquire) == 1;
}

bool FileIOManager::HasAtLeastOneRef() const {
  return ref_count_.load(std::memory_order_acquire) != 0;
}

// ---- Checks ----

bool FileIOManager::FileExists(const char* path) {
  struct stat st;
  return StatRegularFile(path, &st);
}

bool FileIOManager::IsFileWritable(const char* path) {
  struct stat st;
  // The owner-write bit alone is not enough: access also checks the real user's rights and a
  // read-only mount.
  return StatRegularFile(path, &st) && (st.st_mode & S_IWUSR) != 0 && access(path, W_OK) == 0;
}

bool FileIOManager::IsSymbolicLink(const char* path) {
  struct stat st;
  // FileExists follows the link, so a dangling link or a link to a folder reports false. lstat
  // then examines the name itself.
  return FileExists(path) && lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

bool FileIOManager::GetFileTimes(const char* path, uint64_t* creation_ms,
                                 uint64_t* modification_ms) {
  struct stat st;
  // st_ctime is the last status change, not a creation time; stat gives no creation time.
  if (!creation_ms || !modification_ms || !StatRegularFile(path, &st)) return false;
  *creation_ms = SecondsToMs(st.st_ctime);
  *modification_ms = SecondsToMs(st.st_mtime);
  return true;
}

// creation_ms is ignored. Access and modification are both set to the modification time; for
// example, 1500 ms gives tv_sec 1 and tv_nsec 500000000. Flags 0 means a link is followed.
bool FileIOManager::SetFileTimes(const char* path, uint64_t /*creation_ms*/,
                                 uint64_t modification_ms) {
  if (!IsNonEmpty(path)) return false;
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(modification_ms / 1000);
  times[0].tv_nsec = static_cast<long>(modification_ms % 1000) * 1000000;
  times[1] = times[0];
  return utimensat(AT_FDCWD, path, times, 0) == 0;
}

bool FileIOManager::GetFileLocalTimes(const char* path, LocalFileTime* creation,
                                      LocalFileTime* modification) {
  struct stat st;
  if (!creation || !modification || !StatRegularFile(path, &st)) return false;
  LocalFileTime created;
  LocalFileTime modified;
  // The outputs are written only after both conversions succeed, so on failure they are left
  // untouched.
  if (!ToLocalFileTime(st.st_ctime, &created) || !ToLocalFileTime(st.st_mtime, &modified)) {
    return false;
  }
  *creation = created;
  *modification = modified;
  return true;
}

bool FileIOManager::GetFileSize(const char* path, uint64_t* size) {
  struct stat st;
  if (!size || !StatRegularFile(path, &st)) return false;
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

// ---- Creating and writing ----

bool FileIOManager::CreateEmptyFile(const char* path) {
  return CreateFileWithData(path, nullptr, 0);
}

bool FileIOManager::CreateFileWithData(const char* path, const void* data, uint32_t length) {
  // An existing regular file is refused here; a name that appears later is caught when Publish
  // refuses to replace it.
  if (!IsNonEmpty(path) || FileExists(path)) return false;
  // Written before it gets its name, so a watcher or another process never
  // reads it half written, and a failed write leaves nothing behind.
  PendingFile file;
  if (!file.Create(path, kNewFileMode)) {
    return LogFailedStep("CreateFile", "create the pending file of", path);
  }
  if (data && length > 0 && !WriteAll(file.fd(), data, length)) {
    return LogFailedStep("CreateFile", "write", path);
  }
  // Without replacing, so a file that appeared since the check, or a link
  // planted at the name, is never overwritten or written through.
  if (!file.Publish(/*replace=*/false, /*sync=*/false)) {
    return LogFailedStep("CreateFile", "give its name to", path);
  }
  return true;
}

bool FileIOManager::DeleteFile(const char* path, bool move_to_trash) {
  // A missing file also reaches the error log below and returns false, so it is logged twice.
  if (!FileExists(path)) {
    LOG(INFO) << "DeleteFile called for file that does not exist. " << (path ? path : "null");
  } else if (move_to_trash ? MoveToTrash(path, true) : unlink(path) == 0) {
    return true;
  }
  LOG(ERROR) << "DeleteFile failed. move_to_trash = " << (move_to_trash ? 1 : 0)
             << ", file=" << (path ? path : "null");
  return false;
}

bool FileIOManager::WriteFile(const char* path, const void* data, uint32_t length) {
  if (!IsNonEmpty(path)) return false;
  // Afterwards the file holds exactly the data, or is as it was. Step by
  // step, so that a failure names its step.
  FileReplacement file;
  if (!file.Begin(path, kNewFileMode)) {
    return LogFailedStep("WriteFile", "create the replacement of", path);
  }
  if (data && length > 0 && !WriteAll(file.fd(), data, length)) {
    return LogFailedStep("WriteFile", "write the replacement of", path);
  }
  if (!file.Commit()) return LogFailedStep("WriteFile", "put in place the replacement of", path);
  return true;
}

bool FileIOManager::CopyFile(const char* source, const char* destination, bool overwrite) {
  return CopyRegularFile(source, destination, overwrite, false);
}

bool FileIOManager::CopyRegularFile(const char* source, const char* destination,
                                    bool overwrite, bool keep_permissions) {
  if (!FileExists(source) || !IsNonEmpty(destination)) return false;
  // Only a regular file: a named pipe put in its place since the check
  // would block the open.
  struct stat source_stat;
  ScopedFd in(OpenRegularFileForReading(source, &source_stat));
  if (!in.valid()) return LogFailedStep("CopyFile", "open", source);

  std::string target;
  if (!ResolveLinkChain(destination, &target)) {
    return LogFailedStep("CopyFile", "follow the links of", destination);
  }
  struct stat existing;
  // The check runs on the end of the link chain, the file that will actually be replaced.
  const bool exists = stat(target.c_str(), &existing) == 0;
  if (exists) {
    if (existing.st_dev == source_stat.st_dev && existing.st_ino == source_stat.st_ino) {
      LOG(ERROR) << "CopyFile refused: " << source << " and " << destination
                 << " are the same file";
      return false;
    }
    // With overwrite, an existing target that is not a regular file, such as a folder, is still
    // refused.
    if (!overwrite || !S_ISREG(existing.st_mode)) return false;
    if (!MayWriteFile(target)) return LogFailedStep("CopyFile", "get write access to", target);
  }

  PendingFile out;
  // The pending file starts at 0600 whenever its final mode is applied after the data is in: from
  // the replaced file, or from the source with keep_permissions. Otherwise it gets kNewFileMode.
  if (!out.Create(target, exists || keep_permissions ? 0600 : kNewFileMode)) {
    return LogFailedStep("CopyFile", "create the pending file of", target);
  }
  bool ok = CopyFileData(in.get(), out.fd(), static_cast<uint64_t>(source_stat.st_size));
  if (ok && exists) {
    CopyOwnershipAndMode(out.fd(), existing);
  } else if (ok && keep_permissions) {
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits. futimens takes the access time first, then the modification time.
    fchmod(out.fd(), source_stat.st_mode & 07777);
    const struct timespec times[2] = {source_stat.st_atim, source_stat.st_mtim};
    futimens(out.fd(), times);
  }
  if (!ok) return LogFailedStep("CopyFile", "copy the data to", target);
  // Only content that replaces other content needs to be on disk first.
  if (out.Publish(/*replace=*/exists, /*sync=*/exists)) return true;
  // A file that appeared meanwhile may be replaced only when allowed.
  if (!exists && errno == EEXIST && overwrite && out.Publish(true, false)) return true;
  return LogFailedStep("CopyFile", "put in place", target);
}

bool FileIOManager::MoveFile(const char* from, const char* to) {
  // An existing regular file at the destination is refused here; RenameNoReplace still refuses any
  // other name that exists or appears.
  if (!IsNonEmpty(to) || !FileExists(from) || FileExists(to)) return false;
  if (!RenameNoReplace(from, to)) return LogFailedStep("MoveFile", "move to", to);
  return true;
}

// ---- Temporary directory ----

bool FileIOManager::GetTempDirectory(char* buffer, uint32_t size) {
  if (!buffer || size == 0) return false;
  // The platform object only serves the folder lookup and is freed on return.
  std::unique_ptr<core::PlatformUtilsBase> platform(core::PlatformUtils::Create());
  const std::string folder = core::GetTempFolderPath(platform.get());
  if (!CreateDirectoryIfNeeded(folder.c_str())) return false;
  // SafeSnprintf takes an int, so a larger size is clamped; for example, 4294967295 becomes
  // INT_MAX. AppendTrailingSlash still gets the full size.
  const int limit = size > INT_MAX ? INT_MAX : static_cast<int>(size);
  return core::SafeSnprintf(buffer, limit, "%s", folder.c_str()) &&
         AppendTrailingSlash(buffer, size);
}

}  // namespace file_io
}  // namespace lwv_shell
