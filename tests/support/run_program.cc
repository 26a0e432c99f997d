/*
 * Starts a program with posix_spawnp, with one pipe on its standard input and another on its
 * standard output, then writes the input, drains the output and reaps the child. Both pipes are
 * created close-on-exec, and the spawn's dup2 actions give the child its copies on descriptors 0
 * and 1. The parent closes the child's ends right after spawning, so that its reads end when the
 * child exits.
 */
#include "tests/support/run_program.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace lwv_test {

int RunProgram(const std::vector<std::string>& argv, const std::string& stdin_text,
               std::string* output) {
  // An empty vector names no program, so it fails like a program that cannot be started.
  if (argv.empty()) return -1;
  int in_pipe[2];
  int out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0) return -1;
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    close(in_pipe[0]);
    close(in_pipe[1]);
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in_pipe[0]);
  // If the parent kept this write end open, the read loop below would never see end-of-file.
  close(out_pipe[1]);

  // A program that exits without reading its input must not kill the test.
  struct sigaction ignore = {};
  struct sigaction previous = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  size_t offset = 0;
  // When spawning failed, nothing is written, but both pipes are still closed and drained before
  // -1 is returned.
  while (spawned == 0 && offset < stdin_text.size()) {
    const ssize_t written =
        write(in_pipe[1], stdin_text.data() + offset, stdin_text.size() - offset);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    offset += static_cast<size_t>(written);
  }
  close(in_pipe[1]);
  sigaction(SIGPIPE, &previous, nullptr);

  char buffer[4096];
  for (;;) {
    const ssize_t got = read(out_pipe[0], buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (output) output->append(buffer, static_cast<size_t>(got));
  }
  close(out_pipe[0]);
  // This check comes after the pipes are closed, so a failed spawn leaves no descriptor open.
  if (spawned != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child that calls exit(3) gives 3; a child killed by a signal gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace lwv_test
