// Process log: one text file per logged process type, one line per entry.
//
// Entries are created at the call site, collect the text streamed into them
// and are written when they are destroyed:
//
//   LOG(ERROR) << "Failed to open " << path;
//
// Every line starts with "<S><MMDD> <hh:mm:ss> <source>:<line>] " where S is
// the first letter of the severity. Entries below the minimum severity given
// to InitLogging, and entries made while no log is open, are dropped. FATAL
// is a severity like the others: it does not end the process.

#ifndef SHELL_CORE_LOGGING_H_
#define SHELL_CORE_LOGGING_H_

#include <chrono>
#include <ctime>
#include <deque>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>

// Declared only: every unit logs, few need the browser layer's headers.
class CefV8StackTrace;
template <class T>
class CefRefPtr;

namespace lwv_shell {
namespace core {

enum LogSeverity {
  INFO = 0,
  WARNING = 1,
  ERROR = 2,
  FATAL = 3,
};

// One log entry. Not copyable; lives for one statement or block.
class LogMessage {
 public:
  LogMessage(const char* file, int line);  // INFO
  LogMessage(const char* file, int line, LogSeverity severity);
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;

  // Writes the entry to the process log (under the log mutex).
  virtual ~LogMessage();

  std::ostream& stream() { return stream_; }

 private:
  void Init(const char* file, int line);

  std::ostringstream stream_;
  int severity_;
  struct tm local_time_;
};

// Opens the log file "<log_dir>/<process_name>.log". Only the process types
// "browser", "lwv-browser", "lwv-renderer", "renderer" and "zygote" keep a
// log. An existing file larger than max_size bytes is emptied, otherwise it
// is appended to; the file is emptied and started again whenever a line
// would take it past max_size. Returns false for an unknown process type, a
// max_size of 0, a second call, an empty folder or a file that cannot be
// opened; after a false result past the second check, entries are dropped
// until ShutdownLogging.
bool InitLogging(const char* process_name, int min_severity, int max_size,
                 const char* log_dir);

// Writes "Session end" and closes the log. Safe to call without a log.
void ShutdownLogging();

// Flushes the log file to the operating system.
void FlushLog();

// `text` on standard error as "lumenweave: <text>", and in the log at
// ERROR: a user who started the shell from a terminal sees it whatever the
// log keeps, and the log keeps it for whoever reads it later.
void TellUser(const std::string& text);

// The size limit of a log file: 4096000 bytes.
int GetDefaultMaxLogSize();

// Logs the script stack of the call the renderer thread is running (at
// most 20 frames) with LogJavaScriptStackTrace; nothing outside such a
// call or on another thread.
void LogCurrentJavaScriptStackTrace();

// Logs `trace` as one ERROR entry, "JavaScript Stack" and then one line per
// frame, "          <function> (<script>:<line>:<column>)"; nothing for a
// null or invalid trace or one without frames.
void LogJavaScriptStackTrace(CefRefPtr<CefV8StackTrace> trace);

// Text that came from a page, made safe for a log line: line breaks and
// the other control characters (C0, DEL, C1 and the Unicode line and
// paragraph separators) become escapes ("\n", "\r", "\t", "\x1b",
// "\u2028"), and '\' becomes "\\", so a page can neither start a line of
// its own nor write text that passes for an escape.
std::string EscapeForLog(const std::string& text);

// Lets the first report of each cause through and holds back repeats of it
// for `interval_s` seconds, so that a burst of requests that fail for one
// reason (a page retrying a file it cannot read) leaves one line, not one
// per request. Remembers the kMaxCauses most recent causes. Thread-safe.
class RepeatFilter {
 public:
  explicit RepeatFilter(int interval_s) : interval_(interval_s) {}
  RepeatFilter(const RepeatFilter&) = delete;
  RepeatFilter& operator=(const RepeatFilter&) = delete;

  // True when `cause` was not let through in the last interval.
  bool ShouldLog(const std::string& cause);

 private:
  // Enough for the causes of one burst; an older cause is reported anew.
  static constexpr size_t kMaxCauses = 64;

  std::mutex mutex_;
  const std::chrono::seconds interval_;
  std::deque<std::pair<std::string, std::chrono::steady_clock::time_point>> recent_;
};

}  // namespace core
}  // namespace lwv_shell

#define LOG(severity)                                            \
  ::lwv_shell::core::LogMessage(__FILE__, __LINE__,              \
                                ::lwv_shell::core::severity)     \
      .stream()

#endif  // SHELL_CORE_LOGGING_H_
