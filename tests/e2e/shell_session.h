// Runs of the built shell as a user starts it (build/shell/lumenweave, with
// the Chromium engine), against the stand-in for the static-content service
// (tools/static_content_service.py), for the end-to-end tests and the
// benchmarks that time whole runs. Header-only so that both can use it; no
// test library in here.
//
// Everything is single-threaded: one object is used by one thread.

#ifndef TESTS_E2E_SHELL_SESSION_H_
#define TESTS_E2E_SHELL_SESSION_H_

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/core/preference_keys.h"
#include "tests/support/wait_until.h"

extern char** environ;

namespace lwv_e2e {

// Where the stand-in puts the example application, as the shell
// configuration names it, and the pages of the tests (below /e2e).
constexpr char kExampleAppUrl[] = "http://fernhub.lumenweave.example/webapp/index.html";
constexpr char kTestPagesUrl[] = "http://fernhub.lumenweave.example/e2e/";
// The colour of the example's header (--ink in examples/webapp/style.css),
// at the window's top-left corner once the application has painted.
constexpr uint32_t kExampleHeaderColor = 0x1f2a44;

// ---- Files ----

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

inline bool WriteWholeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  return static_cast<bool>(out);
}

// mkdir -p; true when the folder exists afterwards.
inline bool MakeFolders(const std::string& path) {
  for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

inline bool IsReadable(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

inline bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The folder of this program, and the shell the same build made beside it
// (tests and benchmarks live one folder below the build's root).
inline std::string ExecutableFolder() {
  char self[4096] = {0};
  const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  const std::string path = length > 0 ? std::string(self, static_cast<size_t>(length)) : "";
  return path.substr(0, path.rfind('/'));
}

inline std::string ShellProgram() { return ExecutableFolder() + "/../shell/lumenweave"; }

// Waits for other processes have no event to wait on.
using lwv_test::WaitUntil;

// ---- The shell's settings file ----

// section -> key -> value, written in the shell's own "settings.conf" form.
using Settings = std::map<std::string, std::map<std::string, std::string>>;

inline std::string SettingsText(const Settings& settings) {
  std::string text;
  for (const auto& section : settings) {
    if (!text.empty()) text += '\n';
    text += "[" + section.first + "]\n";
    for (const auto& entry : section.second) text += entry.first + "=" + entry.second + "\n";
  }
  return text;
}

// The value of `key` in `section` of a settings file's text; "" when absent.
inline std::string SettingValue(const std::string& text, const std::string& section,
                                const std::string& key) {
  std::istringstream lines(text);
  std::string line;
  std::string current;
  while (std::getline(lines, line)) {
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      current = line.substr(1, line.size() - 2);
    } else if (current == section && line.compare(0, key.size() + 1, key + "=") == 0) {
      return line.substr(key.size() + 1);
    }
  }
  return "";
}

// ---- Processes ----

// A program started from an argument vector with changes to this process's
// environment (a null value removes the variable), its standard output and
// error going to one file. It dies with the thread that started it, and is
// killed when the object goes while it still runs.
class ChildProcess {
 public:
  static constexpr int kRunning = -1000;

  ChildProcess(const std::vector<std::string>& argv,
               const std::map<std::string, const char*>& environment,
               const std::string& output_path) {
    std::vector<std::string> env_texts;
    for (char** entry = environ; *entry; ++entry) {
      const std::string text = *entry;
      if (!environment.count(text.substr(0, text.find('=')))) env_texts.push_back(text);
    }
    for (const auto& change : environment) {
      if (change.second) env_texts.push_back(change.first + "=" + change.second);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env_texts) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      const int out = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
      }
      execve(args[0], args.data(), envp.data());
      _exit(127);
    }
  }

  ~ChildProcess() {
    if (pid_ > 0 && exit_code_ == kRunning) Signal(SIGKILL, 10000);
  }

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // The exit code (128 + the signal for a killed process) once it has
  // ended within `ms`; kRunning otherwise.
  int WaitForExit(int ms) {
    if (pid_ <= 0) return -1;
    WaitUntil([this] { return Reap(); }, ms, 10);
    return exit_code_;
  }

  // Sends `signal` and waits up to `ms` for the end; the exit code.
  int Signal(int signal, int ms) {
    if (pid_ > 0 && exit_code_ == kRunning) kill(pid_, signal);
    return WaitForExit(ms);
  }

 private:
  bool Reap() {
    if (exit_code_ != kRunning) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }

  pid_t pid_ = -1;
  int exit_code_ = kRunning;
};

// Makes this process the one that inherits the orphans among its
// descendants, so that a run's processes stay findable after the shell has
// gone: Chromium's helpers are non-dumpable (their environment cannot be
// read) and its crash handlers name no folder of the run on their command
// lines, but all of them descend from the shell.
inline bool AdoptOrphans() { return prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }

// This process's children that still run (zombies have ended), other than
// `known`. After AdoptOrphans, the orphans of every run started from here
// are among them.
inline std::vector<pid_t> RunningChildren(const std::vector<pid_t>& known) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  while (dirent* entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
    if (pid <= 0 || std::find(known.begin(), known.end(), pid) != known.end()) continue;
    // "pid (name) state ppid ...": the name may hold spaces and brackets.
    const std::string stat = ReadWholeFile(std::string("/proc/") + entry->d_name + "/stat");
    const size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (sscanf(stat.c_str() + name_end + 1, " %c %d", &state, &parent) != 2) continue;
    if (parent == getpid() && state != 'Z' && state != 'X') found.push_back(pid);
  }
  closedir(proc);
  return found;
}

// ---- The stand-in for the static-content service ----

class StandInService {
 public:
  struct Options {
    // "/prefix=folder" pairs; none serves the examples at the root.
    std::vector<std::string> mounts;
    // The web application's address in the shell configuration; "" for the
    // example application.
    std::string web_app;
    // A shell settings file to point at the proxy auto-config script.
    std::string settings_file;
  };

  ~StandInService() {
    if (process_) process_->Signal(SIGTERM, 5000);
  }

  // Starts the service from the source tree, keeping its files in
  // `work_folder`; false when it did not come up.
  bool Start(const std::string& source_folder, const std::string& work_folder,
             const Options& options) {
    log_path_ = work_folder + "/static-content.log";
    const std::string port_file = work_folder + "/static-content.port";
    unlink(port_file.c_str());
    std::vector<std::string> argv = {"/usr/bin/env", "python3",
                                     source_folder + "/tools/static_content_service.py",
                                     "--port", "0", "--port-file", port_file};
    for (const std::string& mount : options.mounts) {
      argv.push_back("--mount");
      argv.push_back(mount);
    }
    if (!options.web_app.empty()) {
      argv.push_back("--web-app");
      argv.push_back(options.web_app);
    }
    if (!options.settings_file.empty()) {
      argv.push_back("--settings");
      argv.push_back(options.settings_file);
    }
    process_.reset(new ChildProcess(argv, {}, log_path_));
    // Only a service that never comes up should reach this: with every core
    // busy, Python's own start took over 20 s.
    constexpr int kStartLimitMs = 120000;
    WaitUntil([&] {
      return !ReadWholeFile(port_file).empty() ||
             process_->WaitForExit(0) != ChildProcess::kRunning;
    }, kStartLimitMs);
    port_ = atoi(ReadWholeFile(port_file).c_str());
    return port_ > 0;
  }

  int port() const { return port_; }
  pid_t pid() const { return process_ ? process_->pid() : -1; }
  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The proxy auto-config script that routes the static-content host here.
  std::string PacUrl() const { return BaseUrl() + "/proxy.pac"; }
  // The service's request log, one line per request.
  std::string Log() const { return ReadWholeFile(log_path_); }

 private:
  std::unique_ptr<ChildProcess> process_;
  std::string log_path_;
  int port_ = 0;
};

// The examples at the stand-in's root and the tests' pages below /e2e,
// with `web_app` (kExampleAppUrl or a page of the tests) in the
// configuration.
inline StandInService::Options ExamplesAndTestPages(const std::string& source_folder,
                                                    const std::string& web_app) {
  StandInService::Options options;
  options.mounts = {"/=" + source_folder + "/examples",
                    "/e2e=" + source_folder + "/tests/e2e/pages"};
  options.web_app = web_app;
  return options;
}

// For programs started from the repository's root (the benchmarks): that
// folder, and a new work folder /tmp/<name>_XXXXXX. False, with the reason
// on standard error, when the stand-in's script or the built shell is not
// where they should be.
inline bool SourceAndWorkFolders(const std::string& name, std::string* source,
                                 std::string* work) {
  if (!IsReadable("tools/static_content_service.py") || !IsExecutableFile(ShellProgram())) {
    fprintf(stderr, "Run from the repository's root after building lumenweave.\n");
    return false;
  }
  char folder[4096];
  std::string pattern = "/tmp/" + name + "_XXXXXX";
  if (!getcwd(folder, sizeof(folder)) || !mkdtemp(&pattern[0])) return false;
  *source = folder;
  *work = pattern;
  return true;
}

// ---- One run of the shell ----

// The folders of a run below `folder`: application data (settings and logs
// inside), documents, home, temporary files, and bin, which goes first on
// the shell's PATH (for stand-ins of external programs).
inline bool MakeRunFolders(const std::string& folder) {
  for (const char* sub : {"/appdata/preferences", "/documents", "/home", "/tmp", "/bin"}) {
    if (!MakeFolders(folder + sub)) return false;
  }
  return true;
}

inline std::string RunSettingsFile(const std::string& folder) {
  return folder + "/appdata/preferences/settings.conf";
}

inline std::string RunBrowserLog(const std::string& folder) {
  return folder + "/appdata/logs/browser.log";
}

// Writes the run's settings with a verbose log, and Chromium sent to the
// stand-in for the static-content host.
inline bool WriteRunSettings(const std::string& folder, Settings settings,
                             const StandInService& stand_in) {
  namespace keys = lwv_shell::preferences;
  settings[keys::kSettingsSection][keys::kVerboseLoggingKey] = "true";
  settings[keys::kSettingsSection][keys::kProxyPacUrlKey] = stand_in.PacUrl();
  return WriteWholeFile(RunSettingsFile(folder), SettingsText(settings));
}

// Starts the built shell for the run in `folder` (MakeRunFolders), with the
// Chromium engine, against the stand-in, on `display` ("" for this
// process's own); its output goes to `folder`/shell-output.txt. A
// non-empty `service` is the static-content service's address instead of
// the stand-in's.
inline std::unique_ptr<ChildProcess> StartShellRun(const std::string& folder,
                                                   const StandInService& stand_in,
                                                   const std::vector<std::string>& arguments,
                                                   const std::string& display = "",
                                                   const std::string& service = "") {
  std::vector<std::string> argv = {ShellProgram()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const char* path = getenv("PATH");
  const std::string search = folder + "/bin:" + (path ? path : "/usr/bin:/bin");
  const std::string app_data = folder + "/appdata";
  const std::string documents = folder + "/documents";
  const std::string home = folder + "/home";
  const std::string tmp = folder + "/tmp";
  const std::string service_url = service.empty() ? stand_in.BaseUrl() : service;
  return std::unique_ptr<ChildProcess>(new ChildProcess(
      argv,
      {{"LWV_APP_DATA_DIR", app_data.c_str()},
       {"LWV_USER_DOC_DIR", documents.c_str()},
       {"HOME", home.c_str()},
       {"TMPDIR", tmp.c_str()},
       {"XDG_CONFIG_HOME", nullptr},
       {"XDG_DATA_HOME", nullptr},
       {"LWV_LOG_DIR", nullptr},
       {"LWV_STATIC_CONTENT_URL", service_url.c_str()},
       {"LWV_BROWSER_ENGINE", "chromium"},
       {"PATH", search.c_str()},
       {"DISPLAY", display.empty() ? getenv("DISPLAY") : display.c_str()}},
      folder + "/shell-output.txt"));
}

}  // namespace lwv_e2e

#endif  // TESTS_E2E_SHELL_SESSION_H_
