// The layer's side of the engine choice: CefInitialize makes the engine of
// the run here, and hands it this host.

#ifndef CEF_RUNTIME_ENGINE_CHOICE_H_
#define CEF_RUNTIME_ENGINE_CHOICE_H_

#include <memory>
#include <string>

#include "runtime/engine.h"

namespace cef_runtime {

// The factory set with SetEngineFactory, or the default choice.
std::unique_ptr<Engine> CreateEngine();

// What the last CreateEngine had to say about its choice, for whoever
// started the program: the engine that stands in for a missing Chromium
// (`*refused` false) or the named engine that cannot run (`*refused`
// true), with where Chromium was looked for and what to do; "" when the
// choice was made as asked.
std::string EngineChoiceProblem(bool* refused);

// The host every engine reports to; lives for the process.
EngineHost* GetEngineHost();

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_ENGINE_CHOICE_H_
