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
#include <memory>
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
#include "tests/support/x11_private_server.h"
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
// Its standard error goes to `stderr_path` when one is given.
class ShellProcess {
 public:
  explicit ShellProcess(const std::vector<std::string>& arguments,
                        const std::string& stderr_path = "") {
    std::vector<std::string> argv = {ShellProgram()};
    if (!stderr_path.empty()) {
      // A shell that puts its standard error in place and becomes the
      // program (the same process id).
      argv = {"/bin/sh", "-c", "f=$1; shift; exec \"$0\" \"$@\" 2>\"$f\"", ShellProgram(),
              stderr_path};
    }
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

  // How long a shell may take to start and end. Only a hang should reach it:
  // on a machine with every core busy a start and exit took over 10 s.
  static constexpr int kExitLimitMs = 120000;

  // The exit code once it has ended within `ms`; kRunning otherwise.
  int WaitForExit(int ms = kExitLimitMs) {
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

// The shell's top-level window, known by the process id on it, once it can
// be seen; 0 when none came or the shell ended first.
unsigned long WaitForWindow(X11TestClient* x, ShellProcess* shell) {
  for (int i = 0; i < 2000 && shell->WaitForExit(0) == ShellProcess::kRunning; ++i) {
    for (unsigned long child : x->GetChildren(x->root())) {
      const std::vector<long> pid = x->GetLongs(child, "_NET_WM_PID", "CARDINAL");
      if (pid.size() == 1 && pid[0] == shell->pid() && x->CanBeSeen(child)) return child;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

// Whether `log` has an ERROR line whose text is `text`.
testing::AssertionResult HasErrorLine(const std::string& log, const std::string& text) {
  const size_t found = log.find("] " + text + "\n");
  const size_t line = found == std::string::npos ? 0 : log.rfind('\n', found);
  if (found != std::string::npos && log[line == std::string::npos ? 0 : line + 1] == 'E') {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "no ERROR line \"" << text << "\" in:\n" << log;
}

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
  std::string StandardError() const { return lwv_test::ReadTextFile(dir_.Join("stderr.txt")); }
  std::string StandardErrorPath() const { return dir_.Join("stderr.txt"); }
  std::string Log(const char* name) const {
    return lwv_test::ReadTextFile(dir_.Join(std::string("appdata/logs/") + name + ".log"));
  }

  ScopedTempDir dir_;
  ScopedEnv app_data_;
  ScopedEnv documents_;
  ScopedEnv home_;
  ScopedEnv engine_;
};

// A refused start says why on standard error, the one place a user who
// typed the arguments looks.
TEST_F(MainTest, RefusedTemplateArgumentsEndAtOnceWithNothingMade) {
  const std::string address_refused =
      " is refused: it must be lwv-template:// followed by letters, digits, spaces, '-', '_' and "
      "'/' only, in matching quotes or none; the shell did not start";
  const std::string switch_refused =
      " is refused: a template is named as --template=lwv-template://<name>; the shell did not "
      "start";
  const struct {
    std::vector<std::string> arguments;
    std::string stderr_line;  // without "lumenweave: "
  } refused[] = {
      {{"--template=x"}, "The template address in --template=x" + address_refused},
      {{"--template=lwv-template://a.b"},
       "The template address in --template=lwv-template://a.b" + address_refused},
      {{"--template=lwv-template://a?q=1"},
       "The template address in --template=lwv-template://a?q=1" + address_refused},
      {{"--template='lwv-template://banner\""},
       "The template address in --template='lwv-template://banner\"" + address_refused},
      {{"--template"}, "The argument --template" + switch_refused},
      {{"--templatex=lwv-template://a"},
       "The argument --templatex=lwv-template://a" + switch_refused},
      {{"--template=", "second"},
       "The argument --template= must be the only one, and 1 more followed it: the shell did "
       "not start"},
      {{"--template=lwv-template://banner", "--type=renderer"},
       "The argument --template=lwv-template://banner must be the only one, and 1 more followed "
       "it: the shell did not start"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.arguments[0] + (c.arguments.size() > 1 ? " " + c.arguments[1] : ""));
    ShellProcess shell(c.arguments, StandardErrorPath());
    EXPECT_EQ(1, shell.WaitForExit());
    EXPECT_EQ("lumenweave: " + c.stderr_line + "\n", StandardError());
    EXPECT_NE(0, access(dir_.Join("appdata").c_str(), F_OK)) << "something was made";
  }
}

TEST_F(MainTest, ASubProcessLogsItsRoleAndExitsWithTheLayersCode) {
  WriteSettings("[Settings]\nverbose-logging=true\n");
  ShellProcess shell({"--type=renderer", "--lwv-app-mode=dev"});
  EXPECT_EQ(0, shell.WaitForExit());
  const std::string log = Log("renderer");
  EXPECT_NE(std::string::npos, log.find("] Secondary process (renderer) exit code 0"));
  EXPECT_NE(std::string::npos, log.find("Session end"));
  EXPECT_EQ("", Log("browser"));
}

// A start that cannot succeed ends at once with the code the README gives
// to its cause alone, and one line on standard error (and in the log where
// there can be one) that names the cause and what to do.
TEST_F(MainTest, AStartThatCannotSucceedSaysWhyAndEndsWithTheCausesCode) {
  ASSERT_TRUE(lwv_test::WriteTextFile(dir_.Join("a-file"), "not a folder"));
  struct Case {
    const char* label;
    std::vector<std::pair<const char*, std::string>> environment;
    int exit_code;
    std::string stderr_line;  // the whole line
    bool logged;              // also in browser.log
  };
  const std::string no_chromium = dir_.Join("no-chromium-here");
  const Case cases[] = {
      // An engine the variable names that this machine cannot run is an
      // error, never a window that quietly shows no HTML.
      {"named engine missing",
       {{"LWV_BROWSER_ENGINE", "chromium"}, {"LWV_CHROMIUM_PATH", no_chromium}},
       2,
       "lumenweave: The browser layer could not be initialised: LWV_BROWSER_ENGINE=chromium "
       "cannot run: no Chromium program at " + no_chromium + " (named by LWV_CHROMIUM_PATH); "
       "install the chromium package or set LWV_CHROMIUM_PATH to a Chromium program, or unset "
       "LWV_BROWSER_ENGINE",
       true},
      {"no display named", {{"DISPLAY", ""}}, 4,
       "lumenweave: No X display: DISPLAY is not set; start the shell in an X session, or set "
       "DISPLAY to a running X server",
       true},
      {"display not there", {{"DISPLAY", ":59999"}}, 4,
       "lumenweave: The X display \":59999\" cannot be opened: start the shell in an X session, "
       "or set DISPLAY to a running X server that lets this user in",
       true},
      // As a read-only home would: a folder that cannot be made (a file
      // stands where a folder should be, which stops root as well).
      {"application data cannot be made",
       {{"LWV_APP_DATA_DIR", dir_.Join("a-file/appdata")}}, 6,
       "lumenweave: The application-data folder " + dir_.Join("a-file/appdata") +
           " cannot be created (Not a directory): make it writable, or set LWV_APP_DATA_DIR to "
           "a writable folder",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::unique_ptr<ScopedEnv>> environment;
    for (const auto& variable : c.environment) {
      environment.push_back(std::make_unique<ScopedEnv>(
          variable.first, variable.second.empty() ? nullptr : variable.second.c_str()));
    }
    ShellProcess shell({}, StandardErrorPath());
    EXPECT_EQ(c.exit_code, shell.WaitForExit());
    EXPECT_EQ(c.stderr_line + "\n", StandardError());
    const std::string log = Log("browser");
    if (c.logged) {
      EXPECT_TRUE(HasErrorLine(Log("browser"), c.stderr_line.substr(12)));
    }
    CefRefPtr<file_io::FileIOManager> files(new file_io::FileIOManager());
    files->DeleteFile(dir_.Join("appdata/logs/browser.log").c_str(), false);
  }
}

// Starts `server` holding the configuration download unanswered, so that
// its failure (which the shell tells on standard error) does not mix into
// what a test reads there; the server's address.
std::string SilentServiceUrl(lwv_test::TestHttpServer* server) {
  server->HoldWithoutAnswer("/skarn/config/shell_config.xml");
  return server->Start() ? server->Url("") : "";
}

// Without Chromium (and no engine named) the shell runs the in-process
// engine, and says so, with where Chromium was looked for, even when the
// log keeps errors only.
TEST_F(MainTest, AMissingChromiumIsSaidOnStandardErrorAndInTheLogInEveryMode) {
  ScopedEnv engine("LWV_BROWSER_ENGINE", nullptr);
  ScopedEnv program("LWV_CHROMIUM_PATH", dir_.Join("no-chromium-here").c_str());
  lwv_test::TestHttpServer silent;
  ScopedEnv service("LWV_STATIC_CONTENT_URL", SilentServiceUrl(&silent).c_str());
  WriteSettings("[Settings]\nverbose-logging=false\n");
  const std::string line = "no Chromium program at " + dir_.Join("no-chromium-here") +
                           " (named by LWV_CHROMIUM_PATH): pages run in the in-process engine, "
                           "which shows no HTML; install the chromium package or set "
                           "LWV_CHROMIUM_PATH to a Chromium program";
  ShellProcess shell({}, StandardErrorPath());
  X11TestClient x;
  ASSERT_TRUE(x.connected());
  ASSERT_NE(0u, WaitForWindow(&x, &shell)) << "no window appeared";
  EXPECT_EQ("lumenweave: " + line + "\n", StandardError());
  kill(shell.pid(), SIGTERM);
  EXPECT_EQ(0, shell.WaitForExit());
  EXPECT_TRUE(HasErrorLine(Log("browser"), line));
}

// A settings file with garbage in it is not silently replaced: it is kept
// beside itself, the user is told once, and the shell goes on with what it
// could read.
TEST_F(MainTest, AnUnreadableSettingsFileIsKeptAndSaidOnce) {
  lwv_test::TestHttpServer silent;
  ScopedEnv service("LWV_STATIC_CONTENT_URL", SilentServiceUrl(&silent).c_str());
  const std::string garbage = "[Settings]\nverbose-logging=true\n\x89PNG\r\n\x1a\n";
  WriteSettings(garbage);
  ShellProcess shell({}, StandardErrorPath());
  X11TestClient x;
  ASSERT_TRUE(x.connected());
  ASSERT_NE(0u, WaitForWindow(&x, &shell)) << "no window appeared";
  kill(shell.pid(), SIGTERM);
  EXPECT_EQ(0, shell.WaitForExit());

  std::vector<std::string> kept;
  for (const std::string& name : lwv_test::ListFolder(dir_.Join("appdata/preferences"))) {
    if (name.rfind("settings.conf.unreadable-", 0) == 0) kept.push_back(name);
  }
  ASSERT_EQ(1u, kept.size());
  const std::string kept_path = dir_.Join("appdata/preferences/" + kept[0]);
  EXPECT_EQ(garbage, lwv_test::ReadTextFile(kept_path));
  const std::string line = "The settings file " + Settings() +
                           " could not be read (line 3 is neither a [section] line nor a key=value "
                           "line under a section): it was kept as " + kept_path +
                           "; the shell goes on with the settings it could read";
  EXPECT_EQ("lumenweave: " + line + "\n", StandardError());
  EXPECT_TRUE(HasErrorLine(Log("browser"), line));
  // What could be read is still there.
  EXPECT_NE(std::string::npos,
            lwv_test::ReadTextFile(Settings()).find("\nverbose-logging=true\n"));
}

// A script named on the command line outside developer mode plays
// nothing, and the user is told why.
TEST_F(MainTest, AScriptOutsideDeveloperModeIsSaidToBeIgnored) {
  lwv_test::TestHttpServer silent;
  ScopedEnv service("LWV_STATIC_CONTENT_URL", SilentServiceUrl(&silent).c_str());
  ShellProcess shell({"--automation-script=note.txt"}, StandardErrorPath());
  X11TestClient x;
  ASSERT_TRUE(x.connected());
  ASSERT_NE(0u, WaitForWindow(&x, &shell)) << "no window appeared";
  kill(shell.pid(), SIGTERM);
  EXPECT_EQ(0, shell.WaitForExit());
  EXPECT_EQ("lumenweave: --automation-script is ignored: it plays only in developer mode (the "
            "README's \"Developer mode\" says how to turn it on)\n",
            StandardError());
}

// The X server goes away under the running shell: it ends at once, in
// order (its shut-down logged, the preferences saved), with the code of
// that cause and a line that says so; no thread ends it from inside Xlib.
TEST_F(MainTest, LosingTheDisplayEndsTheShellInOrderWithItsOwnCode) {
  lwv_test::TestHttpServer silent;
  ScopedEnv service("LWV_STATIC_CONTENT_URL", SilentServiceUrl(&silent).c_str());
  WriteSettings("[Settings]\nverbose-logging=true\n");
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    auto server = std::make_unique<lwv_test::X11PrivateServer>();
    ASSERT_TRUE(server->running());
    const std::string display = server->display_name();
    ShellProcess shell({}, StandardErrorPath());
    {
      // Closed before the server goes: this process keeps no connection to it.
      X11TestClient x;
      ASSERT_TRUE(x.connected());
      ASSERT_NE(0u, WaitForWindow(&x, &shell)) << "no window appeared";
    }
    const pid_t server_pid = server->pid();
    ASSERT_EQ(0, kill(server_pid, SIGKILL));
    EXPECT_EQ(5, shell.WaitForExit());
    server.reset();
    EXPECT_EQ("lumenweave: The X display \"" + display +
                  "\" went away under the running shell, which ended with it: start the shell "
                  "again on a running display\n",
              StandardError());
    const std::string log = Log("browser");
    const size_t shutdown = log.find("] Application shutdown. Exit code = 5");
    EXPECT_NE(std::string::npos, shutdown) << log;
    EXPECT_NE(std::string::npos, log.find("Session end", shutdown)) << log;
    CefRefPtr<file_io::FileIOManager> files(new file_io::FileIOManager());
    files->DeleteFile(dir_.Join("appdata/logs/browser.log").c_str(), false);
  }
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

    const unsigned long window = WaitForWindow(&x, &shell);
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
    EXPECT_EQ(0, shell.WaitForExit());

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
