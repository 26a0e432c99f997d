/*
 * Tests the base file manager's file helpers through the Linux FileIOManager, using files written
 * into a fresh temporary directory. The helpers covered are whole-file reads into a buffer the
 * caller then owns, byte-by-byte comparison of two paths, and appending a trailing slash to a path
 * held in a fixed buffer or a std::string. Each test builds its inputs with WriteTextFile, mkdir
 * or a truncated descriptor. It then checks both the return value and what was left in the output
 * arguments, so a refused call must also leave those outputs alone.
 */
#include "shell/core/file_io_manager_base.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "shell/linux/file_io_manager.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace lwv_shell {
namespace file_io {
namespace {

using lwv_test::WriteTextFile;

class FileIOManagerBaseTest : public ::testing::Test {
 protected:
  // Joins a relative name onto the temporary directory, so every file a test creates disappears
  // with dir_.
  std::string Path(const std::string& relative) const { return dir_.Join(relative); }

  lwv_test::ScopedTempDir dir_;
  // Held through the base type so the shared ReadFile and AreFilesEqual are exercised by way of
  // the Linux subclass.
  CefRefPtr<FileIOManagerBase> files_ = new FileIOManager();
};

TEST_F(FileIOManagerBaseTest, ReadFileReturnsTheBytesWithATerminator) {
  // The content has an embedded NUL at index 4, so the checks prove the length comes from the file
  // size and not from a string scan.
  ASSERT_TRUE(WriteTextFile(Path("ten"), std::string("0123\0" "56789", 10)));
  char* data = nullptr;
  int length = 0;
  ASSERT_TRUE(files_->ReadFile(Path("ten").c_str(), &data, &length));
  // Takes ownership so the buffer is freed with delete[] even when an assertion below returns
  // early.
  std::unique_ptr<char[]> owned(data);
  ASSERT_EQ(length, 10);
  EXPECT_EQ(std::string(data, 10), std::string("0123\0" "56789", 10));
  // One byte past the reported length is a terminator, so a 10-byte file yields an 11-byte buffer.
  EXPECT_EQ(data[10], '\0');

  ASSERT_TRUE(WriteTextFile(Path("empty"), ""));
  // Non-null junk and a nonzero length are planted so the expectations prove an empty file
  // succeeds and overwrites both outputs with null and 0.
  data = reinterpret_cast<char*>(1);
  length = 5;
  ASSERT_TRUE(files_->ReadFile(Path("empty").c_str(), &data, &length));
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(length, 0);
}

TEST_F(FileIOManagerBaseTest, ReadFileRefusesWhatItCannotReturn) {
  // The sentinel pointer and length 3 let the end of the test check that a refused read leaves
  // both outputs untouched.
  char sentinel = 's';
  char* data = &sentinel;
  int length = 3;
  EXPECT_FALSE(files_->ReadFile(Path("missing").c_str(), &data, &length));
  // A directory is refused like a missing file, as are a null path and null output pointers below.
  EXPECT_FALSE(files_->ReadFile(dir_.path().c_str(), &data, &length));
  EXPECT_FALSE(files_->ReadFile(nullptr, &data, &length));
  ASSERT_TRUE(WriteTextFile(Path("small"), "x"));
  EXPECT_FALSE(files_->ReadFile(Path("small").c_str(), nullptr, &length));
  EXPECT_FALSE(files_->ReadFile(Path("small").c_str(), &data, nullptr));

  // 2 GiB does not fit the int length (a sparse file: nothing is read).
  const int fd = open(Path("huge").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // 2147483648 is INT_MAX + 1, the smallest size the int length cannot hold.
  ASSERT_EQ(ftruncate(fd, 2147483648LL), 0);
  close(fd);
  EXPECT_FALSE(files_->ReadFile(Path("huge").c_str(), &data, &length));
  EXPECT_EQ(data, &sentinel);
  EXPECT_EQ(length, 3);
}

TEST_F(FileIOManagerBaseTest, AreFilesEqualComparesEveryByte) {
  // The cases put length mismatches and differing bytes at or just past a 32768-byte boundary, and
  // one spans two such blocks, so a comparison that reads in fixed-size pieces is checked at its
  // edges.
  const std::string chunk(32768, 'c');
  struct Case {
    const char* label;
    std::string first;
    std::string second;
    bool equal;
  };
  const Case cases[] = {
      {"both empty", "", "", true},
      {"same short", "abc", "abc", true},
      {"same two chunks", chunk + chunk, chunk + chunk, true},
      {"first one byte longer at a chunk edge", chunk + "x", chunk, false},
      {"second one byte longer at a chunk edge", chunk, chunk + "x", false},
      {"last byte differs", chunk + "ab", chunk + "ac", false},
      {"first byte differs", "xbc", "abc", false},
      {"empty and not", "", "a", false},
  };
  // Every case overwrites the same two files; the label tags whichever expectation fails.
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteTextFile(Path("first"), c.first));
    ASSERT_TRUE(WriteTextFile(Path("second"), c.second));
    EXPECT_EQ(files_->AreFilesEqual(Path("first").c_str(), Path("second").c_str()), c.equal)
        << c.label;
  }
  // Identical texts are equal without opening anything.
  EXPECT_TRUE(files_->AreFilesEqual(Path("missing").c_str(), Path("missing").c_str()));
  // A missing file on either side gives false, not equal.
  EXPECT_FALSE(files_->AreFilesEqual(Path("first").c_str(), Path("missing").c_str()));
  EXPECT_FALSE(files_->AreFilesEqual(Path("missing").c_str(), Path("first").c_str()));
  ASSERT_EQ(mkdir(Path("folder").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Path("other_folder").c_str(), 0755), 0);
  ASSERT_TRUE(WriteTextFile(Path("empty"), ""));
  // Two directories are not equal even when both are empty, and an empty regular file does not
  // equal a directory.
  EXPECT_FALSE(files_->AreFilesEqual(Path("folder").c_str(), Path("other_folder").c_str()));
  EXPECT_FALSE(files_->AreFilesEqual(Path("empty").c_str(), Path("folder").c_str()));
  // Empty paths are refused even though the texts are identical, unlike the missing-path shortcut
  // above.
  EXPECT_FALSE(files_->AreFilesEqual("", ""));
  EXPECT_FALSE(files_->AreFilesEqual(nullptr, Path("first").c_str()));

  // A failed read is not the end of a file. Every read of /proc/self/mem
  // from its start fails (EIO: address 0 is never mapped), though it is a
  // regular file: it equals neither an empty file nor itself under another
  // name.
  EXPECT_FALSE(files_->AreFilesEqual("/proc/self/mem", Path("empty").c_str()));
  // Both names reach the same process memory, yet since every read fails the files are not judged
  // equal.
  EXPECT_FALSE(files_->AreFilesEqual("/proc/self/mem", "/proc/thread-self/mem"));
}

// The buffer overload takes the buffer's capacity in bytes including the terminator; the string
// overload grows as needed.
TEST(AppendTrailingSlashTest, AppendsOnceAndOnlyWhenItFits) {
  struct Case {
    const char* text;
    uint32_t size;
    bool ok;
    const char* result;
  };
  // Trace "/a" with size 4: "/a/" plus NUL needs 4 bytes and fits, while size 3 leaves no room, so
  // false is returned and the buffer is unchanged. A path already ending in a slash succeeds
  // untouched, and an empty path fails.
  const Case cases[] = {
      {"/a", 4, true, "/a/"},  {"/a/", 4, true, "/a/"}, {"/a", 3, false, "/a"},
      {"", 4, false, ""},      {"x", 3, true, "x/"},    {"/", 2, true, "/"},
  };
  for (const Case& c : cases) {
    // The zeroed 16-byte buffer is larger than any size passed, so c.size alone sets the limit.
    char buffer[16] = {};
    strcpy(buffer, c.text);
    EXPECT_EQ(AppendTrailingSlash(buffer, c.size), c.ok) << c.text << " " << c.size;
    EXPECT_STREQ(buffer, c.result) << c.text << " " << c.size;
  }
  // The cast picks the char* overload, since a bare nullptr would be ambiguous.
  EXPECT_FALSE(AppendTrailingSlash(static_cast<char*>(nullptr), 4));

  std::string text = "/b";
  EXPECT_TRUE(AppendTrailingSlash(&text));
  // The second call finds the slash already present and adds nothing.
  EXPECT_TRUE(AppendTrailingSlash(&text));
  EXPECT_EQ(text, "/b/");
  std::string empty;
  EXPECT_FALSE(AppendTrailingSlash(&empty));
  EXPECT_FALSE(AppendTrailingSlash(static_cast<std::string*>(nullptr)));
}

}  // namespace
}  // namespace file_io
}  // namespace lwv_shell
