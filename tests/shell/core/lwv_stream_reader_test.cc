#include "shell/core/lwv_stream_reader.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace lwv_shell {
namespace {

void ExpectNoFile(LwvStreamReader* reader) {
  char buffer[8];
  EXPECT_EQ(reader->Read(buffer, 1, sizeof(buffer)), 0u);
  EXPECT_EQ(reader->Seek(0, SEEK_SET), -1);
  EXPECT_EQ(reader->Tell(), -1);
  EXPECT_EQ(reader->Eof(), -1);
}

class LwvStreamReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(lwv_test::WriteTextFile(five_, "abcde")); }

  lwv_test::ScopedTempDir dir_;
  const std::string five_ = dir_.Join("five");
};

TEST_F(LwvStreamReaderTest, WithoutAFileNothingIsRead) {
  LwvStreamReader reader;
  ExpectNoFile(&reader);
  EXPECT_TRUE(reader.MayBlock());
  EXPECT_FALSE(reader.Open(dir_.Join("missing").c_str()));
  ExpectNoFile(&reader);
  EXPECT_FALSE(reader.Open(""));
  EXPECT_FALSE(reader.Open(nullptr));
  ExpectNoFile(&reader);
}

TEST_F(LwvStreamReaderTest, EndIsSeenOnlyAfterAReadReachesIt) {
  char buffer[100];
  {
    LwvStreamReader reader;
    ASSERT_TRUE(reader.Open(five_.c_str()));
    EXPECT_EQ(reader.Read(buffer, 1, 100), 5u);
    EXPECT_EQ(std::string(buffer, 5), "abcde");
    EXPECT_NE(reader.Eof(), 0);
  }
  LwvStreamReader reader;
  ASSERT_TRUE(reader.Open(five_.c_str()));
  EXPECT_EQ(reader.Read(buffer, 1, 5), 5u);
  EXPECT_EQ(reader.Eof(), 0);
  EXPECT_EQ(reader.Read(buffer, 1, 5), 0u);
  EXPECT_NE(reader.Eof(), 0);

  // Whole items only; null and zero requests read nothing.
  ASSERT_EQ(reader.Seek(0, SEEK_SET), 0);
  EXPECT_EQ(reader.Read(buffer, 2, 10), 2u);
  EXPECT_EQ(reader.Read(nullptr, 1, 1), 0u);
  EXPECT_EQ(reader.Read(buffer, 0, 1), 0u);
  EXPECT_EQ(reader.Read(buffer, 1, 0), 0u);
  EXPECT_EQ(reader.Read(buffer, 2, SIZE_MAX), 0u);
}

TEST_F(LwvStreamReaderTest, SecondOpenReplacesTheFirstFile) {
  ASSERT_TRUE(lwv_test::WriteTextFile(dir_.Join("other"), "XYZ"));
  LwvStreamReader reader;
  ASSERT_TRUE(reader.Open(five_.c_str()));
  ASSERT_TRUE(reader.Open(dir_.Join("other").c_str()));
  char buffer[8];
  EXPECT_EQ(reader.Read(buffer, 1, sizeof(buffer)), 3u);
  EXPECT_EQ(std::string(buffer, 3), "XYZ");
  EXPECT_FALSE(reader.Open(dir_.Join("missing").c_str()));
  ExpectNoFile(&reader);
}

// Only a regular file opens. The open of a named pipe without a writer
// must fail at once, not wait for one: a waiting open would hold up the
// file thread and with it every file request. Each open runs on its own
// thread so that a waiting one fails the test instead of hanging it.
TEST_F(LwvStreamReaderTest, OnlyRegularFilesOpen) {
  const std::string pipe = dir_.Join("pipe");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(dir_.Join("folder").c_str(), 0755), 0);
  ASSERT_EQ(symlink(pipe.c_str(), dir_.Join("to-pipe").c_str()), 0);
  ASSERT_EQ(symlink(five_.c_str(), dir_.Join("to-five").c_str()), 0);
  // Generous: only a hang comes near it.
  constexpr auto kOpenDeadline = std::chrono::seconds(30);
  const struct {
    const char* name;
    bool opens;
  } cases[] = {
      {"pipe", false}, {"to-pipe", false}, {"folder", false}, {"five", true}, {"to-five", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LwvStreamReader reader;
    const std::string path = dir_.Join(c.name);
    std::promise<bool> opened;
    std::future<bool> result = opened.get_future();
    std::thread opener([&] { opened.set_value(reader.Open(path.c_str())); });
    const bool returned = result.wait_for(kOpenDeadline) == std::future_status::ready;
    if (!returned) {
      // Lets the waiting open return: a writer has come.
      const int writer = open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) close(writer);
    }
    opener.join();
    EXPECT_TRUE(returned) << "the open waited";
    EXPECT_EQ(c.opens, result.get());
    if (c.opens) {
      char buffer[8];
      EXPECT_EQ(reader.Read(buffer, 1, sizeof(buffer)), 5u);
    }
  }
}

TEST_F(LwvStreamReaderTest, SeekAndTellUse64BitOffsets) {
  const std::string path = dir_.Join("sparse");
  const int64_t offset = 5LL * 1024 * 1024 * 1024;  // past any 32-bit offset
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, "XY", 2, offset), 2);
  close(fd);

  CefRefPtr<LwvStreamReader> reader = new LwvStreamReader();
  ASSERT_TRUE(reader->Open(path.c_str()));
  ASSERT_EQ(reader->Seek(offset, SEEK_SET), 0);
  EXPECT_EQ(reader->Tell(), offset);
  char buffer[4];
  EXPECT_EQ(reader->Read(buffer, 1, sizeof(buffer)), 2u);
  EXPECT_EQ(std::string(buffer, 2), "XY");
  ASSERT_EQ(reader->Seek(-2, SEEK_END), 0);
  EXPECT_EQ(reader->Tell(), offset);
  EXPECT_NE(reader->Seek(-1, SEEK_SET), 0);
}

}  // namespace
}  // namespace lwv_shell
