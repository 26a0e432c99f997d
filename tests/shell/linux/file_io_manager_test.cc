/*
 * Tests the file service's whole-file operations on Linux: existence and link checks, times and
 * sizes, creation, replacement, copying, moving, deletion, zipping and the temporary folder. Each
 * fixture test gets its own temporary folder and a fresh manager, and checks results by reading
 * files, modes and folder listings directly. The tests also pin down failure rules: failed calls
 * leave earlier content and outputs as they were, leave no temporary names behind, and log the
 * step, path and error text. Separate tests watch the folder with inotify, run as an unprivileged
 * user, or kill a writing child at random moments to check that a name only ever shows a complete
 * file.
 */
#include "shell/linux/file_io_manager.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/core/posix_file_utils.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unprivileged.h"

namespace lwv_shell {
namespace file_io {
namespace {

using lwv_test::ReadTextFile;
using lwv_test::WriteTextFile;

// Names in a folder other than "." and "..", to see that no temporary file
// is left behind.
std::vector<std::string> FolderNames(const std::string& folder) {
  // Lists through the manager itself, in the order it returns; callers that compare against
  // several names sort the result first.
  std::vector<std::string> names;
  std::deque<DirectoryEntry> entries;
  CefRefPtr<FileIOManager> files = new FileIOManager();
  files->ReadDirectory(folder.c_str(), LIST_ALL, nullptr, &entries, 0, nullptr);
  for (const DirectoryEntry& entry : entries) names.push_back(entry.name);
  return names;
}

// Returns only the permission, setuid, setgid and sticky bits, not the file type; a failed stat
// leaves the zeroed struct, so a missing path reads as mode 0.
mode_t ModeOf(const std::string& path) {
  struct stat st = {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// umask can only be read by setting it, so this sets a throwaway mask and puts the previous one
// straight back.
mode_t CurrentUmask() {
  const mode_t mask = umask(022);
  umask(mask);
  return mask;
}

// Each test gets its own temporary folder, removed when the fixture ends, and a manager held by a
// counted reference.
class FileIOManagerTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& relative) const { return dir_.Join(relative); }

  lwv_test::ScopedTempDir dir_;
  CefRefPtr<FileIOManager> files_ = new FileIOManager();
};

// Sets a flag from its destructor so the test can see that the last Release ran the derived
// destructor through a base pointer.
class DeletionProbe : public FileIOManager {
 public:
  explicit DeletionProbe(bool* deleted) : deleted_(deleted) {}

 protected:
  // Protected, so the object can only be destroyed through the reference count.
  ~DeletionProbe() override { *deleted_ = true; }

 private:
  bool* deleted_;
};

TEST(FileIOManagerCountingTest, LastReleaseDeletesThroughTheVirtualDestructor) {
  bool deleted = false;
  FileIOManager* files = new DeletionProbe(&deleted);
  // A freshly allocated object holds no reference until the first AddRef.
  EXPECT_FALSE(files->HasAtLeastOneRef());
  files->AddRef();
  EXPECT_TRUE(files->HasOneRef());
  files->AddRef();
  EXPECT_FALSE(files->HasOneRef());
  EXPECT_TRUE(files->HasAtLeastOneRef());
  // Release returns true only for the call that drops the count to zero and deletes the object.
  EXPECT_FALSE(files->Release());
  EXPECT_FALSE(deleted);
  EXPECT_TRUE(files->Release());
  EXPECT_TRUE(deleted);
}

// Only a path that is, or links to, a regular file counts: folders, links to folders, dangling
// links and missing names all fail every check.
TEST_F(FileIOManagerTest, ChecksFollowLinksToRegularFilesOnly) {
  ASSERT_TRUE(WriteTextFile(Path("file"), "x"));
  ASSERT_EQ(mkdir(Path("folder").c_str(), 0755), 0);
  ASSERT_EQ(symlink(Path("file").c_str(), Path("link").c_str()), 0);
  ASSERT_EQ(symlink(Path("missing").c_str(), Path("dangling").c_str()), 0);
  ASSERT_EQ(symlink(Path("folder").c_str(), Path("folder_link").c_str()), 0);
  struct Case {
    std::string name;
    bool exists;
    bool is_link;
  };
  // IsSymbolicLink is false for the dangling link and the folder link too, so it only reports
  // links whose target is an existing regular file.
  const Case cases[] = {
      {"file", true, false},      {"link", true, true},         {"folder", false, false},
      {"dangling", false, false}, {"folder_link", false, false}, {"missing", false, false},
  };
  for (const Case& c : cases) {
    const std::string path = Path(c.name);
    EXPECT_EQ(files_->FileExists(path.c_str()), c.exists) << c.name;
    EXPECT_EQ(files_->IsSymbolicLink(path.c_str()), c.is_link) << c.name;
    EXPECT_EQ(files_->IsFileWritable(path.c_str()), c.exists) << c.name;
  }
  // A null path and an empty path are both rejected by each check.
  for (const char* bad : {static_cast<const char*>(nullptr), ""}) {
    EXPECT_FALSE(files_->FileExists(bad));
    EXPECT_FALSE(files_->IsSymbolicLink(bad));
    EXPECT_FALSE(files_->IsFileWritable(bad));
  }
  if (geteuid() != 0) {  // root may write anything
    // With mode 0444 the owner has no write bit, so the check must report false for a non-root
    // user.
    chmod(Path("file").c_str(), 0444);
    EXPECT_FALSE(files_->IsFileWritable(Path("file").c_str()));
  }
}

TEST_F(FileIOManagerTest, TimesAreWholeSecondsAndSizesAreReported) {
  const std::string path = Path("timed");
  ASSERT_TRUE(WriteTextFile(path, "12345"));
  // Access and modification times both get 1700000000 s and 750000000 ns, so the fractional part
  // can be checked for truncation.
  const struct timespec times[2] = {{1700000000, 750000000}, {1700000000, 750000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

  uint64_t creation = 0;
  uint64_t modification = 0;
  ASSERT_TRUE(files_->GetFileTimes(path.c_str(), &creation, &modification));
  // Times come back in milliseconds with the sub-second part dropped: 1700000000 s plus 0.75 s
  // gives 1700000000000, not 1700000000750.
  EXPECT_EQ(modification, 1700000000000u);
  // A multiple of 1000 ms means creation is also reported in whole seconds.
  EXPECT_EQ(creation % 1000, 0u);
  EXPECT_GT(creation, 0u);

  // Passing 1234567890123 ms must set 1234567890 s and 123000000 ns, so SetFileTimes keeps the
  // milliseconds even though GetFileTimes drops them.
  ASSERT_TRUE(files_->SetFileTimes(path.c_str(), 0, 1234567890123u));
  struct stat st = {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123000000);
  // The access time is set to the same value as the modification time.
  EXPECT_EQ(st.st_atim.tv_sec, 1234567890);

  uint64_t size = 99;
  ASSERT_TRUE(files_->GetFileSize(path.c_str(), &size));
  EXPECT_EQ(size, 5u);

  // Failures leave the outputs alone.
  uint64_t untouched = 42;
  // A folder has a size on disk but is not a file, so it fails like a missing path.
  EXPECT_FALSE(files_->GetFileSize(Path("missing").c_str(), &untouched));
  EXPECT_FALSE(files_->GetFileSize(dir_.path().c_str(), &untouched));
  EXPECT_FALSE(files_->GetFileTimes(Path("missing").c_str(), &untouched, &untouched));
  EXPECT_EQ(untouched, 42u);
  // A null output pointer makes the whole call fail rather than fill only the other output.
  EXPECT_FALSE(files_->GetFileTimes(path.c_str(), nullptr, &untouched));
  EXPECT_FALSE(files_->SetFileTimes(nullptr, 0, 0));
  EXPECT_FALSE(files_->SetFileTimes(Path("missing").c_str(), 0, 0));
}

TEST_F(FileIOManagerTest, LocalTimesUseTheCalendar) {
  // Fixing the zone to UTC, and rereading it with tzset, makes the millisecond value map to known
  // calendar fields on any machine.
  lwv_test::ScopedEnv tz("TZ", "UTC");
  tzset();
  const std::string path = Path("timed");
  ASSERT_TRUE(WriteTextFile(path, "x"));
  ASSERT_TRUE(files_->SetFileTimes(path.c_str(), 0, 1709294706000u));  // 2024-03-01 12:05:06
  LocalFileTime creation;
  LocalFileTime modification;
  ASSERT_TRUE(files_->GetFileLocalTimes(path.c_str(), &creation, &modification));
  EXPECT_EQ(modification.year, 2024);
  EXPECT_EQ(modification.month, 3);
  EXPECT_EQ(modification.day, 1);
  EXPECT_EQ(modification.hour, 12);
  EXPECT_EQ(modification.minute, 5);
  EXPECT_EQ(modification.second, 6);
  // The value set has no sub-second part, so milliseconds must be 0.
  EXPECT_EQ(modification.millisecond, 0);
  // SetFileTimes does not set creation, which comes from the file's own creation during the test,
  // so only a lower bound is checked.
  EXPECT_GE(creation.year, 2024);
  EXPECT_FALSE(files_->GetFileLocalTimes(path.c_str(), &creation, nullptr));
  EXPECT_FALSE(files_->GetFileLocalTimes(Path("missing").c_str(), &creation, &modification));
}

// Creation must fail on any existing name instead of truncating or writing through it.
TEST_F(FileIOManagerTest, CreatingNeverTouchesAnExistingName) {
  const std::string path = Path("new");
  EXPECT_TRUE(files_->CreateEmptyFile(path.c_str()));
  EXPECT_EQ(ReadTextFile(path), "");
  // New files get 0666 filtered by the umask; with umask 022 that is 0644.
  EXPECT_EQ(ModeOf(path), 0666 & ~CurrentUmask());

  ASSERT_TRUE(WriteTextFile(path, "keep"));
  EXPECT_FALSE(files_->CreateEmptyFile(path.c_str()));
  EXPECT_FALSE(files_->CreateFileWithData(path.c_str(), "other", 5));
  EXPECT_EQ(ReadTextFile(path), "keep");

  EXPECT_TRUE(files_->CreateFileWithData(Path("data").c_str(), "hello", 5));
  EXPECT_EQ(ReadTextFile(Path("data")), "hello");
  // Null data with a nonzero length creates an empty file.
  EXPECT_TRUE(files_->CreateFileWithData(Path("null_data").c_str(), nullptr, 7));
  EXPECT_EQ(ReadTextFile(Path("null_data")), "");

  // A link planted at the name is not written through.
  ASSERT_EQ(symlink(Path("planted_target").c_str(), Path("planted").c_str()), 0);
  // Both create calls must refuse the name even though the link target does not exist, and the
  // target must not be created.
  EXPECT_FALSE(files_->CreateFileWithData(Path("planted").c_str(), "x", 1));
  EXPECT_FALSE(files_->CreateEmptyFile(Path("planted").c_str()));
  EXPECT_FALSE(files_->FileExists(Path("planted_target").c_str()));

  EXPECT_FALSE(files_->CreateEmptyFile(""));
  EXPECT_FALSE(files_->CreateFileWithData(nullptr, "x", 1));
  // Creation does not make missing parent folders.
  EXPECT_FALSE(files_->CreateEmptyFile(Path("no/such/folder").c_str()));
}

// The events a folder watch saw for `name`, or-ed together. inotify queues
// an event before the call that caused it returns, so no wait is needed.
uint32_t EventsFor(int inotify_fd, const std::string& name) {
  // Or-ing the masks of every matching event tells whether any forbidden kind of event happened
  // for the name.
  uint32_t seen = 0;
  // Aligned so the cast headers below are valid; 64 KiB holds many events per read.
  alignas(struct inotify_event) char buffer[64 * 1024];
  ssize_t length;
  // The descriptor is non-blocking, so the loop ends once the queue is empty and read fails
  // instead of waiting.
  while ((length = read(inotify_fd, buffer, sizeof(buffer))) > 0) {
    for (ssize_t at = 0; at < length;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
      // Events without a name concern the watched folder itself and are skipped.
      if (event->len > 0 && name == event->name) seen |= event->mask;
      // Each record is a fixed header followed by `len` bytes of padded name, so the next record
      // starts after both.
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
    }
  }
  return seen;
}

// A file watcher, or any other process, that reads a new file when its name
// appears must find it whole: no write may reach the name after that.
TEST_F(FileIOManagerTest, NewFilesAppearOnlyOnceWritten) {
  ASSERT_TRUE(WriteTextFile(Path("source"), "copied bytes"));
  const struct {
    const char* name;
    std::function<bool(const std::string&)> make;
  } cases[] = {
      {"created", [&](const std::string& path) {
         return files_->CreateFileWithData(path.c_str(), "hello", 5);
       }},
      {"written", [&](const std::string& path) {
         return files_->WriteFile(path.c_str(), "hello", 5);
       }},
      {"copied", [&](const std::string& path) {
         return files_->CopyFile(Path("source").c_str(), path.c_str(), false);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh watch for each case, so events from the earlier cases cannot be counted against this
    // one; ScopedFd closes it.
    ScopedFd watch(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_TRUE(watch.valid());
    ASSERT_GE(inotify_add_watch(watch.get(), dir_.path().c_str(),
                                IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE),
              0);
    // A file filled after its name appears gives IN_MODIFY or IN_CLOSE_WRITE on that name; one
    // written unnamed and then given its name gives only IN_CREATE or IN_MOVED_TO.
    ASSERT_TRUE(c.make(Path(c.name)));
    const uint32_t events = EventsFor(watch.get(), c.name);
    EXPECT_NE(0u, events & (IN_CREATE | IN_MOVED_TO)) << "the name never appeared";
    EXPECT_EQ(0u, events & (IN_MODIFY | IN_CLOSE_WRITE)) << "written after it appeared";
  }
}

TEST_F(FileIOManagerTest, WriteFileReplacesContentAndKeepsPermissions) {
  const std::string path = Path("doc.txt");
  EXPECT_TRUE(files_->WriteFile(path.c_str(), "first", 5));
  EXPECT_EQ(ReadTextFile(path), "first");
  EXPECT_EQ(ModeOf(path), 0666 & ~CurrentUmask());

  // The replacement must take over the existing file's mode rather than the default of new files.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  EXPECT_TRUE(files_->WriteFile(path.c_str(), "second, longer", 14));
  EXPECT_EQ(ReadTextFile(path), "second, longer");
  EXPECT_EQ(ModeOf(path), 0640u);

  // Null data and a zero length each replace the content with an empty file.
  EXPECT_TRUE(files_->WriteFile(path.c_str(), nullptr, 3));
  EXPECT_EQ(ReadTextFile(path), "");
  EXPECT_TRUE(files_->WriteFile(path.c_str(), "x", 0));
  EXPECT_EQ(ReadTextFile(path), "");

  // Only the target remains, so no temporary file of the three replacements survives.
  EXPECT_EQ(FolderNames(dir_.path()), std::vector<std::string>{"doc.txt"});
  // A folder, a missing parent and an empty path all fail.
  EXPECT_FALSE(files_->WriteFile(dir_.path().c_str(), "x", 1));
  EXPECT_FALSE(files_->WriteFile(Path("missing/doc.txt").c_str(), "x", 1));
  EXPECT_FALSE(files_->WriteFile("", "x", 1));
}

TEST_F(FileIOManagerTest, WriteFileThroughLinksReplacesTheTarget) {
  ASSERT_EQ(mkdir(Path("real").c_str(), 0755), 0);
  ASSERT_TRUE(WriteTextFile(Path("real/target"), "old"));
  // A relative link to a relative link.
  ASSERT_EQ(symlink("real/target", Path("hop").c_str()), 0);
  ASSERT_EQ(symlink("hop", Path("link").c_str()), 0);
  // Each relative link resolves against the folder holding it, so link leads to hop and hop to
  // real/target; the file at the end is replaced and both links stay links.
  EXPECT_TRUE(files_->WriteFile(Path("link").c_str(), "new", 3));
  EXPECT_TRUE(files_->IsSymbolicLink(Path("link").c_str()));
  EXPECT_TRUE(files_->IsSymbolicLink(Path("hop").c_str()));
  EXPECT_EQ(ReadTextFile(Path("real/target")), "new");

  // A dangling link gets its target created, as opening it would.
  ASSERT_EQ(symlink("real/created", Path("dangling").c_str()), 0);
  EXPECT_TRUE(files_->WriteFile(Path("dangling").c_str(), "made", 4));
  EXPECT_EQ(ReadTextFile(Path("real/created")), "made");

  ASSERT_EQ(symlink("loop_b", Path("loop_a").c_str()), 0);
  ASSERT_EQ(symlink("loop_a", Path("loop_b").c_str()), 0);
  // Two links that lead to each other never reach a file, so the write fails instead of looping.
  EXPECT_FALSE(files_->WriteFile(Path("loop_a").c_str(), "x", 1));
}

// The temporary file beside the target must itself be a valid name, also
// when the target's name is close to the file-name limit.
TEST_F(FileIOManagerTest, NamesNearTheFileNameLimitAreWrittenAndCopied) {
  // With the common limit of 255 bytes per name, a temporary name built from this name with much
  // added would be too long.
  const std::string name(250, 'n');
  const std::string path = Path(name);
  EXPECT_TRUE(files_->WriteFile(path.c_str(), "first", 5));
  EXPECT_TRUE(files_->WriteFile(path.c_str(), "second", 6));
  EXPECT_EQ(ReadTextFile(path), "second");
  // A copy destination of exactly 255 characters leaves no room at all for added characters in its
  // own folder entry.
  const std::string copy = Path(std::string(255, 'c'));
  EXPECT_TRUE(files_->CopyFile(path.c_str(), copy.c_str(), false));
  // The second copy replaces the first, so both the create path and the replace path run at this
  // length.
  EXPECT_TRUE(files_->CopyFile(path.c_str(), copy.c_str(), true));
  EXPECT_EQ(ReadTextFile(copy), "second");
  std::vector<std::string> names = FolderNames(dir_.path());
  std::sort(names.begin(), names.end());
  // Only the two real names remain, so no temporary file was left behind.
  EXPECT_EQ(names, (std::vector<std::string>{std::string(255, 'c'), name}));
}

// Replacing content through a temporary file must not bypass the target's
// own permission bits: a file the process may not write stays as it is.
TEST_F(FileIOManagerTest, FilesThatMayNotBeWrittenAreNotReplaced) {
  const std::string folder = Path("shared");
  const std::string locked = folder + "/locked";
  const std::string source = folder + "/source";
  // The folder is private but will belong to the unprivileged user, who could therefore create and
  // rename files in it; only the file's own 0444 should stop the writes.
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_TRUE(WriteTextFile(locked, "protected"));
  ASSERT_TRUE(WriteTextFile(source, "new"));
  ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
  // The unprivileged user must be able to pass through the test folder to reach the shared one.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  for (const std::string& path : {folder, locked, source}) {
    ASSERT_TRUE(lwv_test::GiveToUnprivileged(path.c_str())) << path;
  }
  // The lambda runs as the unprivileged user and returns true only if both replacements of the
  // locked file fail and a write of a writable file in the same folder succeeds.
  EXPECT_TRUE(lwv_test::RunUnprivileged([&] {
    return !files_->WriteFile(locked.c_str(), "x", 1) &&
           !files_->CopyFile(source.c_str(), locked.c_str(), true) &&
           files_->WriteFile(source.c_str(), "ok", 2);  // the folder itself is usable
  }));
  EXPECT_EQ(ReadTextFile(locked), "protected");
  EXPECT_EQ(ReadTextFile(source), "ok");
  // The mode of the locked file stays 0444 as well as its content.
  EXPECT_EQ(ModeOf(locked), 0444u);
}

// Failures also say which step failed, on which path, and why.
TEST_F(FileIOManagerTest, FailedWritesAndCopiesKeepThePreviousContent) {
  const std::string path = Path("precious");
  ASSERT_TRUE(WriteTextFile(path, "previous content"));
  // One MiB is far beyond the 4096-byte limit, so each write fails with EFBIG partway through.
  const std::string big(1 << 20, 'z');
  ASSERT_TRUE(WriteTextFile(Path("big_source"), big));
  lwv_test::ScopedLogCapture log;
  {
    // The limit lasts only for this block, so the reads and listing below are unaffected.
    lwv_test::ScopedFileSizeLimit limit(4096);
    ASSERT_TRUE(limit.ok());
    EXPECT_FALSE(files_->WriteFile(path.c_str(), big.data(), static_cast<uint32_t>(big.size())));
    EXPECT_FALSE(files_->CopyFile(Path("big_source").c_str(), path.c_str(), true));
    // Copying to a new name and creating with data also fail, and must remove what they started.
    EXPECT_FALSE(files_->CopyFile(Path("big_source").c_str(), Path("fresh").c_str(), false));
    EXPECT_FALSE(files_->CreateFileWithData(Path("partial").c_str(), big.data(),
                                            static_cast<uint32_t>(big.size())));
  }
  EXPECT_EQ(ReadTextFile(path), "previous content");
  // Each message ends with ": " and the error text, after the step and the path.
  const std::string too_large = std::string(": ") + strerror(EFBIG);
  EXPECT_TRUE(log.Contains("WriteFile failed to write the replacement of " + path + too_large));
  EXPECT_TRUE(log.Contains("CopyFile failed to copy the data to " + path + too_large));
  EXPECT_TRUE(log.Contains("CopyFile failed to copy the data to " + Path("fresh") + too_large));
  EXPECT_TRUE(log.Contains("CreateFile failed to write " + Path("partial") + too_large));
  // No temporary or partial file stays behind.
  std::vector<std::string> names = FolderNames(dir_.path());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"big_source", "precious"}));
}

TEST_F(FileIOManagerTest, CopyFileCopiesExactBytesAndHonoursOverwrite) {
  std::string content;
  // Byte values cycle through 0 to 250, and the length is odd, so it is no multiple of any
  // power-of-two buffer and a dropped, repeated or reordered block changes the result.
  for (int i = 0; i < 3 * 1024 * 1024 + 17; ++i) content += static_cast<char>(i * 31 % 251);
  ASSERT_TRUE(WriteTextFile(Path("source"), content));
  ASSERT_TRUE(WriteTextFile(Path("existing"), "old"));
  ASSERT_EQ(chmod(Path("existing").c_str(), 0600), 0);

  EXPECT_TRUE(files_->CopyFile(Path("source").c_str(), Path("copy").c_str(), false));
  EXPECT_EQ(ReadTextFile(Path("copy")), content);
  // A new copy takes the default mode of new files, not the source's mode.
  EXPECT_EQ(ModeOf(Path("copy")), 0666 & ~CurrentUmask());

  // With overwrite off, an existing destination makes the copy fail and stay untouched.
  EXPECT_FALSE(files_->CopyFile(Path("source").c_str(), Path("existing").c_str(), false));
  EXPECT_EQ(ReadTextFile(Path("existing")), "old");
  EXPECT_TRUE(files_->CopyFile(Path("source").c_str(), Path("existing").c_str(), true));
  EXPECT_EQ(ReadTextFile(Path("existing")), content);
  // Replacing an existing file keeps its 0600 mode.
  EXPECT_EQ(ModeOf(Path("existing")), 0600u);

  ASSERT_TRUE(WriteTextFile(Path("empty"), ""));
  // An empty source still creates the destination.
  EXPECT_TRUE(files_->CopyFile(Path("empty").c_str(), Path("empty_copy").c_str(), false));
  EXPECT_TRUE(files_->FileExists(Path("empty_copy").c_str()));

  // Onto a link: the link stays, the file it leads to is replaced.
  ASSERT_TRUE(WriteTextFile(Path("link_target"), "before"));
  ASSERT_EQ(symlink("link_target", Path("link").c_str()), 0);
  // Copying onto a link replaces the file the link leads to and keeps the link itself.
  EXPECT_TRUE(files_->CopyFile(Path("empty").c_str(), Path("link").c_str(), true));
  EXPECT_TRUE(files_->IsSymbolicLink(Path("link").c_str()));
  EXPECT_EQ(ReadTextFile(Path("link_target")), "");

  EXPECT_FALSE(files_->CopyFile(Path("missing").c_str(), Path("x").c_str(), true));
  EXPECT_FALSE(files_->CopyFile(Path("source").c_str(), "", true));
  // A folder, an empty name and a missing parent folder are refused as destinations.
  EXPECT_FALSE(files_->CopyFile(Path("source").c_str(), dir_.path().c_str(), true));
  EXPECT_FALSE(files_->CopyFile(Path("source").c_str(), Path("no/folder/x").c_str(), true));
}

TEST_F(FileIOManagerTest, CopyFileRefusesToCopyAFileOntoItself) {
  lwv_test::ScopedLogCapture log;
  ASSERT_TRUE(WriteTextFile(Path("self"), "must survive"));
  ASSERT_EQ(link(Path("self").c_str(), Path("hard").c_str()), 0);
  ASSERT_EQ(symlink("self", Path("soft").c_str()), 0);
  // The same file reached by its own name, a hard link, a soft link and a path with "./" must all
  // be recognised, since copying onto itself would lose the source.
  for (const char* other : {"self", "hard", "soft", "./self"}) {
    EXPECT_FALSE(files_->CopyFile(Path("self").c_str(), Path(other).c_str(), true)) << other;
    EXPECT_EQ(ReadTextFile(Path("self")), "must survive") << other;
  }
  // Refusals are logged with this text.
  EXPECT_TRUE(log.Contains("are the same file"));
}

TEST_F(FileIOManagerTest, MoveFileNeverReplaces) {
  ASSERT_TRUE(WriteTextFile(Path("a"), "A"));
  ASSERT_TRUE(WriteTextFile(Path("b"), "B"));
  ASSERT_EQ(mkdir(Path("folder").c_str(), 0755), 0);

  // A move never replaces an existing file or folder at the destination, and a refused move leaves
  // both sides as they were.
  EXPECT_FALSE(files_->MoveFile(Path("a").c_str(), Path("b").c_str()));
  EXPECT_FALSE(files_->MoveFile(Path("a").c_str(), Path("folder").c_str()));
  EXPECT_EQ(ReadTextFile(Path("a")), "A");
  EXPECT_EQ(ReadTextFile(Path("b")), "B");

  // Moving to a new name inside a folder removes the old name.
  EXPECT_TRUE(files_->MoveFile(Path("a").c_str(), Path("folder/c").c_str()));
  EXPECT_FALSE(files_->FileExists(Path("a").c_str()));
  EXPECT_EQ(ReadTextFile(Path("folder/c")), "A");

  EXPECT_FALSE(files_->MoveFile(Path("missing").c_str(), Path("d").c_str()));
  EXPECT_FALSE(files_->MoveFile(Path("b").c_str(), ""));
  // An empty destination and a missing parent folder fail.
  EXPECT_FALSE(files_->MoveFile(Path("b").c_str(), Path("no/folder/b").c_str()));
}

// Content from the web must not become a program a double click runs: no
// file any service creates is executable under the usual umask, while
// folders stay searchable and copies of folders keep nothing of the
// source's x bits unless asked to.
TEST_F(FileIOManagerTest, FilesTheServicesCreateAreNeverExecutable) {
  // Fixing the umask at 022 makes the expected modes 0644 and 0755; the previous mask is restored
  // before the checks.
  const mode_t previous_umask = umask(022);
  ASSERT_EQ(mkdir(Path("tree").c_str(), 0755), 0);
  ASSERT_TRUE(WriteTextFile(Path("tree/tool.sh"), "#!/bin/sh\n"));
  // Both sources carry execute bits so a copy that kept the source mode would show them.
  ASSERT_EQ(chmod(Path("tree/tool.sh").c_str(), 0755), 0);
  ASSERT_TRUE(WriteTextFile(Path("tool.sh"), "#!/bin/sh\n"));
  ASSERT_EQ(chmod(Path("tool.sh").c_str(), 0755), 0);

  EXPECT_TRUE(files_->CreateEmptyFile(Path("empty").c_str()));
  EXPECT_TRUE(files_->CreateFileWithData(Path("data").c_str(), "x", 1));
  EXPECT_TRUE(files_->WriteFile(Path("written").c_str(), "x", 1));
  EXPECT_TRUE(files_->CopyFile(Path("tool.sh").c_str(), Path("copied.sh").c_str(), false));
  EXPECT_TRUE(files_->CopyDirectory(Path("tree").c_str(), Path("tree_copy").c_str(), false));
  // One entry comes from memory and one from a file with execute bits, so both kinds of zip source
  // are checked.
  std::vector<ZipEntry> entries(2);
  entries[0].data = "<html>";
  entries[0].destination_name = "page.html";
  entries[1].source_type = ZIP_SOURCE_FILE;
  entries[1].source_path = Path("tool.sh");
  entries[1].destination_name = "tool.sh";
  uint64_t raw_size = 0, zip_size = 0;
  EXPECT_TRUE(files_->ZipFiles(&entries, Path("archive.zip").c_str(), &raw_size, &zip_size));
  // The destination folder is made before unzipping into it.
  ASSERT_TRUE(files_->CreateDirectory(Path("unzipped").c_str()));
  UnzipResult unzipped;
  EXPECT_TRUE(files_->UnZip(Path("archive.zip").c_str(), Path("unzipped").c_str(), &unzipped));
  umask(previous_umask);

  for (const char* file : {"empty", "data", "written", "copied.sh", "tree_copy/tool.sh",
                           "archive.zip", "unzipped/page.html", "unzipped/tool.sh"}) {
    // Every file, including copies of the executable script and unzipped entries, ends up 0644.
    EXPECT_EQ(ModeOf(Path(file)), 0644u) << file;
  }
  // Folders keep their execute bits so they stay searchable.
  for (const char* folder : {"tree_copy", "unzipped"}) {
    EXPECT_EQ(ModeOf(Path(folder)), 0755u) << folder;
  }
}

TEST_F(FileIOManagerTest, DeleteFileUnlinksAndLogsFailures) {
  lwv_test::ScopedLogCapture log;
  ASSERT_TRUE(WriteTextFile(Path("gone"), "x"));
  ASSERT_TRUE(WriteTextFile(Path("target"), "kept"));
  ASSERT_EQ(symlink("target", Path("link").c_str()), 0);
  EXPECT_TRUE(files_->DeleteFile(Path("gone").c_str(), false));
  EXPECT_FALSE(files_->FileExists(Path("gone").c_str()));
  // Deleting a link removes only the link; the file it leads to stays.
  EXPECT_TRUE(files_->DeleteFile(Path("link").c_str(), false));
  EXPECT_EQ(ReadTextFile(Path("target")), "kept");

  // Deleting a missing file fails and logs both messages below.
  EXPECT_FALSE(files_->DeleteFile(Path("gone").c_str(), false));
  EXPECT_TRUE(log.Contains("DeleteFile called for file that does not exist. " + Path("gone")));
  // The trash flag is logged as 0 or 1.
  EXPECT_TRUE(log.Contains("DeleteFile failed. move_to_trash = 0, file=" + Path("gone")));
  EXPECT_FALSE(files_->DeleteFile(nullptr, true));
  // A null path is logged as "null".
  EXPECT_TRUE(log.Contains("DeleteFile failed. move_to_trash = 1, file=null"));
  // A folder is not deleted by DeleteFile.
  EXPECT_FALSE(files_->DeleteFile(dir_.path().c_str(), false));
}

// ---- Writers killed midway ----

// Bytes that differ for each seed and compress poorly.
std::string Noise(size_t size, unsigned seed) {
  // Each byte is bits 16 to 23 of the next state of a linear congruential step, so each seed gives
  // its own sequence with little repetition to compress.
  std::string content(size, '\0');
  for (char& byte : content) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<char>(seed >> 16);
  }
  return content;
}

bool SupportsUnnamedFiles(const std::string& folder) {
  // The flag asks for a file with no name in the folder; file systems without that support refuse
  // the open, and the test that needs it is then skipped.
  const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Forks a child that runs `pass` (with 1, 2, 3 ...) until it is killed, lets
// it finish its first pass, and kills it with SIGKILL at a random moment of
// the passes that follow. False when the child failed on its own.
bool RunAndKillAtRandom(const std::function<bool(int)>& pass, std::mt19937* random) {
  // The child writes one byte per finished pass, which is how the parent learns the first pass has
  // ended.
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return false;
  const auto start = std::chrono::steady_clock::now();
  // The timer starts before the fork, so the first measured pass includes the child's start.
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    for (int number = 1;; ++number) {
      // On any failed pass or failed notice the child exits with 1, which the parent reads as a
      // failure of its own rather than a kill.
      if (!pass(number) || write(pipe_fds[1], "x", 1) != 1) _exit(1);
    }
  }
  close(pipe_fds[1]);
  char byte;
  // A read of 0 means the child ended before finishing a pass, and the parent then kills and reaps
  // without sleeping.
  const bool first_pass_done = child > 0 && read(pipe_fds[0], &byte, 1) == 1;
  if (first_pass_done) {
    // The first pass shows how long one takes.
    const auto pass_time = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    // The delay is uniform between 0 and one pass length; for example a first pass of 80000
    // microseconds gives a kill somewhere in the next 80 ms, so it can land in any call of the
    // pass.
    std::uniform_int_distribution<long> delay(0, pass_time.count());
    std::this_thread::sleep_for(std::chrono::microseconds(delay(*random)));
  }
  // SIGKILL cannot be caught, so the child gets no chance to clean up after itself.
  if (child > 0) kill(child, SIGKILL);
  // Open until the child is gone: its next notice must not kill it first.
  close(pipe_fds[0]);
  int status = 0;
  if (child <= 0 || waitpid(child, &status, 0) != child) return false;
  // True only when the first pass finished and the child died of SIGKILL, not of an exit or
  // another signal.
  return first_pass_done && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// Every whole-file write of the services (WriteFile, CopyFile, ZipFiles,
// UnZip) runs in a child that alternates two versions of each file and is
// killed at random moments. Each target must hold one whole version, and no
// temporary file may stay behind. The one thing allowed is a complete copy
// under a temporary name: a file that replaces another holds one for the
// moment between its link and its rename.
TEST_F(FileIOManagerTest, KilledWritersLeaveWholeFilesAndNoTemporaryOnes) {
  // Skipped when the file system cannot hold unnamed files.
  if (!SupportsUnnamedFiles(dir_.path())) GTEST_SKIP() << "no unnamed files on this file system";
  // The two versions differ in size and bytes, so a cut-off or mixed file matches neither.
  const std::string big[2] = {Noise(4 << 20, 1), Noise((4 << 20) + 4321, 2)};
  const std::string small[2] = {Noise(64 << 10, 3), Noise((64 << 10) + 99, 4)};
  // Each service writes into its own folder, so leftovers can be blamed on one service; "check" is
  // where archives are unzipped for inspection.
  for (const char* folder : {"src", "write", "copy", "zip", "unzip", "check"}) {
    ASSERT_EQ(mkdir(Path(folder).c_str(), 0755), 0);
  }
  const auto entries_of = [&](int version) {
    ZipEntry entry;
    entry.data = small[version];
    entry.destination_name = "entry.bin";
    return std::vector<ZipEntry>{entry};
  };
  std::string sources[2];
  std::string archives[2];
  // The archives to unzip are built in advance, one per version, so the killed child only reads
  // them.
  for (int version = 0; version < 2; ++version) {
    sources[version] = Path("src/big" + std::to_string(version));
    archives[version] = Path("src/small" + std::to_string(version) + ".zip");
    ASSERT_TRUE(WriteTextFile(sources[version], big[version]));
    const std::vector<ZipEntry> entries = entries_of(version);
    uint64_t raw = 0, zipped = 0;
    ASSERT_TRUE(files_->ZipFiles(&entries, archives[version].c_str(), &raw, &zipped));
  }
  const auto write_all = [&](int pass) {
    // The child's passes start at 1, so versions alternate 1, 0, 1 ... after the setup pass wrote
    // version 0.
    const int version = pass % 2;
    const std::vector<ZipEntry> entries = entries_of(version);
    uint64_t raw = 0, zipped = 0;
    UnzipResult unzipped;
    return files_->WriteFile(Path("write/target").c_str(), big[version].data(),
                             static_cast<uint32_t>(big[version].size())) &&
           files_->CopyFile(sources[version].c_str(), Path("copy/target").c_str(), true) &&
           files_->ZipFiles(&entries, Path("zip/target").c_str(), &raw, &zipped) &&
           files_->UnZip(archives[version].c_str(), Path("unzip").c_str(), &unzipped);
  };
  // Every target holds a whole version before the first kill.
  ASSERT_TRUE(write_all(0));

  const auto is_big = [&](const std::string& path) {
    const std::string content = ReadTextFile(path);
    return content == big[0] || content == big[1];
  };
  const auto is_small = [&](const std::string& path) {
    const std::string content = ReadTextFile(path);
    return content == small[0] || content == small[1];
  };
  // An archive counts as whole when it unzips and its one entry matches a known version.
  const auto is_archive = [&](const std::string& path) {
    UnzipResult result;
    return files_->UnZip(path.c_str(), Path("check").c_str(), &result) &&
           is_small(Path("check/entry.bin"));
  };
  struct Target {
    const char* folder;
    const char* name;
    std::function<bool(const std::string&)> is_whole;
  };
  const Target targets[] = {{"write", "target", is_big},
                            {"copy", "target", is_big},
                            {"zip", "target", is_archive},
                            {"unzip", "entry.bin", is_small}};

  // The seed is random for each run and is printed on failure so a failing order of kills can be
  // replayed.
  const unsigned seed = std::random_device()();
  SCOPED_TRACE(testing::Message() << "random seed " << seed);
  std::mt19937 random(seed);
  constexpr int kKills = 24;
  int temporary_copies = 0;
  for (int kill_number = 0; kill_number < kKills; ++kill_number) {
    ASSERT_TRUE(RunAndKillAtRandom(write_all, &random)) << "the writer failed on its own";
    for (const Target& target : targets) {
      SCOPED_TRACE(target.folder);
      const std::string folder = Path(target.folder);
      // The real name must always hold one whole version after a kill, never part of one.
      ASSERT_TRUE(target.is_whole(folder + "/" + target.name)) << "after kill " << kill_number;
      for (const std::string& name : FolderNames(folder)) {
        if (name == target.name) continue;
        const std::string path = folder + "/" + name;
        // A temporary name starts with a dot, the target's name and a dot, and ends with ".tmp";
        // for target that means ".target." followed by anything and ".tmp".
        const bool temporary_name = name.rfind("." + std::string(target.name) + ".", 0) == 0 &&
                                    name.size() > 4 && name.substr(name.size() - 4) == ".tmp";
        // Any other leftover fails, and so does a temporary name holding less than a whole
        // version.
        ASSERT_TRUE(temporary_name && target.is_whole(path)) << "left behind: " << name;
        ++temporary_copies;
        // Removing the allowed copy keeps it from being counted again after the next kill.
        unlink(path.c_str());
      }
    }
  }
  // A copy needs a kill between two consecutive calls; anything more often
  // means the file had a name long before it was complete.
  EXPECT_LE(temporary_copies, kKills / 4);
}

TEST_F(FileIOManagerTest, TempDirectoryIsCreatedAndEndsWithASlash) {
  // TMPDIR names a folder that does not exist yet and ends with a slash, so the call must create
  // it and still return exactly one trailing slash.
  lwv_test::ScopedEnv tmpdir("TMPDIR", Path("scratch/").c_str());
  char buffer[4096];
  ASSERT_TRUE(files_->GetTempDirectory(buffer, sizeof(buffer)));
  EXPECT_EQ(std::string(buffer), Path("scratch/"));
  EXPECT_TRUE(files_->DirectoryExists(Path("scratch").c_str()));
  // The path with its '/' and terminator does not fit.
  EXPECT_FALSE(files_->GetTempDirectory(buffer, static_cast<uint32_t>(Path("scratch").size() + 1)));
  // A null buffer fails whatever size is given.
  EXPECT_FALSE(files_->GetTempDirectory(nullptr, 10));
}

}  // namespace
}  // namespace file_io
}  // namespace lwv_shell
