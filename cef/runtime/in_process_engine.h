// The in-process engine: pages without HTML, driven by tests acting as the
// page. Loads run through the layer's request routing and resource pipeline
// (addresses no handler answers are fetched for real: http and https with
// the layer's URL requests, file addresses from disk, about:blank as an
// empty page); each committed document gets a script context, and the
// page's load reports come in a browser's order (loading, address, load
// start, context, load end, not loading).
//
// The page-side methods below are the test API: tests start the layer with
// this engine (SetEngineFactory in engine.h; tests/support/cef_runtime.h
// does it for them), then act as the page.
// They may be called from any thread; outcomes arrive through callbacks
// (on engine or layer threads) or are read back with Snapshot.

#ifndef CEF_RUNTIME_IN_PROCESS_ENGINE_H_
#define CEF_RUNTIME_IN_PROCESS_ENGINE_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "runtime/engine.h"
#include "runtime/mutex.h"

namespace cef_runtime {

class InProcessEngine : public Engine {
 public:
  InProcessEngine();
  ~InProcessEngine() override;

  // The running in-process engine, or null.
  static InProcessEngine* Current();

  // ---- What a test reads back ----
  struct ExecutedScript {
    FrameId frame = 0;
    std::string code;
    std::string script_url;
    int start_line = 0;
  };
  struct InputRecord {
    enum Kind { kMouseClick, kMouseMove, kMouseWheel, kKey } kind = kMouseMove;
    MouseInput mouse;
    cef_mouse_button_type_t button = MBT_LEFT;
    bool mouse_up = false;
    bool mouse_leave = false;
    int click_count = 0;
    int delta_x = 0;
    int delta_y = 0;
    KeyInput key;
  };
  // A drag event the page got, and what its listeners answered.
  struct DragRecord {
    DragPhase phase = DragPhase::kEnter;
    int x = 0;
    int y = 0;
    DragInput input;
    uint32_t operation = 0;  // the answer: DRAG_OPERATION_*
  };
  // How the page's drag listeners treat every drag event (AnswerDrags).
  struct DragAnswer {
    bool prevent_default = false;
    std::string drop_effect;  // "" sets none
  };
  struct FrameInfo {
    FrameId id = 0;
    FrameId parent = 0;
    std::string name;
    std::string url;
    ContextId context = 0;          // 0 before the first commit
    bool context_ready = false;     // the embedder's setup arrived
    ContextSetup setup;
    int http_status = 0;
    std::string document;           // the committed document's body
  };
  struct PageInfo {
    BrowserSpec spec;
    bool closed = false;
    std::vector<FrameInfo> frames;  // the main frame first
    std::vector<std::string> history;
    int history_index = -1;
    bool loading = false;
    double zoom_level = 0;
    int width = 0;
    int height = 0;
    float scale = 1.0f;
    bool hidden = false;
    bool focused = false;
    int invalidations = 0;
    std::vector<ExecutedScript> scripts;
    std::vector<InputRecord> input;
    std::vector<DragRecord> drags;
    // The context menu on show (after RequestContextMenu), empty when none.
    std::vector<MenuItem> menu;
    bool menu_open = false;
  };
  struct FetchResult {
    cef_errorcode_t error = ERR_NONE;
    bool to_network = false;  // no handler answered (the body is the network's)
    CefRefPtr<CefResponse> response;
    int64_t length = -1;
    std::string redirect_url;
    std::string body;
  };

  std::vector<BrowserId> Pages();
  // False when there is no such page.
  bool Snapshot(BrowserId browser, PageInfo* info);

  // ---- What a test does as the page ----
  // Navigates a frame as the page would (a link, location.href).
  void Navigate(BrowserId browser, FrameId frame, const std::string& url, bool user_gesture);
  // A new sub-frame under `parent`, loading `url`; 0 when the page is gone.
  FrameId AttachFrame(BrowserId browser, FrameId parent, const std::string& name,
                      const std::string& url);
  void DetachFrame(BrowserId browser, FrameId frame);
  void RenameFrame(BrowserId browser, FrameId frame, const std::string& name);
  // A sub-resource request from `frame` (XHR, fetch, an image).
  void Fetch(BrowserId browser, FrameId frame, CefRefPtr<CefRequest> request,
             std::function<void(FetchResult)> done);
  // Calls the embedder function at `path` ("skarnShell.log") of the frame's
  // current context; an unknown path throws "not a function".
  void CallFunction(BrowserId browser, FrameId frame, const std::string& path,
                    std::vector<JsValue> arguments, std::vector<StackFrameInfo> stack,
                    std::function<void(FunctionResult)> done);
  // The page shows `frame` now and paints it.
  void Paint(BrowserId browser, PaintFrame frame);
  // The page shows `frame` now, but its paint is lost (an engine that drops
  // a frame): the host sees it only once Invalidate paints the page as it
  // stands.
  void ChangePicture(BrowserId browser, PaintFrame frame);
  void RequestPopup(BrowserId browser, FrameId frame, PopupRequest popup,
                    std::function<void()> refused);
  // From now on the page's drag listeners call preventDefault or not and
  // set the dropEffect (none, as a page without listeners, until this).
  void AnswerDrags(BrowserId browser, DragAnswer answer);
  void RequestContextMenu(BrowserId browser, FrameId frame, int x, int y);
  void ChooseMenuItem(BrowserId browser, int command_id);
  void CloseFromPage(BrowserId browser);
  void SetTitle(BrowserId browser, const std::string& title);
  void ShowStatus(BrowserId browser, const std::string& text);
  void Console(BrowserId browser, ConsoleMessage message);
  void ThrowUncaught(BrowserId browser, FrameId frame, ExceptionInfo exception,
                     std::vector<StackFrameInfo> stack);
  void Crash(BrowserId browser, cef_termination_status_t status);

  // ---- Engine ----
  bool Start(const EngineStartParams& params) override;
  void Stop() override;
  void CreateBrowser(const BrowserSpec& spec) override;
  void CloseBrowser(BrowserId browser) override;
  void LoadUrl(BrowserId browser, FrameId frame, const std::string& url) override;
  void GoBack(BrowserId browser) override;
  void GoForward(BrowserId browser) override;
  void Reload(BrowserId browser, bool ignore_cache) override;
  void StopLoad(BrowserId browser) override;
  void ExecuteJavaScript(BrowserId browser, FrameId frame, const std::string& code,
                         const std::string& script_url, int start_line) override;
  void SetZoomLevel(BrowserId browser, double level) override;
  void SetViewSize(BrowserId browser, int width, int height, float scale) override;
  void SetHidden(BrowserId browser, bool hidden) override;
  void Invalidate(BrowserId browser) override;
  void SetFocus(BrowserId browser, bool focus) override;
  void SendMouseClick(BrowserId browser, const MouseInput& event, cef_mouse_button_type_t button,
                      bool mouse_up, int click_count) override;
  void SendMouseMove(BrowserId browser, const MouseInput& event, bool mouse_leave) override;
  void SendMouseWheel(BrowserId browser, const MouseInput& event, int delta_x,
                      int delta_y) override;
  void SendKey(BrowserId browser, const KeyInput& event) override;
  // Recorded (PageInfo::drags) and answered as AnswerDrags says.
  void SendDragEvent(BrowserId browser, DragPhase phase, int x, int y, const DragInput& input,
                     std::function<void(uint32_t operation)> answered) override;
  void ShowContextMenu(BrowserId browser, const std::vector<MenuItem>& items,
                       std::function<void(int command_id)> chosen) override;

 private:
  struct Page;
  struct Frame;
  class DocumentResponder;
  class FetchResponder;

  // A navigation of `frame` to `url`.
  struct Navigation {
    BrowserId browser = 0;
    FrameId frame = 0;
    std::string url;
    cef_transition_type_t transition = TT_EXPLICIT;
    bool user_gesture = false;
    bool is_redirect = false;
    int redirects = 0;
    // Where the history goes on commit: -1 a new entry after the current
    // one; otherwise the entry to make current (back, forward, reload).
    int history_target = -1;
    uint64_t sequence = 0;  // set by StartNavigation
  };

  void StartNavigation(Navigation navigation);
  void CommitNavigation(const Navigation& navigation, int http_status, std::string document);
  void FailNavigation(const Navigation& navigation, cef_errorcode_t error);
  void FinishLoad(BrowserId browser);
  void FetchFromNetwork(CefRefPtr<CefRequest> request,
                        std::function<void(FetchResult)> done);
  bool IsCurrent(const Navigation& navigation) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void ReleaseContexts(BrowserId browser, std::vector<std::pair<FrameId, ContextId>> contexts);
  void HistoryNavigate(BrowserId browser, int offset);

  // Set by Start before any page exists and kept until the engine goes:
  // read without the lock.
  EngineHost* host_ = nullptr;

  Mutex mutex_;
  bool running_ ABSL_GUARDED_BY(mutex_) = false;
  // The pages' own fields are read and written under mutex_ too.
  std::map<BrowserId, std::shared_ptr<Page>> pages_ ABSL_GUARDED_BY(mutex_);
  uint64_t next_sequence_ ABSL_GUARDED_BY(mutex_) = 1;
};

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_IN_PROCESS_ENGINE_H_
