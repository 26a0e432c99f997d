/*
 * Launches external browsers for previews on Linux. The constructor starts a background task that
 * resolves each table row to an executable path through os_ and swaps the finished map into
 * detected_ under the mutex. Every public operation waits on the shared future first, so it never
 * sees the map before that look has ended. OpenUrlInBrowser checks that a stored path is still a
 * regular file and looks the browser up again if not, so the map can change after detection. All
 * program starts and file checks go through os_, which a test may replace.
 */
#include "shell/linux/preview_manager.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "shell/core/posix_file_utils.h"
#include "shell/core/utils.h"
#include "shell/linux/platform_utils.h"

namespace lwv_shell {

namespace {

using file_io::ScopedFd;

// The desktop's default handler of addresses.
constexpr char kDefaultOpener[] = "xdg-open";
// Finds the full path of the programs it is given on the search path.
constexpr char kWhich[] = "which";

// Reads from fd into buffer (size > 0) until a line end, a full buffer or
// the end of the output, and terminates the text after the first line end.
// Returns the number of bytes kept.
size_t ReadFirstLine(int fd, char* buffer, size_t size) {
  size_t used = 0;
  // One byte is always held back for the terminating NUL, so a size of 1 reads nothing and leaves
  // an empty string.
  while (used + 1 < size) {
    const ssize_t got = read(fd, buffer + used, size - 1 - used);
    // A read interrupted by a signal is retried; any other error or the end of the output ends the
    // loop.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // Only the bytes just read are searched, because earlier reads held no line end.
    const char* line_end = static_cast<const char*>(memchr(buffer + used, '\n', got));
    used += static_cast<size_t>(got);
    if (line_end) {
      // Bytes after the first line end are dropped: with "a\nb" read at once, used becomes 2 and
      // the text kept is "a\n".
      used = static_cast<size_t>(line_end - buffer) + 1;
      break;
    }
  }
  buffer[used] = '\0';
  return used;
}

}  // namespace

BrowserTable BuildPreviewBrowserTable() {
  return BrowserTable{
      {"brelt", {"vorlax-brelt"}},
      {"firefox", {"firefox"}},
      {"opera", {"opera"}},
  };
}

// ---- OSAccess ----

int PreviewManager::OSAccess::Execute(const char* program, const char* argument) {
  if (core::IsNullOrEmpty(program) || !argument) return -1;
  const pid_t pid = core::SpawnProgram({program, argument}, -1, -1);
  if (pid < 0) return -1;
  // The status of this zero-length wait is ignored: the result only says whether the program was
  // started.
  core::WaitForProgramAtMost(pid, 0);
  return 0;
}

int PreviewManager::OSAccess::ExecuteAndWait(const char* program, const char* argument,
                                             int wait_ms) {
  if (core::IsNullOrEmpty(program) || !argument) return -1;
  const pid_t pid = core::SpawnProgram({program, argument}, -1, -1);
  if (pid < 0) return -1;
  const int status = core::WaitForProgramAtMost(pid, wait_ms);
  // A program still running when wait_ms runs out counts as success; otherwise its exit status is
  // passed on, so any non-zero exit reports failure.
  return status == core::kProgramStillRunning ? 0 : status;
}

bool PreviewManager::OSAccess::ReadCommandOutput(const char* program,
                                                 const std::vector<std::string>& arguments,
                                                 char* buffer, int size) {
  if (core::IsNullOrEmpty(program) || !buffer || size <= 0) return false;
  buffer[0] = '\0';
  int ends[2];
  // Both ends are close-on-exec, so programs started elsewhere meanwhile do not inherit them.
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  ScopedFd read_end(ends[0]);
  ScopedFd write_end(ends[1]);

  std::vector<std::string> argv;
  argv.reserve(arguments.size() + 1);
  argv.push_back(program);
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const pid_t pid = core::SpawnProgram(argv, -1, write_end.get());
  // Only the child may hold the write end now, so the read sees the end of
  // the output when the program ends.
  write_end.Close();
  if (pid < 0) return false;

  const size_t kept = ReadFirstLine(read_end.get(), buffer, static_cast<size_t>(size));
  // Closing the read end ends a program that goes on writing.
  read_end.Close();
  core::WaitForProgram(pid);
  // A program that printed nothing gives false, even when it ran.
  return kept > 0;
}

bool PreviewManager::OSAccess::IsFile(const char* path) {
  struct stat info;
  // stat follows symbolic links, so a link to a regular file counts, while a dangling link or a
  // directory does not.
  return core::IsNonEmpty(path) && stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

// ---- PreviewManager ----

PreviewManager::PreviewManager(const BrowserTable& table)
    : PreviewManager(table, std::make_unique<OSAccess>()) {}

PreviewManager::PreviewManager(const BrowserTable& table, std::unique_ptr<OSAccess> os)
    : PreviewManagerBase(table), os_(std::move(os)) {
  // The task uses this; the destructor waits on the future, so the task never outlives the object.
  detection_ = std::async(std::launch::async, [this] {
                 pthread_setname_np(pthread_self(), "lwv-browsers");
                 DetectBrowsers();
               }).share();
}

PreviewManager::~PreviewManager() { detection_.wait(); }

void PreviewManager::DetectBrowsers() {
  std::map<std::string, std::string> found;
  // Each lookup starts a program, so the table is walked without the lock and only the finished
  // map is swapped in, never a half-filled one.
  for (const auto& row : table()) found[row.first] = FindBrowserPath(row.second);
  cef_runtime::MutexLock lock(&mutex_);
  detected_ = std::move(found);
}

std::string PreviewManager::GetAvailableBrowsers() {
  detection_.wait();
  cef_runtime::MutexLock lock(&mutex_);
  std::string list;
  // detected_ is ordered by id: with ids "a" and "c" installed and "b" not, the result is "a","c"
  // with each id in double quotes.
  for (const auto& entry : detected_) {
    if (entry.second.empty()) continue;
    if (!list.empty()) list += ',';
    list += '"' + entry.first + '"';
  }
  return list;
}

OpenUrlResult PreviewManager::OpenUrlInBrowser(const char* url, const char* browser_id) {
  // A null id is refused without waiting; an unknown id, or one whose path is empty, also reports
  // not found.
  if (!browser_id) return OPEN_URL_BROWSER_NOT_FOUND;
  detection_.wait();
  std::string path;
  {
    cef_runtime::MutexLock lock(&mutex_);
    auto found = detected_.find(browser_id);
    if (found == detected_.end() || found->second.empty()) return OPEN_URL_BROWSER_NOT_FOUND;
    if (!os_->IsFile(found->second.c_str())) {
      // The row exists because detected_ only holds ids taken from table(). This runs `which`
      // while the lock is held, so other callers wait for it, and its result, even an empty one,
      // replaces the stored path.
      found->second = FindBrowserPath(table().find(browser_id)->second);
      if (found->second.empty()) return OPEN_URL_BROWSER_NOT_FOUND;
    }
    path = found->second;
  }
  // The address is checked only after the browser, so an unknown browser reports not found even
  // for an address that would be refused.
  if (!IsLaunchableAddress(url)) return OPEN_URL_LAUNCH_FAILED;
  return os_->Execute(path.c_str(), url) == 0 ? OPEN_URL_OPENED : OPEN_URL_LAUNCH_FAILED;
}

OpenUrlResult PreviewManager::OpenUrlInDefaultBrowser(const char* url) {
  if (!IsLaunchableAddress(url)) return OPEN_URL_LAUNCH_FAILED;
  return os_->ExecuteAndWait(kDefaultOpener, url, kDefaultOpenerWaitMs) == 0
             ? OPEN_URL_OPENED
             : OPEN_URL_LAUNCH_FAILED;
}

std::string PreviewManager::FindBrowserPath(const std::vector<std::string>& names) {
  if (names.empty()) return std::string();
  char line[core::kPathBufferSize];
  // All names go to `which` at once, and only its first output line is kept.
  if (!os_->ReadCommandOutput(kWhich, names, line, sizeof(line))) return std::string();
  std::string path(line);
  while (!path.empty() && path.back() == '\n') path.pop_back();
  return path;
}

}  // namespace lwv_shell
