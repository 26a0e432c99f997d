/*
 * Runs dialog_manager's dialogs against zenity_, which is told before each dialog what to print
 * and with which exit status, and afterwards holds the arguments that run received. The tests
 * follow a dialog from its inputs to zenity's command line: file filters, save-as folder and name,
 * page texts, separators, and --attach with --modal from the value given to Initialize. They then
 * follow zenity's output back into a StringList or a typed answer, and check that cancel, a
 * failing exit, an unreportable name or a program that cannot start all leave an empty result and
 * set LastDialogFailure as they should. Initialize(0) runs before and after each test, so no test
 * begins with another's attach value.
 */
#include "dialog_manager/dialog_manager.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tests/support/stand_in_zenity.h"
#include "tests/support/temp_dir.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// Copies the list so gmock matchers and EXPECT_EQ can compare it with std::vector values.
std::vector<std::string> Strings(const dialog_manager::StringList& list) {
  std::vector<std::string> strings;
  for (int i = 0; i < list.GetTotalStrings(); ++i) strings.push_back(list.GetString(i));
  return strings;
}

class DialogManagerTest : public ::testing::Test {
 protected:
  // Tests that call Initialize with a nonzero value would otherwise leave it for the next test.
  void SetUp() override { dialog_manager::Initialize(0); }
  void TearDown() override { dialog_manager::Initialize(0); }

  lwv_test::StandInZenity zenity_;
};

TEST_F(DialogManagerTest, FiltersBecomeFileFilterArgumentsInOrder) {
  dialog_manager::FileFilter filters[4];
  filters[0].set_name("Web pages");
  filters[0].AddExtension("*.html");
  filters[0].AddExtension("*.htm");
  filters[1].set_name("Pipes | bars");
  filters[1].AddExtension("*.my ext");
  filters[2].set_name("Nothing to match");
  filters[3].set_name("All files");
  filters[3].AddExtension("*.*");
  zenity_.Answer({"/home/user/index.html"});

  dialog_manager::StringList result;
  // Each pattern is rewritten so case does not matter: "*.html" reaches zenity as
  // "*.[hH][tT][mM][lL]", the space in "*.my ext" becomes '?', and "*.*" becomes "*".
  ASSERT_TRUE(dialog_manager::ShowFileOpenDialog("Open", false, filters, 4, result));

  EXPECT_THAT(Strings(result), ElementsAre("/home/user/index.html"));
  EXPECT_THAT(zenity_.Arguments(), Contains("--file-selection"));
  // A single-choice dialog passes no --multiple.
  EXPECT_THAT(zenity_.Arguments(), Not(Contains("--multiple")));
  // A filter without patterns is left out; '|' would end zenity's name.
  EXPECT_THAT(zenity_.ArgumentsStartingWith("--file-filter="),
              ElementsAre("--file-filter=Web pages | *.[hH][tT][mM][lL] *.[hH][tT][mM]",
                          "--file-filter=Pipes \xC2\xA6 bars | *.[mM][yY]?[eE][xX][tT]",
                          "--file-filter=All files | *"));

  zenity_.Answer({"/home/user/notes"});
  // With no filters no --file-filter argument appears at all, not even one for all files.
  ASSERT_TRUE(dialog_manager::ShowFileOpenDialog("Open", false, nullptr, 0, result));
  EXPECT_THAT(zenity_.ArgumentsStartingWith("--file-filter"), IsEmpty());
}

TEST_F(DialogManagerTest, PatternsReachTheChooserIgnoringLetterCase) {
  const struct {
    const char* pattern;
    const char* seen;
  } cases[] = {
      {"*.png", "*.[pP][nN][gG]"},
      {"*.JPG", "*.[jJ][pP][gG]"},
      {"*.7z", "*.7[zZ]"},
      {"*", "*"},
      {"*.*", "*"},
      // A pattern with brackets of its own is passed as it is.
      {"*.[ch]", "*.[ch]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    dialog_manager::FileFilter filter;
    filter.set_name("F");
    filter.AddExtension(c.pattern);
    zenity_.Answer({"/x"});
    dialog_manager::StringList result;
    // A null title is accepted.
    ASSERT_TRUE(dialog_manager::ShowFileOpenDialog(nullptr, false, &filter, 1, result));
    EXPECT_THAT(zenity_.ArgumentsStartingWith("--file-filter="),
                ElementsAre(std::string("--file-filter=F | ") + c.seen));
  }
}

TEST_F(DialogManagerTest, CancelOrFailureGivesNothing) {
  using Dialog = std::function<bool(dialog_manager::StringList&)>;
  const struct {
    const char* name;
    Dialog show;
  } dialogs[] = {
      {"open", [](dialog_manager::StringList& list) {
         // Every dialog is run against every ending, sixteen runs in all.
         return dialog_manager::ShowFileOpenDialog("T", false, nullptr, 0, list);
       }},
      {"open several", [](dialog_manager::StringList& list) {
         return dialog_manager::ShowFileOpenDialog("T", true, nullptr, 0, list);
       }},
      {"save as", [](dialog_manager::StringList& list) {
         return dialog_manager::ShowFileSaveAsDialog("T", "/tmp", "a.txt", true, false, nullptr,
                                                     0, list);
       }},
      {"folder", [](dialog_manager::StringList& list) {
         return dialog_manager::ShowDirectoryPickerDialog("T", list);
       }},
  };
  // zenity prints "(null)" for a name that is not valid UTF-8 and exits as
  // if it had been chosen; a path relative to nothing must not be saved to.
  const struct {
    const char* name;
    std::vector<std::string> answers;
    int status;
    const char* failure;  // what LastDialogFailure holds; "" for none
  } endings[] = {
      {"cancelled", {}, 1, ""},
      {"failed after printing", {"/tmp/half"}, 255, "zenity failed with status 255"},
      {"accepted with no answer", {""}, 0,
       "the chosen name cannot be reported: zenity answered \"\""},
      {"name that is not UTF-8", {"(null)"}, 0,
       "the chosen name cannot be reported: zenity answered \"(null)\""},
  };
  for (const auto& dialog : dialogs) {
    for (const auto& ending : endings) {
      SCOPED_TRACE(std::string(dialog.name) + ", " + ending.name);
      zenity_.Answer(ending.answers, ending.status);
      dialog_manager::StringList result;
      // Prefilled so each run shows that a failing dialog also clears what the list held before.
      result.AddString("from an earlier dialog");
      EXPECT_FALSE(dialog.show(result));
      EXPECT_TRUE(zenity_.Ran());
      EXPECT_EQ(0, result.GetTotalStrings());
      // Asking past the end of an empty list gives nullptr.
      EXPECT_EQ(nullptr, result.GetString(0));
      if (*ending.failure) {
        EXPECT_THAT(dialog_manager::LastDialogFailure(), HasSubstr(ending.failure));
      } else {
        // "cancelled" runs right after the previous dialog's "(null)" ending, so a plain cancel
        // must clear the failure text left by that run.
        EXPECT_EQ("", dialog_manager::LastDialogFailure());
      }
    }
  }

  // One name of several that cannot be reported refuses them all.
  zenity_.Answer({"/home/user/a.png", "(null)"});
  dialog_manager::StringList several;
  EXPECT_FALSE(dialog_manager::ShowFileOpenDialog("T", true, nullptr, 0, several));
  EXPECT_EQ(0, several.GetTotalStrings());
  EXPECT_THAT(dialog_manager::LastDialogFailure(), HasSubstr("(null)"));

  zenity_.Cancel();
  // A cancelled confirmation reads as no.
  EXPECT_FALSE(dialog_manager::ShowConfirmDialog("T", "Sure?"));
  std::string typed = "untouched";
  zenity_.Cancel();
  EXPECT_FALSE(dialog_manager::ShowPromptDialog("T", "Name?", "x", &typed));
  // A cancelled prompt leaves the caller's string as it was.
  EXPECT_EQ("untouched", typed);

  // No dialog program at all: nothing is chosen, nothing breaks.
  lwv_test::ScopedTempDir empty;
  // With PATH naming only an empty folder no zenity can be found, and the dialogs just return
  // false.
  lwv_test::ScopedEnv path("PATH", empty.path().c_str());
  dialog_manager::StringList result;
  EXPECT_FALSE(dialog_manager::ShowDirectoryPickerDialog("T", result));
  EXPECT_FALSE(dialog_manager::ShowConfirmDialog("T", "Sure?"));
}

TEST_F(DialogManagerTest, ADialogThatCannotStartSaysWhy) {
  lwv_test::ScopedTempDir folder;
  // Named like the program but not executable.
  ASSERT_TRUE(lwv_test::WriteTextFile(folder.Join("zenity"), "#!/bin/sh\nexit 0\n"));
  // Mode 0644 has no execute bit, so starting it fails with EACCES, while the empty folder gives
  // ENOENT.
  ASSERT_EQ(0, chmod(folder.Join("zenity").c_str(), 0644));
  lwv_test::ScopedTempDir empty;
  const struct {
    const char* name;
    std::string path;
    int error;
  } cases[] = {
      {"no program on the path", empty.path(), ENOENT},
      {"program not executable", folder.path(), EACCES},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lwv_test::ScopedEnv path("PATH", c.path.c_str());
    const std::string expected =
        std::string("zenity could not be started: ") + std::strerror(c.error);
    dialog_manager::StringList result;
    EXPECT_FALSE(dialog_manager::ShowFileSaveAsDialog("T", "/tmp", "a.txt", true, false, nullptr,
                                                      0, result));
    EXPECT_EQ(expected, dialog_manager::LastDialogFailure());
    EXPECT_FALSE(dialog_manager::ShowConfirmDialog("T", "Sure?"));
    // A confirmation that cannot start reports the same text as a file dialog.
    EXPECT_EQ(expected, dialog_manager::LastDialogFailure());
  }
}

// Whatever the user's locale, zenity prints names in UTF-8: in another
// locale it re-encodes them ("caf\xc3\xa9" becomes "caf?"), a name the user
// never chose.
TEST_F(DialogManagerTest, ZenityRunsWithAUtf8CharacterType) {
  // A zenity that answers a prompt with what it found in its environment.
  lwv_test::ScopedTempDir folder;
  // The script answers with the values of LC_CTYPE, LC_ALL and LC_MESSAGES, or "unset", and the
  // locale's charmap, so the prompt's answer is the environment zenity saw.
  ASSERT_TRUE(lwv_test::WriteTextFile(
      folder.Join("zenity"),
      "#!/bin/sh\n"
      "echo \"ctype=${LC_CTYPE-unset} all=${LC_ALL-unset} messages=${LC_MESSAGES-unset}"
      " charmap=$(locale charmap 2>/dev/null)\"\n"));
  ASSERT_EQ(0, chmod(folder.Join("zenity").c_str(), 0755));
  const char* const inherited_path = getenv("PATH");
  // The folder comes first in PATH so this script is the zenity found.
  lwv_test::ScopedEnv path("PATH",
                           (folder.path() + ":" + (inherited_path ? inherited_path : "")).c_str());
  const struct {
    const char* lc_all;
    const char* lc_ctype;
    const char* lc_messages;
    const char* seen;
  } cases[] = {
      {nullptr, nullptr, nullptr, "ctype=C.UTF-8 all=unset messages=unset charmap=UTF-8"},
      {nullptr, "C", "fr_FR.UTF-8", "ctype=C.UTF-8 all=unset messages=fr_FR.UTF-8 charmap=UTF-8"},
      // LC_ALL would override the character type; its language stays.
      {"C", nullptr, nullptr, "ctype=C.UTF-8 all=unset messages=C charmap=UTF-8"},
      {"POSIX", "C", "fr_FR.UTF-8", "ctype=C.UTF-8 all=unset messages=POSIX charmap=UTF-8"},
  };
  // With LANG=C and nothing else set the inherited character type is not UTF-8; every case expects
  // LC_CTYPE set to C.UTF-8, LC_ALL removed, and LC_ALL's value, when there is one, given to
  // LC_MESSAGES instead.
  lwv_test::ScopedEnv lang("LANG", "C");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("LC_ALL=") + (c.lc_all ? c.lc_all : "unset"));
    // A null value leaves the variable unset, which the script prints as "unset".
    lwv_test::ScopedEnv all("LC_ALL", c.lc_all);
    lwv_test::ScopedEnv ctype("LC_CTYPE", c.lc_ctype);
    lwv_test::ScopedEnv messages("LC_MESSAGES", c.lc_messages);
    std::string seen;
    ASSERT_TRUE(dialog_manager::ShowPromptDialog("T", "Name?", "", &seen));
    EXPECT_EQ(c.seen, seen);
  }
}

TEST_F(DialogManagerTest, SeveralChosenPathsArriveWhateverTheyContain) {
  // zenity prints the paths as they are: separators of its own choosing
  // and newlines may stand inside a name, one may even end a name.
  const std::vector<std::string> paths = {"/home/user/one.png", "/home/user/two|three.png",
                                          "/home/user/new\nline.png", "/home/user/ends\n"};
  zenity_.Answer(paths);

  dialog_manager::StringList result;
  ASSERT_TRUE(dialog_manager::ShowFileOpenDialog("Open", true, nullptr, 0, result));

  // Exact equality shows that neither '|' nor a newline split a name, and that the trailing
  // newline of the last name survives.
  EXPECT_EQ(paths, Strings(result));
  EXPECT_THAT(zenity_.Arguments(), Contains("--multiple"));
  // A multiple choice carries exactly one --separator.
  ASSERT_EQ(1u, zenity_.ArgumentsStartingWith("--separator=").size());

  // Each dialog draws its own separator.
  const std::string first = zenity_.ArgumentsStartingWith("--separator=")[0];
  zenity_.Answer({"/a"});
  ASSERT_TRUE(dialog_manager::ShowFileOpenDialog("Open", true, nullptr, 0, result));
  EXPECT_THAT(Strings(result), ElementsAre("/a"));
  // A second run draws a separator different from the first.
  EXPECT_NE(first, zenity_.ArgumentsStartingWith("--separator=")[0]);
}

TEST_F(DialogManagerTest, DialogsOnSeveralThreadsAtOnceEachGetTheirAnswer) {
  const std::vector<std::string> paths = {"/home/user/a", "/home/user/b"};
  zenity_.Answer(paths);
  // A nonzero value is set before the threads start, so every run also carries --attach.
  dialog_manager::Initialize(0x2a00007);
  std::vector<std::vector<std::string>> results(6);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&results, i] {
      dialog_manager::StringList list;
      if (dialog_manager::ShowFileOpenDialog("Open", true, nullptr, 0, list)) {
        // A result stays empty when its dialog fails, and the check below then fails for that
        // thread.
        results[i] = Strings(list);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Each of the six runs must receive exactly both paths, neither empty nor mixed with another
  // run's output.
  for (const std::vector<std::string>& result : results) EXPECT_EQ(paths, result);
}

TEST_F(DialogManagerTest, SaveAsProposesFolderAndNameAsOneArgument) {
  // A leading "-rf", quotes of both kinds, ';', backquotes, "$(...)" and a newline must all reach
  // zenity unchanged inside one --filename argument.
  const std::string odd_name = "-rf \"quoted\" 'single' a;b `c` $(d)\nline.html";
  const struct {
    const char* name;
    const char* directory;
    std::string file_name;
    bool directory_exists;
    std::vector<std::string> filename_arguments;
  } cases[] = {
      {"folder and name", "/home/user/site", "page.html", true,
       {"--filename=/home/user/site/page.html"}},
      {"folder with slash, no name", "/home/user/site/", "", true,
       {"--filename=/home/user/site/"}},
      {"missing folder", "/gone", "page.html", false, {"--filename=page.html"}},
      {"nothing", "", "", false, {}},
      {"null texts", nullptr, "", false, {}},
      {"odd name", "/home/user", odd_name, true, {"--filename=/home/user/" + odd_name}},
  };
  // A trailing slash is not doubled, a folder that does not exist leaves only the name, and an
  // empty or null folder with an empty name gives no --filename.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zenity_.Answer({"/home/user/chosen.html"});
    dialog_manager::StringList result;
    ASSERT_TRUE(dialog_manager::ShowFileSaveAsDialog("Save", c.directory, c.file_name.c_str(),
                                                     c.directory_exists, false, nullptr, 0,
                                                     result));
    EXPECT_THAT(Strings(result), ElementsAre("/home/user/chosen.html"));
    EXPECT_THAT(zenity_.Arguments(), Contains("--save"));
    EXPECT_THAT(zenity_.Arguments(), Contains("--confirm-overwrite"));
    EXPECT_EQ(c.filename_arguments, zenity_.ArgumentsStartingWith("--filename"));
    // The name never appears as an argument of its own; for an empty name this means no empty
    // argument.
    EXPECT_THAT(zenity_.Arguments(), Not(Contains(c.file_name)));
  }

  // The chosen path comes back byte for byte, a final newline included.
  const std::string chosen = "/home/user/" + odd_name + "\n";
  zenity_.Answer({chosen});
  dialog_manager::StringList result;
  ASSERT_TRUE(dialog_manager::ShowFileSaveAsDialog("Save", "/home/user", "a", true, true, nullptr,
                                                   0, result));
  // The newline ending the chosen name is kept.
  EXPECT_THAT(Strings(result), ElementsAre(chosen));
}

TEST_F(DialogManagerTest, DialogsBelongToTheInitializedWindow) {
  const std::function<void()> dialogs[] = {
      [] {
        dialog_manager::StringList list;
        dialog_manager::ShowFileOpenDialog("T", true, nullptr, 0, list);
      },
      [] {
        dialog_manager::StringList list;
        dialog_manager::ShowFileSaveAsDialog("T", "/tmp", "a", true, false, nullptr, 0, list);
      },
      [] {
        dialog_manager::StringList list;
        dialog_manager::ShowDirectoryPickerDialog("T", list);
      },
      [] { dialog_manager::ShowMessageDialog("T", "text"); },
      [] { dialog_manager::ShowConfirmDialog("T", "text"); },
      [] { dialog_manager::ShowPromptDialog("T", "text", "", nullptr); },
  };
  for (size_t i = 0; i < sizeof(dialogs) / sizeof(dialogs[0]); ++i) {
    SCOPED_TRACE(i);
    dialog_manager::Initialize(0x2a00007);
    zenity_.Answer({"/x"});
    dialogs[i]();
    // The value given to Initialize appears in decimal: 0x2a00007 is 44040199.
    EXPECT_THAT(zenity_.ArgumentsStartingWith("--attach"), ElementsAre("--attach=44040199"));
    EXPECT_THAT(zenity_.Arguments(), Contains("--modal"));

    dialog_manager::Initialize(0);
    zenity_.Answer({"/x"});
    dialogs[i]();
    // After Initialize(0) the dialog still runs, only without --attach or --modal.
    EXPECT_TRUE(zenity_.Ran());
    EXPECT_THAT(zenity_.ArgumentsStartingWith("--attach"), IsEmpty());
    EXPECT_THAT(zenity_.Arguments(), Not(Contains("--modal")));
  }
}

TEST_F(DialogManagerTest, PageDialogsShowTheirTextsAsTheyAre) {
  // Markup, a backslash before 'n', an underscore and a leading dash, each of which zenity could
  // read as something other than text.
  const std::string text = "<b>not bold</b> \\n a_b -x";

  zenity_.Answer({});
  dialog_manager::ShowMessageDialog("Page says \"hi\"", text.c_str());
  EXPECT_THAT(zenity_.Arguments(), Contains("--info"));
  EXPECT_THAT(zenity_.Arguments(), Contains("--no-markup"));
  EXPECT_THAT(zenity_.ArgumentsStartingWith("--text"), ElementsAre("--text=" + text));
  EXPECT_THAT(zenity_.ArgumentsStartingWith("--title"),
              ElementsAre("--title=Page says \"hi\""));

  zenity_.Answer({});
  EXPECT_TRUE(dialog_manager::ShowConfirmDialog(nullptr, text.c_str()));
  EXPECT_THAT(zenity_.Arguments(), Contains("--question"));
  EXPECT_THAT(zenity_.Arguments(), Contains("--no-markup"));
  EXPECT_THAT(zenity_.ArgumentsStartingWith("--text"), ElementsAre("--text=" + text));
  // A null title gives no --title argument, and a zero exit with no output reads as yes.
  EXPECT_THAT(zenity_.ArgumentsStartingWith("--title"), IsEmpty());

  // The entry dialog's label reads escapes and shortcut marks, which are
  // doubled; the proposed text is shown as it is.
  zenity_.Answer({"typed -x"});
  std::string typed;
  EXPECT_TRUE(dialog_manager::ShowPromptDialog("T", text.c_str(), "-proposed \"x\"", &typed));
  EXPECT_EQ("typed -x", typed);
  EXPECT_THAT(zenity_.Arguments(), Contains("--entry"));
  EXPECT_THAT(zenity_.ArgumentsStartingWith("--text"),
              ElementsAre("--text=<b>not bold</b> \\\\n a__b -x"));
  EXPECT_THAT(zenity_.ArgumentsStartingWith("--entry-text"),
              ElementsAre("--entry-text=-proposed \"x\""));

  // Accepting an empty line is an answer, not a cancel.
  zenity_.Answer({""});
  typed = "old";
  // A null proposal is accepted and passes no --entry-text.
  EXPECT_TRUE(dialog_manager::ShowPromptDialog("T", "Name?", nullptr, &typed));
  EXPECT_EQ("", typed);
}

}  // namespace
