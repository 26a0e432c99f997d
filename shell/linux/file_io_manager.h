// The Linux file services: the primitive file and folder operations of
// FileIOManagerBase with POSIX calls, and the desktop trash.
//
// Created with `new` and held through counted references (CefRefPtr); the
// object deletes itself when the last reference is released.
//
// Replacing a file is crash-safe: WriteFile and CopyFile write an unnamed
// file (O_TMPFILE) in the target's folder and give it the target's name only
// once all bytes are written, and on disk when it replaces a file, so a
// failed write or a killed process leaves the previous content and no
// temporary file (see PendingFile in shell/core/posix_file_utils.h).
// The target keeps its permission bits, a target the process may not write
// is refused as opening it would be, and when it is a symbolic link the
// file the link leads to is replaced, not the link. MoveFile and
// MoveDirectory never replace an existing destination.

#ifndef SHELL_LINUX_FILE_IO_MANAGER_H_
#define SHELL_LINUX_FILE_IO_MANAGER_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "shell/core/file_io_manager_base.h"

namespace lwv_shell {
namespace file_io {

class FileIOManager : public FileIOManagerBase {
 public:
  FileIOManager();

  // CefBaseRefCounted: an atomic count starting at 0.
  void AddRef() const override;
  bool Release() const override;
  bool HasOneRef() const override;
  bool HasAtLeastOneRef() const override;

  // Files.
  bool FileExists(const char* path) override;
  bool IsFileWritable(const char* path) override;
  bool IsSymbolicLink(const char* path) override;
  bool GetFileTimes(const char* path, uint64_t* creation_ms, uint64_t* modification_ms) override;
  bool SetFileTimes(const char* path, uint64_t creation_ms, uint64_t modification_ms) override;
  bool GetFileLocalTimes(const char* path, LocalFileTime* creation,
                         LocalFileTime* modification) override;
  bool GetFileSize(const char* path, uint64_t* size) override;
  // Both create exclusively: an existing name, a dangling link included, is
  // never written through.
  bool CreateEmptyFile(const char* path) override;
  bool CreateFileWithData(const char* path, const void* data, uint32_t length) override;
  bool DeleteFile(const char* path, bool move_to_trash) override;
  bool WriteFile(const char* path, const void* data, uint32_t length) override;
  // Refuses when source and destination are the same file (device and
  // inode), before anything is written.
  bool CopyFile(const char* source, const char* destination, bool overwrite) override;
  // Fails across file systems.
  bool MoveFile(const char* from, const char* to) override;

  // Folders.
  bool DirectoryExists(const char* path) override;
  bool GetDirectoryTimes(const char* path, uint64_t* creation_ms,
                         uint64_t* modification_ms) override;
  bool IsDirectoryEmpty(const char* path) override;
  bool CreateDirectory(const char* path) override;
  bool DeleteDirectory(const char* path, bool move_to_trash) override;
  // Follows symbolic links (a link to a file is copied as a regular file);
  // refuses a destination inside the source and a link that leads back to a
  // folder being copied.
  bool CopyDirectory(const char* source, const char* destination, bool overwrite) override;
  // A rename; across file systems a copy (links kept as links, permission
  // bits and modification times kept) after which the source is deleted
  // only when every entry was copied. Refuses a destination inside the
  // source.
  bool MoveDirectory(const char* from, const char* to) override;
  bool ReadDirectory(const char* path, int mode, const char* extension_filter,
                     std::deque<DirectoryEntry>* entries, int timeout_ms,
                     bool* timed_out) override;

  bool GetTempDirectory(char* buffer, uint32_t size) override;

  // Moves the file or folder into the home trash ($HOME/.local/share/Trash)
  // in the freedesktop layout. The information file is written first and
  // reserves the name; the item is then renamed into the trash (copied and
  // deleted across file systems). On failure the item stays in place and no
  // information file is left behind.
  bool MoveToTrash(const char* path, bool is_file);

  // Creates "<info folder>/<trash_name>.trashinfo" exclusively with the
  // item's percent-encoded path and the local deletion time. False (errno
  // kept) when the file exists or cannot be written completely; a partial
  // file is removed.
  bool WriteTrashInfo(const char* trash_name, const char* item_path);

 protected:
  ~FileIOManager() override;

 private:
  // How the tree copy treats symbolic links and metadata.
  struct TreeCopyOptions {
    bool overwrite = false;
    bool links_as_links = false;    // else links are followed
    bool keep_permissions = false;  // permission bits and modification time
  };
  // What a copy knows of the folders it walks, by device and inode.
  struct FolderWalk {
    // The folders being copied, outermost first: a link that leads to one
    // of them would make the copy endless.
    std::vector<std::pair<uint64_t, uint64_t>> chain;
    // How often each folder has been entered. Links followed may reach a
    // folder again (a "latest" link beside the folder it names), but a
    // ladder of links, each level linking several times to the one below,
    // would multiply the copy without bound.
    std::map<std::pair<uint64_t, uint64_t>, int> times_entered;
  };
  // Copies the content of one folder into an existing destination folder.
  bool CopyTree(const std::string& source, const std::string& destination,
                const TreeCopyOptions& options, FolderWalk* walk);
  // Copies one regular file into a temporary sibling of the destination and
  // renames it into place. A new destination gets 0666 before the umask, or
  // with keep_permissions the source's permission bits and times; a replaced
  // one keeps its own permission bits.
  bool CopyRegularFile(const char* source, const char* destination, bool overwrite,
                       bool keep_permissions);
  // Copies a folder to a destination on another file system for a move,
  // removing the partial copy when an entry fails.
  bool CopyTreeForMove(const std::string& from, const std::string& to);
  // Renames, or copies and deletes across file systems; the destination
  // must not exist.
  bool MoveItem(const std::string& from, const std::string& to, bool* source_kept);
  // The home trash's "files" or "info" folder, created (0700) when missing.
  bool GetTrashFolder(const char* which, std::string* folder);

  mutable std::atomic<int> ref_count_{0};
};

}  // namespace file_io
}  // namespace lwv_shell

#endif  // SHELL_LINUX_FILE_IO_MANAGER_H_
