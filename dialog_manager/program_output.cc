#include "dialog_manager/program_output.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>

extern char** environ;

namespace dialog_manager {

namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { Reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  void Reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// posix_spawn's two attribute objects, destroyed with the scope.
class SpawnSetup {
 public:
  SpawnSetup() {
    actions_ok_ = posix_spawn_file_actions_init(&actions_) == 0;
    attributes_ok_ = posix_spawnattr_init(&attributes_) == 0;
  }
  ~SpawnSetup() {
    if (actions_ok_) posix_spawn_file_actions_destroy(&actions_);
    if (attributes_ok_) posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  bool ok() const { return actions_ok_ && attributes_ok_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attributes() { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
  bool actions_ok_ = false;
  bool attributes_ok_ = false;
};

constexpr int kWatchIntervalMs = 100;

// The programs running now. A process id stays listed until just before it
// is reaped, so a signal sent under the lock never reaches a process that
// took over a reused id.
class RunningPrograms {
 public:
  // False once the process is shutting down: nothing may be started then.
  bool Add(pid_t pid) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (shutting_down_) return false;
    pids_.insert(pid);
    return true;
  }
  void Remove(pid_t pid) {
    std::lock_guard<std::mutex> lock(mutex_);
    pids_.erase(pid);
  }
  bool shutting_down() {
    std::lock_guard<std::mutex> lock(mutex_);
    return shutting_down_;
  }
  void EndAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    shutting_down_ = true;
    for (pid_t pid : pids_) kill(pid, SIGTERM);
  }
  void Allow() {
    std::lock_guard<std::mutex> lock(mutex_);
    shutting_down_ = false;
  }

 private:
  std::mutex mutex_;
  std::set<pid_t> pids_;
  bool shutting_down_ = false;
};

RunningPrograms& Running() {
  static RunningPrograms* const running = new RunningPrograms();
  return *running;
}

bool ReadUntilEnd(int fd, std::string* output, pid_t pid,
                  const std::function<bool(pid_t)>& watch) {
  bool watching = static_cast<bool>(watch);
  char buffer[4096];
  for (;;) {
    if (watching) {
      pollfd readable = {fd, POLLIN, 0};
      const int ready = poll(&readable, 1, kWatchIntervalMs);
      if (ready < 0 && errno != EINTR) return false;
      if (ready <= 0) {
        watching = !watch(pid);
        continue;
      }
    }
    const ssize_t count = read(fd, buffer, sizeof(buffer));
    if (count > 0) {
      output->append(buffer, static_cast<size_t>(count));
    } else if (count == 0) {
      return true;
    } else if (errno != EINTR) {
      return false;
    }
  }
}

int WaitForExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

int RunProgramForOutput(const std::vector<std::string>& argv, std::string* output,
                        const std::function<bool(pid_t)>& watch) {
  output->clear();
  if (argv.empty() || argv[0].empty() || Running().shutting_down()) return -1;

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  // Both ends close on exec, so a program started meanwhile by another
  // thread cannot hold the write end open and keep this read from ending.
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  Descriptor read_end(pipe_fds[0]);
  Descriptor write_end(pipe_fds[1]);

  SpawnSetup setup;
  if (!setup.ok()) return -1;
  posix_spawn_file_actions_addopen(setup.actions(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(setup.actions(), write_end.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addclosefrom_np(setup.actions(), STDERR_FILENO + 1);

  // The program starts with no blocked signals and SIGPIPE at its default,
  // whatever the calling thread has set up for itself.
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(setup.attributes(), &empty_mask);
  posix_spawnattr_setsigdefault(setup.attributes(), &defaults);
  posix_spawnattr_setflags(setup.attributes(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], setup.actions(), setup.attributes(), args.data(), environ) !=
      0) {
    return -1;
  }
  write_end.Reset();
  // A shut-down that began while the program started: it must not wait for
  // the user either.
  if (!Running().Add(pid)) kill(pid, SIGTERM);

  const bool read_all = ReadUntilEnd(read_end.get(), output, pid, watch);
  // Closing first lets a program still writing end on SIGPIPE instead of
  // blocking the wait below forever.
  read_end.Reset();
  Running().Remove(pid);
  const int status = WaitForExit(pid);
  return read_all ? status : -1;
}

void EndProgramsForShutdown() { Running().EndAll(); }

void AllowProgramsAgain() { Running().Allow(); }

bool ProgramsEndedForShutdown() { return Running().shutting_down(); }

}  // namespace dialog_manager
