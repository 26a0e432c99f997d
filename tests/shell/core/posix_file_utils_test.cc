/*
 * Tests the POSIX file helpers: splitting a path into folder and name, cutting UTF-8 text to a
 * byte limit, checking whether one path lies in another, canonical paths seen through links,
 * renames that never overwrite, and following link chains. It also tests two writers:
 * FileReplacement, which writes through a link to its target except where a sticky shared folder's
 * rule forbids it, and PendingFile, which fills a file that gets its name only when Publish is
 * called. Tests that touch the disk each work in a fresh ScopedTempDir.
 */
#include "shell/core/posix_file_utils.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace lwv_shell {
namespace file_io {
namespace {

TEST(PosixFileUtilsTest, SplitsPathsAtTheLastSeparator) {
  struct Case {
    const char* path;
    const char* dir;
    const char* base;
  };
  // Trailing and doubled separators are ignored before the split; "/" is its own folder and name;
  // a path with no separator, the empty one included, has "." as its folder.
  const Case cases[] = {
      {"/a/b", "/a", "b"}, {"/a//b/", "/a", "b"}, {"/x", "/", "x"},     {"x", ".", "x"},
      {"a/b", "a", "b"},   {"/", "/", "/"},       {"", ".", ""},        {"a//b", "a", "b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DirName(c.path), c.dir) << c.path;
    EXPECT_EQ(BaseName(c.path), c.base) << c.path;
  }
}

TEST(PosixFileUtilsTest, TruncationNeverSplitsACharacter) {
  // Seven bytes: "ab", then two for the é and three for the €.
  const std::string text = "ab\xC3\xA9\xE2\x82\xAC";  // "abé€"
  EXPECT_EQ(TruncateUtf8(text, 100), text);
  // A limit of 3 falls inside the é, which is dropped whole; a limit of 6 falls inside the €,
  // leaving the first four bytes.
  EXPECT_EQ(TruncateUtf8(text, 3), "ab");
  EXPECT_EQ(TruncateUtf8(text, 4), "ab\xC3\xA9");
  EXPECT_EQ(TruncateUtf8(text, 6), "ab\xC3\xA9");
  EXPECT_EQ(TruncateUtf8(text, 0), "");
}

TEST(PosixFileUtilsTest, InsideMeansBelowAWholeComponent) {
  EXPECT_TRUE(IsSameOrInside("/a/b", "/a/b"));
  EXPECT_TRUE(IsSameOrInside("/a/b/c", "/a/b"));
  // "/a/bc" starts with the text "/a/b" but not with the whole component "b", so it is outside.
  EXPECT_FALSE(IsSameOrInside("/a/bc", "/a/b"));
  EXPECT_FALSE(IsSameOrInside("/a", "/a/b"));
  EXPECT_TRUE(IsSameOrInside("/anything", "/"));
}

TEST(PosixFileUtilsTest, CanonicalFormsSeeThroughLinks) {
  lwv_test::ScopedTempDir dir;
  std::string real;
  // The expected result is built from the canonical form of the temp dir, since dir.path() need
  // not be canonical itself.
  ASSERT_TRUE(CanonicalizeForComparison(dir.path(), &real));
  ASSERT_EQ(mkdir(dir.Join("real").c_str(), 0755), 0);
  ASSERT_EQ(symlink("real", dir.Join("alias").c_str()), 0);

  std::string out;
  // "alias" resolves to "real", while "new/deeper", which does not exist, is kept as written; the
  // "." and the trailing separator are dropped.
  ASSERT_TRUE(CanonicalizeForComparison(dir.Join("alias/./new/deeper/"), &out));
  EXPECT_EQ(out, real + "/real/new/deeper");
  // A ".." after a missing component makes the call fail instead of being folded away.
  EXPECT_FALSE(CanonicalizeForComparison(dir.Join("missing/../real"), &out));
  EXPECT_FALSE(CanonicalizeForComparison("", &out));
}

TEST(PosixFileUtilsTest, RenameNoReplaceKeepsAnExistingDestination) {
  lwv_test::ScopedTempDir dir;
  ASSERT_TRUE(lwv_test::WriteTextFile(dir.Join("a"), "A"));
  ASSERT_TRUE(lwv_test::WriteTextFile(dir.Join("b"), "B"));
  // Clearing errno first means the EEXIST checked below comes from this call.
  errno = 0;
  EXPECT_FALSE(RenameNoReplace(dir.Join("a").c_str(), dir.Join("b").c_str()));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(lwv_test::ReadTextFile(dir.Join("b")), "B");
  EXPECT_TRUE(RenameNoReplace(dir.Join("a").c_str(), dir.Join("c").c_str()));
  EXPECT_EQ(lwv_test::ReadTextFile(dir.Join("c")), "A");
}

TEST(PosixFileUtilsTest, LinkChainsResolveRelativeToEachLink) {
  lwv_test::ScopedTempDir dir;
  ASSERT_EQ(mkdir(dir.Join("d").c_str(), 0755), 0);
  ASSERT_EQ(symlink("target", dir.Join("d/inner").c_str()), 0);
  // outer leads to d/inner, whose relative "target" is taken from d, the folder of inner; the
  // chain ends at d/target even though that file does not exist.
  ASSERT_EQ(symlink("d/inner", dir.Join("outer").c_str()), 0);
  std::string target;
  ASSERT_TRUE(ResolveLinkChain(dir.Join("outer"), &target));
  EXPECT_EQ(target, dir.Join("d/target"));
  // A path that is no link, here not even an existing file, resolves to itself.
  ASSERT_TRUE(ResolveLinkChain(dir.Join("plain"), &target));
  EXPECT_EQ(target, dir.Join("plain"));
  // A link to itself never ends, so resolution fails.
  ASSERT_EQ(symlink("self", dir.Join("self").c_str()), 0);
  EXPECT_FALSE(ResolveLinkChain(dir.Join("self"), &target));
}

// A write to a link in a shared folder such as /tmp replaces the file the
// link leads to only where open() would follow the link under
// fs.protected_symlinks: a link another account planted there must not
// lead the write to a file of ours.
TEST(FileReplacementTest, LinksOthersPlantedInSharedFoldersAreNotFollowed) {
  // Any account but ours.
  const uid_t other = geteuid() == 65534 ? 65533 : 65534;
  // folder_is_others gives the shared folder to the other account, link_is_others gives it the
  // link, and followed tells whether Begin may write through to the victim.
  struct Case {
    const char* name;
    mode_t folder_mode;
    bool folder_is_others;
    bool link_is_others;
    bool through_own_link;  // the written path is our own link to that link
    bool followed;
  };
  // Only a link owned neither by us nor by the folder's owner, in a folder that is both sticky and
  // writable by all, is refused; changing any one of these lets the write follow.
  const Case cases[] = {
      {"another account's link in a sticky shared folder", 01777, false, true, false, false},
      {"the same, reached through our own link", 01777, false, true, true, false},
      {"our own link there", 01777, false, false, false, true},
      {"the folder owner's link", 01777, true, true, false, true},
      {"a folder that is not sticky", 0777, false, true, false, true},
      {"a sticky folder others may not write", 01775, false, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lwv_test::ScopedTempDir dir;
    const std::string shared = dir.Join("shared");
    const std::string link = shared + "/anim.gif";
    const std::string victim = dir.Join("thesis.odt");
    ASSERT_TRUE(lwv_test::WriteTextFile(victim, "thesis"));
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    // Giving a link away needs privilege; without it the test is skipped, not failed.
    if (c.link_is_others && lchown(link.c_str(), other, static_cast<gid_t>(-1)) != 0) {
      GTEST_SKIP() << "giving a link to another account needs privilege";
    }
    if (c.folder_is_others) ASSERT_EQ(chown(shared.c_str(), other, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(chmod(shared.c_str(), c.folder_mode), 0);
    std::string written = link;
    if (c.through_own_link) {
      written = dir.Join("own");
      ASSERT_EQ(symlink(link.c_str(), written.c_str()), 0);
    }

    FileReplacement file;
    errno = 0;
    // Refused cases must fail with EACCES and leave the victim's content as it was.
    if (!c.followed) {
      EXPECT_FALSE(file.Begin(written, kNewFileMode));
      EXPECT_EQ(errno, EACCES);
      EXPECT_EQ(lwv_test::ReadTextFile(victim), "thesis");
      continue;
    }
    ASSERT_TRUE(file.Begin(written, kNewFileMode));
    // target() names the file the link leads to, not the link.
    EXPECT_EQ(file.target(), victim);
    ASSERT_TRUE(WriteAll(file.fd(), "new", 3));
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(lwv_test::ReadTextFile(victim), "new");
    struct stat status;
    // The link is still a link after Commit, so the new content went into the victim instead of
    // replacing it.
    ASSERT_EQ(lstat(link.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
  }
}

// Every name in the folder, hidden ones included, sorted.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(PendingFileTest, TheFileIsNamedOnlyWhenPublished) {
  // The umask can only be read by setting it, so it is put back at once; it is needed to predict
  // the published file's mode.
  const mode_t mask = umask(022);
  umask(mask);
  for (const PendingFile::Kind kind : {PendingFile::UNNAMED_WHERE_SUPPORTED, PendingFile::NAMED}) {
    SCOPED_TRACE(kind == PendingFile::NAMED ? "named" : "unnamed where supported");
    lwv_test::ScopedTempDir dir;
    ASSERT_TRUE(lwv_test::WriteTextFile(dir.Join("existing"), "old"));
    ScopedFd folder(open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder.valid());
    // The same O_TMPFILE open in this folder tells whether an unnamed file is possible here; if
    // not, both kinds are expected to use a temporary name.
    const int probe = openat(folder.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    const bool named = kind == PendingFile::NAMED || probe < 0;
    if (probe >= 0) close(probe);

    {
      PendingFile file;
      ASSERT_TRUE(file.Create(folder.get(), "new", 0640, kind));
      EXPECT_EQ(file.has_temporary_name(), named);
      ASSERT_TRUE(WriteAll(file.fd(), "fresh", 5));
      // A named pending file already shows as a second entry beside "existing"; an unnamed one
      // adds no entry until published.
      EXPECT_EQ(Names(dir.path()).size(), named ? 2u : 1u);
      ASSERT_TRUE(file.Publish(/*replace=*/false, /*sync=*/false));
      EXPECT_EQ(file.fd(), -1);
    }
    EXPECT_EQ(lwv_test::ReadTextFile(dir.Join("new")), "fresh");
    struct stat status;
    ASSERT_EQ(stat(dir.Join("new").c_str(), &status), 0);
    // The mode passed to Create is filtered by the umask: 0640 stays 0640 under 022 and becomes
    // 0600 under 077.
    EXPECT_EQ(status.st_mode & 07777, 0640u & ~mask);

    // An existing name is kept unless replacing is asked for; the file
    // stays pending in between.
    {
      PendingFile file;
      ASSERT_TRUE(file.Create(folder.get(), "existing", 0600, kind));
      ASSERT_TRUE(WriteAll(file.fd(), "newer", 5));
      errno = 0;
      // The refused Publish leaves the file pending, so the next call with replace can still
      // publish it.
      EXPECT_FALSE(file.Publish(/*replace=*/false, /*sync=*/true));
      EXPECT_EQ(errno, EEXIST);
      EXPECT_EQ(lwv_test::ReadTextFile(dir.Join("existing")), "old");
      EXPECT_TRUE(file.Publish(/*replace=*/true, /*sync=*/true));
    }
    EXPECT_EQ(lwv_test::ReadTextFile(dir.Join("existing")), "newer");

    // A link at the name is replaced itself, not written through.
    ASSERT_EQ(symlink("existing", dir.Join("link").c_str()), 0);
    {
      PendingFile file;
      ASSERT_TRUE(file.Create(folder.get(), "link", 0600, kind));
      ASSERT_TRUE(WriteAll(file.fd(), "own", 3));
      // With replace, the link at "link" is itself swapped for a regular file, and "existing",
      // which it pointed to, keeps "newer".
      EXPECT_TRUE(file.Publish(/*replace=*/true, /*sync=*/false));
    }
    ASSERT_EQ(lstat(dir.Join("link").c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(lwv_test::ReadTextFile(dir.Join("link")), "own");
    EXPECT_EQ(lwv_test::ReadTextFile(dir.Join("existing")), "newer");

    // A file that is never published leaves nothing.
    {
      PendingFile file;
      // The path form of Create; dropping the file unpublished must leave no temporary behind, so
      // only three names remain.
      ASSERT_TRUE(file.Create(dir.Join("discarded"), 0600, kind));
      ASSERT_TRUE(WriteAll(file.fd(), "lost", 4));
    }
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"existing", "link", "new"}));

    PendingFile refused;
    errno = 0;
    // A trailing separator names a folder, giving EISDIR; in the folder-relative form a name
    // holding a separator, or an empty name, is refused as well.
    EXPECT_FALSE(refused.Create(dir.Join("folder/"), 0600, kind));
    EXPECT_EQ(errno, EISDIR);
    EXPECT_FALSE(refused.Create(folder.get(), "a/b", 0600, kind));
    EXPECT_FALSE(refused.Create(folder.get(), "", 0600, kind));
  }
}

}  // namespace
}  // namespace file_io
}  // namespace lwv_shell
