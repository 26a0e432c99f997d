#include "dialog_manager/program_output.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

// The character type every program gets: its texts and the names it
// prints are then UTF-8, as this library's callers expect. A program in a
// non-UTF-8 locale re-encodes the names it prints ("caf\xc3\xa9" becomes
// "caf?"), which would name a file the user never chose.
constexpr char kCharacterType[] = "LC_CTYPE=C.UTF-8";

// The C library's text for an errno value. The shell's own helper for this
// lies above this library, which may not link it.
std::string ErrorText(int error_number) {
  // Long enough for every text the C library has.
  char buffer[256];
  // The GNU variant: the text may be a static one instead of the buffer.
  return strerror_r(error_number, buffer, sizeof(buffer));
}

bool HasName(const char* entry, const char* name_and_equals) {
  return std::strncmp(entry, name_and_equals, std::strlen(name_and_equals)) == 0;
}

// `environment` with kCharacterType in place of any LC_CTYPE. LC_ALL would
// override LC_CTYPE, so it is left out; its value becomes LC_MESSAGES, in
// place of any other, which keeps the language it chose.
std::vector<std::string> ProgramEnvironment(const char* const* environment) {
  std::string all_value;
  for (const char* const* entry = environment; entry && *entry; ++entry) {
    if (HasName(*entry, "LC_ALL=")) all_value = *entry + std::strlen("LC_ALL=");
  }
  std::vector<std::string> result;
  for (const char* const* entry = environment; entry && *entry; ++entry) {
    if (HasName(*entry, "LC_CTYPE=") || HasName(*entry, "LC_ALL=") ||
        (!all_value.empty() && HasName(*entry, "LC_MESSAGES="))) {
      continue;
    }
    result.emplace_back(*entry);
  }
  result.emplace_back(kCharacterType);
  if (!all_value.empty()) result.push_back("LC_MESSAGES=" + all_value);
  return result;
}

std::vector<char*> PointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (std::string& text : strings) pointers.push_back(&text[0]);
  pointers.push_back(nullptr);
  return pointers;
}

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

// False with *error set when the output could not be read to its end.
bool ReadUntilEnd(int fd, std::string* output, pid_t pid,
                  const std::function<bool(pid_t)>& watch, int* error) {
  bool watching = static_cast<bool>(watch);
  char buffer[4096];
  for (;;) {
    if (watching) {
      pollfd readable = {fd, POLLIN, 0};
      const int ready = poll(&readable, 1, kWatchIntervalMs);
      if (ready < 0 && errno != EINTR) {
        *error = errno;
        return false;
      }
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
      *error = errno;
      return false;
    }
  }
}

// -1 with *error set when the program's end cannot be learnt.
int WaitForExit(pid_t pid, int* error) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      *error = errno;
      return -1;
    }
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  *error = EINVAL;
  return -1;
}

}  // namespace

int RunProgramForOutput(const std::vector<std::string>& argv, std::string* output,
                        const std::function<bool(pid_t)>& watch, std::string* failure) {
  output->clear();
  std::string ignored;
  if (!failure) failure = &ignored;
  failure->clear();
  if (argv.empty() || argv[0].empty()) {
    *failure = "no program to start";
    return -1;
  }
  const std::string& program = argv[0];
  const auto not_started = [&program, failure](int error) {
    *failure = program + " could not be started: " + ErrorText(error);
    return -1;
  };
  if (Running().shutting_down()) {
    *failure = program + " was not started: programs are ended for shut-down";
    return -1;
  }

  std::vector<std::string> arguments = argv;
  std::vector<char*> args = PointersTo(arguments);
  // Copied at each start: the environment may change between dialogs.
  std::vector<std::string> environment = ProgramEnvironment(environ);
  std::vector<char*> environment_pointers = PointersTo(environment);

  // Both ends close on exec, so a program started meanwhile by another
  // thread cannot hold the write end open and keep this read from ending.
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return not_started(errno);
  Descriptor read_end(pipe_fds[0]);
  Descriptor write_end(pipe_fds[1]);

  SpawnSetup setup;
  if (!setup.ok()) return not_started(ENOMEM);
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
  // The C library reports a failed exec of the program (missing, not
  // executable) as the spawn's own result.
  const int spawn_error = posix_spawnp(&pid, args[0], setup.actions(), setup.attributes(),
                                       args.data(), environment_pointers.data());
  if (spawn_error != 0) return not_started(spawn_error);
  write_end.Reset();
  // A shut-down that began while the program started: it must not wait for
  // the user either.
  if (!Running().Add(pid)) kill(pid, SIGTERM);

  int read_error = 0;
  const bool read_all = ReadUntilEnd(read_end.get(), output, pid, watch, &read_error);
  // Closing first lets a program still writing end on SIGPIPE instead of
  // blocking the wait below forever.
  read_end.Reset();
  Running().Remove(pid);
  int wait_error = 0;
  const int status = WaitForExit(pid, &wait_error);
  if (!read_all) {
    *failure = program + " ran, but its answer could not be read: " + ErrorText(read_error);
    return -1;
  }
  if (status < 0) {
    *failure = program + " ran, but its end could not be learnt: " + ErrorText(wait_error);
  }
  return status;
}

void EndProgramsForShutdown() { Running().EndAll(); }

void AllowProgramsAgain() { Running().Allow(); }

bool ProgramsEndedForShutdown() { return Running().shutting_down(); }

}  // namespace dialog_manager
