// The browser engine behind the layer.
//
// Everything that depends on which browser actually renders pages sits
// behind Engine: the in-process engine (pages driven by tests through its
// test API) or the Chromium engine (Debian's chromium over the DevTools
// pipe). The public API and the shell never see which one runs.
//
// The layer owns the browsers, frames, clients, process messages and the
// renderer side's script objects; an engine owns pages. They talk in ids:
//   - the layer commands the engine (Engine, below), from any thread; the
//     engine carries a command out whenever it can and answers through the
//     host;
//   - the engine reports to the layer (EngineHost), from any thread of its
//     own; the host delivers each report to the embedder on the thread the
//     report names, in reporting order per browser.
// Answers that the engine waits for (a navigation decision, a request's
// response, a function call's result) travel as reply objects that may be
// called from any thread, once.

#ifndef CEF_RUNTIME_ENGINE_H_
#define CEF_RUNTIME_ENGINE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "include/cef_app.h"
#include "include/cef_request.h"
#include "include/cef_response.h"
#include "include/internal/cef_types_net.h"
#include "runtime/js_value.h"

namespace cef_runtime {

using BrowserId = int;     // above 0
using FrameId = int64_t;   // above 0, unique in the process
using ContextId = int64_t; // above 0, one per document's script context

// Ids for frames the engine reports and the layer creates, unique in the
// process. Any thread.
FrameId NewFrameId();

// What a new page is.
struct BrowserSpec {
  BrowserId id = 0;
  // The id the engine reports the page's main frame under.
  FrameId main_frame = 0;
  std::string url;
  // Windowless pages paint into buffers (EngineHost::OnPaint); windowed
  // pages show inside `parent_window`, an X11 window of the layer, filling
  // it.
  bool windowless = false;
  unsigned long parent_window = 0;
  int width = 0;
  int height = 0;
  float device_scale_factor = 1.0f;
  // Windowless: frames per second at most, and the colour under
  // transparent content (ARGB).
  int frame_rate = 30;
  uint32_t background_color = 0xFFFFFFFF;
  // The request context's profile folder; empty: the global one.
  std::string cache_path;
  bool javascript_enabled = true;
  // A DevTools front end for this browser (0: an ordinary page).
  BrowserId devtools_for = 0;
};

struct MouseInput {
  int x = 0;
  int y = 0;
  uint32_t modifiers = 0;  // cef_event_flags_t
};

struct KeyInput {
  cef_key_event_type_t type = KEYEVENT_RAWKEYDOWN;
  uint32_t modifiers = 0;
  int windows_key_code = 0;
  int native_key_code = 0;
  bool is_system_key = false;
  char16_t character = 0;
  char16_t unmodified_character = 0;
};

// A drag from another application over a windowed page: it enters, moves
// over the page, and is dropped or leaves.
enum class DragPhase { kEnter, kOver, kLeave, kDrop };

struct DragInput {
  std::vector<std::string> file_paths;  // full paths, in the drag's order
  std::vector<std::string> links;       // addresses of a drag of links, the first at most
  std::string text;                     // the text of a drag without files
  uint32_t allowed_operations = 0;      // cef_drag_operations_mask_t
};

// One picture of a windowless page: BGRA, rows top to bottom, no padding.
struct PaintFrame {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
  std::vector<cef_rect_t> dirty;  // empty: the whole frame
};

struct PopupRequest {
  std::string target_url;
  std::string target_frame_name;
  cef_window_open_disposition_t disposition = WOD_NEW_POPUP;
  bool user_gesture = false;
  cef_popup_features_t features{};
};

struct ConsoleMessage {
  cef_log_severity_t level = LOGSEVERITY_INFO;
  std::string message;
  std::string source;
  int line = 0;
};

struct ExceptionInfo {
  std::string message;
  std::string script_resource_name;
  int line = 0;
  int column = 0;
};

// One frame of a script stack, innermost first.
struct StackFrameInfo {
  std::string script_name;
  std::string function_name;
  int line = 0;
  int column = 0;
};

// A call of an embedder function by the page.
struct FunctionCall {
  ContextId context = 0;
  int64_t function_id = 0;
  JsValue receiver;
  std::vector<JsValue> arguments;
  std::vector<StackFrameInfo> stack;
  // The page already had its answer (the function has a call contract):
  // the result goes nowhere but the engine's check of it. A posted call of
  // a function without a contract is not run.
  bool posted = false;
};

// Its result: a value, or an exception thrown into the caller.
struct FunctionResult {
  bool threw = false;
  JsValue value;
  std::string exception;
};

// What the embedder put on a new context's global object, for the engine to
// create in the page before the page's scripts run: properties of
// `window`, with embedder functions as JsFunction ids.
struct ContextSetup {
  JsObject globals;
};

// The engine's side of one request a page made: how the layer answers it.
// Exactly one of ContinueToNetwork, Fail or Respond (then Data any number
// of times and Complete) is called, from any thread, in that order.
class RequestResponder {
 public:
  virtual ~RequestResponder() = default;
  // Nobody in the layer answers: the engine fetches it as a browser would.
  virtual void ContinueToNetwork() = 0;
  // The request fails with `error` (ERR_ABORTED for a refused navigation).
  virtual void Fail(cef_errorcode_t error) = 0;
  // The layer answers: headers first (`length` -1 when unknown; a redirect
  // has a non-empty `redirect_url` and no body), then the body.
  virtual void Respond(CefRefPtr<CefResponse> response, int64_t length,
                       const std::string& redirect_url) = 0;
  virtual void Data(const void* data, size_t length) = 0;
  virtual void Complete(cef_errorcode_t error) = 0;
};

// A request a page made, as the engine reports it.
struct PageRequest {
  uint64_t id = 0;  // unique in the engine, for OnRequestCancelled
  BrowserId browser = 0;
  FrameId frame = 0;  // 0 when not known (then the main frame is assumed)
  CefRefPtr<CefRequest> request;
  bool is_navigation = false;  // loads a frame's document
  bool is_main_frame = false;  // with is_navigation
  bool user_gesture = false;
  // The request follows a redirect (the engine's, or a server's).
  bool is_redirect = false;
  // The origin of the document that made the request, as
  // "scheme://host[:port]"; "null" for a document whose origin its address
  // does not show (blob:, data:, about:, sandboxed) or after a redirect
  // across origins; "" when the engine cannot tell (a navigation the
  // embedder started).
  std::string initiator;
  std::shared_ptr<RequestResponder> responder;
};

// What the engine reports. The host may be called from any thread; the
// comment of each method says where the embedder hears of it.
class EngineHost {
 public:
  virtual ~EngineHost() = default;

  // Frames (TID_UI bookkeeping): a page's main frame is attached first,
  // with `parent` 0; sub-frames name their parent.
  virtual void OnFrameAttached(BrowserId browser, FrameId frame, FrameId parent,
                               const std::string& name) = 0;
  virtual void OnFrameDetached(BrowserId browser, FrameId frame) = 0;
  virtual void OnFrameNameChanged(BrowserId browser, FrameId frame, const std::string& name) = 0;

  // Requests (TID_IO): the layer asks the client's request handler and
  // answers through the responder; a navigation is first put to
  // OnBeforeBrowse on TID_UI. The engine calls OnRequestCancelled when the
  // page no longer wants the response.
  virtual void OnRequest(PageRequest request) = 0;
  virtual void OnRequestCancelled(uint64_t request_id) = 0;

  // Loads (TID_UI, the load and display handlers). OnLoadStart when a
  // frame's new document commits; OnAddressChange for every committed
  // address (same-document ones too).
  virtual void OnLoadingStateChange(BrowserId browser, bool loading, bool can_go_back,
                                    bool can_go_forward) = 0;
  virtual void OnLoadStart(BrowserId browser, FrameId frame, const std::string& url,
                           cef_transition_type_t transition) = 0;
  virtual void OnAddressChange(BrowserId browser, FrameId frame, const std::string& url) = 0;
  virtual void OnLoadEnd(BrowserId browser, FrameId frame, int http_status) = 0;
  virtual void OnLoadError(BrowserId browser, FrameId frame, cef_errorcode_t error,
                           const std::string& error_text, const std::string& failed_url) = 0;
  virtual void OnTitleChange(BrowserId browser, const std::string& title) = 0;
  virtual void OnStatusMessage(BrowserId browser, const std::string& text) = 0;
  virtual void OnConsoleMessage(BrowserId browser, const ConsoleMessage& message) = 0;

  // The page asked for a pop-up (TID_UI, OnBeforePopup). The layer opens
  // no pop-ups: `refused` runs once the embedder has seen the request, and
  // the engine then ends what the page opened.
  virtual void OnPopupRequested(BrowserId browser, FrameId frame, const PopupRequest& popup,
                                std::function<void()> refused) = 0;

  // The page closed itself (window.close).
  virtual void OnCloseRequested(BrowserId browser) = 0;

  // The page is gone for good after Engine::CloseBrowser, or by itself.
  virtual void OnPageClosed(BrowserId browser) = 0;

  // The page's renderer died (TID_UI, OnRenderProcessTerminated).
  virtual void OnRenderProcessTerminated(BrowserId browser, cef_termination_status_t status) = 0;

  // A windowless page painted (TID_UI, the render handler's OnPaint).
  virtual void OnPaint(BrowserId browser, std::shared_ptr<const PaintFrame> frame) = 0;

  // The user asked for a context menu at (x, y) in view coordinates
  // (TID_UI, the context-menu handler). The layer answers with
  // Engine::ShowContextMenu.
  virtual void OnContextMenuRequested(BrowserId browser, FrameId frame, int x, int y) = 0;

  // Script contexts (TID_RENDERER, the render-process handler). `reply`
  // gets what to create on the new context's global object; the engine
  // must not run the page's scripts before it has the reply.
  virtual void OnContextCreated(BrowserId browser, FrameId frame, ContextId context,
                                std::function<void(ContextSetup)> reply) = 0;
  virtual void OnContextReleased(BrowserId browser, FrameId frame, ContextId context) = 0;
  // The page called an embedder function (TID_RENDERER, the handler's
  // Execute); the page waits for `reply`, unless the call was posted.
  // Posted calls of a page reach Execute in the order the page made them.
  virtual void OnFunctionCalled(FunctionCall call,
                                std::function<void(FunctionResult)> reply) = 0;
  virtual void OnUncaughtException(BrowserId browser, FrameId frame, ContextId context,
                                   const ExceptionInfo& exception,
                                   const std::vector<StackFrameInfo>& stack) = 0;

  // The engine itself stopped working (its process died): every page is
  // gone. The layer closes its browsers.
  virtual void OnEngineLost(const std::string& reason) = 0;
};

// What an engine is started with. Read during Start only.
struct EngineStartParams {
  const CefSettings* settings = nullptr;
  // The browser process's command line after the application's hook: the
  // engine honours its switches where it can (proxy and the like).
  CefRefPtr<CefCommandLine> command_line;
  CefRefPtr<CefApp> app;
  EngineHost* host = nullptr;
};

// An engine is owned by a shared_ptr (CefInitialize holds it until
// CefShutdown): what its callbacks keep are weak pointers from
// weak_from_this(), which hold the engine alive while they run.
class Engine : public std::enable_shared_from_this<Engine> {
 public:
  virtual ~Engine() = default;

  // On TID_UI during CefInitialize, with every layer thread running. The
  // engine launches what it needs; the command line of a child process it
  // launches first goes to the browser-process handler's
  // OnBeforeChildProcessLaunch on TID_PROCESS_LAUNCHER (without waiting
  // for TID_UI). False when the engine cannot run.
  virtual bool Start(const EngineStartParams& params) = 0;

  // On TID_UI during CefShutdown, while the layer threads still run, after
  // every browser has closed or been abandoned. Synchronous: every wait of
  // the engine is released and no host method is called after Stop
  // returns; replies the layer still holds become no-ops.
  virtual void Stop() = 0;

  // Pages. Any thread; nothing waits for TID_UI.
  virtual void CreateBrowser(const BrowserSpec& spec) = 0;
  virtual void CloseBrowser(BrowserId browser) = 0;

  virtual void LoadUrl(BrowserId browser, FrameId frame, const std::string& url) = 0;
  virtual void GoBack(BrowserId browser) = 0;
  virtual void GoForward(BrowserId browser) = 0;
  virtual void Reload(BrowserId browser, bool ignore_cache) = 0;
  virtual void StopLoad(BrowserId browser) = 0;
  virtual void ExecuteJavaScript(BrowserId browser, FrameId frame, const std::string& code,
                                 const std::string& script_url, int start_line) = 0;

  virtual void SetZoomLevel(BrowserId browser, double level) = 0;
  // The page's view: windowed pages fill their parent window at this size;
  // windowless pages paint at it.
  virtual void SetViewSize(BrowserId browser, int width, int height, float scale) = 0;
  virtual void SetHidden(BrowserId browser, bool hidden) = 0;
  virtual void Invalidate(BrowserId browser) = 0;
  virtual void SetFocus(BrowserId browser, bool focus) = 0;

  virtual void SendMouseClick(BrowserId browser, const MouseInput& event,
                              cef_mouse_button_type_t button, bool mouse_up,
                              int click_count) = 0;
  virtual void SendMouseMove(BrowserId browser, const MouseInput& event, bool mouse_leave) = 0;
  virtual void SendMouseWheel(BrowserId browser, const MouseInput& event, int delta_x,
                              int delta_y) = 0;
  virtual void SendKey(BrowserId browser, const KeyInput& event) = 0;
  // A drag from outside over the page, at (x, y) in view coordinates,
  // after the drag handler let it in (CefBrowserHost::DragTarget*).
  // `answered` gets the page's answer to this event, once, from any
  // thread: the one operation of `input.allowed_operations` it would take
  // (drag_answer.h), DRAG_OPERATION_NONE when it refuses the drop, when
  // the event was a leave, or when the page is gone.
  virtual void SendDragEvent(BrowserId browser, DragPhase phase, int x, int y,
                             const DragInput& input,
                             std::function<void(uint32_t operation)> answered) = 0;

  // The context menu the user asked for (OnContextMenuRequested): the
  // items to show (empty: none) and where the choice goes (-1: none was
  // chosen). Any thread may call `chosen`, once.
  struct MenuItem {
    int command_id = -1;  // -1: a separator
    std::string label;
  };
  virtual void ShowContextMenu(BrowserId browser, const std::vector<MenuItem>& items,
                               std::function<void(int command_id)> chosen) = 0;
};

// Which engine CefInitialize starts. Tests and tools may replace the choice
// before CefInitialize; null restores the default (the LWV_BROWSER_ENGINE
// environment variable, "chromium" or "in-process"; Chromium when it is
// installed, otherwise the in-process engine).
using EngineFactory = std::function<std::unique_ptr<Engine>()>;
void SetEngineFactory(EngineFactory factory);

// The engine of this run, or null outside CefInitialize..CefShutdown.
std::shared_ptr<Engine> GetEngine();

std::unique_ptr<Engine> CreateInProcessEngine();

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_ENGINE_H_
