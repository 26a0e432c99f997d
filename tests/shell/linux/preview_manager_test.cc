#include "shell/linux/preview_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "shell/core/synchronization.h"

#include "gtest/gtest.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace lwv_shell {
namespace {

using lwv_test::ReadTextFile;
using lwv_test::ScopedEnv;
using lwv_test::ScopedTempDir;
using lwv_test::WriteTextFile;

// A descriptor number the shell process holds open, without close-on-exec,
// while it starts programs; no started program may see it.
constexpr int kLeakProbeFd = 100;

// What one stand-in program recorded about its start.
struct Launch {
  bool started = false;
  std::vector<std::string> args;
  std::string pid;
  std::string fds;  // the entries of /proc/<pid>/fd
};

// Puts stand-in programs into a folder that is the whole search path (with
// the real `which`). Each stand-in records its process id, its open
// descriptors and its arguments into a folder named after it, then exits
// with the status in its variable, after an optional pause.
class PreviewManagerTest : public testing::Test {
 protected:
  // How long a stand-in may take to start or to go. Only a hang should reach
  // it: with every core busy a shell script's start took over 10 s.
  static constexpr int kProcessLimitMs = 120000;

  PreviewManagerTest()
      : path_("PATH", (root_.Join("bin") + ":" + root_.Join("bin2")).c_str()),
        record_dir_("LWV_TEST_RECORD_DIR", root_.Join("records").c_str()) {
    mkdir(root_.Join("bin").c_str(), 0700);
    mkdir(root_.Join("bin2").c_str(), 0700);
    mkdir(root_.Join("records").c_str(), 0700);
    symlink("/usr/bin/which", root_.Join("bin/which").c_str());
    const int probe = open("/dev/null", O_RDONLY);
    dup2(probe, kLeakProbeFd);
    close(probe);
  }
  ~PreviewManagerTest() override { close(kLeakProbeFd); }

  // A stand-in called `name` in bin/ (or another folder of the path).
  void InstallStandIn(const std::string& name, const std::string& folder = "bin") {
    const std::string path = root_.Join(folder + "/" + name);
    const std::string script =
        "#!/bin/sh\n"
        "d=\"$LWV_TEST_RECORD_DIR/" + name + "\"\n"
        "/bin/mkdir \"$d.tmp\" || exit 99\n"
        "echo $$ > \"$d.tmp/pid\"\n"
        "echo /proc/$$/fd/* > \"$d.tmp/fds\"\n"
        "echo $# > \"$d.tmp/argc\"\n"
        "printf '%s\\0' \"$@\" > \"$d.tmp/args\"\n"
        "/bin/mv \"$d.tmp\" \"$d\"\n"
        "[ -n \"$LWV_TEST_PAUSE\" ] && /bin/sleep \"$LWV_TEST_PAUSE\"\n"
        "exit ${LWV_TEST_EXIT:-0}\n";
    ASSERT_TRUE(WriteTextFile(path, script));
    ASSERT_EQ(0, chmod(path.c_str(), 0700));
  }

  // Waits for the stand-in's record of its start.
  Launch WaitForLaunch(const std::string& name) {
    const std::string dir = root_.Join("records/" + name);
    Launch launch;
    if (!lwv_test::WaitUntil([&] { return access(dir.c_str(), F_OK) == 0; }, kProcessLimitMs, 10)) {
      return launch;
    }
    launch.started = true;
    launch.pid = ReadTextFile(dir + "/pid");
    if (!launch.pid.empty()) launch.pid.pop_back();
    launch.fds = ReadTextFile(dir + "/fds");
    const std::string args = ReadTextFile(dir + "/args");
    const int argc = std::atoi(ReadTextFile(dir + "/argc").c_str());
    size_t start = 0;
    for (int i = 0; i < argc; ++i) {
      const size_t end = args.find('\0', start);
      launch.args.push_back(args.substr(start, end - start));
      start = end + 1;
    }
    return launch;
  }

  // True when the stand-in was never started (checked after a launch that
  // did happen, or at once when no launch is expected at all).
  bool NeverStarted(const std::string& name) {
    return access(root_.Join("records/" + name).c_str(), F_OK) != 0 &&
           access(root_.Join("records/" + name + ".tmp").c_str(), F_OK) != 0;
  }

  // Waits until the process is gone: a child that has ended but is not
  // reaped stays visible as a zombie.
  static bool WaitUntilReaped(const std::string& pid) {
    const std::string proc = "/proc/" + pid;
    return lwv_test::WaitUntil([&] { return access(proc.c_str(), F_OK) != 0; }, kProcessLimitMs,
                               10);
  }

  ScopedTempDir root_;
  ScopedEnv path_;
  ScopedEnv record_dir_;
};

TEST_F(PreviewManagerTest, ListsInstalledBrowsersOfTheTable) {
  {
    PreviewManager none(BuildPreviewBrowserTable());
    EXPECT_EQ("", none.GetAvailableBrowsers());
    for (const char* id : {"brelt", "firefox", "opera", "chrome", ""}) {
      SCOPED_TRACE(id);
      EXPECT_EQ(OPEN_URL_BROWSER_NOT_FOUND, none.OpenUrlInBrowser("https://a.example/", id));
    }
    EXPECT_EQ(OPEN_URL_BROWSER_NOT_FOUND, none.OpenUrlInBrowser("https://a.example/", nullptr));
  }

  InstallStandIn("opera");
  InstallStandIn("firefox", "bin2");
  EXPECT_EQ("\"firefox\",\"opera\"", PreviewManager(BuildPreviewBrowserTable()).GetAvailableBrowsers());

  InstallStandIn("vorlax-brelt");
  EXPECT_EQ("\"brelt\",\"firefox\",\"opera\"",
            PreviewManager(BuildPreviewBrowserTable()).GetAvailableBrowsers());

  // A row with several names takes the first one installed; one without
  // names is never found.
  PreviewManager custom(BrowserTable{{"any", {"missing-browser", "opera", "firefox"}}, {"empty", {}}});
  EXPECT_EQ("\"any\"", custom.GetAvailableBrowsers());
  ASSERT_EQ(OPEN_URL_OPENED, custom.OpenUrlInBrowser("https://a.example/", "any"));
  EXPECT_TRUE(WaitForLaunch("opera").started);
  EXPECT_EQ(OPEN_URL_BROWSER_NOT_FOUND, custom.OpenUrlInBrowser("https://a.example/", "empty"));
}

TEST_F(PreviewManagerTest, AddressArrivesAsOneUnchangedArgument) {
  InstallStandIn("firefox");
  PreviewManager manager(BuildPreviewBrowserTable());
  const std::string marker = root_.Join("ran");
  const std::string url = "https://a.example/p q?x=\"1\"&y='2';z=`touch " + marker +
                          "`$(touch " + marker + ")|w>v\\u\ttab";
  ASSERT_EQ(OPEN_URL_OPENED, manager.OpenUrlInBrowser(url.c_str(), "firefox"));

  const Launch launch = WaitForLaunch("firefox");
  ASSERT_TRUE(launch.started);
  EXPECT_EQ(std::vector<std::string>{url}, launch.args);
  EXPECT_NE(0, access(marker.c_str(), F_OK)) << "the address was run as a command";
  EXPECT_EQ(std::string::npos, launch.fds.find("/fd/" + std::to_string(kLeakProbeFd)))
      << launch.fds;
  EXPECT_TRUE(WaitUntilReaped(launch.pid));
}

TEST_F(PreviewManagerTest, AddressesBeginningWithADashAreRefused) {
  InstallStandIn("firefox");
  InstallStandIn("xdg-open");
  PreviewManager manager(BuildPreviewBrowserTable());
  for (const char* url : {"-new-window", "--remote=x", "-", ""}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(OPEN_URL_LAUNCH_FAILED, manager.OpenUrlInBrowser(url, "firefox"));
    EXPECT_EQ(OPEN_URL_LAUNCH_FAILED, manager.OpenUrlInDefaultBrowser(url));
    EXPECT_EQ(OPEN_URL_LAUNCH_FAILED, manager.OpenUrl(url, "firefox"));
  }
  EXPECT_EQ(OPEN_URL_LAUNCH_FAILED, manager.OpenUrlInDefaultBrowser(nullptr));
  EXPECT_EQ(OPEN_URL_LAUNCH_FAILED, manager.OpenUrlInBrowser(nullptr, "firefox"));

  // A refused address that had been handed on would have left the stand-in
  // a record of its own, which this allowed launch would find instead.
  ASSERT_EQ(OPEN_URL_OPENED, manager.OpenUrlInBrowser("https://a.example/-x", "firefox"));
  EXPECT_EQ(std::vector<std::string>{"https://a.example/-x"}, WaitForLaunch("firefox").args);
  EXPECT_TRUE(NeverStarted("xdg-open"));
}

TEST_F(PreviewManagerTest, DefaultOpenerStatusDecidesTheFallback) {
  InstallStandIn("xdg-open");
  InstallStandIn("opera");
  InstallStandIn("vorlax-brelt");
  PreviewManager manager(BuildPreviewBrowserTable());
  // The environment changes below: the first look, which starts programs
  // with it, has ended first.
  manager.GetAvailableBrowsers();

  // The opener takes the address: no browser is started.
  ASSERT_EQ(OPEN_URL_OPENED, manager.OpenUrl("https://a.example/1", "opera"));
  const Launch opener = WaitForLaunch("xdg-open");
  EXPECT_EQ(std::vector<std::string>{"https://a.example/1"}, opener.args);
  EXPECT_EQ(std::string::npos, opener.fds.find("/fd/" + std::to_string(kLeakProbeFd)));
  EXPECT_TRUE(WaitUntilReaped(opener.pid));
  EXPECT_TRUE(NeverStarted("opera"));
  EXPECT_TRUE(NeverStarted("vorlax-brelt"));

  // The opener fails: the preferred browser, or for an id outside the
  // table the table's first one.
  ScopedEnv fail("LWV_TEST_EXIT", "4");
  ASSERT_EQ(0, rename(root_.Join("records/xdg-open").c_str(), root_.Join("old1").c_str()));
  EXPECT_EQ(OPEN_URL_LAUNCH_FAILED, manager.OpenUrlInDefaultBrowser("https://a.example/2"));
  ASSERT_EQ(0, rename(root_.Join("records/xdg-open").c_str(), root_.Join("old2").c_str()));
  ASSERT_EQ(OPEN_URL_OPENED, manager.OpenUrl("https://a.example/3", "opera"));
  EXPECT_EQ(std::vector<std::string>{"https://a.example/3"}, WaitForLaunch("opera").args);
  ASSERT_EQ(0, rename(root_.Join("records/xdg-open").c_str(), root_.Join("old3").c_str()));
  ASSERT_EQ(OPEN_URL_OPENED, manager.OpenUrl("https://a.example/4", "chrome"));
  EXPECT_EQ(std::vector<std::string>{"https://a.example/4"}, WaitForLaunch("vorlax-brelt").args);

  // No opener at all, and the named browser is not installed.
  ASSERT_EQ(0, unlink(root_.Join("bin/xdg-open").c_str()));
  EXPECT_EQ(OPEN_URL_BROWSER_NOT_FOUND, manager.OpenUrl("https://a.example/5", "firefox"));
  PreviewManager empty{BrowserTable()};
  EXPECT_EQ(OPEN_URL_BROWSER_NOT_FOUND, empty.OpenUrl("https://a.example/6", nullptr));
}

TEST_F(PreviewManagerTest, OpenerThatKeepsRunningCountsAsOpened) {
  // Without a handler service the opener runs the browser itself and ends
  // only with it; the launcher stops waiting and reports the address open.
  InstallStandIn("xdg-open");
  InstallStandIn("opera");
  PreviewManager manager(BuildPreviewBrowserTable());
  manager.GetAvailableBrowsers();  // the first look has ended: see above
  ScopedEnv pause("LWV_TEST_PAUSE", "10");
  ScopedEnv fail("LWV_TEST_EXIT", "1");
  EXPECT_EQ(OPEN_URL_OPENED, manager.OpenUrl("https://a.example/", "opera"));
  EXPECT_TRUE(WaitForLaunch("xdg-open").started);
  EXPECT_TRUE(NeverStarted("opera"));
}

TEST_F(PreviewManagerTest, VanishedBrowserIsLookedForAgain) {
  InstallStandIn("firefox");
  PreviewManager manager(BuildPreviewBrowserTable());
  // The first look (on the manager's own thread) has found it in bin/.
  ASSERT_EQ("\"firefox\"", manager.GetAvailableBrowsers());

  // Moved to another folder of the search path: found there.
  ASSERT_EQ(0, rename(root_.Join("bin/firefox").c_str(), root_.Join("bin2/firefox").c_str()));
  ASSERT_EQ(OPEN_URL_OPENED, manager.OpenUrlInBrowser("https://a.example/", "firefox"));
  EXPECT_TRUE(WaitForLaunch("firefox").started);
  EXPECT_EQ("\"firefox\"", manager.GetAvailableBrowsers());

  // Gone: not installed any more.
  ASSERT_EQ(0, unlink(root_.Join("bin2/firefox").c_str()));
  EXPECT_EQ(OPEN_URL_BROWSER_NOT_FOUND, manager.OpenUrlInBrowser("https://a.example/", "firefox"));
  EXPECT_EQ("", manager.GetAvailableBrowsers());
}

TEST_F(PreviewManagerTest, BrowserThatCannotBeStartedIsALaunchFailure) {
  InstallStandIn("opera");
  PreviewManager manager(BuildPreviewBrowserTable());
  // Found by the first look, then made impossible to start.
  ASSERT_EQ("\"opera\"", manager.GetAvailableBrowsers());
  ASSERT_EQ(0, chmod(root_.Join("bin/opera").c_str(), 0600));
  EXPECT_EQ(OPEN_URL_LAUNCH_FAILED, manager.OpenUrlInBrowser("https://a.example/", "opera"));
}

}  // namespace
}  // namespace lwv_shell
