#include "tests/support/x11_private_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

extern char** environ;

namespace lwv_test {

X11PrivateServer::X11PrivateServer(bool with_record) {
  int ready[2];
  if (pipe(ready) != 0) return;
  std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(ready[1]),
                                   "-screen", "0", "640x480x24", "-nolisten", "tcp",
                                   "-noreset"};
  if (!with_record) args.insert(args.end(), {"-extension", "RECORD"});
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, ready[0]);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(ready[1]);
  // The server writes its display number once it takes connections.
  std::string number;
  char c = 0;
  while (pid_ > 0 && read(ready[0], &c, 1) == 1 && c != '\n') number += c;
  close(ready[0]);
  if (number.empty()) return;
  const char* display = std::getenv("DISPLAY");
  had_display_ = display != nullptr;
  if (display) saved_display_ = display;
  setenv("DISPLAY", (":" + number).c_str(), 1);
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
