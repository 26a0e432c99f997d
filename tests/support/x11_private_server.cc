#include "tests/support/x11_private_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace lwv_test {

namespace {

// How long a starting server may take before the test goes on without it.
constexpr int kStartLimitMs = 20000;

// Reads the display number the server writes once it takes connections;
// "" when it ended or stayed silent.
std::string ReadDisplayNumber(int fd) {
  std::string number;
  pollfd ready = {fd, POLLIN, 0};
  char c = 0;
  while (poll(&ready, 1, kStartLimitMs) == 1 && read(fd, &c, 1) == 1 && c != '\n') number += c;
  return c == '\n' ? number : "";
}

}  // namespace

X11PrivateServer::X11PrivateServer() : X11PrivateServer(Options()) {}

X11PrivateServer::X11PrivateServer(const Options& options) {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return;
  std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(ready[1]),
                                   "-screen", "0", options.screen, "-nolisten", "tcp",
                                   "-noreset"};
  if (!options.with_record) args.insert(args.end(), {"-extension", "RECORD"});
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  const char* log = options.log_path.empty() ? "/dev/null" : options.log_path.c_str();
  const int log_flags = O_WRONLY | O_CREAT | O_TRUNC;
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls from here: the test may have threads.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    fcntl(ready[1], F_SETFD, 0);  // the one descriptor the server keeps
    const int out = open(log, log_flags, 0644);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(ready[1]);
  const std::string number = pid_ > 0 ? ReadDisplayNumber(ready[0]) : "";
  close(ready[0]);
  if (number.empty()) return;
  display_name_ = ":" + number;
  const char* display = std::getenv("DISPLAY");
  had_display_ = display != nullptr;
  if (display) saved_display_ = display;
  setenv("DISPLAY", display_name_.c_str(), 1);
  running_ = true;
}

X11PrivateServer::~X11PrivateServer() {
  if (running_) {
    if (had_display_) {
      setenv("DISPLAY", saved_display_.c_str(), 1);
    } else {
      unsetenv("DISPLAY");
    }
  }
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

}  // namespace lwv_test
