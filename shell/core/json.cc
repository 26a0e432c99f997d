#include "shell/core/json.h"

#include <cstdlib>

#include "shell/core/logging.h"

namespace lwv_shell {
namespace core {

void AbortOnJsonError(const char* what) {
  // Entries of FATAL severity are flushed at once, so the reason survives.
  LOG(FATAL) << "JSON library error, aborting: " << (what ? what : "");
  std::abort();
}

std::string JsonToString(const json& value, int indent) {
  return value.dump(indent, ' ', false, json::error_handler_t::replace);
}

}  // namespace core
}  // namespace lwv_shell
