// The file services: every subsystem touches the disk through one
// reference-counted FileIOManagerBase.
//
// The base declares the whole interface and implements the portable
// operations (whole-file reading and comparison, zip and unzip, the
// temporary and cache folders, URL downloads and task posting) on top of
// the primitive file and folder operations, which the platform class
// (FileIOManager on Linux) implements.
//
// Conventions of every operation:
//  - Paths are UTF-8 texts; a null or empty path gives false.
//  - Results are booleans; out-parameters are left untouched on failure
//    unless an operation says otherwise. Nothing throws.
//  - Times in milliseconds are whole seconds x 1000. Linux has no creation
//    time: "creation" is the status-change time throughout.
//  - Files the services create get the permission bits 0666 before the
//    process umask (never executable), folders 0777; copies made with
//    "keep permissions" keep their source's bits.
//  - The object is used from every thread at once; the file operations keep
//    no state and take no lock.

#ifndef SHELL_CORE_FILE_IO_MANAGER_BASE_H_
#define SHELL_CORE_FILE_IO_MANAGER_BASE_H_

#include <pthread.h>

#include <cstdint>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

#include "include/cef_base.h"
#include "include/cef_task.h"

class CefRequest;
class CefURLRequest;
class CefURLRequestClient;

namespace lwv_shell {

namespace core {
class PlatformUtilsBase;
class StoppableThread;
}  // namespace core

namespace file_io {

// A file time as local calendar time.
struct LocalFileTime {
  int year = 0;    // e.g. 2024
  int month = 0;   // 1-12
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;  // always 0
};

enum DirectoryEntryType {
  DIRECTORY_ENTRY_UNKNOWN = 0,  // status unreadable, or neither file nor folder
  DIRECTORY_ENTRY_FILE = 1,
  DIRECTORY_ENTRY_FOLDER = 2,
};

// What ReadDirectory lists.
enum DirectoryListingMode {
  LIST_ALL = 0,
  LIST_FILES = 1,
  LIST_FOLDERS = 2,
};

// One entry of a folder listing. Types are decided with links followed: a
// link to a file is a file, a link whose target is missing is unknown.
// Paths are below 4096 bytes; they are held as strings rather than fixed
// buffers so a listing of a large folder costs memory in proportion to its
// names.
struct DirectoryEntry {
  int type = DIRECTORY_ENTRY_UNKNOWN;
  std::string name;
  std::string path;  // the folder path, '/', the name
  uint64_t size = 0;     // files only
  uint64_t creation_ms = 0;
  uint64_t modification_ms = 0;
  bool writable = true;  // files: owner-write bit and write access
};

enum ZipEntrySource {
  ZIP_SOURCE_DATA = 0,  // the content is ZipEntry::data
  ZIP_SOURCE_FILE = 1,  // the content is the file at ZipEntry::source_path
};

// One input of ZipFiles.
struct ZipEntry {
  int source_type = ZIP_SOURCE_DATA;
  std::string source_path;
  std::string data;
  std::string destination_name;  // the entry's name inside the archive
};

// The outcome of UnZip.
struct UnzipResult {
  std::vector<std::string> extracted;  // entry names as stored
  std::vector<std::string> failed;
  uint64_t raw_size = 0;  // uncompressed sizes of the extracted entries
  uint64_t zip_size = 0;  // their compressed sizes
};

// Completion of ReadDataFromURL, called exactly once: on the IO thread when
// the request ends, or, for a download that the shut-down cut short, as a
// failure on the thread that lets the download go. `data` is null when no
// byte arrived or the body was refused as too large, and is valid only
// during the call.
typedef void (*ReadDataFromURLCallback)(bool success, const char* data, int length,
                                        void* user_data);

// Appends '/' unless the text already ends with one. The buffer form is
// false for an empty text or when the text, '/' and the terminator would not
// fit in size bytes; the string form is false for a null or empty text.
bool AppendTrailingSlash(char* buffer, uint32_t size);
bool AppendTrailingSlash(std::string* text);

class FileIOManagerBase : public CefBaseRefCounted {
 public:
  FileIOManagerBase();
  FileIOManagerBase(const FileIOManagerBase&) = delete;
  FileIOManagerBase& operator=(const FileIOManagerBase&) = delete;

  // ---- Files (platform class) ----

  // A regular file (links followed).
  virtual bool FileExists(const char* path) = 0;
  // FileExists, owner-write bit set, and write access granted.
  virtual bool IsFileWritable(const char* path) = 0;
  // FileExists and the path itself is a symbolic link.
  virtual bool IsSymbolicLink(const char* path) = 0;
  virtual bool GetFileTimes(const char* path, uint64_t* creation_ms,
                            uint64_t* modification_ms) = 0;
  // Sets access and modification time to modification_ms; creation_ms is
  // not used.
  virtual bool SetFileTimes(const char* path, uint64_t creation_ms,
                            uint64_t modification_ms) = 0;
  virtual bool GetFileLocalTimes(const char* path, LocalFileTime* creation,
                                 LocalFileTime* modification) = 0;
  virtual bool GetFileSize(const char* path, uint64_t* size) = 0;
  // False when the file exists; it is left unchanged.
  virtual bool CreateEmptyFile(const char* path) = 0;
  // Creates a new file with the data; false when the file exists. The file
  // appears under its name only once complete. A failure of the system's
  // own leaves its reason in errno, as does one of WriteFile.
  virtual bool CreateFileWithData(const char* path, const void* data, uint32_t length) = 0;
  // Unlinks the file, or moves it to the desktop trash.
  virtual bool DeleteFile(const char* path, bool move_to_trash) = 0;
  // Replaces the file's content; a null data or a length of 0 leaves it
  // empty. A failed write never destroys the previous content.
  virtual bool WriteFile(const char* path, const void* data, uint32_t length) = 0;
  virtual bool CopyFile(const char* source, const char* destination, bool overwrite) = 0;
  // Renames; never replaces an existing destination.
  virtual bool MoveFile(const char* from, const char* to) = 0;

  // ---- Whole files (base) ----

  // A new[] buffer with the file's bytes and a NUL after them (the caller
  // deletes it with delete[]). An empty file gives a null buffer, length 0
  // and true; files of 2 GiB or more are refused.
  virtual bool ReadFile(const char* path, char** data, int* length);
  // Byte-for-byte comparison; identical path texts are equal unopened.
  virtual bool AreFilesEqual(const char* path1, const char* path2);

  // ---- Zip (base) ----

  // Writes the entries into a new archive at zip_path, or into
  // "estimate.zip" in the zip temporary folder when zip_path is empty.
  virtual bool ZipFiles(const std::vector<ZipEntry>* entries, const char* zip_path,
                        uint64_t* raw_size, uint64_t* zip_size);
  // Extracts every entry into the folder; entries that would land outside
  // it are refused. Goes on after a failing entry.
  virtual bool UnZip(const char* zip_path, const char* destination_folder,
                     UnzipResult* result);

  // ---- Folders (platform class) ----

  virtual bool DirectoryExists(const char* path) = 0;
  virtual bool GetDirectoryTimes(const char* path, uint64_t* creation_ms,
                                 uint64_t* modification_ms) = 0;
  // A missing folder counts as empty.
  virtual bool IsDirectoryEmpty(const char* path) = 0;
  // Creates the folder and its missing parents; false when it exists.
  virtual bool CreateDirectory(const char* path) = 0;
  virtual bool DeleteDirectory(const char* path, bool move_to_trash) = 0;
  virtual bool CopyDirectory(const char* source, const char* destination, bool overwrite) = 0;
  virtual bool MoveDirectory(const char* from, const char* to) = 0;
  // Appends one level of the folder to *entries (not cleared). mode is a
  // DirectoryListingMode; extension_filter is a ';'-separated list matched
  // ignoring case against the text after a file name's first '.'. With
  // timeout_ms >= 1, a listing that uses more processor time than that sets
  // *timed_out and returns false, keeping what it appended.
  virtual bool ReadDirectory(const char* path, int mode, const char* extension_filter,
                             std::deque<DirectoryEntry>* entries, int timeout_ms,
                             bool* timed_out) = 0;

  // ---- Temporary and cache folders (base) ----

  // Creates a unique folder inside the temporary root and writes its path.
  virtual bool CreateUniqueTempFolder(char* buffer, uint32_t size);
  // Erases and removes one folder inside the temporary root; refuses any
  // other path.
  virtual bool DeleteTempSubfolder(const char* path);
  // Erases the content of the temporary root; the root stays.
  virtual bool DeleteTempFolder();
  // Erases the content of this version's browser cache folder.
  virtual bool DeleteCacheFolder(core::PlatformUtilsBase* platform);
  // Starts erasing the cache folder except this version's browser cache in
  // the background; the caller owns, stops and deletes the thread. Null when
  // there is nothing to erase.
  virtual core::StoppableThread* StartCacheCleanup(core::PlatformUtilsBase* platform);

  // ---- Downloads and tasks (base) ----

  // Downloads the URL on the IO thread; the callback runs once, there, with
  // the whole body (see ReadDataFromURLCallback for a download cut short).
  // A body of more than max_body_bytes is not kept: the download is
  // cancelled and reported as failed. True when the download was started;
  // false, without a callback, when not (a null or empty url, a null
  // callback, a negative max_body_bytes).
  virtual bool ReadDataFromURL(const char* url, int max_body_bytes,
                               ReadDataFromURLCallback callback, void* user_data);
  // True when more than timeout_ms of the process's processor time has
  // been used since `start` (a clock() value); never for timeout_ms <= 0.
  virtual bool HasTimedOut(int timeout_ms, clock_t start);

  // The temporary directory, created when missing, with a trailing '/'
  // (platform class).
  virtual bool GetTempDirectory(char* buffer, uint32_t size) = 0;

  virtual void PostTask(cef_thread_id_t thread, CefRefPtr<CefTask> task);
  // Starts the request in the global request context. The result (null
  // when it could not be started) lets the caller cancel it; the layer
  // keeps a running request alive either way.
  virtual CefRefPtr<CefURLRequest> CreateURLRequest(CefRefPtr<CefRequest> request,
                                                    CefRefPtr<CefURLRequestClient> client);

  // ---- Non-virtual helpers ----

  // Deletes the zip temporary folder, if one was made.
  void DeleteZipTempFolder();

  // The temporary root of this user: the temporary directory followed by
  // "vorlax_lumen_weave_temp_files_<uid>", created private (0700) when
  // missing; refused when it is a link or belongs to another user.
  bool GetTempRootFolder(char* buffer, uint32_t size);

  // "<random>_<microseconds since the epoch>".
  bool GenerateUniqueName(char* buffer, uint32_t size);

  // True when the folder exists or could be created (serialised).
  bool CreateDirectoryIfNeeded(const char* path);

  // Checks the entries and sums their sizes (file sizes, data lengths).
  bool GetZipEntriesRawSize(const std::vector<ZipEntry>* entries, bool* ok, uint64_t* total);

  // zip_path when given, else "estimate.zip" in the zip temporary folder
  // (made on first use); "" when that folder cannot be made.
  std::string GetZipOutputPath(const char* zip_path);

  int read_chunk_size() const { return read_chunk_size_; }
  int temp_erase_limit_ms() const { return temp_erase_limit_ms_; }

 protected:
  // Destroys the mutexes; the object is deleted through Release().
  ~FileIOManagerBase() override;

 private:
  pthread_mutex_t zip_mutex_;
  std::string zip_temp_folder_;  // with a trailing '/', or empty
  pthread_mutex_t unique_name_mutex_;
  pthread_mutex_t folder_creation_mutex_;
  int read_chunk_size_ = 32768;
  int temp_erase_limit_ms_ = 2000;
};

}  // namespace file_io
}  // namespace lwv_shell

#endif  // SHELL_CORE_FILE_IO_MANAGER_BASE_H_
