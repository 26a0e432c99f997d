// The in-process engine: the renderer side is TID_RENDERER of this process
// and messages cross by posting tasks.

#include <memory>
#include <mutex>
#include <utility>

#include "include/base/cef_callback.h"
#include "include/wrapper/cef_closure_task.h"
#include "runtime/engine.h"
#include "runtime/process_message_content.h"

namespace cef_runtime {

namespace {

// The sinks, shared with the delivery tasks so a task never outlives them.
struct Sinks {
  std::mutex mutex;
  bool running = false;
  std::shared_ptr<ProcessMessageSink> browser;
  std::shared_ptr<ProcessMessageSink> renderer;

  std::shared_ptr<ProcessMessageSink>& For(CefProcessId side) {
    return side == PID_BROWSER ? browser : renderer;
  }
};

void Deliver(std::shared_ptr<Sinks> sinks, CefProcessId target, ProcessMessageContent content) {
  std::shared_ptr<ProcessMessageSink> sink;
  {
    std::lock_guard<std::mutex> lock(sinks->mutex);
    sink = sinks->For(target);
  }
  if (!sink) return;
  CefProcessId source = target == PID_BROWSER ? PID_RENDERER : PID_BROWSER;
  sink->OnProcessMessageReceived(source, CreateReceivedProcessMessage(std::move(content)));
}

void StartRenderer(CefRefPtr<CefApp> app) {
  CefRefPtr<CefRenderProcessHandler> handler = app ? app->GetRenderProcessHandler() : nullptr;
  if (handler) handler->OnWebKitInitialized();
}

class InProcessEngine : public Engine {
 public:
  InProcessEngine() : sinks_(std::make_shared<Sinks>()) {}

  bool Start(const EngineStartParams& params) override {
    {
      std::lock_guard<std::mutex> lock(sinks_->mutex);
      sinks_->running = true;
    }
    return CefPostTask(TID_RENDERER,
                       CefCreateClosureTask(base::BindOnce(&StartRenderer, params.app)));
  }

  void Stop() override {
    std::shared_ptr<ProcessMessageSink> browser;
    std::shared_ptr<ProcessMessageSink> renderer;
    {
      std::lock_guard<std::mutex> lock(sinks_->mutex);
      sinks_->running = false;
      browser = std::move(sinks_->browser);
      renderer = std::move(sinks_->renderer);
    }
    // The sinks are released outside the lock; a delivery already running
    // keeps its own reference.
  }

  void SetProcessMessageSink(CefProcessId side,
                             std::shared_ptr<ProcessMessageSink> sink) override {
    std::lock_guard<std::mutex> lock(sinks_->mutex);
    sinks_->For(side).swap(sink);
  }

  bool SendProcessMessage(CefProcessId target_process,
                          CefRefPtr<CefProcessMessage> message) override {
    {
      std::lock_guard<std::mutex> lock(sinks_->mutex);
      if (!sinks_->running) return false;
    }
    ProcessMessageContent content;
    if (!TakeProcessMessageContent(message, &content)) return false;
    CefThreadId thread = target_process == PID_BROWSER ? TID_UI : TID_RENDERER;
    return CefPostTask(thread, CefCreateClosureTask(base::BindOnce(
                                   &Deliver, sinks_, target_process, std::move(content))));
  }

 private:
  std::shared_ptr<Sinks> sinks_;
};

}  // namespace

std::unique_ptr<Engine> CreateInProcessEngine() { return std::make_unique<InProcessEngine>(); }

}  // namespace cef_runtime
