// The layer's own log: the file and minimum severity of CefSettings
// (log_file, log_severity). Nothing is written when no file is set or the
// severity is LOGSEVERITY_DISABLE. Any thread.
//
// Pages can add lines (console messages, refused requests), so a run writes
// at most kMaxLayerLogBytes; the line that would pass it is replaced by one
// saying that the log was cut short, and nothing more is written until the
// next OpenLayerLog. A file already larger than the limit is emptied when
// opened, so runs one after another cannot make it grow without end either.

#ifndef CEF_RUNTIME_LAYER_LOG_H_
#define CEF_RUNTIME_LAYER_LOG_H_

#include <cstdint>
#include <string>

#include "include/internal/cef_types.h"

namespace cef_runtime {

// The bytes one run may write: the size limit the shell keeps for its own
// log file, far above what a run writes when nothing misbehaves (a few
// hundred lines), small enough that a page flooding it cannot fill the disk.
constexpr int64_t kMaxLayerLogBytes = 4096000;

// From CefInitialize to CefShutdown; a file that cannot be opened leaves the
// log off.
void OpenLayerLog(const std::string& path, cef_log_severity_t min_severity);
void CloseLayerLog();

// One line, "[MMDD/hhmmss.mmm:SEVERITY] text", when `severity` reaches the
// minimum.
void LayerLog(cef_log_severity_t severity, const std::string& text);

// Tests only: the limit used from the next OpenLayerLog on instead of
// kMaxLayerLogBytes; 0 or less restores it.
void SetLayerLogLimitForTesting(int64_t max_bytes);

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_LAYER_LOG_H_
