#include "shell/linux/file_dialog_manager.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "dialog_manager/dialog_manager.h"
#include "gtest/gtest.h"
#include "shell/core/main_window_holder.h"
#include "tests/support/log_capture.h"
#include "tests/support/stand_in_zenity.h"
#include "tests/support/temp_dir.h"

namespace lwv_shell {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class FileDialogManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resets the window id before every test, so the --attach checks start from a dialog that has
    // no parent.
    core::SetMainWindow(nullptr, 0);
    // A shell run earlier in this process may have ended dialogs for its
    // shut-down.
    dialog_manager::AllowDialogsAgain();
  }
  // Clears the id again so a window set here does not reach later tests in the same process.
  void TearDown() override { core::SetMainWindow(nullptr, 0); }

  lwv_test::StandInZenity zenity_;
  // Members are built in declaration order, so zenity_ exists before the manager is created.
  std::unique_ptr<FileDialogManager> manager_{FileDialogManager::Create()};
};

TEST_F(FileDialogManagerTest, ShellFiltersBecomeLibraryFiltersInOrder) {
  // An empty filter list yields no array at all, not an empty one.
  EXPECT_EQ(nullptr, FileDialogManager::CreateFileFilters({}));

  const std::vector<FileTypeFilter> filters = {{"HTML Files", {"html", "htm"}},
                                               {"All files", {"*"}}};
  std::unique_ptr<dialog_manager::FileFilter[]> library_filters =
      FileDialogManager::CreateFileFilters(filters);
  ASSERT_NE(nullptr, library_filters);
  EXPECT_EQ("HTML Files", library_filters[0].name());
  // Each extension gets a "*." prefix, and the catch-all "*" becomes "*.*".
  EXPECT_THAT(library_filters[0].extensions(), ElementsAre("*.html", "*.htm"));
  EXPECT_EQ("All files", library_filters[1].name());
  EXPECT_THAT(library_filters[1].extensions(), ElementsAre("*.*"));

  // The same filters reach the dialog, in order; none give no filter.
  zenity_.Answer({"/home/user/index.html"});
  EXPECT_THAT(manager_->ShowFileOpenDialog("/ignored", "Open", false, filters),
              ElementsAre("/home/user/index.html"));
  // zenity gets one --file-filter per shell filter, in the same order; each letter becomes a
  // two-case bracket so matching ignores case, and the catch-all stays a bare "*".
  EXPECT_THAT(zenity_.ArgumentsStartingWith("--file-filter="),
              ElementsAre("--file-filter=HTML Files | *.[hH][tT][mM][lL] *.[hH][tT][mM]",
                          "--file-filter=All files | *"));

  zenity_.Answer({"/home/user/index.html"});
  EXPECT_THAT(manager_->ShowFileOpenDialog(nullptr, "Open", false, {}),
              ElementsAre("/home/user/index.html"));
  EXPECT_THAT(zenity_.ArgumentsStartingWith("--file-filter"), IsEmpty());
}

TEST_F(FileDialogManagerTest, ChosenPathsComeBackInOrder) {
  zenity_.Answer({"/home/user/b.css", "/home/user/a b.css"});
  EXPECT_THAT(manager_->ShowFileOpenDialog(nullptr, "Open", true, {{"CSS", {"css"}}}),
              ElementsAre("/home/user/b.css", "/home/user/a b.css"));

  zenity_.Answer({"/home/user/site/page.html"});
  // Folder and name are joined with a slash into --filename; the leading dash and the quotes in
  // the name reach zenity unchanged.
  EXPECT_EQ("/home/user/site/page.html",
            manager_->ShowFileSaveAsDialog("/home/user/site", "-page \"1\".html", true, true,
                                           "Save", {{"html files", {"html"}}}));
  EXPECT_THAT(zenity_.ArgumentsStartingWith("--filename"),
              ElementsAre("--filename=/home/user/site/-page \"1\".html"));

  zenity_.Answer({"/home/user/site"});
  EXPECT_EQ("/home/user/site", manager_->ShowDirectoryPickerDialog("/ignored", "Folder"));
  EXPECT_THAT(zenity_.ArgumentsStartingWith("--title"), ElementsAre("--title=Folder"));
}

TEST_F(FileDialogManagerTest, CancelGivesAnEmptyResult) {
  zenity_.Cancel();
  EXPECT_THAT(manager_->ShowFileOpenDialog(nullptr, "Open", true, {{"CSS", {"css"}}}), IsEmpty());
  zenity_.Cancel();
  EXPECT_EQ("", manager_->ShowFileSaveAsDialog("/tmp", "a.txt", true, false, "Save", {}));
  zenity_.Cancel();
  EXPECT_EQ("", manager_->ShowDirectoryPickerDialog(nullptr, "Folder"));
  EXPECT_TRUE(zenity_.Ran());
}

// The page gets the cancel's empty answer either way; only the log can say
// that the dialog failed and why.
TEST_F(FileDialogManagerTest, AFailedDialogLeavesItsReasonInTheLog) {
  lwv_test::ScopedTempDir empty;
  const struct {
    const char* name;
    std::vector<std::string> answers;
    int status;
    const char* path;  // PATH for the run; null keeps the stand-in's
    std::string logged;  // "" for nothing
  } cases[] = {
      {"cancelled", {}, 1, nullptr, ""},
      {"name that is not UTF-8", {"(null)"}, 0, nullptr,
       "Save As dialog failed: the chosen name cannot be reported: zenity answered \"(null)\""},
      {"no zenity", {}, 0, empty.path().c_str(),
       std::string("Save As dialog failed: zenity could not be started: ") +
           std::strerror(ENOENT)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lwv_test::ScopedLogCapture log;
    // In the "no zenity" case, PATH then points at an empty folder, so starting zenity fails with
    // ENOENT and that errno text is what gets logged.
    zenity_.Answer(c.answers, c.status);
    std::unique_ptr<lwv_test::ScopedEnv> path;
    // The ScopedEnv lives only until the end of the loop body, so PATH is restored before the next
    // case runs.
    if (c.path) path.reset(new lwv_test::ScopedEnv("PATH", c.path));
    // Every case, whether cancelled or failed, gives the page the same empty string.
    EXPECT_EQ("", manager_->ShowFileSaveAsDialog("/tmp", "a.txt", true, false, "Save", {}));
    if (c.logged.empty()) {
      EXPECT_FALSE(log.Contains("dialog failed"));
    } else {
      EXPECT_TRUE(log.Contains(c.logged)) << c.logged;
    }
  }
}

TEST_F(FileDialogManagerTest, DialogsBelongToTheMainWindowOfTheMoment) {
  const std::function<void(FileDialogManager*)> dialogs[] = {
      [](FileDialogManager* manager) { manager->ShowFileOpenDialog(nullptr, "T", false, {}); },
      [](FileDialogManager* manager) {
        manager->ShowFileSaveAsDialog("/tmp", "a", true, false, "T", {});
      },
      [](FileDialogManager* manager) { manager->ShowDirectoryPickerDialog(nullptr, "T"); },
  };
  // Runs each of the three dialogs twice: once with no main window and once with one.
  for (size_t i = 0; i < sizeof(dialogs) / sizeof(dialogs[0]); ++i) {
    SCOPED_TRACE(i);
    // No main window yet: the dialog has no parent.
    core::SetMainWindow(nullptr, 0);
    zenity_.Answer({"/x"});
    dialogs[i](manager_.get());
    EXPECT_TRUE(zenity_.Ran());
    EXPECT_THAT(zenity_.ArgumentsStartingWith("--attach"), IsEmpty());

    // The window id changes between calls to the same manager, so the parent must be read when
    // each dialog opens, not when the manager is made.
    core::SetMainWindow(nullptr, 0x1234);
    zenity_.Answer({"/x"});
    dialogs[i](manager_.get());
    // 0x1234 is 4660 in decimal, so the window id reaches zenity as a decimal number.
    EXPECT_THAT(zenity_.ArgumentsStartingWith("--attach"), ElementsAre("--attach=4660"));
  }
}

}  // namespace
}  // namespace lwv_shell
