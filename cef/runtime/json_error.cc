/*
 * Reports a JSON library error to the reporter, if one is set, and to the layer log, then aborts.
 */
#include "runtime/json_error.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "runtime/layer_log.h"

namespace {

std::atomic<void (*)(const char*)> g_reporter{nullptr};

}  // namespace

extern "C" void lwv_json_error(const char* what) {
  // Neither the reporter nor the log line ever sees a null reason.
  const char* reason = what ? what : "";
  if (auto reporter = g_reporter.load()) reporter(reason);
  cef_runtime::LayerLog(LOGSEVERITY_FATAL, std::string("JSON library error: ") + reason);
  std::abort();
}

extern "C" void lwv_set_json_error_reporter(void (*reporter)(const char* what)) {
  g_reporter = reporter;
}
