/*
 * Writes the process log. A LogMessage collects a prefix and the streamed text, and its destructor
 * appends the line to the single shared Logger while holding a recursive mutex. InitLogging
 * creates that Logger and opens its file, ShutdownLogging writes a last entry and deletes it, and
 * FlushLog pushes buffered bytes out between the two. Helpers escape page text and hold back
 * repeated causes before they are logged.
 */
#include "shell/core/logging.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "include/cef_v8.h"
#include "shell/core/synchronization.h"
#include "shell/core/utils.h"

namespace lwv_shell {
namespace core {
namespace {

constexpr int kDefaultMaxLogSize = 4096000;
constexpr size_t kPrefixBufferSize = 4146;
constexpr int kStackFrameBufferSize = 5000;
constexpr int kCurrentStackFrameLimit = 20;
// Indexed by LogSeverity; only the first letter of each name goes into the prefix.
const char* const kSeverityNames[] = {"INFO", "WARNING", "ERROR", "FATAL"};
const char* const kLoggedProcessTypes[] = {"browser", "lwv-browser", "lwv-renderer",
                                           "renderer", "zygote"};

// The one open log. bytes_written counts everything the file holds, including what earlier runs
// left in it, so rotation takes the existing size into account.
struct Logger {
  ~Logger() {
    if (file) {
      fflush(file);
      fclose(file);
    }
  }

  FILE* file = nullptr;
  int max_size = kDefaultMaxLogSize;
  std::string path;
  int64_t bytes_written = 0;
  int min_severity = ERROR;
};

// Statically initialised, so entries made by other static initialisers and
// by threads still running at exit always find a valid mutex.
pthread_mutex_t g_log_mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
// Null before InitLogging and after ShutdownLogging; it is read and replaced only while
// g_log_mutex is held.
Logger* g_logger = nullptr;

bool IsLoggedProcessType(const char* name) {
  for (const char* type : kLoggedProcessTypes) {
    if (strcmp(name, type) == 0) return true;
  }
  return false;
}

// Gets the size by seeking to the end. It is 0 when the file is missing or cannot be measured, so
// a fresh log starts its count at zero.
int64_t MeasureFile(const std::string& path) {
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) return 0;
  int64_t size = 0;
  if (fseeko(file, 0, SEEK_END) == 0) {
    off_t end = ftello(file);
    if (end > 0) size = end;
  }
  fclose(file);
  return size;
}

// Opens the log file emptied, in append mode: the renderer processes of one
// run share one file, and each must write at its end, never over lines
// another process added after this one's last write.
FILE* OpenEmptied(const std::string& path) {
  FILE* file = fopen(path.c_str(), "a");
  // Truncating after the open keeps append mode. If truncation fails, null is returned, and
  // entries are dropped while the file stays null.
  if (file && ftruncate(fileno(file), 0) != 0) {
    fclose(file);
    return nullptr;
  }
  return file;
}

}  // namespace

LogMessage::LogMessage(const char* file, int line) : severity_(INFO) {
  Init(file, line);
}

LogMessage::LogMessage(const char* file, int line, LogSeverity severity)
    : severity_(severity) {
  Init(file, line);
}

void LogMessage::Init(const char* file, int line) {
  GetLocalTime(&local_time_);
  // A severity outside INFO to FATAL takes ERROR's letter, so the name table is never read out of
  // range.
  int index = (severity_ >= INFO && severity_ <= FATAL) ? severity_ : ERROR;
  char prefix[kPrefixBufferSize];
  // A prefix that does not fit is cut; the buffer then holds what fits.
  SafeSnprintf(prefix, sizeof(prefix), "%c%02d%02d %02d:%02d:%02d %s:%d] ",
               kSeverityNames[index][0], local_time_.tm_mon + 1,
               local_time_.tm_mday, local_time_.tm_hour, local_time_.tm_min,
               local_time_.tm_sec, file ? file : "", line);
  stream_ << prefix;
}

LogMessage::~LogMessage() {
  ScopedLock lock(&g_log_mutex);
  Logger* logger = g_logger;
  if (!logger || severity_ < logger->min_severity) return;

  const std::string text = stream_.str();
  // strnlen stops at the first NUL byte the stream may hold, so any text after an embedded NUL is
  // not written.
  const size_t n = strnlen(text.c_str(), text.size());
  // The +1 counts the newline. With a limit of 4096000 and 4095990 bytes written, a 10-byte line
  // gives 4096001, so the file is emptied first and the line starts the new file.
  if (logger->bytes_written + static_cast<int64_t>(n) + 1 > logger->max_size) {
    if (logger->file) fclose(logger->file);
    logger->file = OpenEmptied(logger->path);
    logger->bytes_written = 0;
  }
  if (!logger->file) return;

  fwrite(text.data(), 1, n, logger->file);
  fputc('\n', logger->file);
  // ERROR and FATAL entries are flushed at once, so they reach the file without waiting for
  // FlushLog or close; lower severities stay buffered.
  if (severity_ >= ERROR) fflush(logger->file);
  logger->bytes_written += static_cast<int64_t>(n) + 1;
}

bool InitLogging(const char* process_name, int min_severity, int max_size,
                 const char* log_dir) {
  if (IsNullOrEmpty(process_name) || max_size == 0) return false;
  if (!IsLoggedProcessType(process_name)) return false;

  ScopedLock lock(&g_log_mutex);
  if (g_logger) return false;
  // The Logger exists from here on even if a check below fails. Any later call then returns false
  // at the g_logger test, and entries are dropped while its file stays null.
  g_logger = new Logger();
  if (IsNullOrEmpty(log_dir)) return false;

  Logger* logger = g_logger;
  logger->path = log_dir;
  // back() is safe here because log_dir was checked to be non-empty.
  if (logger->path.back() != '/') logger->path += '/';
  logger->path += process_name;
  logger->path += ".log";

  const int64_t size = MeasureFile(logger->path);
  logger->bytes_written = size;
  logger->min_severity = min_severity;
  logger->max_size = max_size;
  // An existing file that is already over the limit is emptied now, not when the next entry
  // arrives.
  if (size > max_size) {
    logger->file = OpenEmptied(logger->path);
    logger->bytes_written = 0;
  } else {
    logger->file = fopen(logger->path.c_str(), "a");
  }
  if (!logger->file) return false;

  // This is logged while g_log_mutex is held, and the entry's destructor locks it again, which the
  // recursive mutex allows.
  LOG(INFO) << "Session start Linux";
  return true;
}

void ShutdownLogging() {
  ScopedLock lock(&g_log_mutex);
  if (!g_logger) return;
  LOG(INFO) << "Session end";
  // g_logger is cleared before the unique_ptr deletes the Logger at scope end, still under the
  // lock, so no entry can reach a closed file.
  std::unique_ptr<Logger> logger(g_logger);
  g_logger = nullptr;
}

void FlushLog() {
  ScopedLock lock(&g_log_mutex);
  if (g_logger && g_logger->file) fflush(g_logger->file);
}

int GetDefaultMaxLogSize() { return kDefaultMaxLogSize; }

void LogCurrentJavaScriptStackTrace() {
  LogJavaScriptStackTrace(CefV8StackTrace::GetCurrent(kCurrentStackFrameLimit));
}

void LogJavaScriptStackTrace(CefRefPtr<CefV8StackTrace> trace) {
  if (!trace || !trace->IsValid() || trace->GetFrameCount() <= 0) return;
  std::string frames;
  const int count = trace->GetFrameCount();
  for (int i = 0; i < count; ++i) {
    CefRefPtr<CefV8StackFrame> frame = trace->GetFrame(i);
    if (!frame || !frame->IsValid()) {
      frames += "Invalid stack frame encountered!\n";
      continue;
    }
    std::string script = EscapeForLog(frame->GetScriptNameOrSourceURL().ToString());
    // An empty script name becomes "unavailable", so the frame line keeps its shape.
    if (script.empty()) script = "unavailable";
    const std::string function = EscapeForLog(frame->GetFunctionName().ToString());
    char line[kStackFrameBufferSize];
    // A frame too long for the buffer is left out rather than cut.
    if (SafeSnprintf(line, sizeof(line), "          %s (%s:%d:%d)\n", function.c_str(),
                     script.c_str(), frame->GetLineNumber(), frame->GetColumn())) {
      frames += line;
    }
  }
  LOG(ERROR) << "JavaScript Stack\n" << frames;
}

std::string EscapeForLog(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Bytes past the end read as 0, which matches no multi-byte test, so a truncated sequence at
    // the end of the text passes through unchanged.
    const unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    const unsigned char after = i + 2 < text.size() ? static_cast<unsigned char>(text[i + 2]) : 0;
    char code[8];
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\r') {
      escaped += "\\r";
    } else if (c == '\t') {
      escaped += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      snprintf(code, sizeof(code), "\\x%02x", c);
      escaped += code;
    } else if (c == 0xc2 && next >= 0x80 && next <= 0x9f) {
      // C1 controls (NEL among them) in UTF-8.
      snprintf(code, sizeof(code), "\\u%04x", next);
      escaped += code;
      ++i;
    } else if (c == 0xe2 && next == 0x80 && (after == 0xa8 || after == 0xa9)) {
      escaped += after == 0xa8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      escaped += static_cast<char>(c);
    }
  }
  return escaped;
}

bool RepeatFilter::ShouldLog(const std::string& cause) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  // A matching cause still inside the interval is refused. An expired one is erased and then added
  // again at the back with the new time. With 5 seconds, reports at 0 s, 3 s and 6 s give true,
  // false and true.
  for (auto it = recent_.begin(); it != recent_.end(); ++it) {
    if (it->first != cause) continue;
    if (now - it->second < interval_) return false;
    recent_.erase(it);
    break;
  }
  // When the deque is full, the oldest cause is forgotten, so its next report is let through.
  if (recent_.size() >= kMaxCauses) recent_.pop_front();
  recent_.emplace_back(cause, now);
  return true;
}

void TellUser(const std::string& text) {
  LOG(ERROR) << text;
  fprintf(stderr, "lumenweave: %s\n", text.c_str());
}

}  // namespace core
}  // namespace lwv_shell
