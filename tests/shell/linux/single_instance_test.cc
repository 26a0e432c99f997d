// The instance lock on real files in a temporary application-data folder.

#include "shell/linux/single_instance.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace lwv_shell {
namespace {

// A lock file that cannot be opened leaves the shell without the lock; the
// log must say why, or nobody can tell why a second start was let in.
TEST(InstanceLockTest, ALockFileThatCannotBeOpenedIsLoggedWithItsReason) {
  const struct {
    const char* label;
    bool folder;  // a folder in the lock file's place, else a symbolic link
    const char* reason;
  } cases[] = {
      {"a folder", true, "(Is a directory)"},
      // Never followed, even to a file that could be locked.
      {"a symbolic link", false, "(Too many levels of symbolic links)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    lwv_test::ScopedTempDir app_data;
    const std::string path = app_data.Join("instance.lock");
    if (c.folder) {
      ASSERT_EQ(0, mkdir(path.c_str(), 0700));
    } else {
      ASSERT_TRUE(lwv_test::WriteTextFile(app_data.Join("elsewhere"), ""));
      ASSERT_EQ(0, symlink(app_data.Join("elsewhere").c_str(), path.c_str()));
    }
    lwv_test::ScopedLogCapture log;
    bool held_elsewhere = true;
    pid_t holder = -1;
    EXPECT_EQ(nullptr, InstanceLock::Acquire(app_data.path(), &held_elsewhere, &holder));
    EXPECT_FALSE(held_elsewhere);
    EXPECT_EQ(0, holder);
    EXPECT_TRUE(log.Contains("The instance lock " + path + " cannot be opened " + c.reason))
        << lwv_test::ReadTextFile(log.path());
  }
}

}  // namespace
}  // namespace lwv_shell
