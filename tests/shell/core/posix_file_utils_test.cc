#include "shell/core/posix_file_utils.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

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

}  // namespace
}  // namespace file_io
}  // namespace lwv_shell
