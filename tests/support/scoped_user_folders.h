// A home folder and a temporary directory of the test's own for the
// object's lifetime: HOME, XDG_DATA_HOME (where the desktop trash lives) and
// TMPDIR (where the shell's temporary folders go) point into fresh folders,
// so trashing and temporary files never touch the real ones.

#ifndef TESTS_SUPPORT_SCOPED_USER_FOLDERS_H_
#define TESTS_SUPPORT_SCOPED_USER_FOLDERS_H_

#include <gtest/gtest.h>

#include <string>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace lwv_test {

class ScopedUserFolders {
 public:
  ScopedUserFolders() = default;
  ScopedUserFolders(const ScopedUserFolders&) = delete;
  ScopedUserFolders& operator=(const ScopedUserFolders&) = delete;

  const std::string& home() const { return home_.path(); }
  // The desktop trash of the home folder (it may not exist yet).
  std::string trash() const { return home_.Join(".local/share/Trash"); }
  const std::string& temp() const { return temp_.path(); }

  // Success when the desktop's trash tool (trash-list, from trash-cli)
  // lists an item trashed from `original_path`.
  ::testing::AssertionResult TrashListShows(const std::string& original_path) const {
    std::string listing;
    if (RunProgram({"trash-list"}, "", &listing) != 0) {
      return ::testing::AssertionFailure() << "trash-list did not run (is trash-cli installed?)";
    }
    // "<date> <time> <original path>" per line.
    if (listing.find(" " + original_path + "\n") == std::string::npos) {
      return ::testing::AssertionFailure() << original_path << " is not in\n" << listing;
    }
    return ::testing::AssertionSuccess();
  }

 private:
  ScopedTempDir home_;
  ScopedTempDir temp_;
  ScopedEnv home_env_{"HOME", home_.path().c_str()};
  ScopedEnv data_env_{"XDG_DATA_HOME", (home_.path() + "/.local/share").c_str()};
  ScopedEnv tmpdir_env_{"TMPDIR", temp_.path().c_str()};
};

}  // namespace lwv_test

#endif  // TESTS_SUPPORT_SCOPED_USER_FOLDERS_H_
