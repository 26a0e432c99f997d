#include "runtime/layer_log.h"
#include "runtime/mutex.h"

#include <fcntl.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace cef_runtime {

namespace {

struct Log {
  Mutex mutex;
  int fd ABSL_GUARDED_BY(mutex) = -1;
  cef_log_severity_t min_severity ABSL_GUARDED_BY(mutex) = LOGSEVERITY_INFO;
};

Log& GetLog() {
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

}  // namespace

void OpenLayerLog(const std::string& path, cef_log_severity_t min_severity) {
  CloseLayerLog();
  if (path.empty() || min_severity == LOGSEVERITY_DISABLE) return;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  Log& log = GetLog();
  MutexLock lock(&log.mutex);
  log.fd = fd;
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
  if (log.fd < 0 || severity < log.min_severity) return;
  timeval now;
  gettimeofday(&now, nullptr);
  tm local;
  localtime_r(&now.tv_sec, &local);
  char prefix[64];
  snprintf(prefix, sizeof(prefix), "[%02d%02d/%02d%02d%02d.%03ld:%s] ", local.tm_mon + 1,
           local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
           static_cast<long>(now.tv_usec / 1000), SeverityName(severity));
  std::string line = prefix + text + "\n";
  // One write per line, so lines of concurrent writers never interleave.
  const char* data = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t written = write(log.fd, data, left);
    if (written <= 0) break;
    data += written;
    left -= static_cast<size_t>(written);
  }
}

}  // namespace cef_runtime
