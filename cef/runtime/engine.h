// The browser engine behind the layer.
//
// Everything that depends on which browser actually renders pages sits
// behind Engine: the in-process engine (pages driven by tests, the renderer
// side on TID_RENDERER) or an engine that drives a real browser. The public
// API and the shell never see which one runs.

#ifndef CEF_RUNTIME_ENGINE_H_
#define CEF_RUNTIME_ENGINE_H_

#include <memory>

#include "include/cef_app.h"
#include "include/cef_process_message.h"

namespace cef_runtime {

// Receives the process messages sent to one side.
class ProcessMessageSink {
 public:
  virtual ~ProcessMessageSink() = default;

  // Runs on the receiving side's thread (TID_UI for PID_BROWSER,
  // TID_RENDERER for PID_RENDERER) with a read-only copy of the message.
  virtual void OnProcessMessageReceived(CefProcessId source_process,
                                        CefRefPtr<CefProcessMessage> message) = 0;
};

// What an engine is started with. Read during Start only.
struct EngineStartParams {
  const CefSettings* settings = nullptr;
  // The browser process's command line after the application's hook.
  CefRefPtr<CefCommandLine> command_line;
  // The zygote's command line after the child-launch hook.
  CefRefPtr<CefCommandLine> zygote_command_line;
  CefRefPtr<CefApp> app;
};

class Engine {
 public:
  virtual ~Engine() = default;

  // On TID_UI during CefInitialize, with every layer thread running.
  virtual bool Start(const EngineStartParams& params) = 0;

  // On TID_UI during CefShutdown, while the layer threads still run. Sends
  // fail afterwards and no sink is called again once the threads stop.
  virtual void Stop() = 0;

  // Sets (or, with null, removes) the receiver of messages sent to `side`.
  // Any thread; messages delivered later go to the new receiver.
  virtual void SetProcessMessageSink(CefProcessId side,
                                     std::shared_ptr<ProcessMessageSink> sink) = 0;

  // Hands `message` over to the other side of `target_process`: the
  // message becomes invalid for the sender and the target's sink receives
  // a copy later, on its own thread, messages in sending order. False (and
  // nothing is delivered) for a null or invalid message or a stopped
  // engine. Any thread.
  virtual bool SendProcessMessage(CefProcessId target_process,
                                  CefRefPtr<CefProcessMessage> message) = 0;
};

// The engine of this run, or null outside CefInitialize..CefShutdown.
std::shared_ptr<Engine> GetEngine();

// The in-process engine.
std::unique_ptr<Engine> CreateInProcessEngine();

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_ENGINE_H_
