// Zip and unzip on real folders, checked against Info-ZIP's zip and unzip
// and against archives written here with minizip directly.

#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/core/file_io_manager_base.h"
#include "shell/core/posix_file_utils.h"
#include "shell/linux/file_io_manager.h"
#include "tests/support/file_facts.h"
#include "tests/support/log_capture.h"
#include "tests/support/raw_zip.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unprivileged.h"

namespace lwv_shell {
namespace file_io {
namespace {

using lwv_test::PathExists;
using lwv_test::ReadTextFile;
using lwv_test::ScopedEnv;
using lwv_test::ScopedLogCapture;
using lwv_test::ScopedTempDir;
using lwv_test::WriteOverlappingZip;
using lwv_test::WriteRawZip;
using lwv_test::WriteTextFile;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Runs a shell command line built from test-made paths; its exit status.
int RunCommand(const std::string& command) {
  // std::system runs the line through the shell. Its output is thrown away so the test log stays
  // readable. A command ended by a signal gives -1 rather than an exit code, so a check against 0
  // still fails.
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Single quotes keep blanks and characters such as & or % in test-made paths from being read by
// the shell, as the Info-ZIP test's odd file name needs.
std::string Quote(const std::string& path) { return "'" + path + "'"; }

// The entries of an archive with their contents and what the archive
// records about them, read with minizip directly.
struct StoredEntry {
  std::string content;
  // Broken-down date from minizip: tm_year is the full year and tm_mon counts from 0, as the date
  // checks below assume.
  tm_unz date;
  // General purpose bit flag of the central record, where bit 11 (0x800) marks a UTF-8 name.
  uLong flag = 0;
  // The "version made by" field: its high byte is the host system, its low byte the spec version.
  uLong made_by = 0;
  uLong method = 0;
  uLong crc = 0;
  uint64_t size = 0;
};
// Keyed by the stored name, so a repeated name keeps only its last entry. An archive minizip
// cannot open gives an empty map, and the walk stops at the first entry whose record cannot be
// read, returning what was gathered so far.
std::map<std::string, StoredEntry> ReadZip(const std::string& path) {
  std::map<std::string, StoredEntry> entries;
  unzFile zip = unzOpen64(path.c_str());
  if (!zip) return entries;
  for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
    char name[4096];
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0) !=
        UNZ_OK) {
      break;
    }
    StoredEntry entry;
    entry.date = info.tmu_date;
    entry.flag = info.flag;
    entry.made_by = info.version;
    entry.method = info.compression_method;
    entry.crc = info.crc;
    entry.size = info.uncompressed_size;
    unzOpenCurrentFile(zip);
    char buffer[4096];
    // Reads until unzReadCurrentFile returns 0 at the end of data or a negative error code, so
    // content holds whatever was decompressed before either.
    for (int n; (n = unzReadCurrentFile(zip, buffer, sizeof(buffer))) > 0;) {
      entry.content.append(buffer, n);
    }
    unzCloseCurrentFile(zip);
    // name is the buffer filled by unzGetCurrentFileInfo64, copied into the key string here.
    entries[name] = entry;
  }
  unzClose(zip);
  return entries;
}

// The bytes come from memory. ZipFiles drops one leading '/' and turns '\\' into '/', so "/a.txt"
// is stored as "a.txt" and "dir\\b.txt" as "dir/b.txt".
ZipEntry DataEntry(const std::string& name, const std::string& data) {
  ZipEntry entry;
  entry.source_type = ZIP_SOURCE_DATA;
  entry.data = data;
  entry.destination_name = name;
  return entry;
}

// The source file is read when ZipFiles runs, and its modification time becomes the entry date, as
// FileEntryKeepsItsModificationDate checks.
ZipEntry FileEntry(const std::string& name, const std::string& source) {
  ZipEntry entry;
  entry.source_type = ZIP_SOURCE_FILE;
  entry.source_path = source;
  entry.destination_name = name;
  return entry;
}

// Bytes that compress poorly and hold every byte value.
std::string BinaryContent(size_t size, unsigned seed) {
  // Linear congruential steps; each byte is bits 16 to 23 of the state. The same seed always
  // yields the same bytes, so a test can rebuild its content to compare.
  std::string content(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    content[i] = static_cast<char>(seed >> 16);
  }
  return content;
}

// The folder of the committed archives made by other tools.
std::string FixtureFolder() { return std::string(LWV_SOURCE_DIR) + "/tests/shell/core/testdata/zip"; }

// Whether the extracted file holds what the archive recorded for the entry.
bool MatchesRecord(const std::string& path, const StoredEntry& recorded) {
  // Compares length first, then a fresh zlib CRC-32 (initial value 0) of the extracted bytes
  // against the archive's record. This checks the written file without trusting any decompressed
  // copy.
  const std::string content = ReadTextFile(path);
  return content.size() == recorded.size &&
         crc32(0, reinterpret_cast<const Bytef*>(content.data()),
               static_cast<uInt>(content.size())) == recorded.crc;
}

class ZipTest : public ::testing::Test {
 protected:
  // Members initialize in declaration order: dir_ exists before tmpdir_ reads its path, and TMPDIR
  // points into it before manager_ is built. The tmp folder itself is only made in the body.
  ZipTest() : tmpdir_("TMPDIR", dir_.Join("tmp").c_str()), manager_(new FileIOManager()) {
    mkdir(dir_.Join("tmp").c_str(), 0700);
    mkdir(dir_.Join("out").c_str(), 0700);
    // "outside" is a sibling of the destination that link tests point into, so writes through
    // links show up there.
    mkdir(dir_.Join("outside").c_str(), 0700);
  }
  std::string Out() const { return dir_.Join("out"); }
  std::string Outside() const { return dir_.Join("outside"); }
  // Sorted so ElementsAre does not depend on directory order. ReadDirectory's result is ignored,
  // so a read failure shows as an empty list.
  std::vector<std::string> Listing(const std::string& folder) {
    std::deque<DirectoryEntry> entries;
    manager_->ReadDirectory(folder.c_str(), LIST_ALL, nullptr, &entries, 0, nullptr);
    std::vector<std::string> names;
    for (const DirectoryEntry& entry : entries) names.push_back(entry.name);
    std::sort(names.begin(), names.end());
    return names;
  }

  ScopedTempDir dir_;
  // Collects log lines that tests search with Contains and Lines.
  ScopedLogCapture log_;
  ScopedEnv tmpdir_;
  // Declared last, so it is released first, before TMPDIR is restored and the folder is removed.
  CefRefPtr<FileIOManager> manager_;
};

TEST_F(ZipTest, ZipsDataAndFilesIntoAnArchiveInfoZipAccepts) {
  const std::string big = BinaryContent(200000, 7);  // several read chunks
  WriteTextFile(dir_.Join("big.bin"), big);
  const std::vector<ZipEntry> entries = {DataEntry("/a.txt", "alpha"),
                                         DataEntry("dir\\b.txt", "beta!"),
                                         FileEntry("bin/big.bin", dir_.Join("big.bin"))};
  const std::string zip_path = dir_.Join("out.zip");
  uint64_t raw_size = 0, zip_size = 0;
  ASSERT_TRUE(manager_->ZipFiles(&entries, zip_path.c_str(), &raw_size, &zip_size));

  // 5 + 5 + 200000 = 200010: raw_size sums the uncompressed sizes of all entries.
  EXPECT_EQ(raw_size, 5u + 5u + big.size());
  struct stat status;
  ASSERT_EQ(stat(zip_path.c_str(), &status), 0);
  // zip_size must be the archive's actual size on disk.
  EXPECT_EQ(zip_size, static_cast<uint64_t>(status.st_size));
  // Info-ZIP's unzip -t decompresses every entry and checks its CRC; exit status 0 means all
  // passed.
  EXPECT_EQ(RunCommand("unzip -t " + Quote(zip_path)), 0);

  auto stored = ReadZip(zip_path);
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored["a.txt"].content, "alpha");
  EXPECT_EQ(stored["dir/b.txt"].content, "beta!");
  EXPECT_EQ(stored["bin/big.bin"].content, big);
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  // Data entries have no source file, so their date is the local time of the call. tm_unz holds
  // the full year while tm_year counts from 1900.
  EXPECT_EQ(stored["a.txt"].date.tm_year, static_cast<uInt>(local.tm_year + 1900));

  // No temporary file is left beside the archive.
  std::vector<std::string> names;
  std::deque<DirectoryEntry> listing;
  // LIST_FILES leaves out the tmp, out and outside folders. Any temporary file written beside the
  // archive would show up here as a third name.
  ASSERT_TRUE(manager_->ReadDirectory(dir_.path().c_str(), LIST_FILES, nullptr, &listing, 0,
                                      nullptr));
  for (const DirectoryEntry& entry : listing) names.push_back(entry.name);
  EXPECT_THAT(names, UnorderedElementsAre("big.bin", "out.zip"));
}

TEST_F(ZipTest, FileEntryKeepsItsModificationDate) {
  const std::string source = dir_.Join("dated.txt");
  WriteTextFile(source, "dated");
  struct tm when = {};
  // mktime wants years since 1900 and a month counting from 0. tm_isdst -1 lets it decide daylight
  // saving for that local time.
  when.tm_year = 2021 - 1900;
  when.tm_mon = 5;
  when.tm_mday = 15;
  when.tm_hour = 10;
  when.tm_min = 20;
  when.tm_sec = 30;
  when.tm_isdst = -1;
  const time_t seconds = mktime(&when);
  // Times are in milliseconds; 0 leaves the creation time out.
  ASSERT_TRUE(manager_->SetFileTimes(source.c_str(), 0, static_cast<uint64_t>(seconds) * 1000));
  const std::vector<ZipEntry> entries = {FileEntry("dated.txt", source)};
  uint64_t raw_size = 0, zip_size = 0;
  ASSERT_TRUE(manager_->ZipFiles(&entries, dir_.Join("d.zip").c_str(), &raw_size, &zip_size));
  const tm_unz date = ReadZip(dir_.Join("d.zip"))["dated.txt"].date;
  EXPECT_EQ(date.tm_year, 2021u);
  EXPECT_EQ(date.tm_mon, 5u);
  EXPECT_EQ(date.tm_mday, 15u);
  EXPECT_EQ(date.tm_hour, 10u);
  EXPECT_EQ(date.tm_min, 20u);
  // DOS dates keep only even seconds, so 30 survives exactly, while 31 would come back as 30.
  EXPECT_EQ(date.tm_sec, 30u);

  // Extraction gives the file the same time back.
  ASSERT_EQ(manager_->DeleteFile(source.c_str(), false), true);
  UnzipResult result;
  ASSERT_TRUE(manager_->UnZip(dir_.Join("d.zip").c_str(), dir_.path().c_str(), &result));
  uint64_t creation = 0, modification = 0;
  ASSERT_TRUE(manager_->GetFileTimes(source.c_str(), &creation, &modification));
  // Exact equality holds because the time has no sub-second part and an even second count.
  EXPECT_EQ(modification, static_cast<uint64_t>(seconds) * 1000);
}

TEST_F(ZipTest, EstimateGoesToOneReusedTemporaryFolder) {
  const std::vector<ZipEntry> small = {DataEntry("x.txt", "x")};
  const std::vector<ZipEntry> larger = {DataEntry("x.txt", BinaryContent(5000, 3))};
  uint64_t raw_size = 0, first_size = 0, second_size = 0;
  // A null output path sends the archive to the estimate file; only the sizes matter to the
  // caller.
  ASSERT_TRUE(manager_->ZipFiles(&small, nullptr, &raw_size, &first_size));
  const std::string estimate = manager_->GetZipOutputPath("");
  EXPECT_THAT(estimate, ::testing::EndsWith("/estimate.zip"));
  // rfind with position 0 returns 0 only when the path starts with the prefix, here the fixture's
  // TMPDIR.
  EXPECT_EQ(estimate.rfind(dir_.Join("tmp/vorlax_lumen_weave_temp_files_"), 0), 0u);
  // An empty path behaves like null and overwrites the same estimate file.
  ASSERT_TRUE(manager_->ZipFiles(&larger, "", &raw_size, &second_size));
  EXPECT_EQ(manager_->GetZipOutputPath(nullptr), estimate);
  // 5000 poorly compressing bytes give a larger archive than one byte.
  EXPECT_GT(second_size, first_size);
  uint64_t on_disk = 0;
  ASSERT_TRUE(manager_->GetFileSize(estimate.c_str(), &on_disk));
  EXPECT_EQ(on_disk, second_size);
  // raw_size holds only the latest call's total, 5000, not a running sum.
  EXPECT_EQ(raw_size, 5000u);

  manager_->DeleteZipTempFolder();
  EXPECT_FALSE(PathExists(estimate.substr(0, estimate.rfind('/'))));
  // After the folder is deleted, the next GetZipOutputPath call yields a differently named folder.
  EXPECT_NE(manager_->GetZipOutputPath(nullptr), estimate);  // a fresh folder next time

  // A folder removed behind the services' back (the temporary root is
  // cleared at start-up) is made again.
  const std::string current = manager_->GetZipOutputPath(nullptr);
  // Clears the whole temporary root, taking the estimate folder with it while the manager still
  // holds its path.
  ASSERT_TRUE(manager_->DeleteTempFolder());
  ASSERT_TRUE(manager_->ZipFiles(&small, nullptr, &raw_size, &first_size));
  EXPECT_TRUE(manager_->FileExists(manager_->GetZipOutputPath(nullptr).c_str()));
  EXPECT_NE(manager_->GetZipOutputPath(nullptr), current);
}

TEST_F(ZipTest, InvalidInputCreatesNoArchive) {
  const std::string zip_path = dir_.Join("bad.zip");
  uint64_t raw_size = 0, zip_size = 0;
  const std::vector<ZipEntry> none;
  // An empty entry list is refused and logged as invalid parameters, as are null list and null
  // size pointers below.
  EXPECT_FALSE(manager_->ZipFiles(&none, zip_path.c_str(), &raw_size, &zip_size));
  EXPECT_TRUE(log_.Contains("ZipFiles passed invalid parameters for output file " + zip_path));
  const std::vector<ZipEntry> one = {DataEntry("a", "a")};
  EXPECT_FALSE(manager_->ZipFiles(nullptr, zip_path.c_str(), &raw_size, &zip_size));
  EXPECT_FALSE(manager_->ZipFiles(&one, zip_path.c_str(), nullptr, &zip_size));
  EXPECT_FALSE(manager_->ZipFiles(&one, zip_path.c_str(), &raw_size, nullptr));

  // Empty data, a missing source file and an empty name are each refused. Each list starts with a
  // valid entry, so one bad entry fails the whole call.
  const std::vector<std::vector<ZipEntry>> invalid = {
      {DataEntry("a.txt", "a"), DataEntry("empty.txt", "")},
      {DataEntry("a.txt", "a"), FileEntry("missing.txt", dir_.Join("missing.txt"))},
      {DataEntry("", "no name")},
  };
  for (const auto& entries : invalid) {
    EXPECT_FALSE(manager_->ZipFiles(&entries, zip_path.c_str(), &raw_size, &zip_size));
  }
  EXPECT_TRUE(log_.Contains("ZipFiles passed invalid file entries for output file " + zip_path));

  // Names that would climb out of whatever folder the archive is extracted
  // to, or name no file inside it (one leading '/' is dropped, a second
  // would leave an absolute name).
  for (const char* name : {"../x.txt", "a/../../x.txt", "a\\..\\..\\x.txt", "/../x.txt", "..",
                           "//etc/x.txt", "\\\\x.txt", "/"}) {
    const std::vector<ZipEntry> entries = {DataEntry("ok.txt", "ok"), DataEntry(name, "x")};
    EXPECT_FALSE(manager_->ZipFiles(&entries, zip_path.c_str(), &raw_size, &zip_size)) << name;
  }
  EXPECT_TRUE(log_.Contains("ZipFiles refused entry name ../x.txt for output file " + zip_path));
  // Refused calls leave no archive at the output path, and the sizes read 0 afterwards.
  EXPECT_FALSE(PathExists(zip_path));
  EXPECT_EQ(raw_size, 0u);
  EXPECT_EQ(zip_size, 0u);
}

// Entry dates come from the services; failing them fails the entry after
// the archive has been started.
class NoFileTimesManager : public FileIOManager {
 public:
  // Makes the date lookup for every file entry fail, so ZipFiles fails after the archive has been
  // started.
  bool GetFileLocalTimes(const char*, LocalFileTime*, LocalFileTime*) override { return false; }
};

TEST_F(ZipTest, FailedZipLeavesThePreviousArchiveIntact) {
  const std::string zip_path = dir_.Join("keep.zip");
  const std::vector<ZipEntry> first = {DataEntry("first.txt", "first")};
  uint64_t raw_size = 0, zip_size = 0;
  ASSERT_TRUE(manager_->ZipFiles(&first, zip_path.c_str(), &raw_size, &zip_size));
  // A mode other than the default, checked after the later successful replacement.
  ASSERT_EQ(chmod(zip_path.c_str(), 0640), 0);
  const std::string before = ReadTextFile(zip_path);

  WriteTextFile(dir_.Join("src.txt"), "src");
  CefRefPtr<NoFileTimesManager> failing(new NoFileTimesManager());
  const std::vector<ZipEntry> second = {DataEntry("second.txt", "second"),
                                        FileEntry("src.txt", dir_.Join("src.txt"))};
  EXPECT_FALSE(failing->ZipFiles(&second, zip_path.c_str(), &raw_size, &zip_size));
  EXPECT_TRUE(log_.Contains("Zip failed for " + zip_path + ". Unable to get file times for file " +
                            dir_.Join("src.txt")));
  // The failed attempt wrote elsewhere, so the old archive is byte for byte the same.
  EXPECT_EQ(ReadTextFile(zip_path), before);

  // A successful replacement keeps the archive's permission bits, and no
  // temporary file stays behind either way.
  ASSERT_TRUE(manager_->ZipFiles(&second, zip_path.c_str(), &raw_size, &zip_size));
  struct stat status;
  ASSERT_EQ(stat(zip_path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);
  EXPECT_THAT(ReadZip(zip_path), ::testing::SizeIs(2));
  std::deque<DirectoryEntry> listing;
  ASSERT_TRUE(manager_->ReadDirectory(dir_.path().c_str(), LIST_FILES, nullptr, &listing, 0,
                                      nullptr));
  // Exactly two files means no temporary archive was left behind.
  EXPECT_EQ(listing.size(), 2u);  // keep.zip and src.txt

  // An archive the process may not write is not replaced by a rename.
  ASSERT_EQ(chmod(zip_path.c_str(), 0444), 0);
  // The unprivileged account will own the folder and could rename over the archive. The call must
  // still fail because the archive itself is mode 0444.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  const std::string after = ReadTextFile(zip_path);
  for (const std::string& path : {dir_.path(), zip_path}) {
    ASSERT_TRUE(lwv_test::GiveToUnprivileged(path.c_str())) << path;
  }
  EXPECT_TRUE(lwv_test::RunUnprivileged(
      [&] { return !manager_->ZipFiles(&first, zip_path.c_str(), &raw_size, &zip_size); }));
  EXPECT_EQ(ReadTextFile(zip_path), after);
}

TEST_F(ZipTest, ArchiveMadeByInfoZipExtractsByteForByte) {
  const std::string src = dir_.Join("src");
  // One call makes both nested and nested/deeper.
  ASSERT_TRUE(manager_->CreateDirectory((src + "/nested/deeper").c_str()));
  ASSERT_TRUE(manager_->CreateDirectory((src + "/empty").c_str()));
  const std::map<std::string, std::string> files = {
      {"top.txt", "top level\n"},
      {"nested/data.bin", BinaryContent(100000, 11)},
      {"nested/deeper/zero.txt", ""},
      {"name with blanks & %.txt", "odd name"},
  };
  for (const auto& [name, content] : files) WriteTextFile(src + "/" + name, content);
  const std::string zip_path = dir_.Join("info.zip");
  // Zipping "." from inside src keeps names relative and adds folder entries, including "empty/"
  // for the empty folder.
  ASSERT_EQ(RunCommand("cd " + Quote(src) + " && zip -r " + Quote(zip_path) + " ."), 0);

  UnzipResult result;
  ASSERT_TRUE(manager_->UnZip(zip_path.c_str(), Out().c_str(), &result));
  EXPECT_TRUE(result.failed.empty());
  uint64_t raw = 0;
  for (const auto& [name, content] : files) {
    EXPECT_TRUE(manager_->AreFilesEqual((src + "/" + name).c_str(), (Out() + "/" + name).c_str()))
        << name;
    raw += content.size();
  }
  EXPECT_TRUE(manager_->DirectoryExists((Out() + "/empty").c_str()));
  // Folder entries add nothing, so raw is 10 + 100000 + 0 + 8 = 100018.
  EXPECT_EQ(result.raw_size, raw);
  EXPECT_GT(result.zip_size, 0u);
  EXPECT_THAT(result.extracted, ::testing::Contains("nested/data.bin"));
  EXPECT_THAT(result.extracted, ::testing::Contains("empty/"));
}

TEST_F(ZipTest, FolderEntriesIntoExistingFoldersAndReplacedFiles) {
  const std::string zip_path = dir_.Join("x.zip");
  // "x/" with no data is a folder entry; WriteRawZip takes name and content pairs.
  WriteRawZip(zip_path, {{"x/", ""}, {"x/y.txt", "new"}});
  ASSERT_TRUE(manager_->CreateDirectory((Out() + "/x").c_str()));
  WriteTextFile(Out() + "/x/y.txt", "old content");
  UnzipResult result;
  ASSERT_TRUE(manager_->UnZip(zip_path.c_str(), Out().c_str(), &result));
  // The folder entry counts as extracted even though x already existed, and y.txt replaces the old
  // file.
  EXPECT_THAT(result.extracted, ElementsAre("x/", "x/y.txt"));
  EXPECT_EQ(result.raw_size, 3u);
  EXPECT_EQ(ReadTextFile(Out() + "/x/y.txt"), "new");

  // Lists are appended to, sizes start again.
  ASSERT_TRUE(manager_->UnZip(zip_path.c_str(), Out().c_str(), &result));
  // The same result object: extracted grows from 2 to 4, while raw_size starts again at 3.
  EXPECT_EQ(result.extracted.size(), 4u);
  EXPECT_EQ(result.raw_size, 3u);
}

TEST_F(ZipTest, FilesThatMayNotBeWrittenAreNotReplaced) {
  const std::string zip_path = dir_.Join("two.zip");
  WriteRawZip(zip_path, {{"locked.txt", "from archive"}, {"free.txt", "from archive"}});
  WriteTextFile(Out() + "/locked.txt", "protected");
  // Read-only for its owner. Once the unprivileged account owns it, it could change the mode back,
  // so UnZip must not do that.
  ASSERT_EQ(chmod((Out() + "/locked.txt").c_str(), 0444), 0);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  // The archive must be readable by the unprivileged account.
  ASSERT_EQ(chmod(zip_path.c_str(), 0644), 0);
  for (const std::string& path : {Out(), Out() + "/locked.txt"}) {
    ASSERT_TRUE(lwv_test::GiveToUnprivileged(path.c_str())) << path;
  }
  EXPECT_TRUE(lwv_test::RunUnprivileged([&] {
    UnzipResult result;
    // Success needs UnZip to return false, with only locked.txt failed and free.txt still
    // extracted.
    return !manager_->UnZip(zip_path.c_str(), Out().c_str(), &result) &&
           result.failed == std::vector<std::string>{"locked.txt"} &&
           result.extracted == std::vector<std::string>{"free.txt"};
  }));
  EXPECT_EQ(ReadTextFile(Out() + "/locked.txt"), "protected");
  EXPECT_EQ(ReadTextFile(Out() + "/free.txt"), "from archive");
}

TEST_F(ZipTest, EntriesThatEscapeTheDestinationWriteNothingOutside) {
  // The destination "out" has a sibling "out2" whose name starts with it.
  mkdir(dir_.Join("out2").c_str(), 0700);
  const std::string zip_path = dir_.Join("escape.zip");
  WriteRawZip(zip_path, {{"../evil1.txt", "evil"},
                         {"sub/../../evil2.txt", "evil"},
                         {"..\\evil3.txt", "evil"},
                         {"../out2/evil4.txt", "evil"},
                         {"/../evil5.txt", "evil"},
                         {"good/ok.txt", "ok"}});
  UnzipResult result;
  // Returns false because names were refused, yet good/ok.txt is still written. Refused names are
  // logged, not listed in failed.
  EXPECT_FALSE(manager_->UnZip(zip_path.c_str(), Out().c_str(), &result));
  EXPECT_THAT(result.extracted, ElementsAre("good/ok.txt"));
  EXPECT_TRUE(result.failed.empty());
  EXPECT_EQ(ReadTextFile(Out() + "/good/ok.txt"), "ok");
  // The log shows the backslash name "..\\evil3.txt" after its conversion to '/'.
  EXPECT_TRUE(log_.Contains(Out() + "/../evil1.txt is outside of the destination directory"));
  EXPECT_TRUE(log_.Contains(Out() + "/../evil3.txt is outside of the destination directory"));
  EXPECT_TRUE(log_.Contains("Failed to extract file at index 0 of 6 files"));

  std::deque<DirectoryEntry> listing;
  ASSERT_TRUE(manager_->ReadDirectory(dir_.path().c_str(), LIST_ALL, nullptr, &listing, 0,
                                      nullptr));
  for (const DirectoryEntry& entry : listing) {
    EXPECT_EQ(entry.name.find("evil"), std::string::npos) << entry.name;
  }
  EXPECT_TRUE(manager_->IsDirectoryEmpty(dir_.Join("out2").c_str()));
  // The whole name sub/../../evil2.txt is refused before its first folder is made.
  EXPECT_FALSE(PathExists(Out() + "/sub"));  // refused before any folder was made
}

TEST_F(ZipTest, LinksAlreadyInTheDestinationDoNotRedirectWrites) {
  WriteTextFile(Outside() + "/target.txt", "untouched");
  ASSERT_EQ(symlink((Outside() + "/target.txt").c_str(), (Out() + "/file_link.txt").c_str()), 0);
  ASSERT_EQ(symlink(Outside().c_str(), (Out() + "/dir_link").c_str()), 0);
  ASSERT_EQ(symlink((Outside() + "/new.txt").c_str(), (Out() + "/dangling.txt").c_str()), 0);
  // Links below real folders, one leading out and one staying inside.
  ASSERT_TRUE(manager_->CreateDirectory((Out() + "/real/deeper").c_str()));
  // Relative to out/real/deeper, three ".." steps reach dir_, so the link points at dir_/outside.
  ASSERT_EQ(symlink("../../../outside", (Out() + "/real/deeper/up_link").c_str()), 0);
  // Resolves to out/real, which stays inside the destination.
  ASSERT_EQ(symlink("..", (Out() + "/real/deeper/parent_link").c_str()), 0);
  const std::string zip_path = dir_.Join("links.zip");
  WriteRawZip(zip_path, {{"file_link.txt", "from archive"},
                         {"dir_link/planted.txt", "evil"},
                         {"dir_link/", ""},
                         {"dangling.txt", "from archive too"},
                         {"real/deeper/up_link/x/planted.txt", "evil"},
                         {"real/deeper/parent_link/inside.txt", "inside"}});
  UnzipResult result;
  EXPECT_FALSE(manager_->UnZip(zip_path.c_str(), Out().c_str(), &result));
  // Names through dir_link and up_link are refused. The link names themselves become regular files
  // holding the archive's data, and parent_link is followed inside.
  EXPECT_THAT(result.extracted,
              ElementsAre("file_link.txt", "dangling.txt", "real/deeper/parent_link/inside.txt"));
  EXPECT_TRUE(
      log_.Contains(Out() + "/dir_link/planted.txt is outside of the destination directory"));
  EXPECT_TRUE(log_.Contains(Out() +
                            "/real/deeper/up_link/x/planted.txt is outside of the destination "
                            "directory"));
  // parent_link leads to out/real, so the entry lands there.
  EXPECT_EQ(ReadTextFile(Out() + "/real/inside.txt"), "inside");
  EXPECT_FALSE(PathExists(Outside() + "/x"));

  EXPECT_EQ(ReadTextFile(Outside() + "/target.txt"), "untouched");
  EXPECT_FALSE(PathExists(Outside() + "/new.txt"));
  EXPECT_FALSE(PathExists(Outside() + "/planted.txt"));
  // The names in the destination are regular files with the archive's data.
  EXPECT_FALSE(manager_->IsSymbolicLink((Out() + "/file_link.txt").c_str()));
  EXPECT_EQ(ReadTextFile(Out() + "/file_link.txt"), "from archive");
  EXPECT_EQ(ReadTextFile(Out() + "/dangling.txt"), "from archive too");
}

// One name may nest as deep as a path can be long; its folders are made
// and checked one by one without resolving the whole path again at each
// level (which once kept a worker busy for minutes per entry).
TEST_F(ZipTest, DeeplyNestedNamesExtract) {
  constexpr size_t kLongestPath = 4095;
  // Each "a/" adds 2 characters, and 16 leaves room for '/' plus "w.txt". With a 40-character Out
  // path: (4095 - 40 - 16) / 2 = 2019, capped at 2000.
  const size_t levels = std::min<size_t>(2000, (kLongestPath - Out().size() - 16) / 2);
  std::string folders;
  for (size_t i = 0; i < levels; ++i) folders += "a/";
  std::vector<std::pair<std::string, std::string>> entries;
  for (const char* file : {"w.txt", "x.txt", "y.txt", "z.txt"}) {
    // Each file holds its own name, so reading it back tells the entries apart.
    entries.push_back({folders + file, file});
  }
  const std::string zip_path = dir_.Join("deep.zip");
  WriteRawZip(zip_path, entries);
  UnzipResult result;
  EXPECT_TRUE(manager_->UnZip(zip_path.c_str(), Out().c_str(), &result));
  EXPECT_EQ(result.extracted.size(), entries.size());
  for (const auto& [name, content] : entries) {
    EXPECT_EQ(ReadTextFile(Out() + "/" + name), content) << content;
  }
}

TEST_F(ZipTest, UnZipFailures) {
  UnzipResult result;
  const std::string zip_path = dir_.Join("a.zip");
  WriteRawZip(zip_path, {{"a.txt", "a"}});
  // A null result pointer fails the call before anything is extracted.
  EXPECT_FALSE(manager_->UnZip(zip_path.c_str(), Out().c_str(), nullptr));
  EXPECT_FALSE(manager_->UnZip(dir_.Join("missing.zip").c_str(), Out().c_str(), &result));
  EXPECT_TRUE(log_.Contains("Unzip failed: zip file " + dir_.Join("missing.zip") +
                            " does not exist"));
  EXPECT_FALSE(manager_->UnZip(nullptr, Out().c_str(), &result));
  // A null path is logged as "null".
  EXPECT_TRUE(log_.Contains("Unzip failed: zip file null does not exist"));
  EXPECT_FALSE(manager_->UnZip(zip_path.c_str(), dir_.Join("nowhere").c_str(), &result));
  EXPECT_TRUE(log_.Contains("Unzip failed: Output folder " + dir_.Join("nowhere") +
                            " does not exist"));

  const std::string not_zip = dir_.Join("not.zip");
  WriteTextFile(not_zip, "this is not an archive");
  EXPECT_FALSE(manager_->UnZip(not_zip.c_str(), Out().c_str(), &result));
  EXPECT_TRUE(log_.Contains("UnZip failed to open zip file " + not_zip));

  // An entry that cannot be written (a folder is in the way) fails alone.
  WriteRawZip(zip_path, {{"blocked", "x"}, {"fine.txt", "fine"}});
  ASSERT_TRUE(manager_->CreateDirectory((Out() + "/blocked").c_str()));
  EXPECT_FALSE(manager_->UnZip(zip_path.c_str(), Out().c_str(), &result));
  // Only "blocked" fails; the folder in its way survives, and fine.txt is still extracted.
  EXPECT_THAT(result.failed, ElementsAre("blocked"));
  EXPECT_THAT(result.extracted, ElementsAre("fine.txt"));
  EXPECT_TRUE(manager_->DirectoryExists((Out() + "/blocked").c_str()));
}

TEST_F(ZipTest, ArchiveWithoutEntriesExtractsNothing) {
  // An end-of-central-directory record alone, without and with a comment.
  const std::string record = std::string("PK\x05\x06", 4) + std::string(16, '\0');
  struct Case {
    std::string bytes;
    bool ok;
  };
  // Length 0 with no comment, or 3 with 3 bytes, is whole. Length 5 with only 3 bytes, or no
  // length field at all (20 bytes), is not.
  const Case cases[] = {
      {record + std::string("\0\0", 2), true},
      {record + std::string("\x03\0", 2) + "abc", true},
      {record + std::string("\x05\0", 2) + "abc", false},  // comment cut short
      {record, false},                                       // record cut short
  };
  for (const Case& c : cases) {
    const std::string zip_path = dir_.Join("empty.zip");
    ASSERT_TRUE(WriteTextFile(zip_path, c.bytes));
    UnzipResult result;
    // The byte count tells which case failed.
    EXPECT_EQ(manager_->UnZip(zip_path.c_str(), Out().c_str(), &result), c.ok) << c.bytes.size();
    EXPECT_TRUE(result.extracted.empty());
    EXPECT_TRUE(manager_->IsDirectoryEmpty(Out().c_str()));
  }
}

TEST_F(ZipTest, DamagedEntryIsFailedAndNotLeftBehind) {
  const std::string zip_path = dir_.Join("damaged.zip");
  const std::string content = BinaryContent(20000, 5);
  WriteRawZip(zip_path, {{"damaged.bin", content}});
  // Flip bytes in the middle of the compressed data.
  std::string bytes = ReadTextFile(zip_path);
  // The 20000 poorly compressing bytes make the middle of the file fall inside the compressed
  // data. XOR with 0x5a changes each of the 16 bytes.
  for (size_t i = 0; i < 16; ++i) bytes[bytes.size() / 2 + i] ^= 0x5a;
  WriteTextFile(zip_path, bytes);

  UnzipResult result;
  EXPECT_FALSE(manager_->UnZip(zip_path.c_str(), Out().c_str(), &result));
  EXPECT_THAT(result.failed, ElementsAre("damaged.bin"));
  // The failed entry leaves no partial file.
  EXPECT_TRUE(manager_->IsDirectoryEmpty(Out().c_str()));
}

TEST_F(ZipTest, OnlyStoredAndDeflatedEntriesAreExtracted) {
  const std::string zip_path = FixtureFolder() + "/methods.zip";
  ASSERT_TRUE(manager_->FileExists(zip_path.c_str())) << zip_path;
  // A file already under a failing entry's name stays as it was.
  WriteTextFile(Out() + "/bzip2.txt", "previous");

  UnzipResult result;
  EXPECT_FALSE(manager_->UnZip(zip_path.c_str(), Out().c_str(), &result));
  EXPECT_THAT(result.extracted, ElementsAre("deflated_first.txt", "stored.txt",
                                            "deflated_last.txt"));
  EXPECT_THAT(result.failed, ElementsAre("bzip2.txt", "lzma.txt"));
  // Only extracted entries count: 3000 + 500 + 4000 = 7500.
  EXPECT_EQ(result.raw_size, 3000u + 500u + 4000u);
  EXPECT_TRUE(log_.Contains("Unzip failed: unsupported compression method 12 for file " + Out() +
                            "/bzip2.txt"));
  EXPECT_TRUE(log_.Contains("Failed to extract file at index 3 of 5 files"));

  auto recorded = ReadZip(zip_path);
  for (const std::string& name : result.extracted) {
    // Checked against the archive's record rather than known contents.
    EXPECT_TRUE(MatchesRecord(Out() + "/" + name, recorded[name])) << name;
  }
  EXPECT_EQ(ReadTextFile(Out() + "/bzip2.txt"), "previous");
  // No lzma.txt and only the old bzip2.txt: failing entries leave no files.
  EXPECT_THAT(Listing(Out()), ElementsAre("bzip2.txt", "deflated_first.txt", "deflated_last.txt",
                                          "stored.txt"));
}

TEST_F(ZipTest, EntriesWhoseDataDoesNotMatchTheirRecordFailAndLeaveNoFile) {
  const std::string zip_path = FixtureFolder() + "/damaged.zip";
  ASSERT_TRUE(manager_->FileExists(zip_path.c_str())) << zip_path;
  UnzipResult result;
  EXPECT_FALSE(manager_->UnZip(zip_path.c_str(), Out().c_str(), &result));
  // Only good.txt is written; the three mismatched entries fail.
  EXPECT_THAT(result.extracted, ElementsAre("good.txt"));
  EXPECT_THAT(result.failed,
              ElementsAre("bad_crc_deflated.txt", "bad_crc_stored.txt", "bad_size.txt"));
  EXPECT_TRUE(log_.Contains("Unzip failed to read data for file " + Out() +
                            "/bad_crc_stored.txt (CRC mismatch)"));
  // Data that ends before its recorded size never reaches the CRC check.
  EXPECT_TRUE(log_.Contains("Unzip failed to read data for file " + Out() +
                            "/bad_size.txt (size differs from the recorded size)"));
  EXPECT_TRUE(MatchesRecord(Out() + "/good.txt", ReadZip(zip_path)["good.txt"]));
  EXPECT_THAT(Listing(Out()), ElementsAre("good.txt"));
}

// Rewrites the archive in place when extraction first makes a folder whose
// path ends in `trigger`: after the check, as another account that can
// write the file could.
class RewritingManager : public FileIOManager {
 public:
  // trigger is a path suffix, archive the file to overwrite, bytes what to write at its start.
  RewritingManager(std::string trigger, std::string archive, std::string bytes)
      : trigger_(std::move(trigger)), archive_(std::move(archive)), bytes_(std::move(bytes)) {}
  // UnZip makes folders through this override. The first folder whose path ends in trigger first
  // overwrites the archive, then is made as usual.
  bool CreateDirectory(const char* path) override {
    const std::string folder = path;
    // A suffix match: "/first" matches "<out>/first" but not a path without that ending.
    if (!rewritten_ && folder.size() >= trigger_.size() &&
        folder.compare(folder.size() - trigger_.size(), trigger_.size(), trigger_) == 0) {
      // "r+b" writes from offset 0 without truncating, so the file keeps its length when bytes is
      // no longer than it.
      FILE* file = fopen(archive_.c_str(), "r+b");  // in place, not truncated
      rewritten_ = file && fwrite(bytes_.data(), 1, bytes_.size(), file) == bytes_.size();
      // rewritten_ stays true only if both the write and the close succeed.
      if (file) rewritten_ = fclose(file) == 0 && rewritten_;
    }
    return FileIOManager::CreateDirectory(path);
  }
  bool rewritten() const { return rewritten_; }

 private:
  const std::string trigger_;
  const std::string archive_;
  const std::string bytes_;
  // Once set, later matching folders do not rewrite again.
  bool rewritten_ = false;
};

// The library reads the archive again for every entry, so an entry
// rewritten after the check (once the first entry's folder is made) fails
// rather than being extracted unchecked. The new second entry takes the old
// one's place, and the central directory stays where the library found it.
TEST_F(ZipTest, EntriesRewrittenAfterTheCheckFailAndLeaveNoFile) {
  const std::string first = BinaryContent(20000, 1);
  const std::string second = BinaryContent(20000, 2);
  // Where the end record says the central directory starts.
  const auto directory_offset = [](std::string* bytes, const uint32_t* set) -> uint32_t {
    const size_t field = bytes->rfind("PK\x05\x06") + 16;
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      if (set) (*bytes)[field + i] = static_cast<char>(*set >> (8 * i));
      value |= static_cast<uint32_t>(static_cast<unsigned char>((*bytes)[field + i])) << (8 * i);
    }
    return value;
  };
  struct Case {
    const char* what;
    std::string name;
    std::string content;
  };
  // 4 MiB of zeros compresses small but claims more. The other name keeps the length. Zeros the
  // size of second compress to a different size.
  const Case cases[] = {
      {"a larger size", "two.bin", std::string(4 << 20, '\0')},
      {"another name", "owt.bin", second},
      {"another compressed size", "two.bin", std::string(second.size(), '\0')},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string zip_path = dir_.Join("rewritten.zip");
    WriteRawZip(zip_path, {{"first/one.bin", first}, {c.name, c.content}});
    std::string rewritten = ReadTextFile(zip_path);
    // The archive on disk is the original, with two.bin holding second.
    WriteRawZip(zip_path, {{"first/one.bin", first}, {"two.bin", second}});
    std::string original = ReadTextFile(zip_path);
    const uint32_t directory = directory_offset(&original, nullptr);
    const uint32_t new_directory = directory_offset(&rewritten, nullptr);
    ASSERT_LE(new_directory, directory);
    // Zeros are padded before the rewritten central directory so it starts where the original's
    // does, where the library found it.
    rewritten.insert(new_directory, directory - new_directory, '\0');
    // Patches the end record to the padded offset.
    directory_offset(&rewritten, &directory);

    const std::string out = dir_.Join("out" + std::to_string(index++));
    ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
    // "/first" fires when the first entry's folder is made, after the check and before two.bin is
    // read.
    CefRefPtr<RewritingManager> manager(new RewritingManager("/first", zip_path, rewritten));
    UnzipResult result;
    EXPECT_FALSE(manager->UnZip(zip_path.c_str(), out.c_str(), &result));
    EXPECT_TRUE(manager->rewritten());
    EXPECT_THAT(result.extracted, ElementsAre("first/one.bin"));
    EXPECT_THAT(result.failed, ElementsAre(c.name));
    EXPECT_TRUE(log_.Contains("Unzip failed: entry " + c.name +
                              " changed since the archive was checked"));
    EXPECT_EQ(ReadTextFile(out + "/first/one.bin"), first);
    // The failed entry left no file; only the first entry's folder is present.
    EXPECT_THAT(Listing(out), ElementsAre("first"));
  }
}

TEST_F(ZipTest, NamesOutsideAsciiAreReadByOtherToolsAsWritten) {
  // Other tools print and create UTF-8 names only in a UTF-8 locale.
  ScopedEnv locale("LC_ALL", "C.UTF-8");
  const std::map<std::string, std::string> files = {
      {"\xC3\xBCn\xC3\xAF/c\xC3\xB6\x64\xC3\xA9.txt", "umlauts\n"},  // ünï/cödé.txt
      {"\xE6\x96\x87\xE4\xBB\xB6.txt", BinaryContent(3000, 9)},        // 文件.txt
      {"emoji \xF0\x9F\x98\x80.txt", "smile"},                            // emoji 😀.txt
      {"plain/ascii.txt", "plain"},
  };
  std::vector<ZipEntry> entries;
  for (const auto& [name, content] : files) entries.push_back(DataEntry(name, content));
  const std::string zip_path = dir_.Join("names.zip");
  uint64_t raw_size = 0, zip_size = 0;
  ASSERT_TRUE(manager_->ZipFiles(&entries, zip_path.c_str(), &raw_size, &zip_size));

  // Bit 11 says the name is UTF-8, and such an entry is made by VFAT rather
  // than MS-DOS; an ASCII name's entry stays as it was.
  const auto stored = ReadZip(zip_path);
  ASSERT_EQ(stored.size(), files.size());
  for (const auto& [name, entry] : stored) {
    const bool ascii = name == "plain/ascii.txt";
    // Names outside ASCII set bit 11 and host byte 14 (VFAT), as the comment above says; the ASCII
    // name keeps 0 for both.
    EXPECT_EQ(entry.flag, ascii ? 0u : 0x800u) << name;
    EXPECT_EQ(entry.made_by, ascii ? 0u : 14u << 8) << name;
    EXPECT_EQ(entry.method, static_cast<uLong>(Z_DEFLATED)) << name;
  }

  std::string python_list, unzip_list;
  // python3 -m zipfile -l lists the archive's names.
  ASSERT_EQ(lwv_test::RunProgram({"python3", "-m", "zipfile", "-l", zip_path}, "", &python_list),
            0);
  ASSERT_EQ(lwv_test::RunProgram({"unzip", "-l", zip_path}, "", &unzip_list), 0);
  for (const auto& [name, content] : files) {
    SCOPED_TRACE(name);
    // Python lists a name at the start of a line followed by a blank; Info-ZIP lists it after
    // three blanks at the end of a line. A name read in another encoding would match neither.
    EXPECT_NE(python_list.find("\n" + name + " "), std::string::npos) << python_list;
    EXPECT_NE(unzip_list.find("   " + name + "\n"), std::string::npos) << unzip_list;
  }

  // Both tools extract into separate folders, and each file must hold exactly its content.
  ASSERT_EQ(lwv_test::RunProgram({"python3", "-m", "zipfile", "-e", zip_path, dir_.Join("py")},
                                 "", nullptr),
            0);
  ASSERT_EQ(lwv_test::RunProgram({"unzip", "-q", zip_path, "-d", dir_.Join("info")}, "", nullptr),
            0);
  for (const auto& [name, content] : files) {
    EXPECT_EQ(ReadTextFile(dir_.Join("py/" + name)), content) << name;
    EXPECT_EQ(ReadTextFile(dir_.Join("info/" + name)), content) << name;
  }
}

}  // namespace
}  // namespace file_io
}  // namespace lwv_shell

namespace lwv_shell {
namespace file_io {
namespace {

// Archives that would make extraction write far more than they hold are
// refused as a whole, before anything is written.
TEST_F(ZipTest, ArchivesBeyondTheLimitsAreRefusedWithNothingWritten) {
  // Names such as "f00000.bin": five zero-padded digits, so 100 names stay distinct and sorted.
  const auto numbered = [](const char* prefix, int count) {
    std::vector<std::string> names;
    char name[32];
    for (int i = 0; i < count; ++i) {
      snprintf(name, sizeof(name), "%s%05d.bin", prefix, i);
      names.push_back(name);
    }
    return names;
  };
  struct Case {
    const char* what;
    std::function<void(const std::string&)> write;
    const char* reason;
  };
  const Case cases[] = {
      // 100 names for one 8 MiB stream of zeros: a few KB claiming 800 MiB.
      {"one stream named 100 times",
       [&](const std::string& path) {
         // WriteOverlappingZip gives all names one shared stream of data.
         WriteOverlappingZip(path, std::string(8 << 20, '\0'), numbered("f", 100));
       },
       "overlap in the archive"},
      // The same trick with data of an ordinary ratio.
      {"overlapping ordinary data",
       [&](const std::string& path) {
         WriteOverlappingZip(path, BinaryContent(100000, 3), numbered("g", 20));
       },
       "overlap in the archive"},
      {"an entry expanding 1000 times",
       [](const std::string& path) {
         // 8 MiB of zeros deflates to a few KB, well past 250 times.
         WriteRawZip(path, {{"small.txt", "fine"}, {"zeros.bin", std::string(8 << 20, '\0')}});
       },
       "more than the limit of 250 times"},
      // Each entry stays below the size from which one entry's ratio is
      // checked; together they claim 64 MiB from about 70 KB.
      {"many entries each just below the checked size",
       [&](const std::string& path) {
         std::vector<std::pair<std::string, std::string>> entries;
         for (const std::string& name : numbered("s", 64)) {
           // (1 << 20) - 1 = 1048575 bytes each; 64 × 1048575 = 67108800, the total in the
           // expected reason.
           entries.push_back({name, std::string((1 << 20) - 1, '\0')});
         }
         WriteRawZip(path, entries);
       },
       "its entries expand 67108800 bytes from an archive of"},
      // 8 MiB of zeros recording a compressed size of an ordinary ratio, more
      // than the file holds: the library stops at the uncompressed size, so
      // the CRC still matches. A comment pads the file towards that size.
      {"an entry whose data runs past the end",
       [&](const std::string& path) {
         WriteRawZip(path, {{"big.bin", std::string(8 << 20, '\0')}});
         std::string bytes = ReadTextFile(path);
         // 8388608 / 250 = 33554, plus 1 gives 33555, so the recorded ratio stays just under 250.
         const uint32_t claimed = (8 << 20) / 250 + 1;
         const auto put = [&bytes](size_t offset, uint32_t value, int size) {
           for (int i = 0; i < size; ++i) bytes[offset + i] = static_cast<char>(value >> (8 * i));
         };
         // Offset 18 in the local header is its compressed size field; the central record keeps
         // the same field 20 bytes in.
         put(18, claimed, 4);                            // local header
         put(bytes.find("PK\x01\x02") + 20, claimed, 4);  // central directory
         constexpr uint32_t kCommentSize = 20000;
         // The archive has no comment, so its last 2 bytes are the end record's comment length.
         put(bytes.size() - 2, kCommentSize, 2);  // the end record's comment length
         bytes.append(kCommentSize, 'P');
         // About 8 KB of deflated zeros plus 20000 comment bytes stays below the claimed 33555, so
         // the claimed data runs past the end of the file.
         ASSERT_LT(bytes.size(), claimed);
         ASSERT_TRUE(WriteTextFile(path, bytes));
       },
       "running past the end of the archive"},
      {"too many entries",
       [&](const std::string& path) {
         std::vector<std::pair<std::string, std::string>> entries;
         // One more than the limit of 10000 entries; each holds one byte.
         for (const std::string& name : numbered("e", 10001)) entries.push_back({name, "x"});
         WriteRawZip(path, entries);
       },
       "holds 10001 entries, more than the limit of 10000"},
      // Empty folder entries, each of 1,801 levels: nothing to write, but
      // every level is a folder to make along a path walked again at each.
      {"names holding too many folder levels",
       [&](const std::string& path) {
         std::string levels;
         // 1800 "a/" levels plus the "NN/" prefix give 1801 levels per name; 60 names × 1801 =
         // 108060.
         for (int i = 0; i < 1800; ++i) levels += "a/";
         std::vector<std::pair<std::string, std::string>> entries;
         char prefix[8];
         for (int i = 0; i < 60; ++i) {
           snprintf(prefix, sizeof(prefix), "%02d/", i);
           entries.push_back({prefix + levels, ""});
         }
         WriteRawZip(path, entries);
       },
       "its names hold 108060 folder levels, more than the limit of 100000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string zip_path = dir_.Join("hostile.zip");
    // Every case overwrites the same hostile.zip, so each refusal line names the same path.
    c.write(zip_path);
    // Keeps each case a small file claiming much more on extraction.
    ASSERT_LT(ReadTextFile(zip_path).size(), 2u << 20) << "the archive itself is small";
    UnzipResult result;
    EXPECT_FALSE(manager_->UnZip(zip_path.c_str(), Out().c_str(), &result));
    EXPECT_TRUE(result.extracted.empty());
    EXPECT_EQ(result.raw_size, 0u);
    std::string refusal;
    // Keeps the last matching line, which is the current case's refusal because cases run in
    // order.
    for (const std::string& line : log_.Lines()) {
      if (line.find("UnZip refused " + zip_path + ": ") != std::string::npos) refusal = line;
    }
    EXPECT_THAT(refusal, ::testing::HasSubstr(c.reason));
    // A refusal must come before any folder or file is made.
    EXPECT_TRUE(manager_->IsDirectoryEmpty(Out().c_str())) << "something was written";
  }
}

}  // namespace
}  // namespace file_io
}  // namespace lwv_shell
