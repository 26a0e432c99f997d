#include "runtime/chromium/chromium_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <thread>

extern char** environ;

namespace cef_runtime {

namespace {

constexpr char kDefaultProgram[] = "/usr/bin/chromium";

// Switches of the embedder's command line that mean the same to Chromium.
constexpr const char* kPassedSwitches[] = {
    "proxy-server", "proxy-bypass-list", "proxy-pac-url", "no-proxy-server",
    "proxy-auto-detect", "user-agent", "lang", "force-device-scale-factor",
    "host-resolver-rules", "ignore-certificate-errors-spki-list",
};

// The signals a process gets for a fault of its own: a crash. Any other
// signal that ends it was sent from outside: a kill.
constexpr int kCrashSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS};

// "SIGKILL", or "signal 64" for one without a name.
std::string SignalName(int signal) {
  const char* abbreviation = sigabbrev_np(signal);
  return abbreviation ? std::string("SIG") + abbreviation : "signal " + std::to_string(signal);
}

// The end `end` (of a waitid that found the process exited) tells of.
ProcessEnd EndOf(const siginfo_t& end) {
  if (end.si_code != CLD_KILLED && end.si_code != CLD_DUMPED) {
    return {TS_ABNORMAL_TERMINATION, end.si_code == CLD_EXITED
                                         ? "exit code " + std::to_string(end.si_status)
                                         : "an end that cannot be read"};
  }
  const bool crashed = std::find(std::begin(kCrashSignals), std::end(kCrashSignals),
                                 end.si_status) != std::end(kCrashSignals);
  return crashed ? ProcessEnd{TS_PROCESS_CRASHED, "crashed with " + SignalName(end.si_status)}
                 : ProcessEnd{TS_PROCESS_WAS_KILLED, "killed by " + SignalName(end.si_status)};
}

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         access(path.c_str(), X_OK) == 0;
}

}  // namespace

bool IsRemoteDebuggingPort(int port) { return port >= 1024 && port <= 65535; }

namespace {

const char* ConfiguredProgram() {
  const char* configured = getenv("LWV_CHROMIUM_PATH");
  return configured && *configured ? configured : nullptr;
}

}  // namespace

std::string FindChromiumProgram() {
  const char* configured = ConfiguredProgram();
  const std::string program = configured ? configured : kDefaultProgram;
  return IsExecutableFile(program) ? program : std::string();
}

std::string DescribeMissingChromium() {
  const char* configured = ConfiguredProgram();
  return std::string("no Chromium program at ") + (configured ? configured : kDefaultProgram) +
         (configured ? " (named by LWV_CHROMIUM_PATH)" : " (the default place)");
}

CefRefPtr<CefCommandLine> MakeChromiumCommandLine(const ChromiumOptions& options) {
  CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
  line->SetProgram(options.program);
  if (options.headless) line->AppendSwitchWithValue("headless", "new");
  line->AppendSwitch("remote-debugging-pipe");
  // Without an address switch Chromium listens on 127.0.0.1 only; the
  // address is never passed, so the port cannot reach the network.
  if (IsRemoteDebuggingPort(options.remote_debugging_port)) {
    line->AppendSwitchWithValue("remote-debugging-port",
                                std::to_string(options.remote_debugging_port));
  }
  line->AppendSwitchWithValue("user-data-dir", options.user_data_dir);
  line->AppendSwitch("no-first-run");
  line->AppendSwitch("no-default-browser-check");
  line->AppendSwitch("disable-background-networking");
  line->AppendSwitch("disable-component-update");
  line->AppendSwitch("disable-sync");
  line->AppendSwitch("disable-default-apps");
  line->AppendSwitch("disable-breakpad");
  line->AppendSwitchWithValue("password-store", "basic");
  // Hides the warning bar a headful window shows for --no-sandbox.
  line->AppendSwitch("test-type");
  // Pages are painted as they are: the capture protocol reads exact colours.
  line->AppendSwitchWithValue("force-color-profile", "srgb");
  // Streamed bodies come from the engine's own loopback server. A page
  // restored from the back-forward cache would skip the load the embedder
  // hears of (no load end, no new script context): history loads anew.
  // Chromium's own browser interface (its omnibox popup and the bubbles of
  // its toolbar), which no page of the engine shows, would otherwise load
  // in renderers of their own at every start, headless ones too: seconds of
  // processor time just when the first page is painted or captured.
  line->AppendSwitchWithValue("disable-features",
                              "LocalNetworkAccessChecks,Translate,MediaRouter,"
                              "DialMediaRouteProvider,OptimizationHints,BackForwardCache,"
                              "PreloadTopChromeWebUI,WebUIOmniboxPopup,WebUIOmniboxAimPopup,"
                              "WebUIOmniboxFullPopup");
  line->AppendSwitch("disable-back-forward-cache");
  if (options.no_sandbox) line->AppendSwitch("no-sandbox");
  if (!options.locale.empty()) line->AppendSwitchWithValue("lang", options.locale);
  if (options.headless) {
    line->AppendSwitch("disable-gpu");
    line->AppendSwitch("hide-scrollbars");
    line->AppendSwitch("mute-audio");
  } else {
    line->AppendSwitchWithValue("ozone-platform", "x11");
    line->AppendSwitch("disable-gpu");
    if (options.width > 0 && options.height > 0) {
      line->AppendSwitchWithValue("window-size", std::to_string(options.width) + "," +
                                                     std::to_string(options.height));
    }
    line->AppendSwitchWithValue("window-position", "0,0");
    // An empty data page, not about:blank: an application window at
    // about:blank shows a bar of Chromium's own above the page, and keeps
    // it after navigating.
    line->AppendSwitchWithValue("app", options.app_url.empty() ? "data:text/html,"
                                                               : options.app_url);
  }
  if (options.embedder) {
    for (const char* name : kPassedSwitches) {
      if (!options.embedder->HasSwitch(name)) continue;
      const std::string value = options.embedder->GetSwitchValue(name).ToString();
      if (value.empty()) {
        line->AppendSwitch(name);
      } else {
        line->AppendSwitchWithValue(name, value);
      }
    }
  }
  return line;
}

std::unique_ptr<ChromiumProcess> ChromiumProcess::Launch(CefRefPtr<CefCommandLine> command_line,
                                                         int child_end,
                                                         const std::string& stderr_path,
                                                         const std::string& temp_folder) {
  // Everything the child needs is made before the fork: after it, only
  // async-signal-safe calls.
  CefCommandLine::ArgumentList arguments;
  command_line->GetArgv(arguments);
  std::vector<std::string> texts;
  for (const CefString& argument : arguments) texts.push_back(argument.ToString());
  std::vector<char*> argv;
  for (std::string& text : texts) argv.push_back(&text[0]);
  argv.push_back(nullptr);
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    if (temp_folder.empty() || strncmp(*entry, "TMPDIR=", 7) != 0) environment.push_back(*entry);
  }
  if (!temp_folder.empty()) environment.push_back("TMPDIR=" + temp_folder);
  std::vector<char*> envp;
  for (std::string& text : environment) envp.push_back(&text[0]);
  envp.push_back(nullptr);
  const int error_fd =
      open(stderr_path.empty() ? "/dev/null" : stderr_path.c_str(),
           O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  const int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t parent = getpid();
  const pid_t pid = texts.empty() ? -1 : fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);  // the parent died before the line above
    setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    // The pipe's end first goes above the descriptors set below, so that
    // none of them overwrites it and both dup2 calls onto 3 and 4 really
    // copy it (a dup2 onto itself would leave close-on-exec set).
    const int pipe_end = child_end >= 5 ? child_end : fcntl(child_end, F_DUPFD_CLOEXEC, 5);
    if (null_in >= 0) dup2(null_in, 0);
    if (error_fd >= 0) {
      dup2(error_fd, 1);
      dup2(error_fd, 2);
    }
    dup2(pipe_end, 3);
    dup2(pipe_end, 4);
    syscall(SYS_close_range, 5U, ~0U, 0U);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  if (error_fd >= 0) close(error_fd);
  if (null_in >= 0) close(null_in);
  close(child_end);
  if (pid < 0) return nullptr;
  // The child's own setpgid may not have run yet; both calls agree.
  setpgid(pid, pid);
  return std::unique_ptr<ChromiumProcess>(new ChromiumProcess(pid));
}

ChromiumProcess::~ChromiumProcess() { Terminate(0); }

bool ChromiumProcess::WaitForExit(int ms) { return reaped_ || ExitedWithin(ms); }

ProcessEnd ChromiumProcess::End(int ms) {
  if (reaped_) return {TS_ABNORMAL_TERMINATION, "already reaped"};
  siginfo_t end{};
  if (!ExitedWithin(ms, &end)) return {TS_ABNORMAL_TERMINATION, "still running"};
  return EndOf(end);
}

bool ChromiumProcess::ExitedWithin(int ms, siginfo_t* end) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    siginfo_t info{};
    const int waited = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    if (waited < 0 && errno == EINTR) continue;
    if (waited < 0 || info.si_pid == pid_) {
      if (end) *end = info;
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void ChromiumProcess::Terminate(int grace_ms) {
  if (reaped_) return;
  reaped_ = true;
  kill(pid_, SIGTERM);
  // The exited child is left unreaped until its group is ended: its id
  // keeps the group's id from being reused meanwhile.
  if (!ExitedWithin(grace_ms)) kill(pid_, SIGKILL);
  // Helpers of the group that would outlive the browser process.
  kill(-pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace cef_runtime
