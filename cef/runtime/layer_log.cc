/*
 * Keeps one process-wide log file behind a mutex: OpenLayerLog fills the shared state, LayerLog
 * appends prefixed lines while a per-run byte budget lasts, and CloseLayerLog closes the file. The
 * first line over budget is replaced by a warning and sets cut_short, which mutes every later line
 * until the next open.
 */
#include "runtime/layer_log.h"
#include "runtime/mutex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace cef_runtime {

namespace {

// written counts this run's bytes against max_bytes; once cut_short is set it stays set until the
// next OpenLayerLog.
struct Log {
  Mutex mutex;
  int fd ABSL_GUARDED_BY(mutex) = -1;
  cef_log_severity_t min_severity ABSL_GUARDED_BY(mutex) = LOGSEVERITY_INFO;
  int64_t max_bytes ABSL_GUARDED_BY(mutex) = kMaxLayerLogBytes;
  int64_t written ABSL_GUARDED_BY(mutex) = 0;  // by this run
  bool cut_short ABSL_GUARDED_BY(mutex) = false;
};

std::atomic<int64_t> g_limit_for_testing{0};

Log& GetLog() {
  // Allocated once and never destroyed, so lines logged while static objects are torn down still
  // find the mutex.
  static Log* log = new Log();
  return *log;
}

const char* SeverityName(cef_log_severity_t severity) {
  switch (severity) {
    case LOGSEVERITY_VERBOSE: return "VERBOSE";
    case LOGSEVERITY_WARNING: return "WARNING";
    case LOGSEVERITY_ERROR: return "ERROR";
    case LOGSEVERITY_FATAL: return "FATAL";
    default: return "INFO";
  }
}

// "[MMDD/hhmmss.mmm:SEVERITY] " for now.
std::string LinePrefix(cef_log_severity_t severity) {
  timeval now;
  gettimeofday(&now, nullptr);
  tm local;
  localtime_r(&now.tv_sec, &local);
  char prefix[64];
  // tm_mon counts from 0, hence the +1; microseconds divided by 1000 give the three millisecond
  // digits.
  snprintf(prefix, sizeof(prefix), "[%02d%02d/%02d%02d%02d.%03ld:%s] ", local.tm_mon + 1,
           local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
           static_cast<long>(now.tv_usec / 1000), SeverityName(severity));
  return prefix;
}

// The whole line, in one write so that lines of concurrent writers never
// interleave.
void WriteLine(int fd, const std::string& line) {
  const char* data = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t written = write(fd, data, left);
    // A failed or empty write drops the rest of the line instead of looping forever.
    if (written <= 0) break;
    data += written;
    left -= static_cast<size_t>(written);
  }
}

}  // namespace

void OpenLayerLog(const std::string& path, cef_log_severity_t min_severity) {
  // Any earlier file is closed first, so a failed open below leaves the log off instead of on the
  // old file.
  CloseLayerLog();
  if (path.empty() || min_severity == LOGSEVERITY_DISABLE) return;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const int64_t limit = g_limit_for_testing > 0 ? g_limit_for_testing.load() : kMaxLayerLogBytes;
  struct stat info;
  // A failed fstat keeps the file as it is; only a failed truncation of an oversized file leaves
  // the log off.
  if (fstat(fd, &info) == 0 && info.st_size > limit && ftruncate(fd, 0) != 0) {
    // Left as it is, the file would grow by a limit's worth every run.
    close(fd);
    return;
  }
  Log& log = GetLog();
  MutexLock lock(&log.mutex);
  log.fd = fd;
  log.max_bytes = limit;
  log.written = 0;
  log.cut_short = false;
  log.min_severity = min_severity == LOGSEVERITY_DEFAULT ? LOGSEVERITY_INFO : min_severity;
}

void CloseLayerLog() {
  Log& log = GetLog();
  MutexLock lock(&log.mutex);
  if (log.fd >= 0) close(log.fd);
  log.fd = -1;
}

void LayerLog(cef_log_severity_t severity, const std::string& text) {
  Log& log = GetLog();
  MutexLock lock(&log.mutex);
  if (log.fd < 0 || log.cut_short || severity < log.min_severity) return;
  const std::string line = LinePrefix(severity) + text + "\n";
  // Example: with max_bytes 4096000 and written 4095990, a 20-byte line exceeds the 10 bytes left
  // and is dropped. The warning written instead is not counted, so the file can pass the limit by
  // that one line.
  if (static_cast<int64_t>(line.size()) > log.max_bytes - log.written) {
    log.cut_short = true;
    WriteLine(log.fd, LinePrefix(LOGSEVERITY_WARNING) +
                          "The log is cut short here: this run reached its limit of " +
                          std::to_string(log.max_bytes) + " bytes\n");
    return;
  }
  log.written += static_cast<int64_t>(line.size());
  WriteLine(log.fd, line);
}

void SetLayerLogLimitForTesting(int64_t max_bytes) { g_limit_for_testing = max_bytes; }

}  // namespace cef_runtime
