// Placeholder until the host lands.
#include "runtime/engine_choice.h"

namespace cef_runtime {

EngineHost* GetEngineHost() { return nullptr; }

}  // namespace cef_runtime
