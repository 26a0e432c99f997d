// Temporary root, unique folders, their deletion, the cache clean-up and the
// folder eraser, on real folders below a test TMPDIR and HOME.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/core/directory_eraser_thread.h"
#include "shell/core/file_io_manager_base.h"
#include "shell/core/synchronization.h"
#include "shell/linux/file_io_manager.h"
#include "shell/linux/platform_utils.h"
#include "tests/support/file_facts.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace lwv_shell {
namespace file_io {
namespace {

using lwv_test::IsFolder;
using lwv_test::PathExists;
using lwv_test::ReadTextFile;
using lwv_test::ScopedEnv;
using lwv_test::ScopedLogCapture;
using lwv_test::ScopedTempDir;
using lwv_test::WriteTextFile;

// How long a test waits for the eraser's progress: no measurement, only the
// point at which a stuck eraser fails the test instead of hanging it.
constexpr int kProgressLimitMs = 60000;

// Points TMPDIR and HOME below base_ and unsets TMP, TEMP and XDG_DATA_HOME, so the temporary root
// and the data folders all fall below base_. Outside() holds keep.txt, which tests read back to
// show nothing outside the root was changed.
class TempFoldersTest : public ::testing::Test {
 protected:
  // base_ is declared before these members, so its path is ready when they are built.
  TempFoldersTest()
      : tmpdir_("TMPDIR", (base_.path() + "/tmp").c_str()),
        tmp_("TMP", nullptr),
        temp_("TEMP", nullptr),
        home_("HOME", (base_.path() + "/home").c_str()),
        xdg_data_("XDG_DATA_HOME", nullptr),
        manager_(new FileIOManager()) {
    // Only home is made here, not tmp, so the first test can see the root does not exist before
    // first use.
    mkdir((base_.path() + "/home").c_str(), 0700);
    // Something outside the temporary root that nothing may touch.
    mkdir(Outside().c_str(), 0700);
    WriteTextFile(Outside() + "/keep.txt", "keep");
  }

  // The root the tests expect: TMPDIR, a fixed prefix, then the effective user id. For user id
  // 1000 this is base/tmp/vorlax_lumen_weave_temp_files_1000.
  std::string Root() const {
    return base_.path() + "/tmp/vorlax_lumen_weave_temp_files_" + std::to_string(geteuid());
  }
  std::string Outside() const { return base_.path() + "/outside"; }

  // Both wrappers turn a failed call into "" so tests can compare plain strings.
  std::string RootFolder() {
    char buffer[4096];
    return manager_->GetTempRootFolder(buffer, sizeof(buffer)) ? buffer : "";
  }
  std::string UniqueFolder() {
    char buffer[4096];
    return manager_->CreateUniqueTempFolder(buffer, sizeof(buffer)) ? buffer : "";
  }

  ScopedTempDir base_;
  ScopedLogCapture log_;  // before TMPDIR changes: it makes its folder there
  ScopedEnv tmpdir_, tmp_, temp_, home_, xdg_data_;
  CefRefPtr<FileIOManager> manager_;
};

// The first GetTempRootFolder call creates the root as a 0700 folder owned by the effective user.
// lstat is used so a link at the name would be reported rather than followed. A root later opened
// up to 0777 is back at 0700 after the next call. An 8-byte buffer cannot hold the path, and a
// null buffer is refused.
TEST_F(TempFoldersTest, RootIsPerUserPrivateAndCreatedOnFirstUse) {
  EXPECT_FALSE(PathExists(Root()));
  EXPECT_EQ(RootFolder(), Root());
  struct stat status;
  ASSERT_EQ(lstat(Root().c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  EXPECT_EQ(status.st_uid, geteuid());

  // A root left readable by others is made private again.
  chmod(Root().c_str(), 0777);
  EXPECT_EQ(RootFolder(), Root());
  ASSERT_EQ(lstat(Root().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);

  char small[8];
  EXPECT_FALSE(manager_->GetTempRootFolder(small, sizeof(small)));
  EXPECT_FALSE(manager_->GetTempRootFolder(nullptr, 4096));
}

// With TMPDIR, TMP and TEMP all unset, the root is made below /tmp under the same per-user name.
TEST(TempRootDefaultTest, WithoutTemporaryVariablesTheRootIsBelowSlashTmp) {
  ScopedEnv tmpdir("TMPDIR", nullptr), tmp("TMP", nullptr), temp("TEMP", nullptr);
  CefRefPtr<FileIOManager> manager(new FileIOManager());
  char buffer[4096];
  ASSERT_TRUE(manager->GetTempRootFolder(buffer, sizeof(buffer)));
  EXPECT_EQ(std::string(buffer),
            "/tmp/vorlax_lumen_weave_temp_files_" + std::to_string(geteuid()));
  EXPECT_TRUE(IsFolder(buffer));
}

// Another account can take the root's name in a shared TMPDIR first; the
// shell then works in a private folder of its own and never in what was
// planted.
class TakenTempRootTest : public TempFoldersTest,
                          public ::testing::WithParamInterface<const char*> {
 protected:
  // Puts something that is not this user's own folder at the root's name.
  void TakeRootName() {
    // tmp is left writable by everyone, as a shared temporary folder is. "link" puts a symlink to
    // Outside() at the root's name. Otherwise a 0777 folder owned by 65534 is put there, and chown
    // to another owner needs root.
    mkdir((base_.path() + "/tmp").c_str(), 0777);
    const std::string how = GetParam();
    if (how == "link") {
      ASSERT_EQ(symlink(Outside().c_str(), Root().c_str()), 0);
    } else {
      ASSERT_EQ(mkdir(Root().c_str(), 0777), 0);
      ASSERT_EQ(chown(Root().c_str(), 65534, 65534), 0);
    }
  }
};

// RootFolder must return a different 0700 folder owned by this user, named Root() plus "_" and a
// suffix, and must log that the name was refused. Later calls return that same folder, unique
// folders go below it, and DeleteTempFolder clears them. Neither Outside() nor the planted entry
// is changed.
TEST_P(TakenTempRootTest, ShellUsesAPrivateFolderOfItsOwn) {
  // Only the foreign-folder case needs root for chown; the link case runs as any user.
  if (std::string(GetParam()) == "foreign" && geteuid() != 0) {
    GTEST_SKIP() << "needs root to give the folder to another user";
  }
  TakeRootName();
  const std::string root = RootFolder();
  ASSERT_NE(root, "");
  EXPECT_NE(root, Root());
  EXPECT_EQ(root.rfind(Root() + "_", 0), 0u) << root;
  struct stat status;
  ASSERT_EQ(lstat(root.c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  EXPECT_EQ(status.st_uid, geteuid());
  EXPECT_TRUE(log_.Contains("refused"));

  // The same folder for the rest of the process, whatever the name does.
  EXPECT_EQ(RootFolder(), root);
  const std::string unique = UniqueFolder();
  EXPECT_EQ(unique.rfind(root + "/", 0), 0u) << unique;
  WriteTextFile(unique + "/scratch.txt", "x");
  EXPECT_TRUE(manager_->DeleteTempFolder());
  EXPECT_FALSE(PathExists(unique));
  EXPECT_EQ(ReadTextFile(Outside() + "/keep.txt"), "keep");
  ASSERT_EQ(lstat(Root().c_str(), &status), 0);
  // lstat checks the planted entry itself: still the link, or still the folder owned by 65534.
  EXPECT_TRUE(S_ISLNK(status.st_mode) || status.st_uid == 65534u) << "the planted name changed";
}

// Runs the test once for each way of taking the name.
INSTANTIATE_TEST_SUITE_P(LinkOrForeignFolder, TakenTempRootTest,
                         ::testing::Values("link", "foreign"));

// A unique name is digits with an optional leading minus, an underscore, then digits. A 4-byte
// buffer is too small and a null buffer is refused. Two folders made one after the other must
// differ and sit directly below Root().
TEST_F(TempFoldersTest, UniqueNamesAndFoldersDiffer) {
  char name[64];
  ASSERT_TRUE(manager_->GenerateUniqueName(name, sizeof(name)));
  EXPECT_THAT(name, ::testing::MatchesRegex("-?[0-9]+_[0-9]+"));
  char tiny[4];
  EXPECT_FALSE(manager_->GenerateUniqueName(tiny, sizeof(tiny)));
  EXPECT_FALSE(manager_->GenerateUniqueName(nullptr, 64));

  const std::string first = UniqueFolder();
  const std::string second = UniqueFolder();
  ASSERT_NE(first, "");
  ASSERT_NE(second, "");
  EXPECT_NE(first, second);
  for (const std::string& folder : {first, second}) {
    EXPECT_EQ(folder.rfind(Root() + "/", 0), 0u) << folder;
    EXPECT_TRUE(IsFolder(folder));
  }
  // Root() alone is longer than 32 bytes, so the folder's path cannot fit and the call fails.
  char small[32];
  EXPECT_FALSE(manager_->CreateUniqueTempFolder(small, sizeof(small)));
}

// Null and empty paths fail. An existing folder counts as success. Missing parents such as a and b
// are made along with c. A path below a regular file fails, and the path is logged.
TEST_F(TempFoldersTest, CreateDirectoryIfNeeded) {
  EXPECT_FALSE(manager_->CreateDirectoryIfNeeded(nullptr));
  EXPECT_FALSE(manager_->CreateDirectoryIfNeeded(""));
  EXPECT_TRUE(manager_->CreateDirectoryIfNeeded(Outside().c_str()));
  EXPECT_TRUE(manager_->CreateDirectoryIfNeeded((base_.path() + "/a/b/c").c_str()));
  EXPECT_TRUE(IsFolder(base_.path() + "/a/b/c"));
  const std::string under_file = Outside() + "/keep.txt/sub";
  EXPECT_FALSE(manager_->CreateDirectoryIfNeeded(under_file.c_str()));
  EXPECT_TRUE(log_.Contains("Failed to create directory " + under_file));
}

// Each of these must be refused: an empty path, a folder outside, a ".." that climbs out of the
// root, links that lead out (with or without a trailing '/'), a link that leads inside, a missing
// path, and null. Afterwards the outside file, the sibling folder and the inner file are all still
// there.
TEST_F(TempFoldersTest, DeleteTempSubfolderRefusesEverythingOutsideTheRoot) {
  const std::string root = RootFolder();
  ASSERT_NE(root, "");
  mkdir((root + "/inner").c_str(), 0700);
  WriteTextFile(root + "/inner/f.txt", "x");
  symlink(Outside().c_str(), (root + "/to_outside").c_str());
  symlink((root + "/inner").c_str(), (root + "/to_inner").c_str());
  // A sibling of the root, reachable from it only through "/../other".
  mkdir((base_.path() + "/tmp/other").c_str(), 0700);

  const std::string refused[] = {
      "",
      Outside(),
      root + "/../other",
      root + "/to_outside",
      root + "/to_outside/",
      root + "/to_inner",  // a link is refused even when it leads inside
      root + "/missing",
  };
  for (const std::string& path : refused) {
    EXPECT_FALSE(manager_->DeleteTempSubfolder(path.c_str())) << path;
  }
  EXPECT_FALSE(manager_->DeleteTempSubfolder(nullptr));
  EXPECT_EQ(ReadTextFile(Outside() + "/keep.txt"), "keep");
  EXPECT_TRUE(IsFolder(base_.path() + "/tmp/other"));
  EXPECT_EQ(ReadTextFile(root + "/inner/f.txt"), "x");
}

// The whole unique folder goes, including nested folders and the links inside it. The folders and
// files the links lead to stay, and so does the root.
TEST_F(TempFoldersTest, DeleteTempSubfolderErasesTheFolderButNotWhatLinksLeadTo) {
  const std::string folder = UniqueFolder();
  ASSERT_NE(folder, "");
  mkdir((folder + "/a").c_str(), 0700);
  mkdir((folder + "/a/b").c_str(), 0700);
  WriteTextFile(folder + "/a/b/deep.txt", "deep");
  WriteTextFile(folder + "/top.txt", "top");
  symlink(Outside().c_str(), (folder + "/a/dir_link").c_str());
  symlink((Outside() + "/keep.txt").c_str(), (folder + "/file_link").c_str());

  // The path may be written with a ".." that stays inside and a trailing '/'.
  const std::string spelled = folder + "/a/../";
  EXPECT_TRUE(manager_->DeleteTempSubfolder(spelled.c_str()));
  EXPECT_FALSE(PathExists(folder));
  EXPECT_TRUE(IsFolder(Root()));
  EXPECT_EQ(ReadTextFile(Outside() + "/keep.txt"), "keep");
}

// Unique folders, loose files and links in the root are all removed, but the root stays. Its only
// remaining entry is the empty ".instances" folder.
TEST_F(TempFoldersTest, DeleteTempFolderEmptiesTheRootAndKeepsIt) {
  const std::string folder = UniqueFolder();
  ASSERT_NE(folder, "");
  WriteTextFile(folder + "/f.txt", "f");
  WriteTextFile(Root() + "/loose.txt", "l");
  symlink(Outside().c_str(), (Root() + "/link").c_str());

  EXPECT_TRUE(manager_->DeleteTempFolder());
  EXPECT_TRUE(IsFolder(Root()));
  // Only the folder whose lock tells that instances use the root is left.
  EXPECT_TRUE(IsFolder(Root() + "/.instances"));
  EXPECT_TRUE(manager_->IsDirectoryEmpty((Root() + "/.instances").c_str()));
  std::deque<DirectoryEntry> entries;
  ASSERT_TRUE(manager_->ReadDirectory(Root().c_str(), LIST_ALL, nullptr, &entries, 0, nullptr));
  ASSERT_EQ(1u, entries.size());
  EXPECT_EQ(".instances", entries[0].name);
  EXPECT_EQ(ReadTextFile(Outside() + "/keep.txt"), "keep");
}

// A user who starts the shell a second time: the second start-up leaves
// the files of the first alone, and clears them once no other instance
// runs.
TEST_F(TempFoldersTest, DeleteTempFolderLeavesAnotherInstancesFiles) {
  const std::string folder = UniqueFolder();
  ASSERT_NE(folder, "");
  WriteTextFile(folder + "/in-use.txt", "page files");

  // The other instance, holding the root as every instance does.
  const int other = open((Root() + "/.instances").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(0, flock(other, LOCK_SH));
  // While another holder has the shared lock, the call still returns true but leaves that
  // instance's files in place and logs why.
  EXPECT_TRUE(manager_->DeleteTempFolder());
  EXPECT_EQ("page files", ReadTextFile(folder + "/in-use.txt"));
  EXPECT_TRUE(log_.Contains("is in use by another instance; not cleared"));

  // This instance still holds the root: the other one cannot clear it.
  EXPECT_NE(0, flock(other, LOCK_EX | LOCK_NB));
  // Once this holder is closed, no other instance holds the lock, so the next call clears the
  // folder.
  close(other);
  EXPECT_TRUE(manager_->DeleteTempFolder());
  EXPECT_FALSE(IsFolder(folder));
}

// With XDG_DATA_HOME unset, the cache folder is expected below HOME's .local/share. current_ is
// the versioned folder that the shell keeps.
class CacheFoldersTest : public TempFoldersTest {
 protected:
  CacheFoldersTest() : platform_(core::PlatformUtils::Create()) {
    cache_ = base_.path() + "/home/.local/share/vorlax-lumen-weave/data/cache";
    current_ = cache_ + "/14_2_4_0";
  }
  std::unique_ptr<core::PlatformUtilsBase> platform_;
  std::string cache_;
  std::string current_;
};

// No cleanup thread is returned for a null platform, a missing cache folder or an empty one. With
// other versions present, the caller gets a thread it owns. After Join, only current_ and its
// content remain.
TEST_F(CacheFoldersTest, CleanupKeepsOnlyThisVersionsCache) {
  EXPECT_EQ(manager_->StartCacheCleanup(nullptr), nullptr);
  EXPECT_EQ(manager_->StartCacheCleanup(platform_.get()), nullptr);  // no cache folder
  ASSERT_TRUE(manager_->CreateDirectory(cache_.c_str()));
  EXPECT_EQ(manager_->StartCacheCleanup(platform_.get()), nullptr);  // empty

  ASSERT_TRUE(manager_->CreateDirectory((current_ + "/Cache").c_str()));
  WriteTextFile(current_ + "/Cache/data", "now");
  ASSERT_TRUE(manager_->CreateDirectory((cache_ + "/13_0_0_0/Cache").c_str()));
  WriteTextFile(cache_ + "/13_0_0_0/Cache/data", "old");
  WriteTextFile(cache_ + "/stray.txt", "old");

  // unique_ptr owns the returned thread, and Join waits so the checks see the finished erase.
  std::unique_ptr<core::StoppableThread> cleanup(manager_->StartCacheCleanup(platform_.get()));
  ASSERT_NE(cleanup, nullptr);
  EXPECT_TRUE(cleanup->Join());
  EXPECT_EQ(ReadTextFile(current_ + "/Cache/data"), "now");
  EXPECT_FALSE(PathExists(cache_ + "/13_0_0_0"));
  EXPECT_FALSE(PathExists(cache_ + "/stray.txt"));
}

// A null platform gives false with a log line. A missing folder counts as empty and gives true. A
// filled folder has its content erased, but the folder itself is kept.
TEST_F(CacheFoldersTest, DeleteCacheFolderEmptiesThisVersionsCache) {
  EXPECT_FALSE(manager_->DeleteCacheFolder(nullptr));
  EXPECT_TRUE(log_.Contains("Failed to erase cache folder."));

  EXPECT_TRUE(manager_->DeleteCacheFolder(platform_.get()));  // missing counts as empty
  EXPECT_TRUE(log_.Contains("DeleteCacheFolder called and cache folder was empty"));

  ASSERT_TRUE(manager_->CreateDirectory((current_ + "/Cache").c_str()));
  WriteTextFile(current_ + "/Cache/data", "now");
  WriteTextFile(current_ + "/Cookies", "c");
  EXPECT_TRUE(manager_->DeleteCacheFolder(platform_.get()));
  EXPECT_TRUE(log_.Contains("Attempting to clear cache folder: " + current_));
  EXPECT_TRUE(log_.Contains("Cache folder erased"));
  EXPECT_TRUE(IsFolder(current_));
  EXPECT_TRUE(manager_->IsDirectoryEmpty(current_.c_str()));
}

// The eraser's own states, with the file services' seams replaced where a
// state cannot be reached on demand otherwise.

class StopWhileDeletingManager : public FileIOManager {
 public:
  // Waits inside the first deletion until the eraser reports a stop request, up to
  // kProgressLimitMs, then deletes that one file as usual. The flags are atomic because the eraser
  // thread writes them while the test thread reads them.
  bool DeleteFile(const char* path, bool move_to_trash) override {
    entered = true;
    stop_seen = lwv_test::WaitUntil([this] { return eraser->IsStopRequested(); },
                                    kProgressLimitMs, 1);
    return FileIOManager::DeleteFile(path, move_to_trash);
  }
  std::atomic<bool> entered{false};
  std::atomic<bool> stop_seen{false};
  // Set by the test before Start, so DeleteFile never reads a null pointer.
  DirectoryEraserThread* eraser = nullptr;
};

class AlwaysTimedOutManager : public FileIOManager {
 public:
  // Reports expiry whenever a positive limit is given, so a run with a limit ends at its first
  // check and a run with 0 never does.
  bool HasTimedOut(int timeout_ms, clock_t /*start*/) override { return timeout_ms > 0; }
};

class EraserTest : public ::testing::Test {
 protected:
  EraserTest() {
    folder_ = dir_.Join("erase");
    mkdir(folder_.c_str(), 0700);
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
      WriteTextFile(folder_ + "/" + name, name);
    }
  }
  // The eraser is a local object: it is checked as not started, then started and joined before its
  // final state is returned.
  int Run(FileIOManagerBase* manager, const char* path, const char* keep, int timeout_ms) {
    DirectoryEraserThread eraser(manager, path, keep, timeout_ms);
    EXPECT_EQ(eraser.state(), ERASER_NOT_STARTED);
    EXPECT_TRUE(eraser.Start());
    EXPECT_TRUE(eraser.Join());
    return eraser.state();
  }

  ScopedTempDir dir_;
  std::string folder_;
  ScopedLogCapture log_;
};

// A null manager or a missing path ends the run as ERASER_INVALID_INPUT with a log line, and
// nothing is erased.
TEST_F(EraserTest, InvalidInputEndsAtOnce) {
  CefRefPtr<FileIOManager> manager(new FileIOManager());
  EXPECT_EQ(Run(nullptr, folder_.c_str(), nullptr, 0), ERASER_INVALID_INPUT);
  EXPECT_TRUE(log_.Contains("DirectoryEraserThread passed null file manager pointer"));
  const std::string missing = dir_.Join("missing");
  EXPECT_EQ(Run(manager.get(), missing.c_str(), nullptr, 0), ERASER_INVALID_INPUT);
  EXPECT_TRUE(log_.Contains("DirectoryEraserThread passed non-existent path: " + missing));
  EXPECT_TRUE(PathExists(folder_ + "/a.txt"));
}

TEST_F(EraserTest, KeepsTheNamedSubfolderAndIgnoresAnInvalidOne) {
  CefRefPtr<FileIOManager> manager(new FileIOManager());
  const std::string keep = folder_ + "/keep";
  mkdir(keep.c_str(), 0700);
  WriteTextFile(keep + "/k.txt", "k");
  // The kept folder is matched even when written with a trailing '/'.
  EXPECT_EQ(Run(manager.get(), folder_.c_str(), (keep + "/").c_str(), 0), ERASER_SUCCEEDED);
  EXPECT_EQ(ReadTextFile(keep + "/k.txt"), "k");
  EXPECT_FALSE(PathExists(folder_ + "/a.txt"));
  EXPECT_TRUE(log_.Contains("DirectoryEraserThread for path: " + folder_ + " succeeded"));

  // A folder outside the erased one is no valid exception: nothing is kept.
  EXPECT_EQ(Run(manager.get(), folder_.c_str(), dir_.path().c_str(), 0), ERASER_SUCCEEDED);
  EXPECT_TRUE(log_.Contains("DirectoryEraserThread passed invalid subfolder_to_ignore_ value: " +
                            dir_.path()));
  EXPECT_TRUE(manager->IsDirectoryEmpty(folder_.c_str()));
}

// Keeping a nested folder also keeps outer and inner on the way to it, while their other content
// is erased.
TEST_F(EraserTest, KeepsASubfolderDeeperDownWithTheFoldersOnItsWay) {
  CefRefPtr<FileIOManager> manager(new FileIOManager());
  const std::string keep = folder_ + "/outer/inner/keep";
  ASSERT_TRUE(manager->CreateDirectory(keep.c_str()));
  WriteTextFile(keep + "/k.txt", "k");
  WriteTextFile(folder_ + "/outer/gone.txt", "g");
  ASSERT_TRUE(manager->CreateDirectory((folder_ + "/outer/inner/gone").c_str()));
  EXPECT_EQ(Run(manager.get(), folder_.c_str(), keep.c_str(), 0), ERASER_SUCCEEDED);
  EXPECT_EQ(ReadTextFile(keep + "/k.txt"), "k");
  EXPECT_FALSE(PathExists(folder_ + "/outer/gone.txt"));
  EXPECT_FALSE(PathExists(folder_ + "/outer/inner/gone"));
  EXPECT_FALSE(PathExists(folder_ + "/a.txt"));
}

TEST_F(EraserTest, StoppedWhileRunning) {
  CefRefPtr<StopWhileDeletingManager> manager(new StopWhileDeletingManager());
  DirectoryEraserThread eraser(manager.get(), folder_.c_str(), nullptr, 0);
  // Set before Start, so the eraser thread can never see a null pointer.
  manager->eraser = &eraser;
  ASSERT_TRUE(eraser.Start());
  EXPECT_TRUE(lwv_test::WaitUntil([&] { return manager->entered.load(); }, kProgressLimitMs, 1))
      << "the eraser deleted nothing";
  // Stop is called while the eraser waits inside DeleteFile. The manager sees the request,
  // finishes that single deletion, and the run ends as ERASER_STOPPED.
  EXPECT_TRUE(eraser.Stop());
  EXPECT_TRUE(manager->stop_seen) << "the deletion never saw the stop request";
  EXPECT_EQ(eraser.state(), ERASER_STOPPED);
  EXPECT_TRUE(log_.Contains("DirectoryEraserThread for path: " + folder_ + " was stopped"));
  EXPECT_FALSE(manager->IsDirectoryEmpty(folder_.c_str()));  // only one file went
}

TEST_F(EraserTest, TimedOutBeforeTheFirstEntry) {
  CefRefPtr<AlwaysTimedOutManager> manager(new AlwaysTimedOutManager());
  // With a limit of 5, the run ends as ERASER_TIMED_OUT before any file is deleted.
  EXPECT_EQ(Run(manager.get(), folder_.c_str(), nullptr, 5), ERASER_TIMED_OUT);
  EXPECT_TRUE(log_.Contains("DirectoryEraserThread for path: " + folder_ + " timed out"));
  EXPECT_TRUE(PathExists(folder_ + "/a.txt"));
  // Without a limit the same services erase everything.
  EXPECT_EQ(Run(manager.get(), folder_.c_str(), nullptr, 0), ERASER_SUCCEEDED);
}

TEST_F(EraserTest, FailureIsReported) {
  // Files the services refuse to delete end the erase as failed.
  class RefusingDeleteManager : public FileIOManager {
   public:
    bool DeleteFile(const char*, bool) override { return false; }
  };
  // DeleteFile returning false for every file makes the run end as ERASER_FAILED with a log line
  // naming the folder.
  CefRefPtr<RefusingDeleteManager> manager(new RefusingDeleteManager());
  EXPECT_EQ(Run(manager.get(), folder_.c_str(), nullptr, 0), ERASER_FAILED);
  EXPECT_TRUE(log_.Contains("DirectoryEraserThread for path: " + folder_ + " failed"));
}

}  // namespace
}  // namespace file_io
}  // namespace lwv_shell
