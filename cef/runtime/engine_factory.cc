// Which engine a run gets.

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "runtime/engine.h"
#include "runtime/engine_choice.h"

namespace cef_runtime {

namespace {

std::mutex g_mutex;
EngineFactory g_factory;

}  // namespace

void SetEngineFactory(EngineFactory factory) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_factory = std::move(factory);
}

std::unique_ptr<Engine> CreateEngine() {
  EngineFactory factory;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    factory = g_factory;
  }
  if (factory) return factory();
  return CreateInProcessEngine();
}

}  // namespace cef_runtime
