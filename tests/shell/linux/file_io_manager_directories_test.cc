/*
 * Tests FileIOManager's folder operations against a real temporary tree: existence, emptiness and
 * times, creation with parents, deletion, copying, moving and listing. A fixture builds small
 * trees under a ScopedTempDir and checks the results both through the manager and directly with
 * stat, readlink and nftw. Copy tests cover followed links, refusals to copy or move a folder into
 * itself, and limits on link loops and ladders; cross-file-system moves keep links as links.
 * Listing tests cover type and extension filters, appending to the caller's deque, processor-time
 * limits, and agreement with the system on write rights. A subclass forces a failed read partway
 * through a listing.
 */
#include <fcntl.h>
#include <ftw.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "shell/linux/file_io_manager.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unprivileged.h"

namespace lwv_shell {
namespace file_io {
namespace {

using lwv_test::ReadTextFile;
using lwv_test::WriteTextFile;

ino_t InodeOf(const std::string& path) {
  struct stat st = {};
  // Uses lstat so a link's own inode is read; on failure the zeroed struct gives 0.
  lstat(path.c_str(), &st);
  return st.st_ino;
}

// Regular files below `folder`, links not followed.
size_t CountFiles(const std::string& folder) {
  // Static because nftw takes a plain function pointer, so the lambda cannot capture a local; it
  // is reset to zero on each call.
  static size_t count;
  count = 0;
  nftw(folder.c_str(),
       [](const char*, const struct stat* st, int, struct FTW*) {
         if (S_ISREG(st->st_mode)) ++count;
         return 0;
       },
       16, FTW_PHYS);
  return count;
}

std::string LinkTarget(const std::string& path) {
  char buffer[4096];
  const ssize_t length = readlink(path.c_str(), buffer, sizeof(buffer));
  // readlink adds no terminator, so only the returned length is copied; a failure gives "".
  return length < 0 ? "" : std::string(buffer, static_cast<size_t>(length));
}

// A folder on another file system than `near`, for moves that cannot
// rename; null when there is none.
std::unique_ptr<lwv_test::ScopedTempDir> OtherFileSystemFolder(const std::string& near) {
  // Equal st_dev values mean /dev/shm shares the file system of `near`, so a move there would
  // still be a plain rename and the test would prove nothing.
  struct stat here = {};
  struct stat shm = {};
  if (stat(near.c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 ||
      here.st_dev == shm.st_dev || access("/dev/shm", W_OK) != 0) {
    return nullptr;
  }
  // TMPDIR points at /dev/shm only while the folder is made; the returned folder keeps its path
  // after the variable is restored.
  lwv_test::ScopedEnv tmpdir("TMPDIR", "/dev/shm");
  auto folder = std::make_unique<lwv_test::ScopedTempDir>();
  // An empty path means the folder could not be made.
  if (folder->path().empty()) return nullptr;
  return folder;
}

class FileIODirectoriesTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& relative) const { return dir_.Join(relative); }
  void MakeFolder(const std::string& relative) {
    ASSERT_EQ(mkdir(Path(relative).c_str(), 0755), 0) << relative;
  }

  // a.txt, sub/b.txt, sub/deeper/c.txt
  void MakeTree(const std::string& root) {
    MakeFolder(root);
    MakeFolder(root + "/sub");
    MakeFolder(root + "/sub/deeper");
    ASSERT_TRUE(WriteTextFile(Path(root + "/a.txt"), "A"));
    ASSERT_TRUE(WriteTextFile(Path(root + "/sub/b.txt"), "B"));
    ASSERT_TRUE(WriteTextFile(Path(root + "/sub/deeper/c.txt"), "C"));
  }

  void ExpectTree(const std::string& root) {
    EXPECT_EQ(ReadTextFile(Path(root + "/a.txt")), "A");
    EXPECT_EQ(ReadTextFile(Path(root + "/sub/b.txt")), "B");
    EXPECT_EQ(ReadTextFile(Path(root + "/sub/deeper/c.txt")), "C");
  }

  lwv_test::ScopedTempDir dir_;
  // Each test gets a fresh manager, held by CefRefPtr.
  CefRefPtr<FileIOManager> files_ = new FileIOManager();
};

TEST_F(FileIODirectoriesTest, ExistenceTimesAndEmptiness) {
  MakeFolder("empty");
  MakeFolder("hidden");
  ASSERT_TRUE(WriteTextFile(Path("hidden/.dot"), ""));
  ASSERT_TRUE(WriteTextFile(Path("file"), ""));
  ASSERT_EQ(symlink("hidden", Path("link").c_str()), 0);

  EXPECT_TRUE(files_->DirectoryExists(Path("empty").c_str()));
  // A link to a folder counts as a folder.
  EXPECT_TRUE(files_->DirectoryExists(Path("link").c_str()));
  EXPECT_FALSE(files_->DirectoryExists(Path("file").c_str()));
  EXPECT_FALSE(files_->DirectoryExists(Path("missing").c_str()));
  EXPECT_FALSE(files_->DirectoryExists(""));
  EXPECT_FALSE(files_->DirectoryExists(nullptr));

  EXPECT_TRUE(files_->IsDirectoryEmpty(Path("empty").c_str()));
  // A folder that does not exist counts as empty.
  EXPECT_TRUE(files_->IsDirectoryEmpty(Path("missing").c_str()));
  EXPECT_FALSE(files_->IsDirectoryEmpty(Path("hidden").c_str()));

  // 1600000000.9 seconds, used for both access and modification time.
  const struct timespec times[2] = {{1600000000, 900000000}, {1600000000, 900000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, Path("empty").c_str(), times, 0), 0);
  uint64_t creation = 0;
  uint64_t modification = 7;
  ASSERT_TRUE(files_->GetDirectoryTimes(Path("empty").c_str(), &creation, &modification));
  // The 0.9 s fraction is dropped: 1600000000 s gives 1600000000000 ms, not 1600000000900.
  EXPECT_EQ(modification, 1600000000000u);
  EXPECT_GT(creation, 0u);
  modification = 7;
  EXPECT_FALSE(files_->GetDirectoryTimes(Path("file").c_str(), &creation, &modification));
  EXPECT_FALSE(files_->GetDirectoryTimes(Path("empty").c_str(), nullptr, &modification));
  // Neither failing call wrote the modification time, whether it failed on a non-folder or on a
  // null output pointer.
  EXPECT_EQ(modification, 7u);
}

TEST_F(FileIODirectoriesTest, CreateDirectoryMakesMissingParents) {
  EXPECT_TRUE(files_->CreateDirectory(Path("x/y").c_str()));
  EXPECT_TRUE(files_->DirectoryExists(Path("x/y").c_str()));
  // Creating a folder that already exists fails.
  EXPECT_FALSE(files_->CreateDirectory(Path("x/y").c_str()));
  // Doubled slashes, "." and a trailing slash are accepted and resolve to x/z/w.
  EXPECT_TRUE(files_->CreateDirectory(Path("x//z/./w/").c_str()));
  EXPECT_TRUE(files_->DirectoryExists(Path("x/z/w").c_str()));

  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  // The result is stored and the working directory restored before anything is checked, so a
  // failed check cannot leave the process inside the temporary folder.
  const bool relative = files_->CreateDirectory("a/b/c");
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_TRUE(relative);
  EXPECT_TRUE(files_->DirectoryExists(Path("a/b/c").c_str()));

  ASSERT_TRUE(WriteTextFile(Path("file"), ""));
  // A file standing where a parent folder should be makes creation fail.
  EXPECT_FALSE(files_->CreateDirectory(Path("file/inner").c_str()));
  EXPECT_FALSE(files_->CreateDirectory(""));
  EXPECT_FALSE(files_->CreateDirectory(nullptr));
}

TEST_F(FileIODirectoriesTest, DeleteDirectoryRemovesLinksNotTheirTargets) {
  lwv_test::ScopedLogCapture log;
  MakeTree("tree");
  MakeTree("outside");
  ASSERT_EQ(symlink(Path("outside").c_str(), Path("tree/sub/to_outside").c_str()), 0);
  ASSERT_EQ(symlink(Path("outside/a.txt").c_str(), Path("tree/to_file").c_str()), 0);
  // tree holds links to a folder and to a file in outside; deleting tree removes the links
  // themselves, and outside keeps all its files.
  EXPECT_TRUE(files_->DeleteDirectory(Path("tree").c_str(), false));
  EXPECT_FALSE(files_->DirectoryExists(Path("tree").c_str()));
  ExpectTree("outside");

  EXPECT_FALSE(files_->DeleteDirectory(Path("tree").c_str(), false));
  // The path follows the colon directly in the log line; a null path is logged as "null".
  EXPECT_TRUE(log.Contains("DeleteDirectory failed for path:" + Path("tree")));
  EXPECT_FALSE(files_->DeleteDirectory(nullptr, false));
  EXPECT_TRUE(log.Contains("DeleteDirectory failed for path:null"));
}

TEST_F(FileIODirectoriesTest, CopyDirectoryCopiesTheTreeFollowingLinks) {
  MakeTree("source");
  ASSERT_TRUE(WriteTextFile(Path("outside.txt"), "linked"));
  ASSERT_EQ(symlink(Path("outside.txt").c_str(), Path("source/link.txt").c_str()), 0);
  ASSERT_EQ(symlink(Path("nowhere").c_str(), Path("source/dangling").c_str()), 0);

  EXPECT_TRUE(files_->CopyDirectory(Path("source").c_str(), Path("made/copy").c_str(), false));
  ExpectTree("made/copy");
  // The link is followed: the copy holds a regular file with the target's text.
  EXPECT_FALSE(files_->IsSymbolicLink(Path("made/copy/link.txt").c_str()));
  EXPECT_EQ(ReadTextFile(Path("made/copy/link.txt")), "linked");
  // A dangling link has nothing to copy and leaves no entry, yet the copy as a whole still
  // succeeds.
  EXPECT_FALSE(files_->FileExists(Path("made/copy/dangling").c_str()));

  // Existing files are replaced only with overwrite.
  ASSERT_TRUE(WriteTextFile(Path("made/copy/a.txt"), "changed"));
  // Without overwrite the copy fails at the existing file and leaves it unchanged; the next call,
  // with overwrite, replaces it.
  EXPECT_FALSE(files_->CopyDirectory(Path("source").c_str(), Path("made/copy").c_str(), false));
  EXPECT_EQ(ReadTextFile(Path("made/copy/a.txt")), "changed");
  EXPECT_TRUE(files_->CopyDirectory(Path("source").c_str(), Path("made/copy").c_str(), true));
  ExpectTree("made/copy");

  EXPECT_FALSE(files_->CopyDirectory(Path("missing").c_str(), Path("x").c_str(), false));
  EXPECT_FALSE(files_->CopyDirectory(Path("source").c_str(), "", false));
  ASSERT_TRUE(WriteTextFile(Path("a_file"), ""));
  // A destination that is an existing file makes the copy fail.
  EXPECT_FALSE(files_->CopyDirectory(Path("source").c_str(), Path("a_file").c_str(), false));
}

TEST_F(FileIODirectoriesTest, CopiesAndMovesIntoThemselvesAreRefused) {
  MakeTree("tree");
  ASSERT_EQ(symlink(Path("tree").c_str(), Path("alias").c_str()), 0);
  // Every destination resolves into tree: the folder itself, a new folder below it, a path through
  // the alias link, and a path whose "." and ".." come back inside it.
  const std::vector<std::string> inside = {"tree", "tree/sub/new", "alias/new", "tree/./x/../y"};
  for (const std::string& destination : inside) {
    EXPECT_FALSE(files_->CopyDirectory(Path("tree").c_str(), Path(destination).c_str(), true))
        << destination;
    EXPECT_FALSE(files_->MoveDirectory(Path("tree").c_str(), Path(destination).c_str()))
        << destination;
  }
  ExpectTree("tree");
  // The refused calls created nothing inside the tree, including through the alias.
  EXPECT_FALSE(files_->DirectoryExists(Path("tree/sub/new").c_str()));
  EXPECT_FALSE(files_->DirectoryExists(Path("tree/new").c_str()));
  // A sibling whose name starts with the source's name is not inside it.
  EXPECT_TRUE(files_->CopyDirectory(Path("tree").c_str(), Path("tree2").c_str(), false));
  ExpectTree("tree2");
}

// A link back up the tree stops the copy; links across it copy the folder
// they name again, but a ladder of links stops before the copy holds more
// than 16 times what the tree really does: 10 levels of 10 links each would
// otherwise copy its one file 10^10 times.
TEST_F(FileIODirectoriesTest, CopyDirectoryEndsAtLinkLoopsAndLadders) {
  struct Case {
    const char* what;
    bool ladder;  // folders d0 to d3 and d0/f.txt, else MakeTree's
    std::vector<std::pair<std::string, std::string>> links;  // name, target
    bool copied;
    const char* log;  // the reason a failed copy logs
    // Upper bound on the regular files left in the copy, counted without following links.
    size_t most_files;
  };
  // In the first case sub/up points at "..", which is tree itself, so the copy fails after copying
  // at most tree's three files.
  const Case cases[] = {
      {"a link back up", false, {{"sub/up", ".."}}, false, "leads back to a folder being copied",
       3},
      // a.txt, then sub's two files three times.
      {"two links to one folder", false, {{"x", "sub"}, {"y", "sub"}}, true, "", 7},
      // d0 holds a file, each dK four links to d(K-1): 1 + 4 + 16 + 64 copies.
      {"a ladder",
       true,
       {{"d1/a", "../d0"}, {"d1/b", "../d0"}, {"d1/c", "../d0"}, {"d1/d", "../d0"},
        {"d2/a", "../d1"}, {"d2/b", "../d1"}, {"d2/c", "../d1"}, {"d2/d", "../d1"},
        {"d3/a", "../d2"}, {"d3/b", "../d2"}, {"d3/c", "../d2"}, {"d3/d", "../d2"}},
       false,
       "is reached through links more than 16 times",
       16},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lwv_test::ScopedLogCapture log;
    // Each case gets its own tree and copy folder, numbered by index, so files copied in one case
    // are not counted in the next.
    const std::string tree = "tree" + std::to_string(index);
    const std::string copy = "copy" + std::to_string(index++);
    if (c.ladder) {
      // The "" entry makes the tree's root itself; d0 to d3 sit directly under it.
      for (const char* folder : {"", "/d0", "/d1", "/d2", "/d3"}) MakeFolder(tree + folder);
      ASSERT_TRUE(WriteTextFile(Path(tree + "/d0/f.txt"), "F"));
    } else {
      MakeTree(tree);
    }
    for (const auto& [name, target] : c.links) {
      // Targets are relative, so each one resolves from the folder that holds the link.
      ASSERT_EQ(symlink(target.c_str(), Path(tree + "/" + name).c_str()), 0) << name;
    }

    EXPECT_EQ(c.copied, files_->CopyDirectory(Path(tree).c_str(), Path(copy).c_str(), false));
    // A refused copy may leave a partial copy behind; only its file count is bounded.
    if (!c.copied) EXPECT_TRUE(log.Contains(c.log));
    EXPECT_LE(CountFiles(Path(copy)), c.most_files);
  }
  // copy1 comes from the two-links case, which succeeded: y was copied as a full folder, down to
  // sub's deeper level.
  ExpectTree("copy1");
  EXPECT_EQ(ReadTextFile(Path("copy1/y/deeper/c.txt")), "C");
}

TEST_F(FileIODirectoriesTest, MoveDirectoryRenamesWithinAFileSystem) {
  MakeTree("from");
  const ino_t inode = InodeOf(Path("from/a.txt"));
  EXPECT_TRUE(files_->MoveDirectory(Path("from").c_str(), Path("new/parent/to").c_str()));
  EXPECT_FALSE(files_->DirectoryExists(Path("from").c_str()));
  ExpectTree("new/parent/to");
  // The same inode shows the tree was renamed, not copied.
  EXPECT_EQ(InodeOf(Path("new/parent/to/a.txt")), inode);  // renamed, not copied

  MakeTree("other");
  // An existing destination is never replaced, whether it holds files, is empty or is a file, and
  // the source stays whole each time.
  EXPECT_FALSE(files_->MoveDirectory(Path("other").c_str(), Path("new/parent/to").c_str()));
  ExpectTree("other");
  ExpectTree("new/parent/to");
  MakeFolder("empty_target");
  EXPECT_FALSE(files_->MoveDirectory(Path("other").c_str(), Path("empty_target").c_str()));
  ASSERT_TRUE(WriteTextFile(Path("file_target"), "f"));
  EXPECT_FALSE(files_->MoveDirectory(Path("other").c_str(), Path("file_target").c_str()));
  EXPECT_EQ(ReadTextFile(Path("file_target")), "f");
  ExpectTree("other");
  EXPECT_FALSE(files_->MoveDirectory(Path("missing").c_str(), Path("x").c_str()));
  EXPECT_FALSE(files_->MoveDirectory(Path("other").c_str(), ""));
}

TEST_F(FileIODirectoriesTest, MoveDirectoryAcrossFileSystemsCopiesLinksAsLinks) {
  const auto remote_folder = OtherFileSystemFolder(dir_.path());
  // GTEST_SKIP ends the test when no writable second file system exists.
  if (!remote_folder) GTEST_SKIP() << "no second file system";
  const std::string remote = remote_folder->path();
  const std::string from = remote + "/from";
  ASSERT_EQ(mkdir(from.c_str(), 0750), 0);
  ASSERT_EQ(mkdir((from + "/sub").c_str(), 0700), 0);
  ASSERT_TRUE(WriteTextFile(from + "/sub/secret", "s"));
  // Mode 0600 and the time set next let the test confirm that both survive the copy across file
  // systems.
  ASSERT_EQ(chmod((from + "/sub/secret").c_str(), 0600), 0);
  ASSERT_EQ(symlink("sub/secret", (from + "/relative_link").c_str()), 0);
  ASSERT_EQ(symlink("/nonexistent/target", (from + "/dangling").c_str()), 0);
  // 1500000000000 ms is 1500000000 s, the value checked on the moved file.
  ASSERT_TRUE(files_->SetFileTimes((from + "/sub/secret").c_str(), 0, 1500000000000u));

  EXPECT_TRUE(files_->MoveDirectory(from.c_str(), Path("moved").c_str()));
  EXPECT_FALSE(files_->DirectoryExists(from.c_str()));
  EXPECT_EQ(ReadTextFile(Path("moved/sub/secret")), "s");
  // Links are carried over as links, with their target text unchanged whether it is relative or
  // dangling.
  EXPECT_EQ(LinkTarget(Path("moved/relative_link")), "sub/secret");
  EXPECT_EQ(LinkTarget(Path("moved/dangling")), "/nonexistent/target");
  struct stat st = {};
  ASSERT_EQ(stat(Path("moved/sub/secret").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
  ASSERT_EQ(stat(Path("moved/sub").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(stat(Path("moved").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);

  // An entry that cannot be carried over keeps the whole source in place.
  const std::string keep = remote + "/keep";
  ASSERT_EQ(mkdir(keep.c_str(), 0755), 0);
  ASSERT_TRUE(WriteTextFile(keep + "/data", "d"));
  // A FIFO is an entry the move cannot carry across; the move fails, the source data stays in
  // place, and no partial destination is left.
  ASSERT_EQ(mkfifo((keep + "/pipe").c_str(), 0600), 0);
  EXPECT_FALSE(files_->MoveDirectory(keep.c_str(), Path("kept").c_str()));
  EXPECT_EQ(ReadTextFile(keep + "/data"), "d");
  EXPECT_FALSE(files_->DirectoryExists(Path("kept").c_str()));
}

TEST_F(FileIODirectoriesTest, ReadDirectoryFiltersByTypeAndExtension) {
  MakeFolder("list");
  MakeFolder("list/q.html");
  MakeFolder("list/folder");
  for (const char* name : {"x.html", "y.CSS", "z.min.css", "noext", "a.tar.gz", "trail."}) {
    ASSERT_TRUE(WriteTextFile(Path(std::string("list/") + name), "12345"));
  }
  // link.html points at a file and folder_link at a folder, so each is listed with its target's
  // type; dangling has no target.
  ASSERT_EQ(symlink("x.html", Path("list/link.html").c_str()), 0);
  ASSERT_EQ(symlink("folder", Path("list/folder_link").c_str()), 0);
  ASSERT_EQ(symlink("missing", Path("list/dangling").c_str()), 0);

  auto list = [&](int mode, const char* filter) {
    std::map<std::string, int> types;
    std::deque<DirectoryEntry> entries;
    EXPECT_TRUE(files_->ReadDirectory(Path("list").c_str(), mode, filter, &entries, 0, nullptr));
    for (const DirectoryEntry& entry : entries) types[entry.name] = entry.type;
    return types;
  };
  using Types = std::map<std::string, int>;
  // The filter splits on ';' and matches case-insensitively. An extension is everything after the
  // name's first '.', so z.min.css has "min.css" and "CSS" does not match it. Type 1 is a file.
  EXPECT_EQ(list(LIST_FILES, "html;CSS"), (Types{{"x.html", 1}, {"y.CSS", 1}, {"link.html", 1}}));
  // a.tar.gz matches only the whole "tar.gz", for the same reason.
  EXPECT_EQ(list(LIST_FILES, "tar.gz"), (Types{{"a.tar.gz", 1}}));
  // An empty piece matches a name that ends with its first '.'.
  EXPECT_EQ(list(LIST_FILES, "gz;;"), (Types{{"trail.", 1}}));
  // Type 2 is a folder; the filter does not apply to folders, so q.html and folder both appear.
  EXPECT_EQ(list(LIST_FOLDERS, "html"),
            (Types{{"q.html", 2}, {"folder", 2}, {"folder_link", 2}}));
  // Only files are filtered.
  EXPECT_EQ(list(LIST_ALL, "css"),
            (Types{{"y.CSS", 1}, {"q.html", 2}, {"folder", 2}, {"folder_link", 2}, {"dangling", 0}}));
  // Without a filter all eleven entries appear: two folders, six files and three links. The
  // dangling link is listed only in full listings, as type 0.
  EXPECT_EQ(list(LIST_ALL, nullptr).size(), 11u);
}

TEST_F(FileIODirectoriesTest, ReadDirectoryFillsEntriesAndAppends) {
  MakeFolder("list");
  ASSERT_TRUE(WriteTextFile(Path("list/f.txt"), "1234567"));
  ASSERT_TRUE(files_->SetFileTimes(Path("list/f.txt").c_str(), 0, 1400000000000u));
  MakeFolder("list/d");

  std::deque<DirectoryEntry> entries(1);  // kept: listings append
  bool timed_out = false;
  // The trailing slash does not reach the entry paths, which come out as list/d and not list//d.
  ASSERT_TRUE(files_->ReadDirectory((Path("list") + "/").c_str(), LIST_ALL, "", &entries, 2000,
                                    &timed_out));
  EXPECT_FALSE(timed_out);
  ASSERT_EQ(entries.size(), 3u);
  // Listing order is not fixed, so the two new entries are sorted by name, skipping the kept first
  // entry.
  std::sort(entries.begin() + 1, entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) {
              return a.name < b.name;
            });
  const DirectoryEntry& folder = entries[1];
  const DirectoryEntry& file = entries[2];
  EXPECT_EQ(folder.name, "d");
  EXPECT_EQ(folder.path, Path("list/d"));
  // A folder reports size 0, while f.txt reports its 7 bytes.
  EXPECT_EQ(folder.size, 0u);
  EXPECT_TRUE(folder.writable);
  EXPECT_EQ(file.name, "f.txt");
  EXPECT_EQ(file.path, Path("list/f.txt"));
  EXPECT_EQ(file.type, DIRECTORY_ENTRY_FILE);
  EXPECT_EQ(file.size, 7u);
  // The 1400000000000 ms set earlier comes back unchanged.
  EXPECT_EQ(file.modification_ms, 1400000000000u);
  EXPECT_GT(file.creation_ms, 0u);
  EXPECT_TRUE(file.writable);

  // A time limit needs somewhere to report a time-out.
  EXPECT_FALSE(files_->ReadDirectory(Path("list").c_str(), LIST_ALL, "", &entries, 5, nullptr));
  // The refused call appended nothing to the deque.
  EXPECT_EQ(entries.size(), 3u);
  EXPECT_FALSE(files_->ReadDirectory(Path("list").c_str(), LIST_ALL, "", nullptr, 0, nullptr));
  // A file given in place of a folder is refused.
  EXPECT_FALSE(files_->ReadDirectory(Path("list/f.txt").c_str(), LIST_ALL, "", &entries, 0,
                                     nullptr));
}

TEST_F(FileIODirectoriesTest, ReadDirectoryStopsWhenItsProcessorTimeIsUsedUp) {
  MakeFolder("many");
  for (int i = 0; i < 20000; ++i) {
    const std::string path = Path("many/f" + std::to_string(i));
    // Empty files are made with a bare open and close, which keeps creating 20000 of them quick.
    close(open(path.c_str(), O_WRONLY | O_CREAT, 0644));
  }
  std::deque<DirectoryEntry> entries;
  bool timed_out = false;
  // A limit of 1 lets the listing start but not get through 20000 entries. It reports the
  // time-out, returns false and keeps the entries read so far.
  EXPECT_FALSE(files_->ReadDirectory(Path("many").c_str(), LIST_ALL, nullptr, &entries, 1,
                                     &timed_out));
  EXPECT_TRUE(timed_out);
  EXPECT_GT(entries.size(), 0u);
  EXPECT_LT(entries.size(), 20000u);
}

// Marks a file immutable (or not); false where the file system or the
// process's rights do not allow it.
bool SetImmutable(const std::string& path, bool immutable) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  // If reading the flags fails, ok stays false and the && skips the call that would set them.
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  close(fd);
  return ok;
}

// The listing decides most write tests from the entries' status; it must
// agree with asking the system (owner-write bit and access) for files of
// the user, of another user, through the group, read-only, immutable and
// behind a link, both for the user that owns some of them and for root.
TEST_F(FileIODirectoriesTest, ReadDirectoryWriteTestAgreesWithTheSystem) {
  MakeFolder("w");
  // Both the temporary folder and w go to the unprivileged user, so its child process can reach
  // the files.
  ASSERT_TRUE(lwv_test::GiveToUnprivileged(dir_.path().c_str()));
  ASSERT_TRUE(lwv_test::GiveToUnprivileged(Path("w").c_str()));
  struct File {
    const char* name;
    mode_t mode;
    bool unprivileged_owner;
  };
  const File files[] = {
      {"own_rw", 0644, true},    {"own_ro", 0444, true},       {"other_rw", 0644, false},
      {"other_group", 0664, false}, {"other_ro", 0444, false}, {"immutable", 0644, true},
  };
  for (const File& file : files) {
    const std::string path = Path(std::string("w/") + file.name);
    ASSERT_TRUE(WriteTextFile(path, "x"));
    ASSERT_EQ(chmod(path.c_str(), file.mode), 0);
    if (file.unprivileged_owner) {
      ASSERT_TRUE(lwv_test::GiveToUnprivileged(path.c_str()));
    }
  }
  if (geteuid() == 0) {
    // Only root can give the file to the unprivileged group, which makes other_group writable for
    // that user through the group bits.
    ASSERT_EQ(chown(Path("w/other_group").c_str(), 0, lwv_test::kUnprivilegedGid), 0);
  }
  ASSERT_EQ(symlink("own_rw", Path("w/link_to_own").c_str()), 0);
  ASSERT_EQ(symlink("other_rw", Path("w/link_to_other").c_str()), 0);
  // has_immutable is false where the flag cannot be set; the file is then checked as an ordinary
  // owned file.
  const bool has_immutable = SetImmutable(Path("w/immutable"), true);

  // Lists the folder and compares each file with the system's answer;
  // returns whether all agreed (a forked child cannot report expectations).
  const auto agrees = [this] {
    std::deque<DirectoryEntry> entries;
    if (!files_->ReadDirectory(Path("w").c_str(), LIST_FILES, nullptr, &entries, 0, nullptr)) {
      return false;
    }
    // Six files and two links to files; links are listed as files here.
    bool all = entries.size() == 8;
    for (const DirectoryEntry& entry : entries) {
      struct stat st = {};
      // The system's answer is the owner-write bit and access() together. access() ignores mode
      // bits for root, so the bit is what marks read-only files as unwritable for root.
      const bool expected = stat(entry.path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) != 0 &&
                            access(entry.path.c_str(), W_OK) == 0;
      if (entry.writable != expected) {
        fprintf(stderr, "%s: listed %d, system %d (uid %d)\n", entry.name.c_str(),
                entry.writable, expected, static_cast<int>(getuid()));
        all = false;
      }
    }
    return all;
  };
  EXPECT_TRUE(agrees());
  // The same lambda runs again in a child as the unprivileged user, and its return value is the
  // only report it can give.
  EXPECT_TRUE(lwv_test::RunUnprivileged(agrees));
  if (has_immutable) {
    std::deque<DirectoryEntry> entries;
    ASSERT_TRUE(files_->ReadDirectory(Path("w").c_str(), LIST_FILES, "", &entries, 0, nullptr));
    for (const DirectoryEntry& entry : entries) {
      if (entry.name == "immutable") {
        // The immutable flag must make the entry unwritable even though its mode allows writing.
        EXPECT_FALSE(entry.writable);
      }
    }
    // The flag is cleared so the temporary folder can be removed afterwards.
    SetImmutable(Path("w/immutable"), false);
  }
}

// Once the listing has taken its first entry, puts a descriptor of a file
// that is no folder where the listing's open folder was, so the next read
// of the folder's entries fails (ENOTDIR) as a failing disk would.
class FolderBreakingManager : public FileIOManager {
 public:
  explicit FolderBreakingManager(const std::string& folder) {
    // realpath resolves links, so the text matches what /proc/self/fd reports for the open folder.
    char* resolved = realpath(folder.c_str(), nullptr);
    if (resolved) folder_ = resolved;
    free(resolved);
  }

  // Used here only as a hook into the listing: the first call breaks the folder, and every call
  // returns false so the listing never times out.
  bool HasTimedOut(int, clock_t) override {
    if (broken_) return false;
    broken_ = true;
    const int not_a_folder = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Descriptors 0 to 2 are skipped; every other descriptor open on the folder is swapped for
    // /dev/null.
    for (int fd = 3; fd < 1024; ++fd) {
      char target[4096];
      const std::string link = "/proc/self/fd/" + std::to_string(fd);
      const ssize_t length = readlink(link.c_str(), target, sizeof(target));
      // The /dev/null descriptor itself is skipped, and the target is compared using readlink's
      // length because the buffer has no terminator.
      if (fd != not_a_folder && length > 0 && std::string(target, length) == folder_) {
        // dup2 leaves the same descriptor number open on /dev/null, so the listing's next read of
        // entries fails with ENOTDIR.
        dup2(not_a_folder, fd);
      }
    }
    close(not_a_folder);
    return false;
  }

 private:
  std::string folder_;
  bool broken_ = false;
};

TEST_F(FileIODirectoriesTest, ReadDirectoryFailsWhenReadingTheFolderFails) {
  lwv_test::ScopedLogCapture log;
  MakeFolder("broken");
  // More entries than the C library fetches from the system at once.
  constexpr size_t kEntries = 600;
  for (size_t i = 0; i < kEntries; ++i) {
    // Names are over 100 characters long, so the 600 entries cannot all arrive in the first batch
    // and a later read must go to the system.
    ASSERT_TRUE(WriteTextFile(Path("broken/" + std::to_string(i) + std::string(100, 'x')), ""));
  }
  CefRefPtr<FolderBreakingManager> files = new FolderBreakingManager(Path("broken"));
  std::deque<DirectoryEntry> entries;
  EXPECT_FALSE(files->ReadDirectory(Path("broken").c_str(), LIST_ALL, nullptr, &entries, 0,
                                    nullptr));
  // The listing stopped early, with fewer entries than the folder holds.
  EXPECT_LT(entries.size(), kEntries);
  // The logged folder path ends with '/'.
  EXPECT_TRUE(log.Contains("ReadDirectory failed to read folder " + Path("broken/")));
}

}  // namespace
}  // namespace file_io
}  // namespace lwv_shell
