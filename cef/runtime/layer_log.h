// The layer's own log: the file and minimum severity of CefSettings
// (log_file, log_severity). Nothing is written when no file is set or the
// severity is LOGSEVERITY_DISABLE. Any thread.

#ifndef CEF_RUNTIME_LAYER_LOG_H_
#define CEF_RUNTIME_LAYER_LOG_H_

#include <string>

#include "include/internal/cef_types.h"

namespace cef_runtime {

// From CefInitialize to CefShutdown; a file that cannot be opened leaves the
// log off.
void OpenLayerLog(const std::string& path, cef_log_severity_t min_severity);
void CloseLayerLog();

// One line, "[MMDD/hhmmss.mmm:SEVERITY] text", when `severity` reaches the
// minimum.
void LayerLog(cef_log_severity_t severity, const std::string& text);

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_LAYER_LOG_H_
