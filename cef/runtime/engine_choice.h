// The layer's side of the engine choice: CefInitialize makes the engine of
// the run here, and hands it this host.

#ifndef CEF_RUNTIME_ENGINE_CHOICE_H_
#define CEF_RUNTIME_ENGINE_CHOICE_H_

#include <memory>

#include "runtime/engine.h"

namespace cef_runtime {

// The factory set with SetEngineFactory, or the default choice.
std::unique_ptr<Engine> CreateEngine();

// The host every engine reports to; lives for the process.
EngineHost* GetEngineHost();

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_ENGINE_CHOICE_H_
