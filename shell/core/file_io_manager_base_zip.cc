// Zip and unzip on minizip.
//
// Archives come from the web application and from anywhere on the disk, so
// extraction trusts neither their names nor the destination's content:
//  - an entry's name is resolved lexically first (no ".." may climb above
//    the destination, with '/' or '\\' as separator), then every folder on
//    its way is created one at a time and its canonical path checked to be
//    inside the canonical destination, so a link planted in the destination
//    (or in an earlier entry's folder) cannot lead a write outside;
//  - each file is written to a pending file in its checked folder and
//    renamed over the name, which replaces a link itself instead of writing
//    through it (a file there that the process may not write is left
//    alone);
//  - only stored and deflated entries are extracted, and an entry counts as
//    extracted only when its whole recorded size was read and its CRC-32
//    matched; anything else is a failed entry and its data is discarded.
//  - the whole archive is checked before anything is written, and refused
//    as a whole when it holds too many entries, names that together hold
//    too many folder levels, entries whose data overlap (one small stream
//    named many times over), an entry whose data runs past the end of the
//    file, an entry (or all of them together) that
//    expands far beyond what real content does, or more bytes than the
//    named limit or the destination's free space. The library stops every
//    entry at its recorded sizes, so those sizes bound what extraction
//    writes; as the file may be rewritten after the check, an entry whose
//    name or sizes no longer match what was checked fails, and no entry is
//    written past its checked size.
// Archives are written to a pending file beside the target and put in place
// when complete, so a failed zip leaves the previous archive as it was and
// never a partial one. Pending files have no name while they are written
// (see PendingFile), so a killed process leaves none behind.

#include <fcntl.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "shell/core/file_io_manager_base.h"
#include "shell/core/logging.h"
#include "shell/core/path_utils.h"
#include "shell/core/synchronization.h"
#include "shell/core/utils.h"
#include "shell/core/posix_file_utils.h"

namespace lwv_shell {
namespace file_io {

namespace {

constexpr size_t kCopyChunkSize = 4096;
constexpr size_t kMaxEntryNameSize = 4096;
const char kEstimateFileName[] = "estimate.zip";

bool HasDotDotComponent(const std::string& name) {
  std::vector<std::string> parts;
  core::SplitString(name.c_str(), '/', &parts);
  return std::find(parts.begin(), parts.end(), "..") != parts.end();
}

// True when the file is a well-formed archive without entries: just an
// end-of-central-directory record (and its comment). The zip library
// refuses to open such an archive, though it is a valid, empty one.
bool IsEmptyZipArchive(const char* path) {
  constexpr size_t kEndRecordSize = 22;
  constexpr size_t kMaxCommentSize = 65535;
  ScopedFile file(OpenRegularFileStreamForReading(path));
  if (!file) return false;
  std::vector<unsigned char> bytes(kEndRecordSize + kMaxCommentSize + 1);
  const size_t size = fread(bytes.data(), 1, bytes.size(), file.get());
  if (size < kEndRecordSize || size > kEndRecordSize + kMaxCommentSize) return false;
  const unsigned char* record = bytes.data();
  const auto read16 = [record](size_t offset) {
    return static_cast<size_t>(record[offset] | (record[offset + 1] << 8));
  };
  return memcmp(record, "PK\x05\x06", 4) == 0 && read16(8) == 0 && read16(10) == 0 &&
         kEndRecordSize + read16(20) == size;
}

std::string Normalized(const std::string& path) {
  std::string out;
  core::NormalizePath(&out, path.c_str(), path.size());
  return out;
}

// A DOS date holds the years 1980 to 2107; times outside are clamped
// rather than wrapped into a wrong year.
void ToZipDate(const struct tm& time, tm_zip* out) {
  const int year = time.tm_year + 1900;
  if (year < 1980) {
    *out = tm_zip{0, 0, 0, 1, 0, 1980};
    return;
  }
  if (year > 2107) {
    *out = tm_zip{58, 59, 23, 31, 11, 2107};
    return;
  }
  out->tm_sec = static_cast<uInt>(time.tm_sec);
  out->tm_min = static_cast<uInt>(time.tm_min);
  out->tm_hour = static_cast<uInt>(time.tm_hour);
  out->tm_mday = static_cast<uInt>(time.tm_mday);
  out->tm_mon = static_cast<uInt>(time.tm_mon);
  out->tm_year = static_cast<uInt>(year);
}

// minizip opens the archive by name; these callbacks hand it a stream on a
// duplicate of a descriptor instead: the pending archive's, so closing the
// stream leaves the file open until it is put in place, or the archive to
// extract, whose size was taken from that descriptor.
struct ArchiveFile {
  int fd = -1;  // not owned
  const char* mode = "wb";
  bool taken = false;
};

voidpf ZCALLBACK OpenArchiveFile(voidpf opaque, const void* /*filename*/, int /*mode*/) {
  ArchiveFile* archive = static_cast<ArchiveFile*>(opaque);
  if (archive->taken) return nullptr;
  const int fd = fcntl(archive->fd, F_DUPFD_CLOEXEC, 0);
  FILE* file = fd >= 0 ? fdopen(fd, archive->mode) : nullptr;
  if (!file) {
    if (fd >= 0) close(fd);
    return nullptr;
  }
  archive->taken = true;
  return file;
}

int ZCALLBACK CloseArchiveFile(voidpf /*opaque*/, voidpf stream) {
  FILE* file = static_cast<FILE*>(stream);
  const bool flushed = fflush(file) == 0;
  return fclose(file) == 0 && flushed ? 0 : -1;
}

// Names beyond ASCII must be read as UTF-8 by other tools. Without
// general-purpose flag bit 11 they decode the bytes in the DOS code page
// 437; Info-ZIP's unzip does so even with the flag for entries "made by"
// MS-DOS, but not for VFAT, which shares MS-DOS's attribute rules. Entries
// with ASCII names are written as they always were: MS-DOS, version 0.
bool IsPlainAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}
constexpr uLong kUtf8NameFlag = 1u << 11;
constexpr uLong kMadeByMsDos = 0;
constexpr uLong kMadeByVfat = 14u << 8;

// The names the entries are stored under, or false (logged). One with a
// ".." component, or one still absolute, would let an extracting tool write
// outside its folder; an empty one names nothing.
bool StoredEntryNames(const std::vector<ZipEntry>& entries, const char* shown_path,
                      std::vector<std::string>* names) {
  for (const ZipEntry& entry : entries) {
    std::string name = entry.destination_name;
    core::ConvertBackslashesToSlashes(&name);
    if (!name.empty() && name[0] == '/') name.erase(0, 1);
    if (name.empty() || name[0] == '/' || HasDotDotComponent(name)) {
      LOG(ERROR) << "ZipFiles refused entry name " << entry.destination_name
                 << " for output file " << shown_path;
      return false;
    }
    names->push_back(name);
  }
  return true;
}

// File functions that read or write through `archive_file`'s descriptor.
zlib_filefunc64_def ArchiveFileFunctions(ArchiveFile* archive_file) {
  zlib_filefunc64_def file_functions;
  fill_fopen64_filefunc(&file_functions);
  file_functions.zopen64_file = OpenArchiveFile;
  file_functions.zclose_file = CloseArchiveFile;
  file_functions.opaque = archive_file;
  return file_functions;
}

// A new archive written through `archive_file`'s descriptor; null when
// minizip cannot start it.
zipFile OpenArchive(const std::string& output_path, ArchiveFile* archive_file) {
  zlib_filefunc64_def file_functions = ArchiveFileFunctions(archive_file);
  return zipOpen2_64(output_path.c_str(), APPEND_STATUS_CREATE, nullptr, &file_functions);
}

// The time an entry is stored with: its file's last change, or now for
// data. False (logged) when the file's times cannot be read.
bool EntryTime(FileIOManagerBase* files, const ZipEntry& entry, const std::string& output_path,
               tm_zip* out) {
  struct tm date;
  memset(&date, 0, sizeof(date));
  if (entry.source_type == ZIP_SOURCE_FILE) {
    LocalFileTime creation, modification;
    if (!files->GetFileLocalTimes(entry.source_path.c_str(), &creation, &modification)) {
      LOG(ERROR) << "Zip failed for " << output_path
                 << ". Unable to get file times for file " << entry.source_path;
      return false;
    }
    date.tm_year = modification.year - 1900;
    date.tm_mon = modification.month - 1;
    date.tm_mday = modification.day;
    date.tm_hour = modification.hour;
    date.tm_min = modification.minute;
    date.tm_sec = modification.second;
  } else {
    core::GetLocalTime(&date);
  }
  ToZipDate(date, out);
  return true;
}

bool OpenEntry(zipFile zip, const std::string& name, const zip_fileinfo& info,
               uint64_t entry_size) {
  // Only an entry that cannot fit the classic format gets the 64-bit
  // extension; every other archive stays readable by the oldest tools.
  const int zip64 = entry_size >= 0xffffffffULL ? 1 : 0;
  const bool ascii = IsPlainAscii(name);
  return zipOpenNewFileInZip4_64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                 Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                 Z_DEFAULT_STRATEGY, nullptr, 0,
                                 ascii ? kMadeByMsDos : kMadeByVfat, ascii ? 0 : kUtf8NameFlag,
                                 zip64) == ZIP_OK;
}

enum class EntryData { kWritten, kSourceFailed, kWriteFailed };

// Copies the file `source` into the open entry. A source that cannot be
// opened or read is logged here.
EntryData WriteFileData(zipFile zip, const char* source, const std::string& output_path) {
  // Only a regular file: a named pipe in its place would block the zip,
  // and every other archive operation waiting on its lock, for good.
  ScopedFile input(OpenRegularFileStreamForReading(source));
  if (!input) {
    const int error = errno;  // before the log line's own calls can change it
    LOG(ERROR) << "Zip failed for " << output_path << ". Unable to open file " << source << ": "
               << core::SystemErrorText(error);
    return EntryData::kSourceFailed;
  }
  char buffer[kCopyChunkSize];
  for (;;) {
    const size_t count = fread(buffer, 1, sizeof(buffer), input.get());
    if (count == 0) break;
    if (zipWriteInFileInZip(zip, buffer, static_cast<unsigned>(count)) != ZIP_OK) {
      return EntryData::kWriteFailed;
    }
  }
  if (ferror(input.get())) {
    LOG(ERROR) << "Zip failed for " << output_path << ". Unable to read file " << source;
    return EntryData::kSourceFailed;
  }
  return EntryData::kWritten;
}

EntryData WriteMemoryData(zipFile zip, const std::string& data) {
  // One piece, but never more than the library's length type holds.
  for (size_t offset = 0; offset < data.size();) {
    const size_t count = std::min<size_t>(data.size() - offset, 1u << 30);
    if (zipWriteInFileInZip(zip, data.data() + offset, static_cast<unsigned>(count)) != ZIP_OK) {
      return EntryData::kWriteFailed;
    }
    offset += count;
  }
  return EntryData::kWritten;
}

// Adds one entry, named `name`, to `zip`; false (logged) when it failed.
bool AddEntry(FileIOManagerBase* files, zipFile zip, const ZipEntry& entry,
              const std::string& name, const std::string& output_path) {
  const bool from_file = entry.source_type == ZIP_SOURCE_FILE;
  const char* source = entry.source_path.c_str();
  zip_fileinfo info;
  memset(&info, 0, sizeof(info));
  if (!EntryTime(files, entry, output_path, &info.tmz_date)) return false;
  uint64_t entry_size = entry.data.size();
  if (from_file && !files->GetFileSize(source, &entry_size)) entry_size = 0;
  if (!OpenEntry(zip, name, info, entry_size)) {
    LOG(ERROR) << "Zip failed for " << output_path << ". Unable to open entry for " << source
               << " in the zip file.";
    return false;
  }
  const EntryData data =
      from_file ? WriteFileData(zip, source, output_path) : WriteMemoryData(zip, entry.data);
  bool ok = data == EntryData::kWritten;
  if (data == EntryData::kWriteFailed) {
    LOG(ERROR) << "Zip failed for " << output_path << ". Unable to write file " << source
               << " to the zip file.";
  }
  if (zipCloseFileInZip(zip) != ZIP_OK && ok) {
    LOG(ERROR) << "Zip failed for " << output_path << ". Unable to write file " << source
               << " to the zip file.";
    ok = false;
  }
  return ok;
}

}  // namespace

bool FileIOManagerBase::GetZipEntriesRawSize(const std::vector<ZipEntry>* entries, bool* ok,
                                             uint64_t* total) {
  if (!entries || !ok || !total) return false;
  *ok = true;
  *total = 0;
  for (const ZipEntry& entry : *entries) {
    uint64_t size = 0;
    bool valid = !entry.destination_name.empty();
    if (valid && entry.source_type == ZIP_SOURCE_FILE) {
      valid = FileExists(entry.source_path.c_str()) &&
              GetFileSize(entry.source_path.c_str(), &size);
    } else if (valid) {
      valid = !entry.data.empty();
      size = entry.data.size();
    }
    if (valid && *total + size < *total) valid = false;
    if (!valid) {
      *ok = false;
      return false;
    }
    *total += size;
  }
  return true;
}

std::string FileIOManagerBase::GetZipOutputPath(const char* zip_path) {
  if (core::IsNonEmpty(zip_path)) return zip_path;
  core::ScopedLock lock(&zip_mutex_);
  // The temporary root is cleared at start-up and may be cleared by hand;
  // a vanished folder is made again rather than failing every estimate.
  if (!zip_temp_folder_.empty() && !DirectoryExists(zip_temp_folder_.c_str())) {
    zip_temp_folder_.clear();
  }
  if (zip_temp_folder_.empty()) {
    char folder[4096];
    if (!CreateUniqueTempFolder(folder, sizeof(folder))) {
      LOG(ERROR) << "ZipFiles failed to create temp folder";
      return std::string();
    }
    zip_temp_folder_ = folder;
    if (zip_temp_folder_.back() != '/') zip_temp_folder_ += '/';
  }
  return zip_temp_folder_ + kEstimateFileName;
}

void FileIOManagerBase::DeleteZipTempFolder() {
  core::ScopedLock lock(&zip_mutex_);
  if (zip_temp_folder_.empty()) return;
  DeleteTempSubfolder(zip_temp_folder_.c_str());
  zip_temp_folder_.clear();
}

bool FileIOManagerBase::ZipFiles(const std::vector<ZipEntry>* entries, const char* zip_path,
                                 uint64_t* raw_size, uint64_t* zip_size) {
  core::ScopedLock lock(&zip_mutex_);
  const char* shown_path = core::IsNonEmpty(zip_path) ? zip_path : "null";
  if (!raw_size || !entries || !zip_size || entries->empty()) {
    LOG(ERROR) << "ZipFiles passed invalid parameters for output file " << shown_path;
    return false;
  }
  bool ok = false;
  uint64_t total = 0;
  if (!GetZipEntriesRawSize(entries, &ok, &total) || total == 0) {
    LOG(ERROR) << "ZipFiles passed invalid file entries for output file " << shown_path;
    return false;
  }

  std::vector<std::string> names;
  if (!StoredEntryNames(*entries, shown_path, &names)) return false;

  const std::string output_path = GetZipOutputPath(zip_path);
  if (output_path.empty()) {
    LOG(ERROR) << "ZipFiles encountered empty zip file path";
    return false;
  }

  // A link at the target has the file it leads to replaced, as writing
  // through the link would; a replaced archive keeps its permission bits,
  // and one the process may not write is refused as opening it would be.
  FileReplacement archive;
  if (!archive.Begin(output_path, kNewFileMode)) {
    LOG(ERROR) << "ZipFiles failed to open destination file " << output_path;
    return false;
  }
  ArchiveFile archive_file;
  archive_file.fd = archive.fd();
  zipFile zip = OpenArchive(output_path, &archive_file);
  if (!zip) {
    LOG(ERROR) << "ZipFiles failed to open destination file " << output_path;
    return false;
  }

  bool entry_failed = false;
  for (size_t i = 0; i < entries->size() && !entry_failed; ++i) {
    entry_failed = !AddEntry(this, zip, (*entries)[i], names[i], output_path);
  }

  const bool closed = zipClose(zip, nullptr) == ZIP_OK;
  if (!closed) {
    LOG(ERROR) << "ZipFiles failed to close destination file " << output_path;
  }
  if (!closed || entry_failed) return false;  // the previous archive stays
  if (!archive.Commit()) {
    LOG(ERROR) << "ZipFiles failed to replace destination file " << output_path << ": "
               << strerror(errno);
    return false;
  }

  uint64_t archive_size = 0;
  if (!GetFileSize(archive.target().c_str(), &archive_size)) {
    LOG(ERROR) << "ZipFiles failed to determine file size for destination file "
               << output_path;
    return false;
  }
  *zip_size = archive_size;
  *raw_size = total;
  return true;
}

namespace {

// ---- Limits on what an archive may make extraction write ----

// A project's archive holds a few hundred files; tens of thousands of
// entries would only cost the worker its time and the disk its inodes.
constexpr uint64_t kMaxUnzipEntries = 10000;
// The most bytes one archive may expand to, whatever the free space: far
// above any project's media, well below what fills a disk by surprise.
constexpr uint64_t kMaxUnzipBytes = 16ULL * 1024 * 1024 * 1024;
// Deflate can reach about 1030:1 on runs of one byte; real files (media is
// compressed already) stay far below this. A small entry may exceed it, as
// it cannot amount to much alone; all entries together are held to it
// against the archive's real size, so many small ones cannot either.
constexpr uint64_t kMaxCompressionRatio = 250;
constexpr uint64_t kRatioCheckedFromBytes = 1024 * 1024;
// Extraction makes (or checks) one folder per level of every name, each
// step walking the whole path again, so the levels of all names together
// bound its time and the folders it creates: a real project's names
// stay far below this, while a small archive of deep names would
// otherwise keep a worker busy for hours and exhaust the disk's inodes.
constexpr uint64_t kMaxUnzipPathComponents = 100000;
// A local file header before its name and extra field.
constexpr uint64_t kLocalHeaderSize = 30;

// What the central directory says of one entry, and where its local header
// and data lie in the archive file.
struct EntryFacts {
  bool known = false;  // its central record could be read
  std::string name;
  uint64_t size = 0;
  uint64_t compressed_size = 0;
  bool spanned = false;  // its local header could be read
  uint64_t begin = 0;
  uint64_t end = 0;  // past the last byte of its data
};

// The bytes the file system lets this process write below `folder`.
bool FreeBytes(const std::string& folder, uint64_t* bytes) {
  struct statvfs facts;
  if (statvfs(folder.c_str(), &facts) != 0) return false;
  const uint64_t blocks = facts.f_bavail;
  const uint64_t block_size = facts.f_frsize;
  *bytes = block_size != 0 && blocks > UINT64_MAX / block_size ? UINT64_MAX
                                                                : blocks * block_size;
  return true;
}

// Fills in the current entry's span; false when its local header cannot
// be read (extraction then fails that entry on its own).
bool ReadCurrentEntrySpan(unzFile zip, const unz_file_info64& info, EntryFacts* facts) {
  int method = 0;
  int level = 0;
  // Raw: only the local header is read, nothing is inflated.
  if (unzOpenCurrentFile2(zip, &method, &level, 1) != UNZ_OK) return false;
  const uint64_t data = unzGetCurrentFileZStreamPos64(zip);
  const int extra = unzGetLocalExtrafield(zip, nullptr, 0);
  unzCloseCurrentFile(zip);
  if (extra < 0) return false;
  const uint64_t header = kLocalHeaderSize + info.size_filename + static_cast<uint64_t>(extra);
  if (data < header || info.compressed_size > UINT64_MAX - data) return false;
  facts->begin = data - header;
  facts->end = data + info.compressed_size;
  return true;
}

// The facts of the archive's first `count` entries (fewer when the archive
// has fewer); leaves the archive at its first entry.
std::vector<EntryFacts> ReadEntryFacts(unzFile zip, uint64_t count) {
  std::vector<EntryFacts> entries;
  int rc = unzGoToFirstFile(zip);
  for (uint64_t i = 0; i < count && rc == UNZ_OK; ++i, rc = unzGoToNextFile(zip)) {
    char name[kMaxEntryNameSize + 1];
    unz_file_info64 info;
    EntryFacts facts;
    if (unzGetCurrentFileInfo64(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0) !=
        UNZ_OK) {
      // Kept in its place, so the facts stay at their entries' indices;
      // the entry fails when its turn comes.
      entries.push_back(std::move(facts));
      continue;
    }
    name[std::min<uint64_t>(info.size_filename, kMaxEntryNameSize)] = '\0';
    facts.known = true;
    facts.name = name;
    facts.size = info.uncompressed_size;
    facts.compressed_size = info.compressed_size;
    facts.spanned = ReadCurrentEntrySpan(zip, info, &facts);
    entries.push_back(std::move(facts));
  }
  unzGoToFirstFile(zip);
  return entries;
}

// "" when no two entries' spans overlap, else why.
std::string FindOverlap(std::vector<EntryFacts> entries) {
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [](const EntryFacts& facts) { return !facts.spanned; }),
                entries.end());
  std::sort(entries.begin(), entries.end(),
            [](const EntryFacts& a, const EntryFacts& b) { return a.begin < b.begin; });
  for (size_t i = 1; i < entries.size(); ++i) {
    if (entries[i].begin < entries[i - 1].end) {
      return "entries " + entries[i - 1].name + " and " + entries[i].name +
             " overlap in the archive";
    }
  }
  return std::string();
}

// "" when every entry's data lies within the archive's `archive_size`
// bytes, else why. The library stops at the recorded uncompressed size, so
// a compressed size recorded past the end would let an entry pass the
// ratio limit below with data the file does not hold.
std::string FindDataPastEnd(const std::vector<EntryFacts>& entries, uint64_t archive_size) {
  for (const EntryFacts& facts : entries) {
    if ((facts.spanned && facts.end > archive_size) || facts.compressed_size > archive_size) {
      return "entry " + facts.name + " records " + std::to_string(facts.compressed_size) +
             " bytes of data running past the end of the archive of " +
             std::to_string(archive_size) + " bytes";
    }
  }
  return std::string();
}

// "" when neither one entry nor all together expand beyond the ratio limit
// (all together measured against the archive's real size), else why.
std::string FindExcessiveRatio(const std::vector<EntryFacts>& entries, uint64_t archive_size) {
  uint64_t total = 0;
  for (const EntryFacts& facts : entries) {
    if (facts.size >= kRatioCheckedFromBytes &&
        (facts.compressed_size == 0 ||
         facts.size / facts.compressed_size > kMaxCompressionRatio)) {
      return "entry " + facts.name + " expands " + std::to_string(facts.size) + " bytes from " +
             std::to_string(facts.compressed_size) + ", more than the limit of " +
             std::to_string(kMaxCompressionRatio) + " times";
    }
    total = facts.size > UINT64_MAX - total ? UINT64_MAX : total + facts.size;
  }
  if (total >= kRatioCheckedFromBytes && archive_size <= UINT64_MAX / kMaxCompressionRatio &&
      total > archive_size * kMaxCompressionRatio) {
    return "its entries expand " + std::to_string(total) + " bytes from an archive of " +
           std::to_string(archive_size) + ", more than the limit of " +
           std::to_string(kMaxCompressionRatio) + " times";
  }
  return std::string();
}

// "" when the levels of all the entries' names, as extraction resolves
// them, stay within the limit, else why.
std::string FindTooManyFolderLevels(const std::vector<EntryFacts>& entries) {
  uint64_t levels = 0;
  for (const EntryFacts& facts : entries) {
    const std::string resolved = Normalized("/" + facts.name);
    if (resolved != "/") levels += std::count(resolved.begin(), resolved.end(), '/');
  }
  if (levels > kMaxUnzipPathComponents) {
    return "its names hold " + std::to_string(levels) + " folder levels, more than the limit of " +
           std::to_string(kMaxUnzipPathComponents);
  }
  return std::string();
}

// "" when the entries fit below the named limit and the destination's free
// space, else why.
std::string FindExcessiveTotal(const std::vector<EntryFacts>& entries,
                               const std::string& destination) {
  uint64_t free_bytes = 0;
  if (!FreeBytes(destination, &free_bytes)) free_bytes = 0;
  const uint64_t limit = std::min(kMaxUnzipBytes, free_bytes);
  uint64_t total = 0;
  for (const EntryFacts& facts : entries) {
    if (facts.size > limit - total) {
      return "its entries hold more than " + std::to_string(limit) + " bytes (" +
             (limit == free_bytes ? "the free space of the destination"
                                  : "the limit for one archive") +
             ")";
    }
    total += facts.size;
  }
  return std::string();
}

// Checks the whole archive, `archive_size` bytes long, against the limits
// above before anything is written; on refusal *reason says why. *checked
// receives what was checked of each entry, by index. Leaves the archive at
// its first entry.
bool CheckArchiveLimits(unzFile zip, uint64_t count, uint64_t archive_size,
                        const std::string& destination, std::vector<EntryFacts>* checked,
                        std::string* reason) {
  if (count > kMaxUnzipEntries) {
    *reason = "it holds " + std::to_string(count) + " entries, more than the limit of " +
              std::to_string(kMaxUnzipEntries);
    return false;
  }
  *checked = ReadEntryFacts(zip, count);
  const std::vector<EntryFacts>& entries = *checked;
  *reason = FindOverlap(entries);
  if (reason->empty()) *reason = FindDataPastEnd(entries, archive_size);
  if (reason->empty()) *reason = FindExcessiveRatio(entries, archive_size);
  if (reason->empty()) *reason = FindExcessiveTotal(entries, destination);
  if (reason->empty()) *reason = FindTooManyFolderLevels(entries);
  return reason->empty();
}

enum ExtractOutcome {
  EXTRACTED,
  FAILED,
  OUTSIDE,  // refused: would land outside the destination
};

// Creates the folders `components` below the canonical destination one at a
// time, checking where each really is. *folder receives the canonical path
// of the last one (the destination itself for no components).
ExtractOutcome MakeFoldersInside(FileIOManagerBase* manager,
                                 const std::string& canonical_destination,
                                 const std::vector<std::string>& components, size_t count,
                                 const std::string& output_path, std::string* folder) {
  std::string current = canonical_destination;
  for (size_t i = 0; i < count; ++i) {
    const std::string next = (current == "/" ? "" : current) + "/" + components[i];
    if (!manager->DirectoryExists(next.c_str()) && !manager->CreateDirectory(next.c_str()) &&
        !manager->DirectoryExists(next.c_str())) {
      LOG(ERROR) << "Unzip failed to create directory " << next << " for file " << output_path;
      return FAILED;
    }
    // `current` is canonical, so a real folder (not a link) named by a plain
    // component is canonical as it stands. Only a link is resolved:
    // resolving every level made one deep name cost the cube of its depth.
    struct stat status;
    const std::string& component = components[i];
    if (!component.empty() && component != "." && component != ".." &&
        lstat(next.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
      current = next;
      continue;
    }
    std::string canonical;
    if (!CanonicalizeForComparison(next, &canonical) ||
        !IsSameOrInside(canonical, canonical_destination)) {
      LOG(ERROR) << output_path << " is outside of the destination directory";
      return OUTSIDE;
    }
    current = canonical;
  }
  *folder = current;
  return EXTRACTED;
}

// Copies the open entry's data to `fd`, but never more than `limit` bytes
// (its checked size); *count receives the bytes copied.
bool CopyCurrentEntry(unzFile zip, int fd, uint64_t limit, const std::string& output_path,
                      uint64_t* count) {
  char buffer[kCopyChunkSize];
  for (;;) {
    const int read = unzReadCurrentFile(zip, buffer, sizeof(buffer));
    if (read == 0) return true;
    if (read < 0) {
      LOG(ERROR) << "Unzip failed to read data for file " << output_path;
      return false;
    }
    // The library stops at the size it read on moving to this entry, a
    // read apart from the one compared with the check: a file rewritten
    // between the two could still make it deliver more.
    if (static_cast<uint64_t>(read) > limit - *count) {
      LOG(ERROR) << "Unzip failed: data for file " << output_path
                 << " runs past its checked size of " << limit << " bytes";
      return false;
    }
    if (!WriteAll(fd, buffer, static_cast<size_t>(read))) {
      LOG(ERROR) << "Unzip failed to write data for file " << output_path;
      return false;
    }
    *count += static_cast<uint64_t>(read);
  }
}

// Gives the extracted file the entry's recorded date, read as local time.
void SetEntryTimes(int fd, const tm_unz& recorded, const std::string& output_path) {
  struct tm date;
  memset(&date, 0, sizeof(date));
  date.tm_year = static_cast<int>(recorded.tm_year) - 1900;
  date.tm_mon = static_cast<int>(recorded.tm_mon);
  date.tm_mday = static_cast<int>(recorded.tm_mday);
  date.tm_hour = static_cast<int>(recorded.tm_hour);
  date.tm_min = static_cast<int>(recorded.tm_min);
  date.tm_sec = static_cast<int>(recorded.tm_sec);
  date.tm_isdst = -1;
  const time_t seconds = mktime(&date);
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = seconds;
  times[0].tv_nsec = times[1].tv_nsec = 0;
  if (seconds == static_cast<time_t>(-1) || futimens(fd, times) != 0) {
    LOG(WARNING) << "Unzip failed to update the entry's file times for file " << output_path;
  }
}

// Writes the archive's current entry as `file_name` in the checked folder.
// The data goes into a pending file that takes the name only when the
// entry was read whole and its CRC-32 matched.
bool WriteCurrentEntry(unzFile zip, const std::string& folder, const std::string& file_name,
                       const unz_file_info64& info, const std::string& output_path) {
  if (unzOpenCurrentFile(zip) != UNZ_OK) {
    LOG(ERROR) << "Unzip failed to open zip file entry for file " << output_path;
    return false;
  }
  // The folder is opened without following a link in its last component,
  // so the file lands in the folder that was checked.
  ScopedFd folder_fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat existing;
  const bool exists = folder_fd.valid() && fstatat(folder_fd.get(), file_name.c_str(), &existing,
                                                   AT_SYMLINK_NOFOLLOW) == 0;
  // Renaming over a file needs only the folder's permission; a file the
  // process may not write stays, as opening it for writing would fail.
  const bool locked = exists && S_ISREG(existing.st_mode) &&
                      faccessat(folder_fd.get(), file_name.c_str(), W_OK, AT_EACCESS) != 0;
  // A folder in the way cannot be replaced by a file: fail before the
  // entry is written out (and synced) for nothing.
  const bool folder_in_way = exists && S_ISDIR(existing.st_mode);
  PendingFile output;
  if (!folder_fd.valid() || locked || folder_in_way ||
      !output.Create(folder_fd.get(), file_name, kNewFileMode)) {
    LOG(ERROR) << "Unzip failed to open output file " << output_path;
    unzCloseCurrentFile(zip);
    return false;
  }

  uint64_t count = 0;
  // info's size is the checked one: ExtractCurrentFile compared them.
  const bool copied =
      CopyCurrentEntry(zip, output.fd(), info.uncompressed_size, output_path, &count);
  // The library checks the CRC only at close, and only when the whole
  // recorded size was read: data that ends early would pass unchecked.
  const bool crc_ok = unzCloseCurrentFile(zip) != UNZ_CRCERROR;
  if (!copied) return false;
  if (!crc_ok || count != info.uncompressed_size) {
    LOG(ERROR) << "Unzip failed to read data for file " << output_path
               << (crc_ok ? " (size differs from the recorded size)" : " (CRC mismatch)");
    return false;
  }
  SetEntryTimes(output.fd(), info.tmu_date, output_path);
  // Renaming over the name replaces whatever is there (a link included)
  // without writing through it; replaced content is synced first.
  if (!output.Publish(/*replace=*/true, /*sync=*/exists && S_ISREG(existing.st_mode))) {
    LOG(ERROR) << "Unzip failed to open output file " << output_path << ": " << strerror(errno);
    return false;
  }
  return true;
}

// Extracts the archive's current entry below the canonical destination;
// `checked` is what CheckArchiveLimits read of it.
ExtractOutcome ExtractCurrentFile(FileIOManagerBase* manager, unzFile zip,
                                  const char* destination_folder,
                                  const std::string& canonical_destination,
                                  const EntryFacts& checked, std::string* name,
                                  unz_file_info64* info) {
  char name_buffer[kMaxEntryNameSize + 1];
  if (unzGetCurrentFileInfo64(zip, info, name_buffer, sizeof(name_buffer), nullptr, 0, nullptr,
                              0) != UNZ_OK ||
      info->size_filename > kMaxEntryNameSize) {
    LOG(ERROR) << "ExtractCurrentFile failed to get file info";
    return FAILED;
  }
  name_buffer[info->size_filename] = '\0';
  *name = name_buffer;
  // The library reads the archive again for every entry, and whoever can
  // write the file may have rewritten it since the check: an entry no
  // longer as checked could claim any size.
  if (!checked.known || *name != checked.name || info->uncompressed_size != checked.size ||
      info->compressed_size != checked.compressed_size) {
    LOG(ERROR) << "Unzip failed: entry " << *name << " changed since the archive was checked";
    return FAILED;
  }

  if (info->tmu_date.tm_year <= 1969) {
    LOG(WARNING) << "Unzip entry contained invalid file entry year: " << info->tmu_date.tm_year
                 << ". Date year changed to 1970";
    info->tmu_date.tm_year = 1970;
  }
  if (name->empty()) {
    LOG(ERROR) << "ExtractCurrentFile failed with empty filename entry";
    return FAILED;
  }

  const std::string output_path = std::string(destination_folder) + "/" + *name;
  std::string shown_path = output_path;
  core::ConvertBackslashesToSlashes(&shown_path);
  // Checked twice: with '\\' as a separator too, so a name made on another
  // system cannot climb out either, and as it will be written, from the
  // canonical destination.
  std::string checked_folder = std::string(destination_folder) + "/";
  core::ConvertBackslashesToSlashes(&checked_folder);
  const std::string written = Normalized(canonical_destination + "/" + *name);
  if (!IsSameOrInside(Normalized(shown_path), Normalized(checked_folder)) ||
      !IsSameOrInside(written, canonical_destination)) {
    LOG(ERROR) << shown_path << " is outside of the destination directory";
    return OUTSIDE;
  }
  std::vector<std::string> components;
  if (written != canonical_destination) {
    core::SplitString(written.c_str() + canonical_destination.size() +
                          (canonical_destination == "/" ? 0 : 1),
                      '/', &components);
  }

  std::string folder;
  if (name->back() == '/') {
    return MakeFoldersInside(manager, canonical_destination, components, components.size(),
                             shown_path, &folder);
  }
  if (components.empty()) {  // a file named as the destination itself
    LOG(ERROR) << "Unzip failed to open output file " << output_path;
    return FAILED;
  }

  // The library reads data of a method it was built without as raw bytes
  // and then checks no CRC, so any other method would be extracted still
  // compressed.
  if (info->compression_method != 0 && info->compression_method != Z_DEFLATED) {
    LOG(ERROR) << "Unzip failed: unsupported compression method " << info->compression_method
               << " for file " << output_path;
    return FAILED;
  }
  const ExtractOutcome made = MakeFoldersInside(manager, canonical_destination, components,
                                                components.size() - 1, shown_path, &folder);
  if (made != EXTRACTED) return made;
  return WriteCurrentEntry(zip, folder, components.back(), *info, output_path) ? EXTRACTED
                                                                              : FAILED;
}

}  // namespace

bool FileIOManagerBase::UnZip(const char* zip_path, const char* destination_folder,
                              UnzipResult* result) {
  if (!result) return false;
  result->raw_size = 0;
  result->zip_size = 0;
  if (!FileExists(zip_path)) {
    LOG(ERROR) << "Unzip failed: zip file " << (core::IsNonEmpty(zip_path) ? zip_path : "null")
               << " does not exist";
    return false;
  }
  if (!DirectoryExists(destination_folder)) {
    LOG(ERROR) << "Unzip failed: Output folder "
               << (core::IsNonEmpty(destination_folder) ? destination_folder : "null")
               << " does not exist";
    return false;
  }
  std::string canonical_destination;
  if (!CanonicalizeForComparison(destination_folder, &canonical_destination)) {
    LOG(ERROR) << "Unzip failed: Output folder " << destination_folder << " does not exist";
    return false;
  }

  // The library reads the descriptor whose size bounds what the entries
  // may claim, so the file measured is the file extracted.
  struct stat archive_status;
  ScopedFd archive_fd(OpenRegularFileForReading(zip_path, &archive_status));
  if (!archive_fd.valid()) {
    const int error = errno;
    LOG(ERROR) << "UnZip failed to open zip file " << zip_path << ": "
               << core::SystemErrorText(error);
    return false;
  }
  const uint64_t archive_size = static_cast<uint64_t>(archive_status.st_size);
  ArchiveFile archive_file;
  archive_file.fd = archive_fd.get();
  archive_file.mode = "rb";
  zlib_filefunc64_def file_functions = ArchiveFileFunctions(&archive_file);
  unzFile zip = unzOpen2_64(zip_path, &file_functions);
  if (!zip) {
    if (IsEmptyZipArchive(zip_path)) return true;
    LOG(ERROR) << "UnZip failed to open zip file " << zip_path;
    return false;
  }
  unz_global_info64 global;
  if (unzGetGlobalInfo64(zip, &global) != UNZ_OK) {
    LOG(ERROR) << "UnZip failed for " << zip_path << ". unzGetGlobalInfo64 call failed";
    unzClose(zip);
    return false;
  }

  const uint64_t count = global.number_entry;
  std::string refusal;
  std::vector<EntryFacts> checked;
  if (!CheckArchiveLimits(zip, count, archive_size, canonical_destination, &checked, &refusal)) {
    LOG(ERROR) << "UnZip refused " << zip_path << ": " << refusal << "; nothing was extracted";
    unzClose(zip);
    return false;
  }

  bool all_ok = true;
  for (uint64_t i = 0; i < count; ++i) {
    if (i > 0 && unzGoToNextFile(zip) != UNZ_OK) {
      LOG(ERROR) << "UnZip failed to go to file at index " << i << " of " << count << " files";
      all_ok = false;
      break;
    }
    std::string name;
    unz_file_info64 info;
    memset(&info, 0, sizeof(info));
    // An entry the check never reached (the archive ended early then) has
    // no facts and fails.
    const EntryFacts unchecked;
    const ExtractOutcome outcome =
        ExtractCurrentFile(this, zip, destination_folder, canonical_destination,
                           i < checked.size() ? checked[i] : unchecked, &name, &info);
    if (outcome == EXTRACTED) {
      result->extracted.push_back(name);
      result->raw_size += info.uncompressed_size;
      result->zip_size += info.compressed_size;
      continue;
    }
    LOG(ERROR) << "UnZip failed for " << zip_path << ". Failed to extract file at index " << i
               << " of " << count << " files";
    all_ok = false;
    if (outcome == FAILED) result->failed.push_back(name);
  }
  unzClose(zip);
  return all_ok;
}

}  // namespace file_io
}  // namespace lwv_shell
