#include "shell/linux/platform_utils.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>

#include "shell/core/logging.h"
#include "shell/core/posix_file_utils.h"
#include "shell/core/synchronization.h"
#include "shell/core/utils.h"

extern char** environ;

namespace lwv_shell {
namespace core {

const char kHalvernMarkerFolder[] = "/mnt/cdrom/qzt-build-farm";
const char kHalvernMachineName[] = "qzt";

namespace {

// getlogin_r and gethostname buffers: the longest names the system allows.
constexpr size_t kLoginNameSize = 257;
constexpr size_t kHostNameSize = 65;

using file_io::ScopedFd;

// A descriptor from which a child reads `text` (or nothing for null). The
// text goes into an anonymous memory file rather than a pipe: the child may
// read it at its own pace or not at all, so writing can neither block on a
// child that never reads nor raise SIGPIPE when it exits early.
int OpenStandardInput(const char* text) {
  if (!text) return open("/dev/null", O_RDONLY | O_CLOEXEC);
  int fd = memfd_create("lwv-stdin", MFD_CLOEXEC);
  if (fd < 0) return -1;
  const size_t length = strlen(text);
  if ((length > 0 && !file_io::WriteAll(fd, text, length)) || lseek(fd, 0, SEEK_SET) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The value of an XDG base-folder variable (XDG_DATA_HOME, XDG_CONFIG_HOME)
// when it is usable: set, not empty, and absolute. The XDG rules ignore a
// relative value, which would otherwise place the shell's files below
// whatever folder the process happened to start in.
const char* GetXdgBaseFolder(PlatformUtilsBase* platform, const char* name) {
  const char* value = platform->GetEnvironmentVariable(name);
  return value && value[0] == '/' ? value : nullptr;
}

// A child's end as the shell reports it.
int DecodeWaitStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Waits for one started program on a thread of its own, so that a program
// that runs on after its starter stops waiting (a browser) is still reaped.
class ProgramReaper : public AbandonableThread {
 public:
  explicit ProgramReaper(pid_t pid) : pid_(pid) {}

  // Valid once WaitForCompletion has returned true.
  int status() const { return status_; }

 protected:
  void Run() override { status_ = WaitForProgram(pid_); }

 private:
  const pid_t pid_;
  int status_ = -1;
};

// The first line of the user-dirs file that starts with XDG_DOCUMENTS_DIR,
// its value unquoted and $HOME expanded, without trailing '/'. False when
// there is none, or when its value is empty or relative (a disabled folder
// is written as "$HOME/", which gives the home folder itself).
bool ReadDocumentsDirEntry(std::istream* stream, const std::string& home, std::string* value) {
  std::string line;
  while (std::getline(*stream, line)) {
    TrimString(&line, true, false, " \t");
    if (!StartsWith(line.c_str(), "XDG_DOCUMENTS_DIR", false)) continue;
    const size_t equals = line.find('=');
    if (equals == std::string::npos) return false;
    std::string found = line.substr(equals + 1);
    TrimString(&found, true, true, " \t\"");
    ReplaceAll(&found, "$HOME", home.c_str());
    while (found.size() > 1 && found.back() == '/') found.pop_back();
    if (found.empty() || found[0] != '/') return false;
    *value = found;
    return true;
  }
  return false;
}

}  // namespace

PlatformUtils* PlatformUtils::Create() { return new PlatformUtils(); }

// ---- Folders ----

bool PlatformUtils::GetAppDataFolder(char* buffer, int size) {
  if (!buffer || size <= 0) return false;
  const char* override_folder = GetAppDataFolderOverride();
  if (IsNonEmpty(override_folder)) {
    return SafeStrCopy(buffer, static_cast<unsigned>(size), override_folder);
  }
  std::string base;
  const char* data_home = GetXdgBaseFolder(this, "XDG_DATA_HOME");
  if (data_home) {
    base = data_home;
  } else {
    base = GetHomeFolder(this) + "/.local/share";
  }
  return SafeSnprintf(buffer, size, "%s/%s", base.c_str(), kAppDataFolderName);
}

bool PlatformUtils::GetPreferencesFolder(char* buffer, int size) {
  return JoinWithAppDataFolder("preferences", buffer, size);
}

bool PlatformUtils::GetUserDocumentsFolder(char* buffer, int size) {
  if (!buffer || size <= 0) return false;
  const char* override_folder = GetUserDocumentsFolderOverride();
  if (IsNonEmpty(override_folder)) {
    return SafeStrCopy(buffer, static_cast<unsigned>(size), override_folder);
  }
  const std::string home = GetHomeFolder(this);
  std::string config;
  const char* config_home = GetXdgBaseFolder(this, "XDG_CONFIG_HOME");
  if (config_home) {
    config = config_home;
  } else {
    config = home + "/.config";
  }
  const std::string user_dirs = config + "/user-dirs.dirs";

  std::string documents;
  std::unique_ptr<std::istream> stream(OpenInputFileStream(user_dirs.c_str()));
  if (!stream || !stream->good() || !ReadDocumentsDirEntry(stream.get(), home, &documents)) {
    documents = home;
  }
  return SafeSnprintf(buffer, size, "%s", documents.c_str());
}

bool PlatformUtils::CanonicalizePath(std::string* path) {
  if (!path || path->empty()) return false;
  char* resolved = realpath(path->c_str(), nullptr);
  if (!resolved) return false;
  path->assign(resolved);
  free(resolved);
  return true;
}

// ---- Facts ----

bool PlatformUtils::GetShellVersion(std::string* version) {
  if (!version) return false;
  *version = kShellVersion;
  return true;
}

bool PlatformUtils::GetOSInfo(std::string* name, int* major, int* minor, int* architecture) {
  if (!name || !major || !minor || !architecture) return false;
  *name = "unknown";
  *major = -1;
  *minor = -1;
  *architecture = ARCHITECTURE_UNKNOWN;

  std::string value;
  if (ReadCommandOutputValue("lsb_release -i", "Distributor ID:\t", &value)) {
    RemoveChar(&value, '\r');
    RemoveChar(&value, '\n');
    if (!value.empty()) *name = value;
  }

  value.clear();
  if (ReadCommandOutputValue("lsb_release -r", "Release:\t", &value) && !value.empty()) {
    std::vector<std::string> pieces;
    SplitString(value.c_str(), '.', &pieces);
    if (!pieces.empty()) *major = StrToInt32(pieces[0].c_str(), nullptr, 10);
    if (pieces.size() >= 2) {
      *minor = StrToInt32(pieces[1].c_str(), nullptr, 10);
    } else if (*major != -1) {
      *minor = 0;
    }
  }

  value.clear();
  if (ReadCommandOutputValue("getconf LONG_BIT", "", &value)) {
    RemoveChar(&value, '\r');
    RemoveChar(&value, '\n');
    if (value == "32") *architecture = ARCHITECTURE_32_BIT;
    if (value == "64") *architecture = ARCHITECTURE_64_BIT;
  }

  return !name->empty() && *major != -1 && *minor != -1 &&
         *architecture != ARCHITECTURE_UNKNOWN;
}

int PlatformUtils::GetShellArchitecture() {
  return sizeof(void*) == 8 ? ARCHITECTURE_64_BIT : ARCHITECTURE_32_BIT;
}

bool PlatformUtils::GetLanguage(std::string* language) {
  if (!language) return false;
  language->clear();
  if (const char* value = GetEnvironmentVariable("LANGUAGE")) {
    *language = value;
    language->erase(std::min(language->find(':'), language->size()));
  } else if (const char* lang = GetEnvironmentVariable("LANG")) {
    *language = lang;
    language->erase(std::min(language->find('.'), language->size()));
  }
  return !language->empty();
}

bool PlatformUtils::IsInternalCorpMachine() { return true; }

bool PlatformUtils::IsHalvernMachine() {
  char login[kLoginNameSize] = {};
  char host[kHostNameSize] = {};
  if (getlogin_r(login, sizeof(login)) != 0) return false;
  if (gethostname(host, sizeof(host)) != 0) return false;
  host[sizeof(host) - 1] = '\0';
  if (login[0] == '\0' || host[0] == '\0') return false;
  if (strcasecmp(login, kHalvernMachineName) != 0) return false;
  if (strcasecmp(host, kHalvernMachineName) != 0) return false;
  struct stat info;
  return stat(kHalvernMarkerFolder, &info) == 0 && S_ISDIR(info.st_mode);
}

// ---- Desktop actions ----

void PlatformUtils::CopyTextToClipboard(const char* text) {
  if (IsNullOrEmpty(text)) return;
  const int status = RunSystemCommand({"xclip", "-selection", "c"}, text);
  if (status == 0) return;
  // The text may exist nowhere else (a script recording is handed over and
  // forgotten), so the log keeps it, escaped to one line, to be recovered.
  LOG(ERROR) << "Copy to the clipboard failed: "
             << (status < 0 ? std::string("xclip could not be run (not on the search path, "
                                          "not executable, or no input for it)")
                            : "xclip ended with status " + std::to_string(status))
             << "; the text was: " << EscapeForLog(text);
}

bool PlatformUtils::OpenWithDefaultApplication(const char* path) {
  if (IsNullOrEmpty(path)) return false;
  return RunSystemCommand({"xdg-open", path}, nullptr) == 0;
}

// ---- Seams ----

int PlatformUtils::RunSystemCommand(const std::vector<std::string>& argv,
                                    const char* stdin_text) {
  if (argv.empty() || argv[0].empty()) return -1;
  ScopedFd input(OpenStandardInput(stdin_text));
  if (input.get() < 0) return -1;
  const pid_t pid = SpawnProgram(argv, input.get(), -1);
  if (pid < 0) return -1;
  return WaitForProgram(pid);
}

const char* PlatformUtils::GetEnvironmentVariable(const char* name) {
  if (IsNullOrEmpty(name)) return nullptr;
  return secure_getenv(name);
}

int PlatformUtils::GetPasswordEntry(uid_t uid, struct passwd* entry, char* buffer, size_t size,
                                    struct passwd** result) {
  return getpwuid_r(uid, entry, buffer, size, result);
}

std::istream* PlatformUtils::OpenInputFileStream(const char* path) {
  return new (std::nothrow) std::ifstream(path ? path : "");
}

// ---- Starting programs ----

pid_t SpawnProgram(const std::vector<std::string>& argv, int stdin_fd, int stdout_fd) {
  if (argv.empty() || argv[0].empty()) return -1;

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }

  // A program that stays in the background (xclip serving the selection, a
  // browser) must not hold the shell's descriptors or its output open.
  if (stdin_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdin_fd, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (stdout_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &empty_mask);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  // The C library reports a failed exec of the program (missing, not
  // executable) as the spawn's own result.
  const int spawn_error =
      posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return spawn_error == 0 ? pid : -1;
}

int WaitForProgram(pid_t pid) {
  if (pid <= 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return DecodeWaitStatus(status);
}

int WaitForProgramAtMost(pid_t pid, int wait_ms) {
  if (pid <= 0) return -1;
  ProgramReaper* reaper = new (std::nothrow) ProgramReaper(pid);
  if (!reaper || !reaper->Start()) {
    delete reaper;
    // Without a thread to wait on, take the end only when it has already
    // come; a program still running then stays unreaped until the shell
    // exits, which beats blocking the caller for as long as it runs.
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return DecodeWaitStatus(status);
    return kProgramStillRunning;
  }
  const int result =
      reaper->WaitForCompletion(wait_ms) ? reaper->status() : kProgramStillRunning;
  // The reaper deletes itself once the program has ended.
  reaper->Abandon();
  return result;
}

}  // namespace core
}  // namespace lwv_shell
