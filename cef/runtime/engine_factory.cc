// Which engine a run gets: the factory a test or tool set, else the
// LWV_BROWSER_ENGINE environment variable ("chromium" or "in-process"),
// else Chromium when it is installed, else the in-process engine (which
// runs no HTML) with a warning in the layer log and for the embedder
// (EngineChoiceProblem). A choice the variable names but that cannot be
// honoured fails the layer's start with an error: a window that shows no
// HTML is not what was asked for.

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "runtime/chromium/chromium_engine.h"
#include "runtime/chromium/chromium_process.h"
#include "runtime/engine.h"
#include "runtime/engine_choice.h"
#include "runtime/in_process_engine.h"
#include "runtime/layer_log.h"
#include "runtime/mutex.h"

namespace cef_runtime {

namespace {

Mutex g_mutex;
EngineFactory g_factory ABSL_GUARDED_BY(g_mutex);
std::string g_problem ABSL_GUARDED_BY(g_mutex);
bool g_problem_refused ABSL_GUARDED_BY(g_mutex) = false;

// The in-process engine standing in for a Chromium that is not there: the
// log says so once it is open (it opens after the engine is chosen).
class FallbackEngine : public InProcessEngine {
 public:
  explicit FallbackEngine(std::string reason) : reason_(std::move(reason)) {}
  bool Start(const EngineStartParams& params) override {
    LayerLog(LOGSEVERITY_WARNING, reason_);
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
    return false;
  }

 private:
  const std::string reason_;
};

void SetProblem(const std::string& problem, bool refused) {
  MutexLock lock(&g_mutex);
  g_problem = problem;
  g_problem_refused = refused;
}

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
  SetProblem("", false);
  const char* variable = getenv("LWV_BROWSER_ENGINE");
  const std::string choice = variable ? variable : "";
  if (choice == "in-process") return CreateInProcessEngine();
  if (std::unique_ptr<Engine> chromium = CreateChromiumEngine()) return chromium;
  const std::string missing = DescribeMissingChromium();
  const std::string install = "install the chromium package or set LWV_CHROMIUM_PATH to a Chromium program";
  if (!choice.empty()) {
    const std::string reason = "LWV_BROWSER_ENGINE=" + choice + " cannot run: " + missing +
                               "; " + install + ", or unset LWV_BROWSER_ENGINE";
    SetProblem(reason, true);
    return std::make_unique<RefusedEngine>(reason);
  }
  const std::string reason = missing +
                             ": pages run in the in-process engine, which shows no HTML; " + install;
  SetProblem(reason, false);
  return std::make_unique<FallbackEngine>(reason);
}

std::string EngineChoiceProblem(bool* refused) {
  MutexLock lock(&g_mutex);
  if (refused) *refused = g_problem_refused;
  return g_problem;
}

}  // namespace cef_runtime
