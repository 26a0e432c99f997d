/*
 * Exercises the Linux PlatformUtils with gtest: folder getters built from HOME, the XDG variables
 * and user-dirs.dirs, home and temp lookups, path canonicalization, child-process launching,
 * desktop helpers, OS facts and URL-to-file mapping. The PlatformUtilsTest fixture pins the folder
 * variables to a fresh temporary tree before its PlatformUtils member is built, and clears the
 * folder overrides afterwards, because those overrides live outside the platform object and would
 * leak into later tests. Subclasses replace the environment, password-database and command-running
 * hooks, so lookups and command lines can be observed without touching the real system. Other
 * cases put small shell scripts on PATH to check exit statuses, signal masks and pipe handling.
 */
#include "shell/linux/platform_utils.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "shell/core/logging.h"
#include "shell/core/synchronization.h"

#include "gtest/gtest.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace lwv_shell {
namespace core {
namespace {

using lwv_test::ReadTextFile;
using lwv_test::ScopedEnv;
using lwv_test::ScopedTempDir;
using lwv_test::WriteTextFile;

// Points every folder variable at folders of a fresh temporary tree.
class PlatformUtilsTest : public testing::Test {
 protected:
  // Members are initialized in declaration order, so root_ exists before its Join is used for HOME
  // and TMPDIR. The nullptr guards unset the other folder variables, so results depend only on
  // these two.
  PlatformUtilsTest()
      : home_("HOME", root_.Join("home").c_str()),
        data_home_("XDG_DATA_HOME", nullptr),
        config_home_("XDG_CONFIG_HOME", nullptr),
        tmpdir_("TMPDIR", root_.Join("tmp").c_str()),
        tmp_("TMP", nullptr),
        temp_("TEMP", nullptr) {
    // Tests later write files such as ~/.config/user-dirs.dirs, so HOME must name a real folder.
    mkdir(root_.Join("home").c_str(), 0700);
    mkdir(root_.Join("tmp").c_str(), 0700);
  }
  // Undoes SetAppDataFolderOverride and SetUserDocumentsFolderOverride calls made through the free
  // functions, which the per-test platform_ object does not own.
  ~PlatformUtilsTest() override { ClearFolderOverridesForTesting(); }

  std::string Home() const { return root_.Join("home"); }

  // Calls a folder getter with a 4096-byte buffer; "<false>" on failure.
  template <typename Getter>
  std::string Folder(Getter getter) {
    char buffer[4096];
    // getter is a pointer to a member taking (char*, size). The buffer is read only after a true
    // return, so a failed call never exposes unterminated bytes.
    if (!(platform_.*getter)(buffer, sizeof(buffer))) return "<false>";
    return buffer;
  }

  // Declared first, so it is built before, and destroyed after, the guards that point into it.
  ScopedTempDir root_;
  ScopedEnv home_;
  ScopedEnv data_home_;
  ScopedEnv config_home_;
  ScopedEnv tmpdir_;
  ScopedEnv tmp_;
  ScopedEnv temp_;
  // Declared last, so it is constructed only after every variable above is pinned.
  PlatformUtils platform_;
};

TEST_F(PlatformUtilsTest, FoldersUnderHomeWhenDataHomeUnsetOrEmpty) {
  const std::string app_data = Home() + "/.local/share/vorlax-lumen-weave";
  // The cast gives the braced list one element type; nullptr and "" alone would not deduce one.
  for (const char* data_home : {static_cast<const char*>(nullptr), ""}) {
    // Shadows the fixture's guard for one iteration and restores it before the next.
    ScopedEnv env("XDG_DATA_HOME", data_home);
    EXPECT_EQ(app_data, Folder(&PlatformUtils::GetAppDataFolder));
    EXPECT_EQ(app_data + "/preferences", Folder(&PlatformUtils::GetPreferencesFolder));
    EXPECT_EQ(app_data + "/logs", Folder(&PlatformUtils::GetLogsFolder));
    EXPECT_EQ(app_data + "/logs/debug.log", Folder(&PlatformUtils::GetLogFilePath));
    EXPECT_EQ(app_data + "/data/cache", Folder(&PlatformUtils::GetCacheFolder));
    EXPECT_EQ(app_data + "/data/cache/14_2_4_0", Folder(&PlatformUtils::GetBrowserCacheFolder));
    EXPECT_EQ(app_data + "/webapp", Folder(&PlatformUtils::GetWebAppDataFolder));
  }
}

TEST_F(PlatformUtilsTest, RelativeXdgFoldersAreIgnored) {
  // A relative value is treated as unset, so the default below HOME applies.
  ScopedEnv data_home("XDG_DATA_HOME", "relative/data");
  EXPECT_EQ(Home() + "/.local/share/vorlax-lumen-weave", Folder(&PlatformUtils::GetAppDataFolder));

  // Two files disagree: the one under <root>/config would be reached through the relative
  // XDG_CONFIG_HOME, the one under ~/.config through the fallback. "/home-cfg" proves the fallback
  // was used.
  mkdir(root_.Join("config").c_str(), 0700);
  ASSERT_TRUE(WriteTextFile(root_.Join("config/user-dirs.dirs"), "XDG_DOCUMENTS_DIR=\"/rel\"\n"));
  mkdir((Home() + "/.config").c_str(), 0700);
  ASSERT_TRUE(WriteTextFile(Home() + "/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/home-cfg\"\n"));
  // A relative configuration folder would be found below the working folder.
  char* previous = getcwd(nullptr, 0);
  ASSERT_NE(nullptr, previous);
  // From <root>, the relative "config" would resolve to <root>/config.
  ASSERT_EQ(0, chdir(root_.path().c_str()));
  ScopedEnv config_home("XDG_CONFIG_HOME", "config");
  EXPECT_EQ("/home-cfg", Folder(&PlatformUtils::GetUserDocumentsFolder));
  // Only EXPECT checks sit between the two chdir calls, so the restore is always attempted and
  // later tests keep their working folder.
  EXPECT_EQ(0, chdir(previous));
  free(previous);
}

// An absolute XDG_DATA_HOME replaces ~/.local/share as the parent of the app folder.
TEST_F(PlatformUtilsTest, DataHomeAndOverride) {
  ScopedEnv data_home("XDG_DATA_HOME", root_.Join("data").c_str());
  EXPECT_EQ(root_.Join("data/vorlax-lumen-weave/logs"), Folder(&PlatformUtils::GetLogsFolder));

  EXPECT_FALSE(SetAppDataFolderOverride(""));
  EXPECT_FALSE(SetAppDataFolderOverride(nullptr));
  // A 4096-character value is refused too. After all three refusals, the stored override is still
  // empty.
  EXPECT_FALSE(SetAppDataFolderOverride(std::string(4096, 'x').c_str()));
  EXPECT_STREQ("", GetAppDataFolderOverride());

  // The override wins over the XDG_DATA_HOME set above, and derived folders such as webapp follow
  // it.
  ASSERT_TRUE(SetAppDataFolderOverride(root_.Join("elsewhere").c_str()));
  EXPECT_EQ(root_.Join("elsewhere"), GetAppDataFolderOverride());
  EXPECT_EQ(root_.Join("elsewhere"), Folder(&PlatformUtils::GetAppDataFolder));
  EXPECT_EQ(root_.Join("elsewhere/webapp"), Folder(&PlatformUtils::GetWebAppDataFolder));
}

TEST_F(PlatformUtilsTest, SmallBuffersFail) {
  // Ten bytes cannot hold any path rooted in the temporary tree.
  char buffer[10];
  EXPECT_FALSE(platform_.GetLogsFolder(buffer, sizeof(buffer)));
  EXPECT_FALSE(platform_.GetAppDataFolder(buffer, sizeof(buffer)));
  EXPECT_FALSE(platform_.GetUserDocumentsFolder(buffer, sizeof(buffer)));
  // A null buffer and a zero size fail even where the path would fit.
  EXPECT_FALSE(platform_.GetBrowserCacheFolder(nullptr, 4096));
  EXPECT_FALSE(platform_.GetCacheFolder(buffer, 0));
  // A result that just fits (length + NUL) is accepted.
  const std::string logs = Folder(&PlatformUtils::GetLogsFolder);
  std::unique_ptr<char[]> exact(new char[logs.size() + 1]);
  // The size must cover the terminator. For a 50-character logs path, 51 is accepted and 50
  // refused.
  EXPECT_TRUE(platform_.GetLogsFolder(exact.get(), static_cast<int>(logs.size() + 1)));
  EXPECT_FALSE(platform_.GetLogsFolder(exact.get(), static_cast<int>(logs.size())));
}

TEST_F(PlatformUtilsTest, DocumentsFolderFromUserDirs) {
  struct Case {
    const char* content;
    std::string expected;
  };
  // Covers comment and whitespace handling, $HOME expansion, first match winning, other keys
  // ignored, a key compared with case, and trailing slashes trimmed. For example, "/abs/docs//"
  // becomes "/abs/docs".
  const Case cases[] = {
      {"# comment\n  \tXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n", Home() + "/Docs"},
      {"XDG_DESKTOP_DIR=\"$HOME/Desk\"\nXDG_DOCUMENTS_DIR=\"/abs/docs\"\n"
       "XDG_DOCUMENTS_DIR=\"/second\"\n",
       "/abs/docs"},
      {"XDG_DESKTOP_DIR=\"$HOME/Desk\"\n", Home()},
      // A line without '=' ends the search.
      {"XDG_DOCUMENTS_DIR\nXDG_DOCUMENTS_DIR=\"/later\"\n", Home()},
      {"xdg_documents_dir=\"/lower\"\n", Home()},
      {"", Home()},
      // A disabled folder ("$HOME/"), an empty or a relative value: the
      // home folder, never a trailing '/' or a folder below the working one.
      {"XDG_DOCUMENTS_DIR=\"$HOME/\"\n", Home()},
      {"XDG_DOCUMENTS_DIR=\"\"\n", Home()},
      {"XDG_DOCUMENTS_DIR=\"Docs\"\n", Home()},
      {"XDG_DOCUMENTS_DIR=\"/abs/docs//\"\n", "/abs/docs"},
  };
  ScopedEnv config_home("XDG_CONFIG_HOME", root_.Join("config").c_str());
  mkdir(root_.Join("config").c_str(), 0700);
  for (const Case& c : cases) {
    // The same file is overwritten for each case, so no earlier content remains.
    ASSERT_TRUE(WriteTextFile(root_.Join("config/user-dirs.dirs"), c.content));
    EXPECT_EQ(c.expected, Folder(&PlatformUtils::GetUserDocumentsFolder))
        << "content: " << c.content;
  }
}

TEST_F(PlatformUtilsTest, DocumentsFolderDefaultsAndOverride) {
  // No file at all: the home folder.
  EXPECT_EQ(Home(), Folder(&PlatformUtils::GetUserDocumentsFolder));

  // An empty XDG_CONFIG_HOME falls back to ~/.config.
  ScopedEnv config_home("XDG_CONFIG_HOME", "");
  // HOME points into the tree, so this is the fixture's own home folder, not the user's.
  mkdir((Home() + "/.config").c_str(), 0700);
  ASSERT_TRUE(WriteTextFile(Home() + "/.config/user-dirs.dirs",
                            "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"));
  EXPECT_EQ(Home() + "/Dokumente", Folder(&PlatformUtils::GetUserDocumentsFolder));

  // The override takes precedence over the file just written; the fixture's destructor clears it.
  ASSERT_TRUE(SetUserDocumentsFolderOverride("/override/docs"));
  EXPECT_EQ("/override/docs", Folder(&PlatformUtils::GetUserDocumentsFolder));
}

// Replaces the environment and password-database seams.
class FakeSeamsPlatform : public PlatformUtils {
 public:
  // Only HOME is answered from the field; a null home falls through to the base, as an unset HOME
  // would.
  const char* GetEnvironmentVariable(const char* name) override {
    if (strcmp(name, "HOME") == 0) return home;
    return PlatformUtils::GetEnvironmentVariable(name);
  }
  // Follows the getpwuid_r convention: an error code with a null result, 0 with a null result for
  // no entry, ERANGE for a buffer too small, or 0 with the filled entry.
  int GetPasswordEntry(uid_t, struct passwd* entry, char* buffer, size_t size,
                       struct passwd** result) override {
    ++password_lookups;
    if (password_error != 0) {
      *result = nullptr;
      return password_error;
    }
    if (!password_dir) {
      *result = nullptr;  // no entry for the user
      return 0;
    }
    // Reports that the caller's buffer cannot hold the folder plus its terminator, so a caller
    // that retries with a larger buffer eventually succeeds.
    if (size < strlen(password_dir) + 1) return ERANGE;
    memset(entry, 0, sizeof(*entry));
    strcpy(buffer, password_dir);
    // pw_dir points into the caller's buffer, so the string lives only as long as that buffer.
    entry->pw_dir = buffer;
    *result = entry;
    return 0;
  }

  // Null means HOME is unset.
  const char* home = nullptr;
  // Null means the database has no entry for the user.
  const char* password_dir = nullptr;
  // When nonzero, returned as the lookup's error.
  int password_error = 0;
  // Counts calls, to prove when the database is skipped.
  int password_lookups = 0;
};

TEST(GetHomeFolderTest, EnvironmentThenPasswordDatabase) {
  FakeSeamsPlatform platform;
  platform.home = "";
  EXPECT_EQ("", GetHomeFolder(&platform));  // set but empty still counts
  // A set HOME, even an empty one, stops the search before the password database.
  EXPECT_EQ(0, platform.password_lookups);

  platform.home = nullptr;
  platform.password_dir = "/home/from-passwd";
  EXPECT_EQ("/home/from-passwd", GetHomeFolder(&platform));

  // An entry longer than the first buffer is found by growing it.
  const std::string long_dir = "/" + std::string(40000, 'd');
  // 40001 characters exceed the first buffer, so GetHomeFolder must retry after ERANGE with more
  // room.
  platform.password_dir = long_dir.c_str();
  EXPECT_EQ(long_dir, GetHomeFolder(&platform));

  // No entry, a lookup error and a null platform all give an empty string.
  platform.password_dir = nullptr;
  EXPECT_EQ("", GetHomeFolder(&platform));
  platform.password_error = EIO;
  EXPECT_EQ("", GetHomeFolder(&platform));
  EXPECT_EQ("", GetHomeFolder(nullptr));
}

TEST(GetHomeFolderTest, RealPasswordEntryWhenHomeUnset) {
  ScopedEnv home("HOME", nullptr);
  PlatformUtils platform;
  // With HOME unset, the result must equal the database entry for the current user.
  struct passwd* entry = getpwuid(getuid());
  ASSERT_NE(nullptr, entry);
  EXPECT_EQ(entry->pw_dir, GetHomeFolder(&platform));
}

TEST(GetTempFolderPathTest, FirstSetVariableWins) {
  struct Case {
    const char* tmpdir;
    const char* tmp;
    const char* temp;
    const char* expected;
  };
  // The precedence is TMPDIR, TMP, TEMP, then /tmp. Trailing slashes are trimmed, but a lone "/"
  // is kept, not emptied.
  const Case cases[] = {
      {"/a", "/b", "/c", "/a"},      {nullptr, "/b", "/c", "/b"},
      {nullptr, nullptr, "/c", "/c"}, {nullptr, nullptr, nullptr, "/tmp"},
      // The first set one is chosen even when empty; empty becomes /tmp.
      {"", "/b", "/c", "/tmp"},       {"/a/b//", nullptr, nullptr, "/a/b"},
      {"/", nullptr, nullptr, "/"},
  };
  PlatformUtils platform;
  for (const Case& c : cases) {
    // This is a plain TEST, so all three variables are pinned here for every case.
    ScopedEnv tmpdir("TMPDIR", c.tmpdir);
    ScopedEnv tmp("TMP", c.tmp);
    ScopedEnv temp("TEMP", c.temp);
    EXPECT_EQ(c.expected, GetTempFolderPath(&platform));
  }
  // Without a platform object no variable is read, and /tmp is returned.
  EXPECT_EQ("/tmp", GetTempFolderPath(nullptr));
}

TEST_F(PlatformUtilsTest, CanonicalizePath) {
  mkdir(root_.Join("real").c_str(), 0700);
  ASSERT_TRUE(WriteTextFile(root_.Join("real/file"), "x"));
  ASSERT_EQ(0, symlink(root_.Join("real").c_str(), root_.Join("link").c_str()));
  std::string canonical_root = root_.path();
  // The temporary root may itself contain symbolic links, so the expected path is built from its
  // canonical form.
  ASSERT_TRUE(platform_.CanonicalizePath(&canonical_root));

  // The link resolves to real, "." is dropped, ".." climbs from real to the root, the link
  // resolves again, then file: <canonical root>/real/file.
  std::string path = root_.Join("link/./../link/file");
  EXPECT_TRUE(platform_.CanonicalizePath(&path));
  EXPECT_EQ(canonical_root + "/real/file", path);

  // A path that does not exist fails and leaves the input string as it was.
  std::string missing = root_.Join("real/missing");
  EXPECT_FALSE(platform_.CanonicalizePath(&missing));
  EXPECT_EQ(root_.Join("real/missing"), missing);
  std::string empty;
  EXPECT_FALSE(platform_.CanonicalizePath(&empty));
  EXPECT_FALSE(platform_.CanonicalizePath(nullptr));
}

TEST(PlatformUtilsFactsTest, VersionArchitectureAndCorp) {
  // Create returns an owned object, released by the unique_ptr.
  std::unique_ptr<PlatformUtils> platform(PlatformUtils::Create());
  std::string version;
  EXPECT_TRUE(platform->GetShellVersion(&version));
  EXPECT_EQ("14.2.4.0", version);
  // A null output is refused rather than written through.
  EXPECT_FALSE(platform->GetShellVersion(nullptr));
  EXPECT_EQ(ARCHITECTURE_64_BIT, platform->GetShellArchitecture());
  EXPECT_TRUE(platform->IsInternalCorpMachine());
  EXPECT_FALSE(platform->IsHalvernMachine());  // not the build farm
}

TEST(PlatformUtilsFactsTest, Language) {
  struct Case {
    const char* language;
    const char* lang;
    bool ok;
    const char* expected;
  };
  // LANGUAGE is read before LANG. Only its first ':'-separated entry is kept, and LANG loses its
  // ".codeset" part. Any empty result counts as failure.
  const Case cases[] = {
      {"de:en", "fr_FR.UTF-8", true, "de"},
      {nullptr, "en_US.UTF-8", true, "en_US"},
      {"", "en_US.UTF-8", false, ""},  // an empty LANGUAGE still wins
      {nullptr, "C", true, "C"},
      {nullptr, nullptr, false, ""},
      {"pt_BR", nullptr, true, "pt_BR"},
  };
  PlatformUtils platform;
  for (const Case& c : cases) {
    ScopedEnv language_env("LANGUAGE", c.language);
    ScopedEnv lang_env("LANG", c.lang);
    // Seeded with junk, so every case proves the output is overwritten, with "" on failure.
    std::string language = "junk";
    EXPECT_EQ(c.ok, platform.GetLanguage(&language));
    EXPECT_EQ(c.expected, language);
  }
  EXPECT_FALSE(platform.GetLanguage(nullptr));
}

// Writes an executable shell script.
void WriteScript(const std::string& path, const std::string& body) {
  // In a void helper, a fatal assertion returns only from the helper. The caller keeps running,
  // but the failure is still recorded.
  ASSERT_TRUE(WriteTextFile(path, "#!/bin/sh\n" + body));
  ASSERT_EQ(0, chmod(path.c_str(), 0700));
}

// A normal exit gives its code. Death by a signal gives 128 plus the signal number. A program that
// cannot be started gives -1.
TEST_F(PlatformUtilsTest, RunSystemCommandStatusesAndFailures) {
  EXPECT_EQ(0, platform_.RunSystemCommand({"true"}, nullptr));
  EXPECT_EQ(7, platform_.RunSystemCommand({"sh", "-c", "exit 7"}, nullptr));
  // The shell kills itself with SIGTERM (15 on Linux), giving 143.
  EXPECT_EQ(128 + SIGTERM, platform_.RunSystemCommand({"sh", "-c", "kill -TERM $$"}, nullptr));
  // Programs that cannot be started are -1, not an exit status of a child.
  EXPECT_EQ(-1, platform_.RunSystemCommand({"lwv-no-such-program"}, nullptr));
  // No chmod follows, unlike WriteScript, so the file cannot be executed.
  ASSERT_TRUE(WriteTextFile(root_.Join("not-executable"), "#!/bin/sh\nexit 0\n"));
  EXPECT_EQ(-1, platform_.RunSystemCommand({root_.Join("not-executable")}, nullptr));
  // An empty argument list and an empty program name are refused as unstartable.
  EXPECT_EQ(-1, platform_.RunSystemCommand({}, nullptr));
  EXPECT_EQ(-1, platform_.RunSystemCommand({""}, nullptr));
}

TEST_F(PlatformUtilsTest, RunSystemCommandPassesArgumentsAndInputUnchanged) {
  const std::string out = root_.Join("out");
  // Holds a space, a semicolon, quotes, a backtick, $(...), a backslash and a newline. Any shell
  // parsing would alter or split it.
  const std::string tricky = "a b;\"c`d$(x)'\\\n";
  // "sh" fills $0, so the tricky text is $1 and the output path is $2.
  ASSERT_EQ(0, platform_.RunSystemCommand(
                   {"sh", "-c", "printf %s \"$1\" > \"$2\"", "sh", tricky, out}, nullptr));
  EXPECT_EQ(tricky, ReadTextFile(out));

  const std::string input = "line \"one\"\\\nline two\n\tend";
  // The whole input text, quotes, backslashes and tab included, must reach the child's standard
  // input unchanged.
  ASSERT_EQ(0, platform_.RunSystemCommand({"sh", "-c", "cat > \"$1\"", "sh", out},
                                          input.c_str()));
  EXPECT_EQ(input, ReadTextFile(out));

  // Without a text the input is empty rather than the test's own.
  ASSERT_EQ(0, platform_.RunSystemCommand({"sh", "-c", "cat > \"$1\"", "sh", out}, nullptr));
  EXPECT_EQ("", ReadTextFile(out));
}

TEST_F(PlatformUtilsTest, RunSystemCommandSurvivesAChildThatDoesNotRead) {
  // Far more than a pipe holds; the child exits without reading any of it.
  const std::string big(8 << 20, 'x');
  // 8 << 20 is 8388608 bytes. The writer must neither block forever nor die from SIGPIPE, and the
  // child's status 3 must still come back. The head case stops reading after 10 bytes.
  EXPECT_EQ(3, platform_.RunSystemCommand({"sh", "-c", "exit 3"}, big.c_str()));
  // A child that reads a little and then dies.
  EXPECT_EQ(0, platform_.RunSystemCommand({"sh", "-c", "head -c 10 >/dev/null"}, big.c_str()));
}

TEST_F(PlatformUtilsTest, RunSystemCommandStartsChildWithDefaultSigpipe) {
  // The calling thread blocks SIGPIPE; the program must not inherit that.
  sigset_t block, old;
  // SIGPIPE is blocked in this thread only, then the mask is inspected from inside the child.
  sigemptyset(&block);
  sigaddset(&block, SIGPIPE);
  ASSERT_EQ(0, pthread_sigmask(SIG_BLOCK, &block, &old));
  const std::string out = root_.Join("sigblk");
  const int status = platform_.RunSystemCommand(
      {"sh", "-c", "grep SigBlk /proc/self/status > \"$1\"", "sh", out}, nullptr);
  // The mask is restored before the ASSERT, so a failure cannot leave SIGPIPE blocked for later
  // tests.
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_EQ(0, status);
  // An all-zero SigBlk line shows that the child starts with no signals blocked.
  EXPECT_EQ("SigBlk:\t0000000000000000\n", ReadTextFile(out));
}

// Records what the platform object would start instead of starting it.
class RecordingPlatform : public PlatformUtils {
 public:
  // Records each call instead of starting a process, and returns the configured status. A null
  // input is stored as "<null>".
  int RunSystemCommand(const std::vector<std::string>& argv, const char* stdin_text) override {
    calls.push_back(argv);
    inputs.push_back(stdin_text ? stdin_text : "<null>");
    return status;
  }
  std::vector<std::vector<std::string>> calls;
  std::vector<std::string> inputs;
  int status = 0;
};

TEST(PlatformUtilsDesktopTest, OpenWithDefaultApplication) {
  RecordingPlatform platform;
  // A null or empty target is refused before any command is recorded.
  EXPECT_FALSE(platform.OpenWithDefaultApplication(nullptr));
  EXPECT_FALSE(platform.OpenWithDefaultApplication(""));
  EXPECT_TRUE(platform.calls.empty());

  // The path reaches xdg-open as one argument, with its space and semicolon intact.
  EXPECT_TRUE(platform.OpenWithDefaultApplication("/a b/c;d.txt"));
  ASSERT_EQ(1u, platform.calls.size());
  EXPECT_EQ((std::vector<std::string>{"xdg-open", "/a b/c;d.txt"}), platform.calls[0]);
  // A nonzero status and -1 both make the open report failure.
  platform.status = 4;
  EXPECT_FALSE(platform.OpenWithDefaultApplication("/x"));
  platform.status = -1;
  EXPECT_FALSE(platform.OpenWithDefaultApplication("/x"));
}

TEST(PlatformUtilsDesktopTest, ClipboardCommandLine) {
  RecordingPlatform platform;
  // Null and empty texts start nothing.
  platform.CopyTextToClipboard(nullptr);
  platform.CopyTextToClipboard("");
  EXPECT_TRUE(platform.calls.empty());
  platform.CopyTextToClipboard("text\n");
  ASSERT_EQ(1u, platform.calls.size());
  // The text goes to xclip through standard input, not on the command line.
  EXPECT_EQ((std::vector<std::string>{"xclip", "-selection", "c"}), platform.calls[0]);
  EXPECT_EQ("text\n", platform.inputs[0]);
}

TEST_F(PlatformUtilsTest, ClipboardSurvivesMissingOrDyingXclip) {
  // 4 << 20 is 4194304 bytes, more than a pipe holds.
  const std::string big(4 << 20, 'q');
  {
    // No xclip on the search path at all.
    ScopedEnv path("PATH", root_.Join("tmp").c_str());
    // With only the empty tmp folder on PATH, xclip cannot be found; the call must simply return.
    platform_.CopyTextToClipboard(big.c_str());
  }
  // An xclip that dies without reading its input.
  WriteScript(root_.Join("tmp/xclip"), "kill -KILL $$\n");
  // The script kills its own shell with SIGKILL before reading, so writes into the pipe fail
  // partway.
  ScopedEnv path("PATH", root_.Join("tmp").c_str());
  platform_.CopyTextToClipboard(big.c_str());

  // Still alive, and the next copy reaches a working xclip whole.
  const std::string received = root_.Join("received");
  // The path is placed inside single quotes, so the received text lands in that file byte for
  // byte.
  WriteScript(root_.Join("tmp/xclip"), "exec /bin/cat > '" + received + "'\n");
  platform_.CopyTextToClipboard("after");
  EXPECT_EQ("after", ReadTextFile(received));
}

// A recording the recorder has given away exists nowhere else: a copy that
// fails must leave it, and why it failed, in the log.
TEST_F(PlatformUtilsTest, ClipboardFailureLogsTheReasonAndTheText) {
  // Contains a newline, quotes and non-ASCII bytes, so the log must hold the EscapeForLog form of
  // the text.
  const std::string text = "click 10 20\ntype \"caf\xC3\xA9\"\n";
  const struct {
    const char* name;
    const char* xclip;  // the stand-in's script; null for none
    const char* reason;
  } cases[] = {
      {"no xclip", nullptr, "xclip could not be run"},
      {"xclip fails", "cat >/dev/null; exit 1\n", "xclip ended with status 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous case's script, so the "no xclip" case finds nothing on PATH.
    unlink(root_.Join("tmp/xclip").c_str());
    if (c.xclip) WriteScript(root_.Join("tmp/xclip"), c.xclip);
    ScopedEnv path("PATH", root_.Join("tmp").c_str());
    // Created per iteration, so each case sees only its own log lines.
    lwv_test::ScopedLogCapture log;
    platform_.CopyTextToClipboard(text.c_str());
    std::vector<std::string> entries;
    for (const std::string& line : log.Lines()) {
      if (line.find("xclip") != std::string::npos) entries.push_back(line);
    }
    // Exactly one line mentions xclip, and its first character is 'E'.
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ('E', entries[0][0]);
    EXPECT_NE(std::string::npos, entries[0].find(c.reason)) << entries[0];
    EXPECT_NE(std::string::npos, entries[0].find(EscapeForLog(text))) << entries[0];
  }
}

// Reads the clipboard with the real xclip.
std::string ReadClipboard() {
  std::string content;
  // stderr is discarded, so only the clipboard content is read. A failed popen gives an empty
  // string.
  FILE* pipe = popen("xclip -selection c -o 2>/dev/null", "r");
  if (!pipe) return content;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) content.append(buffer, n);
  // The loop above appends each chunk until fread returns 0.
  pclose(pipe);
  return content;
}

TEST(PlatformUtilsClipboardTest, RealXclipReceivesTextByteForByte) {
  const char* display = getenv("DISPLAY");
  // The real xclip needs an X display, so the test is skipped without one.
  if (!display || !*display) GTEST_SKIP() << "DISPLAY is unset; run under xvfb-run -a";
  PlatformUtils platform;
  for (const std::string& text : {std::string("say \"hi\" \\ back\\slash\nnext line\n\n"),
                                 std::string("second; $(not run) `x` 'q'")}) {
    // The second text holds $(...) and backticks, which must arrive unexpanded.
    platform.CopyTextToClipboard(text.c_str());
    // xclip takes the selection in its background child; poll briefly.
    std::string read;
    // Polls up to 100 times with 50 ms pauses, about 5 seconds, stopping at the first exact match.
    for (int i = 0; i < 100 && read != text; ++i) {
      read = ReadClipboard();
      if (read != text) SleepMs(50);
    }
    EXPECT_EQ(text, read);
  }
}

TEST_F(PlatformUtilsTest, OSInfoFromLsbRelease) {
  struct Case {
    const char* release_line;  // printed by the fake lsb_release -r
    bool ok;
    int major;
    int minor;
  };
  // 11 gives minor 0, 22.04 gives minor 4, 12.1.3 ignores the third part, and a missing Release
  // line fails with -1 for both numbers.
  const Case cases[] = {
      {"Release:\\t11\\n", true, 11, 0},
      {"Release:\\t22.04\\n", true, 22, 4},
      {"Release:\\t12.1.3\\n", true, 12, 1},
      {"Nothing here\\n", false, -1, -1},
  };
  const std::string bin = root_.Join("bin");
  mkdir(bin.c_str(), 0700);
  // The script folder goes first, so it shadows any real lsb_release while sh and printf stay
  // reachable.
  const std::string path_value = bin + ":" + getenv("PATH");
  ScopedEnv path("PATH", path_value.c_str());
  for (const Case& c : cases) {
    // The release line is spliced into a printf format, so its escaped \t and \n become a real tab
    // and newline when the script runs. The -i answer ends in \r\n, which must be trimmed to give
    // "Debian".
    WriteScript(bin + "/lsb_release",
                std::string("case \"$1\" in\n"
                            "  -i) printf 'Distributor ID:\\tDebian\\r\\n';;\n"
                            "  -r) printf '") + c.release_line + "';;\n"
                "esac\n");
    std::string name;
    // Even the failing case must still fill the name and the architecture.
    int major = 0, minor = 0, architecture = 0;
    EXPECT_EQ(c.ok, platform_.GetOSInfo(&name, &major, &minor, &architecture))
        << c.release_line;
    EXPECT_EQ("Debian", name);
    EXPECT_EQ(c.major, major) << c.release_line;
    EXPECT_EQ(c.minor, minor) << c.release_line;
    EXPECT_EQ(ARCHITECTURE_64_BIT, architecture);
  }
}

TEST_F(PlatformUtilsTest, OSInfoDefaultsWhenCommandsAreMissing) {
  // With nothing runnable, every output falls back to its default and the call fails.
  ScopedEnv path("PATH", root_.Join("tmp").c_str());  // nothing to run there
  std::string name = "junk";
  int major = 5, minor = 5, architecture = 5;
  EXPECT_FALSE(platform_.GetOSInfo(&name, &major, &minor, &architecture));
  EXPECT_EQ("unknown", name);
  EXPECT_EQ(-1, major);
  EXPECT_EQ(-1, minor);
  EXPECT_EQ(ARCHITECTURE_UNKNOWN, architecture);
  // A null output pointer makes the call fail.
  EXPECT_FALSE(platform_.GetOSInfo(&name, &major, nullptr, &architecture));
}

TEST(PlatformUtilsFactsTest, RealOSInfo) {
  PlatformUtils platform;
  std::string name;
  int major = 0, minor = 0, architecture = 0;
  // The return value is ignored; only the shape of the name is checked.
  platform.GetOSInfo(&name, &major, &minor, &architecture);
  EXPECT_FALSE(name.empty());
  EXPECT_EQ(std::string::npos, name.find('\n'));
  EXPECT_EQ(ARCHITECTURE_64_BIT, architecture);
}

// A served folder <root>/srv/site with files inside and beside it.
class MapUrlToLocalPathTest : public testing::Test {
 protected:
  // Builds <root>/srv/site with files below it, a sibling srv/q, and <root>/secret.txt outside
  // both, for traversal cases.
  MapUrlToLocalPathTest() {
    for (const char* folder : {"srv", "srv/site", "srv/site/img", "srv/site/sub dir", "srv/q"}) {
      mkdir(root_.Join(folder).c_str(), 0700);
    }
    for (const char* file : {"srv/site/img/a.png", "srv/site/sub dir/c d.png", "srv/q/b.png",
                             "secret.txt"}) {
      WriteTextFile(root_.Join(file), "x");
    }
    // Mapped paths come back canonical, so the prefix to strip must be canonical too.
    canonical_root_ = root_.path();
    platform_.CanonicalizePath(&canonical_root_);
  }

  // The mapped path relative to the canonical root, or "<false>".
  std::string Map(const char* url, const char* base_url = "http://h/p/",
                  const std::string& folder_suffix = "") {
    // folder_suffix changes the served folder, such as "/", "/img" or "/img/..", to vary the
    // starting point of climbs.
    const std::string folder = root_.Join("srv/site") + folder_suffix;
    std::string path = "<untouched>";
    // On failure the output must stay untouched, which the sentinel checks.
    if (!PlatformUtilsBase::MapUrlToLocalPath(&platform_, url, base_url, folder.c_str(),
                                              &path)) {
      EXPECT_EQ("<untouched>", path);
      return "<false>";
    }
    // A result outside the root is returned whole, so the mismatch shows in the failure message.
    if (path.compare(0, canonical_root_.size() + 1, canonical_root_ + "/") != 0) return path;
    return path.substr(canonical_root_.size() + 1);
  }

  ScopedTempDir root_;
  std::string canonical_root_;
  PlatformUtils platform_;
};

TEST_F(MapUrlToLocalPathTest, MapsAddressesBelowAndBesideTheBase) {
  // Only the lwv-cache-buster query is dropped before the lookup.
  EXPECT_EQ("srv/site/img/a.png", Map("http://h/p/img/a.png?lwv-cache-buster=7"));
  // A base without its trailing slash, and a folder with one, still join at a single separator.
  EXPECT_EQ("srv/site/img/a.png", Map("http://h/p/img/a.png", "http://h/p", "/"));
  // %20 is decoded, so "sub%20dir" names the folder "sub dir".
  EXPECT_EQ("srv/site/sub dir/c d.png", Map("http://h/p/sub%20dir/c%20d.png"));
  // The base's own encoded part matches the same text in the address.
  EXPECT_EQ("srv/site/img/a.png", Map("http://h/my%20p/img/a.png", "http://h/my%20p/"));
  EXPECT_EQ("srv/site/img", Map("http://h/p/img/"));
  // Beside the base: one climb per base component after the parting point.
  EXPECT_EQ("srv/q/b.png", Map("http://h/q/b.png"));
  EXPECT_EQ("srv/q/b.png", Map("http://h/q/b.png", "http://h/p/r/", "/img"));
  // Letter case differs only: compared ignoring case, nothing is lost.
  EXPECT_EQ("srv/site/img/a.png", Map("http://H/P/img/a.png"));
  // The base's own folder, and the folder above it.
  EXPECT_EQ("srv/site", Map("http://h/p"));
  EXPECT_EQ("srv/site", Map("http://h/p/r", "http://h/p/r/", "/img/.."));
}

TEST_F(MapUrlToLocalPathTest, RefusesOtherHostsMissingFilesAndBadArguments) {
  EXPECT_EQ("<false>", Map("http://other/p/img/a.png"));
  EXPECT_EQ("<false>", Map("http://h/p/img/missing.png"));
  // Any other query stays part of the name, so no such file exists.
  EXPECT_EQ("<false>", Map("http://h/p/img/a.png?v=3"));  // only the cache buster goes
  // The scheme differs from the base's, so the address is refused.
  EXPECT_EQ("<false>", Map("https://h/p/img/a.png"));      // parts before any separator
  std::string path = "<untouched>";
  const std::string folder = root_.Join("srv/site");
  // Each null or empty argument is refused before the output is written.
  EXPECT_FALSE(PlatformUtilsBase::MapUrlToLocalPath(&platform_, nullptr, "http://h/p/",
                                                    folder.c_str(), &path));
  EXPECT_FALSE(PlatformUtilsBase::MapUrlToLocalPath(&platform_, "http://h/p/img/a.png", "",
                                                    folder.c_str(), &path));
  EXPECT_FALSE(PlatformUtilsBase::MapUrlToLocalPath(&platform_, "http://h/p/img/a.png",
                                                    "http://h/p/", "", &path));
  EXPECT_FALSE(PlatformUtilsBase::MapUrlToLocalPath(&platform_, "http://h/p/img/a.png",
                                                    "http://h/p/", folder.c_str(), nullptr));
  EXPECT_FALSE(PlatformUtilsBase::MapUrlToLocalPath(nullptr, "http://h/p/img/a.png",
                                                    "http://h/p/", folder.c_str(), &path));
  // None of the refused calls wrote to the output.
  EXPECT_EQ("<untouched>", path);
}

TEST_F(MapUrlToLocalPathTest, MapsOnlyAddressesOfTheBasesOwnServer) {
  // Beside the served folder's parent, where a climb made of the scheme
  // and authority would land.
  for (const char* folder : {"h", "h/q"}) mkdir(root_.Join(folder).c_str(), 0700);
  // <root>/h/q/b.png exists, so a wrong climb would find a real file instead of failing.
  WriteTextFile(root_.Join("h/q/b.png"), "x");

  const char* kBase = "http://h:8080/p/";
  // With a port in the base, matching addresses must carry the same port.
  EXPECT_EQ("srv/site/img/a.png", Map("http://h:8080/p/img/a.png", kBase));
  // The host is compared without case, and the address beside the base still maps.
  EXPECT_EQ("srv/q/b.png", Map("http://H:8080/q/b.png", kBase));
  // The scheme's default port written out is no other server.
  EXPECT_EQ("srv/site/img/a.png", Map("http://h:80/p/img/a.png"));
  // A different port, scheme or host, user information, or a malformed authority is refused, even
  // when the path part would match.
  const char* kRefused[] = {
      "http://h/q/b.png",        // another port
      "http://h:8081/p/img/a.png",
      "https://h:8080/p/img/a.png",  // another scheme
      "http://g:8080/p/img/a.png",   // another host
      "http:/h:8080/p/img/a.png",    // malformed authorities
      "http:h:8080/p/img/a.png",
      "file:/h/q/b.png",
      "http://x@h:8080/p/img/a.png",
      "http://h:8080\\p/img/a.png",
  };
  for (const char* address : kRefused) EXPECT_EQ("<false>", Map(address, kBase)) << address;
  // A malformed base is refused, even for an otherwise matching address.
  EXPECT_EQ("<false>", Map("http://h:8080/p/img/a.png", "http:/h:8080/p/"));
}

TEST_F(MapUrlToLocalPathTest, RefusesEncodedTraversal) {
  // Each of these would reach <root>/secret.txt or a file below the folder
  // through a separator or climb that only decoding produces.
  const char* addresses[] = {
      "http://h/p/..%2F..%2Fsecret.txt",
      "http://h/p/..%2f..%2fsecret.txt",
      "http://h/p/%2E%2E/%2e%2e/secret.txt",
      "http://h/p/img/%2e%2e/%2E%2E/%2e%2e/secret.txt",
      "http://h/p/img/../../../secret.txt",
      "http://h/p/img/..",
      "http://h/p/img%2Fa.png",  // an existing file, but only through %2F
      "http://h/p/img%5C..%5C..%5C..%5Csecret.txt",
      "http://h/q/%2e%2e/secret.txt",
  };
  // Each address is refused, whether the climb is literal or only appears after decoding %2F, %2E
  // or %5C.
  for (const char* address : addresses) EXPECT_EQ("<false>", Map(address)) << address;
  // A literal "%2F" in a file name is a name, not a separator.
  WriteTextFile(root_.Join("srv/site/img%2Fb.png"), "x");
  // Decoding is a single pass: %25 becomes '%', giving the literal file name img%2Fb.png, not a
  // separator.
  EXPECT_EQ("srv/site/img%2Fb.png", Map("http://h/p/img%252Fb.png"));
}

}  // namespace
}  // namespace core
}  // namespace lwv_shell
