// Which engine a run gets: the factory a test or tool set, else the
// LWV_BROWSER_ENGINE environment variable ("chromium" or "in-process"),
// else Chromium when it is installed, else the in-process engine (which
// runs no HTML) with a warning in the layer log. A choice the variable
// names but that cannot be honoured fails the layer's start with an error:
// a window that shows no HTML is not what was asked for.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "runtime/chromium/chromium_engine.h"
#include "runtime/engine.h"
#include "runtime/engine_choice.h"
#include "runtime/in_process_engine.h"
#include "runtime/layer_log.h"
#include "runtime/mutex.h"

namespace cef_runtime {

namespace {

Mutex g_mutex;
EngineFactory g_factory ABSL_GUARDED_BY(g_mutex);

// The in-process engine standing in for a Chromium that is not there: the
// log says so once it is open (it opens after the engine is chosen).
class FallbackEngine : public InProcessEngine {
 public:
  explicit FallbackEngine(std::string reason) : reason_(std::move(reason)) {}
  bool Start(const EngineStartParams& params) override {
    LayerLog(LOGSEVERITY_WARNING, reason_ + ": pages run in the in-process engine, which shows no HTML");
    return InProcessEngine::Start(params);
  }

 private:
  const std::string reason_;
};

// The engine the variable named, which this machine cannot run: its start
// fails, with the reason, once the log is open.
class RefusedEngine : public InProcessEngine {
 public:
  explicit RefusedEngine(std::string reason) : reason_(std::move(reason)) {}
  bool Start(const EngineStartParams&) override {
    LayerLog(LOGSEVERITY_ERROR, reason_);
    // The layer's log is open only where the settings ask for one; the
    // reason must reach whoever started the program in any case.
    fprintf(stderr, "ERROR: %s\n", reason_.c_str());
    return false;
  }

 private:
  const std::string reason_;
};

}  // namespace

void SetEngineFactory(EngineFactory factory) {
  MutexLock lock(&g_mutex);
  g_factory = std::move(factory);
}

std::unique_ptr<Engine> CreateEngine() {
  EngineFactory factory;
  {
    MutexLock lock(&g_mutex);
    factory = g_factory;
  }
  if (factory) return factory();
  const char* variable = getenv("LWV_BROWSER_ENGINE");
  const std::string choice = variable ? variable : "";
  if (choice == "in-process") return CreateInProcessEngine();
  if (std::unique_ptr<Engine> chromium = CreateChromiumEngine()) return chromium;
  const std::string missing = "Chromium is not installed (LWV_CHROMIUM_PATH or /usr/bin/chromium)";
  if (!choice.empty()) {
    return std::make_unique<RefusedEngine>("LWV_BROWSER_ENGINE=" + choice +
                                           " cannot be honoured: " + missing);
  }
  return std::make_unique<FallbackEngine>(missing);
}

}  // namespace cef_runtime
