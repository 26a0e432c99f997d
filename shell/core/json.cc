#include "shell/core/json.h"

#include "shell/core/logging.h"

namespace lwv_shell {
namespace core {

void ReportJsonError(const char* what) {
  // Entries of FATAL severity are flushed at once, so the reason survives.
  LOG(FATAL) << "JSON library error, aborting: " << (what ? what : "");
}

namespace {

// Whoever uses the shell's JSON helpers gets the reason logged.
const bool g_reporter_set = [] {
  lwv_set_json_error_reporter(&ReportJsonError);
  return true;
}();

}  // namespace

std::string JsonToString(const json& value, int indent) {
  return value.dump(indent, ' ', false, json::error_handler_t::replace);
}

}  // namespace core
}  // namespace lwv_shell
