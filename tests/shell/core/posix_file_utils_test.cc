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
  const std::string text = "ab\xC3\xA9\xE2\x82\xAC";  // "abé€"
  EXPECT_EQ(TruncateUtf8(text, 100), text);
  EXPECT_EQ(TruncateUtf8(text, 3), "ab");
  EXPECT_EQ(TruncateUtf8(text, 4), "ab\xC3\xA9");
  EXPECT_EQ(TruncateUtf8(text, 6), "ab\xC3\xA9");
  EXPECT_EQ(TruncateUtf8(text, 0), "");
}

TEST(PosixFileUtilsTest, InsideMeansBelowAWholeComponent) {
  EXPECT_TRUE(IsSameOrInside("/a/b", "/a/b"));
  EXPECT_TRUE(IsSameOrInside("/a/b/c", "/a/b"));
  EXPECT_FALSE(IsSameOrInside("/a/bc", "/a/b"));
  EXPECT_FALSE(IsSameOrInside("/a", "/a/b"));
  EXPECT_TRUE(IsSameOrInside("/anything", "/"));
}

TEST(PosixFileUtilsTest, CanonicalFormsSeeThroughLinks) {
  lwv_test::ScopedTempDir dir;
  std::string real;
  ASSERT_TRUE(CanonicalizeForComparison(dir.path(), &real));
  ASSERT_EQ(mkdir(dir.Join("real").c_str(), 0755), 0);
  ASSERT_EQ(symlink("real", dir.Join("alias").c_str()), 0);

  std::string out;
  ASSERT_TRUE(CanonicalizeForComparison(dir.Join("alias/./new/deeper/"), &out));
  EXPECT_EQ(out, real + "/real/new/deeper");
  EXPECT_FALSE(CanonicalizeForComparison(dir.Join("missing/../real"), &out));
  EXPECT_FALSE(CanonicalizeForComparison("", &out));
}

TEST(PosixFileUtilsTest, RenameNoReplaceKeepsAnExistingDestination) {
  lwv_test::ScopedTempDir dir;
  ASSERT_TRUE(lwv_test::WriteTextFile(dir.Join("a"), "A"));
  ASSERT_TRUE(lwv_test::WriteTextFile(dir.Join("b"), "B"));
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
  ASSERT_EQ(symlink("d/inner", dir.Join("outer").c_str()), 0);
  std::string target;
  ASSERT_TRUE(ResolveLinkChain(dir.Join("outer"), &target));
  EXPECT_EQ(target, dir.Join("d/target"));
  ASSERT_TRUE(ResolveLinkChain(dir.Join("plain"), &target));
  EXPECT_EQ(target, dir.Join("plain"));
  ASSERT_EQ(symlink("self", dir.Join("self").c_str()), 0);
  EXPECT_FALSE(ResolveLinkChain(dir.Join("self"), &target));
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
  const mode_t mask = umask(022);
  umask(mask);
  for (const PendingFile::Kind kind : {PendingFile::UNNAMED_WHERE_SUPPORTED, PendingFile::NAMED}) {
    SCOPED_TRACE(kind == PendingFile::NAMED ? "named" : "unnamed where supported");
    lwv_test::ScopedTempDir dir;
    ASSERT_TRUE(lwv_test::WriteTextFile(dir.Join("existing"), "old"));
    ScopedFd folder(open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder.valid());
    const int probe = openat(folder.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    const bool named = kind == PendingFile::NAMED || probe < 0;
    if (probe >= 0) close(probe);

    {
      PendingFile file;
      ASSERT_TRUE(file.Create(folder.get(), "new", 0640, kind));
      EXPECT_EQ(file.has_temporary_name(), named);
      ASSERT_TRUE(WriteAll(file.fd(), "fresh", 5));
      EXPECT_EQ(Names(dir.path()).size(), named ? 2u : 1u);
      ASSERT_TRUE(file.Publish(/*replace=*/false, /*sync=*/false));
      EXPECT_EQ(file.fd(), -1);
    }
    EXPECT_EQ(lwv_test::ReadTextFile(dir.Join("new")), "fresh");
    struct stat status;
    ASSERT_EQ(stat(dir.Join("new").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u & ~mask);

    // An existing name is kept unless replacing is asked for; the file
    // stays pending in between.
    {
      PendingFile file;
      ASSERT_TRUE(file.Create(folder.get(), "existing", 0600, kind));
      ASSERT_TRUE(WriteAll(file.fd(), "newer", 5));
      errno = 0;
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
      EXPECT_TRUE(file.Publish(/*replace=*/true, /*sync=*/false));
    }
    ASSERT_EQ(lstat(dir.Join("link").c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(lwv_test::ReadTextFile(dir.Join("link")), "own");
    EXPECT_EQ(lwv_test::ReadTextFile(dir.Join("existing")), "newer");

    // A file that is never published leaves nothing.
    {
      PendingFile file;
      ASSERT_TRUE(file.Create(dir.Join("discarded"), 0600, kind));
      ASSERT_TRUE(WriteAll(file.fd(), "lost", 4));
    }
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"existing", "link", "new"}));

    PendingFile refused;
    errno = 0;
    EXPECT_FALSE(refused.Create(dir.Join("folder/"), 0600, kind));
    EXPECT_EQ(errno, EISDIR);
    EXPECT_FALSE(refused.Create(folder.get(), "a/b", 0600, kind));
    EXPECT_FALSE(refused.Create(folder.get(), "", 0600, kind));
  }
}

}  // namespace
}  // namespace file_io
}  // namespace lwv_shell
