// The built executable, started as a user or the browser layer starts it:
// its exit codes, its sub-process role, and a whole run under the test
// display with temporary folders and the in-process engine, the test
// acting as the window manager.

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "shell/linux/file_io_manager.h"
#include "shell/linux/platform_utils.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_http_server.h"
#include "tests/support/x11_test_client.h"

namespace lwv_shell {
namespace {

using lwv_test::ScopedEnv;
using lwv_test::ScopedTempDir;
using lwv_test::X11TestClient;

// The executable the build put beside the test programs' folder.
std::string ShellProgram() {
  char self[4096] = {0};
  const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  std::string folder = length > 0 ? std::string(self, length) : "";
  folder = folder.substr(0, folder.rfind('/'));
  return folder + "/../shell/lumenweave";
}

// A started shell; killed when the test ends without it having exited.
class ShellProcess {
 public:
  explicit ShellProcess(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {ShellProgram()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    pid_ = core::SpawnProgram(argv, -1, -1);
  }
  ~ShellProcess() {
    if (pid_ > 0 && exit_code_ == kRunning) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid() const { return pid_; }

  // The exit code once it has ended within `ms`; kRunning otherwise.
  int WaitForExit(int ms) {
    if (pid_ <= 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (exit_code_ == kRunning) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return exit_code_;
  }

  static constexpr int kRunning = -1000;

 private:
  pid_t pid_ = -1;
  int exit_code_ = kRunning;
};

class MainTest : public testing::Test {
 protected:
  MainTest()
      : app_data_("LWV_APP_DATA_DIR", dir_.Join("appdata").c_str()),
        documents_("LWV_USER_DOC_DIR", dir_.Join("documents").c_str()),
        home_("HOME", dir_.Join("home").c_str()),
        engine_("LWV_BROWSER_ENGINE", "in-process") {}

  void SetUp() override {
    ASSERT_EQ(0, access(ShellProgram().c_str(), X_OK))
        << ShellProgram() << " is missing: build the lumenweave target";
  }

  void WriteSettings(const std::string& settings) {
    CefRefPtr<file_io::FileIOManager> files(new file_io::FileIOManager());
    files->CreateDirectory(dir_.Join("appdata/preferences").c_str());  // may exist
    ASSERT_TRUE(lwv_test::WriteTextFile(Settings(), settings));
  }
  std::string Settings() const { return dir_.Join("appdata/preferences/settings.conf"); }
  std::string Log(const char* name) const {
    return lwv_test::ReadTextFile(dir_.Join(std::string("appdata/logs/") + name + ".log"));
  }

  ScopedTempDir dir_;
  ScopedEnv app_data_;
  ScopedEnv documents_;
  ScopedEnv home_;
  ScopedEnv engine_;
};

TEST_F(MainTest, RefusedTemplateArgumentsEndAtOnceWithNothingMade) {
  const std::vector<std::vector<std::string>> refused = {
      {"--template=x"},
      {"--template=", "second"},
      {"--template"},
      {"--templatex=lwv-template://a"},
      {"--template=lwv-template://banner", "--type=renderer"},
      {"--template='lwv-template://banner\""},
  };
  for (const auto& arguments : refused) {
    SCOPED_TRACE(arguments[0] + (arguments.size() > 1 ? " " + arguments[1] : ""));
    ShellProcess shell(arguments);
    EXPECT_EQ(1, shell.WaitForExit(10000));
    EXPECT_NE(0, access(dir_.Join("appdata").c_str(), F_OK)) << "something was made";
  }
}

TEST_F(MainTest, ASubProcessLogsItsRoleAndExitsWithTheLayersCode) {
  WriteSettings("[Settings]\nverbose-logging=true\n");
  ShellProcess shell({"--type=renderer", "--lwv-app-mode=dev"});
  EXPECT_EQ(0, shell.WaitForExit(10000));
  const std::string log = Log("renderer");
  EXPECT_NE(std::string::npos, log.find("] Secondary process (renderer) exit code 0"));
  EXPECT_NE(std::string::npos, log.find("Session end"));
  EXPECT_EQ("", Log("browser"));
}

// An engine named in LWV_BROWSER_ENGINE that this machine cannot run is an
// error the caller sees, never a window that quietly shows no HTML.
TEST_F(MainTest, AnExplicitEngineThatCannotRunEndsWithTheLayersCodeAndAnError) {
  ScopedEnv engine("LWV_BROWSER_ENGINE", "chromium");
  ScopedEnv program("LWV_CHROMIUM_PATH", dir_.Join("no-chromium-here").c_str());
  ShellProcess shell({});
  EXPECT_EQ(2, shell.WaitForExit(20000));
  // The shell's error line; the layer's, with the reason, goes to
  // standard error.
  EXPECT_TRUE(std::regex_search(
      Log("browser"), std::regex("(^|\n)E[^\n]*\\] The browser layer could not be initialised")))
      << Log("browser");
}

// A whole run: the window appears where the settings say, the window
// manager's close button runs the close handshake (the in-process engine's
// page never answers, so the time limit closes the browser), the process
// ends with 0 and keeps the window's geometry.
TEST_F(MainTest, StartsShowsTheWindowAndClosesThroughTheHandshake) {
  lwv_test::TestHttpServer static_content;
  static_content.Handle("/skarn/config/shell_config.xml", [](const auto&) {
    return lwv_test::TestHttpServer::Reply{200, "text/xml", "<SkarnConfig/>", {}};
  });
  ASSERT_TRUE(static_content.Start());
  ScopedEnv service("LWV_STATIC_CONTENT_URL", static_content.Url("").c_str());
  X11TestClient x;
  ASSERT_TRUE(x.connected()) << "no X display; run the tests under xvfb-run";

  struct Case {
    const char* label;
    std::vector<std::string> arguments;
    std::string settings;
    X11TestClient::Rect client_area;
    const char* log;  // below the temporary folder
  };
  const std::string window_info =
      "[WindowInfo]\nheight=700\nleft=40\nmaximized=false\ntop=30\nwidth=1100\n";
  const Case cases[] = {
      {"default geometry", {}, "[Settings]\nverbose-logging=true\n", {0, 0, 1024, 680},
       "appdata/logs/browser.log"},
      {"stored geometry", {}, "[Settings]\nverbose-logging=true\n\n" + window_info,
       {40, 30, 1100, 700}, "appdata/logs/browser.log"},
      // Automation: always verbose, logged where the harness says, a window
      // of fixed size, no configuration download.
      {"automation", {"--automation-mode-enabled=true", "--automation-port=9333"},
       "[Settings]\nverbose-logging=false\n\n" + window_info, {0, 0, 1282, 1026},
       "automation-logs/browser.log"},
  };
  // The harness names a folder of its own for the log.
  ScopedEnv log_folder("LWV_LOG_DIR", dir_.Join("automation-logs").c_str());
  ASSERT_EQ(0, mkdir(dir_.Join("automation-logs").c_str(), 0700));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WriteSettings(c.settings);
    const size_t config_requests = static_content.requests().size();
    ShellProcess shell(c.arguments);
    ASSERT_GT(shell.pid(), 0);

    // Its top-level window, known by the process id on it.
    unsigned long window = 0;
    for (int i = 0; i < 1000 && !window && shell.WaitForExit(0) == ShellProcess::kRunning; ++i) {
      for (unsigned long child : x.GetChildren(x.root())) {
        const std::vector<long> pid = x.GetLongs(child, "_NET_WM_PID", "CARDINAL");
        if (pid.size() == 1 && pid[0] == shell.pid() && x.CanBeSeen(child)) window = child;
      }
      if (!window) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(0u, window) << "no window appeared";
    EXPECT_EQ("Vorlax Lumen Weave", x.GetUtf8Property(window, "_NET_WM_NAME"));
    const X11TestClient::Rect area = x.GetRootGeometry(window);
    EXPECT_EQ(c.client_area.x, area.x);
    EXPECT_EQ(c.client_area.y, area.y);
    EXPECT_EQ(c.client_area.width, area.width);
    EXPECT_EQ(c.client_area.height, area.height);

    // As a window manager with a frame would.
    x.SetLongs(window, "_NET_FRAME_EXTENTS", "CARDINAL", {3, 3, 20, 3});
    x.SendDeleteWindow(window);
    EXPECT_EQ(0, shell.WaitForExit(10000));

    const std::string settings = lwv_test::ReadTextFile(Settings());
    const std::string expected_window_info =
        "[WindowInfo]\nheight=" + std::to_string(c.client_area.height) +
        "\nleft=" + std::to_string(c.client_area.x - 3) + "\nmaximized=false\ntop=" +
        std::to_string(c.client_area.y - 20) + "\nwidth=" + std::to_string(c.client_area.width) +
        "\n";
    EXPECT_NE(std::string::npos, settings.find(expected_window_info)) << settings;

    // The log of this run, in the shell's line format.
    const std::string log = lwv_test::ReadTextFile(dir_.Join(c.log));
    std::vector<std::string> lines;
    std::istringstream stream(log);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    const std::regex format(R"(^[IWEF]\d{4} \d{2}:\d{2}:\d{2} [^ ]+:\d+\] .*)");
    auto find = [&](const std::string& text) {
      for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].size() >= text.size() &&
            lines[i].compare(lines[i].size() - text.size(), text.size(), text) == 0 &&
            std::regex_match(lines[i], format)) {
          return static_cast<int>(i);
        }
      }
      return -1;
    };
    const int start = find("] Session start Linux");
    const int timed_out = find("] Timed out waiting for close acknowledgment. Forcing browser close.");
    const int shutdown = find("] Application shutdown. Exit code = 0");
    const int end = find("] Session end");
    EXPECT_LE(0, start) << log;
    EXPECT_LT(start, timed_out);
    EXPECT_LT(timed_out, shutdown);
    EXPECT_LT(shutdown, end);
    // The configuration was asked of the service the environment named.
    const bool automation = !c.arguments.empty();
    EXPECT_EQ(automation ? 0u : 1u, static_content.requests().size() - config_requests);
    EXPECT_EQ(automation, find("] Running in automation mode") > start);

    // The next case's run starts a fresh log.
    CefRefPtr<file_io::FileIOManager> files(new file_io::FileIOManager());
    files->DeleteFile(dir_.Join(c.log).c_str(), false);
  }
}

}  // namespace
}  // namespace lwv_shell
