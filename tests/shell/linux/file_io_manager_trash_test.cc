/*
 * Checks that FileIOManager moves files and folders into the per-user trash under a private home,
 * with the layout trash tools expect. Each test trashes through DeleteFile, DeleteDirectory or
 * MoveToTrash, then reads Trash/files and Trash/info through the manager's own ReadDirectory. The
 * fixture points HOME and XDG_DATA_HOME at a fresh folder for every test, so no item reaches the
 * real trash. Tests cover the information file's text, the encoding of paths, unique and
 * short-enough names, failures that leave the item in place, moves across file systems, and
 * trash-cli listing and restoring what was written.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/linux/file_io_manager.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace lwv_shell {
namespace file_io {
namespace {

using lwv_test::ReadTextFile;
using lwv_test::WriteTextFile;

// True when text has the shape of pattern, where each '9' stands for a
// digit and any other character for itself.
bool HasShape(const std::string& text, const std::string& pattern) {
  // Unequal lengths fail at once, so the pattern also fixes the length: "123" fails against "9999"
  // here before any digit is checked.
  if (text.size() != pattern.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    // The cast keeps isdigit defined for bytes above 127, such as those of UTF-8 text.
    const bool ok = pattern[i] == '9' ? isdigit(static_cast<unsigned char>(text[i])) != 0
                                      : text[i] == pattern[i];
    if (!ok) return false;
  }
  return true;
}

// A home folder of its own, with XDG_DATA_HOME pointing at its usual place
// (trash tools look there), and a work folder for the items to trash.
class TrashTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& relative) const { return work_.Join(relative); }
  // These sit under XDG_DATA_HOME, which the fixture sets to home_ plus .local/share.
  std::string TrashFiles() const { return home_.Join(".local/share/Trash/files"); }
  std::string TrashInfo() const { return home_.Join(".local/share/Trash/info"); }

  // The result of ReadDirectory is ignored, so only the names gathered into entries count; callers
  // compare counts and names, not order.
  std::vector<std::string> Names(const std::string& folder) {
    std::deque<DirectoryEntry> entries;
    files_->ReadDirectory(folder.c_str(), LIST_ALL, nullptr, &entries, 0, nullptr);
    std::vector<std::string> names;
    for (const DirectoryEntry& entry : entries) names.push_back(entry.name);
    return names;
  }

  lwv_test::ScopedTempDir home_;
  lwv_test::ScopedTempDir work_;
  // Members initialise in declaration order, so home_ must come before these two ScopedEnv
  // members, which read its path while being built.
  lwv_test::ScopedEnv home_env_{"HOME", home_.path().c_str()};
  lwv_test::ScopedEnv data_env_{"XDG_DATA_HOME", (home_.path() + "/.local/share").c_str()};
  CefRefPtr<FileIOManager> files_ = new FileIOManager();
};

TEST_F(TrashTest, TrashedFileGetsAnInformationFileWithItsPathAndDate) {
  ASSERT_EQ(mkdir(Path("x").c_str(), 0755), 0);
  const std::string item = Path("x/report.txt");
  ASSERT_TRUE(WriteTextFile(item, "quarterly"));
  ASSERT_TRUE(files_->DeleteFile(item.c_str(), true));
  EXPECT_FALSE(files_->FileExists(item.c_str()));

  const std::vector<std::string> trashed = Names(TrashFiles());
  ASSERT_EQ(trashed.size(), 1u);
  // The name, '_', the random number, '_', the microseconds.
  const std::string prefix = "report.txt_";
  // A name such as "report.txt_12345_678901" passes: the prefix matches and "12345_678901" holds
  // digits and exactly one '_'.
  ASSERT_EQ(trashed[0].compare(0, prefix.size(), prefix), 0) << trashed[0];
  const std::string unique = trashed[0].substr(prefix.size());
  EXPECT_EQ(unique.find_first_not_of("0123456789_"), std::string::npos) << trashed[0];
  EXPECT_EQ(std::count(unique.begin(), unique.end(), '_'), 1) << trashed[0];
  EXPECT_EQ(ReadTextFile(TrashFiles() + "/" + trashed[0]), "quarterly");
  EXPECT_EQ(Names(TrashInfo()), std::vector<std::string>{trashed[0] + ".trashinfo"});

  const std::string info = ReadTextFile(TrashInfo() + "/" + trashed[0] + ".trashinfo");
  // The work folder's path has no character that needs percent-encoding, so the stored Path equals
  // item as written.
  const std::string head = "[Trash Info]\nPath=" + item + "\nDeletionDate=";
  ASSERT_EQ(info.compare(0, head.size(), head), 0) << info;
  // Only the shape is checked, since the time of deletion is not known in advance.
  EXPECT_TRUE(HasShape(info.substr(head.size()), "9999-99-99T99:99:99\n")) << info;

  // What was deleted is the user's own business.
  struct stat st = {};
  ASSERT_EQ(stat(home_.Join(".local/share/Trash").c_str(), &st), 0);
  // st_mode also carries the type bits, so a folder's 040700 is masked to 0700 before comparing.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(TrashTest, PathsArePercentEncodedAndNamesStayUnique) {
  const std::string item = Path("100% sure é.txt");
  ASSERT_TRUE(WriteTextFile(item, "1"));
  ASSERT_TRUE(files_->MoveToTrash(item.c_str(), true));
  ASSERT_TRUE(WriteTextFile(item, "2"));
  // The same path trashed twice must give two names in each trash folder, checked below.
  ASSERT_TRUE(files_->MoveToTrash(item.c_str(), true));

  const std::vector<std::string> infos = Names(TrashInfo());
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_NE(infos[0], infos[1]);
  EXPECT_EQ(Names(TrashFiles()).size(), 2u);
  const std::string info = ReadTextFile(TrashInfo() + "/" + infos[0]);
  // '%' becomes %25, each blank %20, and é its two UTF-8 bytes %C3%A9; '.' and letters stay as
  // they are.
  EXPECT_NE(info.find("\nPath=" + work_.path() + "/100%25%20sure%20%C3%A9.txt\n"),
            std::string::npos)
      << info;
}

TEST_F(TrashTest, RelativeAndLongNamesAreTrashed) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  ASSERT_TRUE(WriteTextFile(Path("relative.txt"), "r"));
  ASSERT_EQ(chdir(work_.path().c_str()), 0);
  // The working folder is restored before the result is asserted, so a failure does not leave the
  // process inside a folder the fixture removes.
  const bool trashed = files_->MoveToTrash("relative.txt", true);
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_TRUE(trashed);
  const std::string info = ReadTextFile(TrashInfo() + "/" + Names(TrashInfo())[0]);
  // The stored path is absolute, resolved against the working folder at the time of the call.
  EXPECT_NE(info.find("\nPath=" + Path("relative.txt") + "\n"), std::string::npos) << info;

  // The unique suffix must not push the names past the file-name limit.
  const std::string long_name(250, 'n');
  ASSERT_TRUE(WriteTextFile(Path(long_name), "l"));
  EXPECT_TRUE(files_->MoveToTrash(Path(long_name).c_str(), true));
  EXPECT_FALSE(files_->FileExists(Path(long_name).c_str()));
  for (const std::string& name : Names(TrashInfo())) EXPECT_LE(name.size(), 255u);
}

TEST_F(TrashTest, TrashedFolderMovesWhole) {
  ASSERT_EQ(mkdir(Path("folder").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Path("folder/inner").c_str(), 0755), 0);
  ASSERT_TRUE(WriteTextFile(Path("folder/inner/deep.txt"), "deep"));
  ASSERT_TRUE(files_->DeleteDirectory(Path("folder").c_str(), true));
  EXPECT_FALSE(files_->DirectoryExists(Path("folder").c_str()));
  const std::vector<std::string> trashed = Names(TrashFiles());
  ASSERT_EQ(trashed.size(), 1u);
  EXPECT_EQ(ReadTextFile(TrashFiles() + "/" + trashed[0] + "/inner/deep.txt"), "deep");
  EXPECT_EQ(Names(TrashInfo()), std::vector<std::string>{trashed[0] + ".trashinfo"});
}

TEST_F(TrashTest, ItemStaysWhenTheTrashCannotTakeIt) {
  const std::string item = Path("stays.txt");
  ASSERT_TRUE(WriteTextFile(item, "here"));
  {
    // HOME is empty while XDG_DATA_HOME still names a folder, and the move must still fail.
    lwv_test::ScopedEnv no_home("HOME", "");
    EXPECT_FALSE(files_->MoveToTrash(item.c_str(), true));
  }
  {
    // The information file cannot be written completely.
    lwv_test::ScopedFileSizeLimit limit(16);
    // The information file's opening "[Trash Info]\nPath=" alone is 18 bytes, past the 16-byte
    // limit, so writing it fails.
    ASSERT_TRUE(limit.ok());
    EXPECT_FALSE(files_->DeleteFile(item.c_str(), true));
  }
  EXPECT_EQ(ReadTextFile(item), "here");
  // Neither failure may leave a file behind in either trash folder.
  EXPECT_TRUE(Names(TrashInfo()).empty());
  EXPECT_TRUE(Names(TrashFiles()).empty());
  EXPECT_FALSE(files_->MoveToTrash("", true));
  EXPECT_FALSE(files_->MoveToTrash(nullptr, false));
  // With false, MoveToTrash on a plain file fails.
  EXPECT_FALSE(files_->MoveToTrash(item.c_str(), false));  // not a folder
}

TEST_F(TrashTest, AcrossFileSystemsCopiesThenDeletesOrLeavesAllInPlace) {
  struct stat here = {};
  struct stat shm = {};
  if (stat(home_.path().c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 ||
      here.st_dev == shm.st_dev) {
    GTEST_SKIP() << "no second file system";
  }
  std::unique_ptr<lwv_test::ScopedTempDir> remote;
  {
    // TMPDIR only has to hold while the temporary folder is created; the unique_ptr keeps the
    // folder past this scope.
    lwv_test::ScopedEnv tmpdir("TMPDIR", "/dev/shm");
    remote = std::make_unique<lwv_test::ScopedTempDir>();
  }
  const std::string file = remote->Join("remote.txt");
  ASSERT_TRUE(WriteTextFile(file, "far"));
  ASSERT_TRUE(files_->DeleteFile(file.c_str(), true));
  EXPECT_FALSE(files_->FileExists(file.c_str()));
  ASSERT_EQ(Names(TrashFiles()).size(), 1u);
  EXPECT_EQ(ReadTextFile(TrashFiles() + "/" + Names(TrashFiles())[0]), "far");

  // A folder holding something that cannot be copied stays where it is,
  // and the trash keeps neither a partial copy nor an information file.
  const std::string folder = remote->Join("folder");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  ASSERT_TRUE(WriteTextFile(folder + "/data", "d"));
  ASSERT_EQ(mkfifo((folder + "/pipe").c_str(), 0600), 0);
  // The refusal leaves both counts at 1, from the file trashed earlier.
  EXPECT_FALSE(files_->DeleteDirectory(folder.c_str(), true));
  EXPECT_EQ(ReadTextFile(folder + "/data"), "d");
  EXPECT_EQ(Names(TrashFiles()).size(), 1u);
  EXPECT_EQ(Names(TrashInfo()).size(), 1u);
}

// trash-cli reads the trash this code writes: it lists the original path
// and puts the item back there. The name holds a blank and a '%' that would
// read as an escape if the path were stored unencoded.
TEST_F(TrashTest, TrashToolsListAndRestoreTrashedItems) {
  std::string ignored;
  // scripts/install-deps installs trash-cli: its absence is a failure here.
  ASSERT_EQ(lwv_test::RunProgram({"trash-list", "--version"}, "", &ignored), 0)
      << "trash-cli is not installed";
  const std::string item = Path("rate 50%25 off.txt");
  ASSERT_TRUE(WriteTextFile(item, "the plan"));
  ASSERT_TRUE(files_->DeleteFile(item.c_str(), true));
  ASSERT_FALSE(files_->FileExists(item.c_str()));

  std::string listing;
  ASSERT_EQ(lwv_test::RunProgram({"trash-list"}, "", &listing), 0);
  // "<date> <time> <original path>"; other trash folders may add lines.
  const size_t at = listing.find(" " + item + "\n");
  ASSERT_NE(at, std::string::npos) << listing;
  // With no earlier newline the line starts at 0; otherwise it starts one past that newline.
  const size_t line_start = listing.rfind('\n', at) == std::string::npos
                                ? 0
                                : listing.rfind('\n', at) + 1;
  const std::string line = listing.substr(line_start, listing.find('\n', at) - line_start);
  // "9999-99-99 99:99:99 " is 20 characters; a shorter line keeps its whole text for the shape
  // check, which then fails.
  const size_t path_start = line.size() > 20 ? 20 : line.size();
  EXPECT_TRUE(HasShape(line.substr(0, path_start), "9999-99-99 99:99:99 ")) << listing;
  EXPECT_EQ(line.substr(path_start), item) << listing;

  std::string restore_output;
  // "0\n" on standard input answers trash-restore's prompt with the first listed item, the only
  // one whose path matches.
  ASSERT_EQ(lwv_test::RunProgram({"trash-restore", item}, "0\n", &restore_output), 0)
      << restore_output;
  EXPECT_EQ(ReadTextFile(item), "the plan");
  // A restore must remove the information file as well as the item.
  EXPECT_TRUE(Names(TrashInfo()).empty());
  EXPECT_TRUE(Names(TrashFiles()).empty());
}

}  // namespace
}  // namespace file_io
}  // namespace lwv_shell
