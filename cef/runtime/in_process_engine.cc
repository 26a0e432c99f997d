// The in-process engine: pages without HTML. Loads run through the layer's
// request routing and resource pipeline (or the network), script contexts
// are made for every document, and tests act as the page through
// cef/testing.

#include <future>
#include <memory>
#include <mutex>
#include <utility>

#include "include/base/cef_callback.h"
#include "include/wrapper/cef_closure_task.h"
#include "runtime/engine.h"
#include "runtime/process_state.h"

namespace cef_runtime {

namespace {

// The zygote's command line as a browser process would launch it: the same
// program with the zygote's type and the sandbox choice.
CefRefPtr<CefCommandLine> MakeZygoteCommandLine(CefRefPtr<CefCommandLine> browser,
                                                const CefSettings& settings) {
  CefRefPtr<CefCommandLine> zygote = CefCommandLine::CreateCommandLine();
  CefString program = browser ? browser->GetProgram() : CefString();
  zygote->SetProgram(program);
  zygote->AppendSwitchWithValue("type", "zygote");
  if (settings.no_sandbox) zygote->AppendSwitch("no-sandbox");
  return zygote;
}

std::mutex g_zygote_mutex;
CefRefPtr<CefCommandLine> g_zygote_command_line;

void LaunchZygote(CefRefPtr<CefApp> app, CefRefPtr<CefCommandLine> command_line,
                  std::promise<void>* launched) {
  CefRefPtr<CefBrowserProcessHandler> handler = app ? app->GetBrowserProcessHandler() : nullptr;
  if (handler) handler->OnBeforeChildProcessLaunch(command_line);
  launched->set_value();
}

void StartRenderer(CefRefPtr<CefApp> app) {
  CefRefPtr<CefRenderProcessHandler> handler = app ? app->GetRenderProcessHandler() : nullptr;
  if (handler) handler->OnWebKitInitialized();
}

class InProcessEngine : public Engine {
 public:
  bool Start(const EngineStartParams& params) override {
    // The renderer side would run in processes forked from the zygote,
    // launched before initialisation returns; the child-launch hook sees
    // that command line as it would there. The launcher never waits for
    // TID_UI, so waiting for it here is safe.
    CefRefPtr<CefCommandLine> zygote =
        MakeZygoteCommandLine(params.command_line, *params.settings);
    std::promise<void> launched;
    std::future<void> done = launched.get_future();
    if (CefPostTask(TID_PROCESS_LAUNCHER, CefCreateClosureTask(base::BindOnce(
                                              &LaunchZygote, params.app, zygote, &launched)))) {
      done.wait();
    }
    {
      std::lock_guard<std::mutex> lock(g_zygote_mutex);
      g_zygote_command_line = zygote;
    }
    return CefPostTask(TID_RENDERER,
                       CefCreateClosureTask(base::BindOnce(&StartRenderer, params.app)));
  }

  void Stop() override {
    std::lock_guard<std::mutex> lock(g_zygote_mutex);
    g_zygote_command_line = nullptr;
  }

  void CreateBrowser(const BrowserSpec&) override {}
  void CreatePopup(BrowserId, const BrowserSpec&) override {}
  void CloseBrowser(BrowserId) override {}
  void LoadUrl(BrowserId, FrameId, const std::string&) override {}
  void GoBack(BrowserId) override {}
  void GoForward(BrowserId) override {}
  void Reload(BrowserId, bool) override {}
  void StopLoad(BrowserId) override {}
  void ExecuteJavaScript(BrowserId, FrameId, const std::string&, const std::string&,
                         int) override {}
  void SetZoomLevel(BrowserId, double) override {}
  void SetViewSize(BrowserId, int, int, float) override {}
  void SetHidden(BrowserId, bool) override {}
  void Invalidate(BrowserId) override {}
  void SetFocus(BrowserId, bool) override {}
  void SendMouseClick(BrowserId, const MouseInput&, cef_mouse_button_type_t, bool, int) override {}
  void SendMouseMove(BrowserId, const MouseInput&, bool) override {}
  void SendMouseWheel(BrowserId, const MouseInput&, int, int) override {}
  void SendKey(BrowserId, const KeyInput&) override {}
  void ShowContextMenu(BrowserId, const std::vector<MenuItem>&,
                       std::function<void(int)> chosen) override {
    chosen(-1);
  }
};

}  // namespace

CefRefPtr<CefCommandLine> GetZygoteCommandLine() {
  std::lock_guard<std::mutex> lock(g_zygote_mutex);
  return g_zygote_command_line;
}

std::unique_ptr<Engine> CreateInProcessEngine() { return std::make_unique<InProcessEngine>(); }

}  // namespace cef_runtime
