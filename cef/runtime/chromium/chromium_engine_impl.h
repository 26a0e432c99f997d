// The Chromium engine's own declarations, shared by its source files (one
// per topic: processes, browsers and targets, navigation, page events,
// requests, the script bridge, the view, paints, input, windows, dialogs).
// Not for the rest of the layer: it sees chromium_engine.h.
//
// Threads: the engine's state (its Chromiums, pages, frames, requests and
// bridge contexts) belongs to one sequence, the engine's own thread
// ("lwv-chromium"), and nothing else touches it: no lock guards it. What
// comes from elsewhere is posted there as a task: each Chromium's events
// and replies (from its pipe's reader thread), the Engine commands (from
// the layer's threads: called on the sequence they run at once), the
// embedder's answers (context set-ups, pop-up decisions, menu choices),
// decoded paints, launched processes and the engine's timers. Two kinds of
// work do not wait for the thread to wake when the sequence has nothing
// else to do (EngineSequence::RunNowIfIdle): the bridge's reports through
// its binding run on the pipe's reader thread, and scripts the layer runs
// in a page (ExecuteJavaScript) on the caller's thread, each as a task of
// the sequence, in order with the others; neither waits for any thread
// there (the reader never may). Members
// marked ABSL_GUARDED_BY(on_sequence_) or
// ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_) are for the sequence only
// (clang's thread-safety analysis checks it); so are Instance's and
// Page's fields, but for those said to be otherwise. A task may hold a
// Page* for as long as it runs, unless it calls what closes pages
// (ClosePage) or code of the embedder's that may call back (a menu's
// `chosen`): those come after its last use of the page.
//
// Host calls (EngineHost) are made on the sequence: each posts to the
// thread it names, none waits. Only Stop waits for the sequence, from
// TID_UI (RunAndWait refuses to run on the sequence itself); the sequence
// waits for no thread of the layer, only for the engine's window thread
// (ChromiumWindows::Release), which never waits for the sequence. Were the engine's last owner to let
// go of it in one of its own tasks, Stop would run there, inline, and the
// thread end after that task.

#ifndef CEF_RUNTIME_CHROMIUM_CHROMIUM_ENGINE_IMPL_H_
#define CEF_RUNTIME_CHROMIUM_CHROMIUM_ENGINE_IMPL_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/chromium/chromium_process.h"
#include "runtime/chromium/devtools_json.h"
#include "runtime/chromium/devtools_pipe.h"
#include "runtime/chromium/engine_sequence.h"
#include "runtime/chromium/loopback_server.h"
#include "runtime/engine.h"

namespace cef_runtime {

class ChromiumWindows;
class DialogRunner;
class PaintDecoder;

class ChromiumEngine : public Engine {
 public:
  ChromiumEngine();
  ~ChromiumEngine() override;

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
  // SendKey; `handled` runs once the page has handled the key (or it could
  // not be sent), on the sequence.
  void SendKeyThen(BrowserId browser, const KeyInput& event, std::function<void()> handled);
  void SendDragEvent(BrowserId browser, DragPhase phase, int x, int y, const DragInput& input,
                     std::function<void(uint32_t operation)> answered) override;
  void ShowContextMenu(BrowserId browser, const std::vector<MenuItem>& items,
                       std::function<void(int command_id)> chosen) override;

  // ---- Shared by the engine's files ----

  // One Chromium process. Its fields are the sequence's, but for
  // `headless`, `stopped` and `pipe`; the last holder destroys it, on any
  // thread.
  struct Instance {
    ~Instance();  // ends the process, removes its temporary folder and profile
    // Set at creation, never changed: any thread.
    bool headless = true;
    // Stop ran: a launch still to come must not happen. Any thread (the
    // launcher reads it).
    std::atomic<bool> stopped{false};
    // Set at launch, before the instance is shared with any other thread,
    // and never replaced: any thread may send through it.
    std::shared_ptr<DevToolsPipe> pipe;
    // Handed over by the launcher thread once the process runs.
    std::unique_ptr<ChromiumProcess> process;
    std::string profile;
    bool temporary_profile = false;
    // Chromium's TMPDIR (its singleton socket and the like), made for the
    // run and removed once the process has ended, however it ended.
    std::string temp_folder;
    bool lost = false;
    // Pages attached but not yet given to a browser (the application
    // window's first page, pages whose creation is still answering).
    std::map<std::string, std::string> unclaimed;  // target id -> session
    // Browsers waiting for a page of their own: target id -> browser.
    std::map<std::string, BrowserId> expected;
    std::vector<BrowserId> waiting_for_first_page;
    // Target.createTarget and Target.openDevTools requests not answered
    // yet: a page that attaches meanwhile may be theirs.
    int pending_creates = 0;
    // Unclaimed pages without an opener that attached while creates were
    // pending; those still unclaimed once none is pending are nobody's.
    std::set<std::string> maybe_strays;
    // The token a windowed Chromium's start page carries in its address,
    // and so in its window's class from the window's creation, and the
    // browser whose page that is: its window is found without waiting for
    // the page to run, or for a script that may come after its document.
    // Set before the launch; taken (emptied) by that browser's adoption.
    // Sequence only after the launch.
    std::string start_window_token;
    BrowserId start_browser = 0;
  };

  struct Frame {
    FrameId id = 0;
    std::string cdp_id;
    FrameId parent = 0;
    std::string name;
    std::string url;
    std::string session;        // the target session that runs its document
    std::string loader;         // the committed document
    int http_status = 0;
    ContextId context = 0;      // the embedder's context of its document
    // Chromium's main-world context of the document it shows (the last one
    // Chromium created for it) and the session that runs it.
    int64_t exec_context = 0;
    std::string exec_session;
    bool committed = false;
    // Counts the frame's commits: a context set up for one document is
    // void once another has committed.
    uint64_t commits = 0;
  };

  // A set-up request of the bridge waiting for its context's report.
  struct PendingSetup {
    std::string session;
    std::string fetch_id;
  };

  // A page's navigation as the layer reports it: its loads, history and
  // title.
  struct Navigation {
    // The page left its first empty document for the layer's addresses:
    // until then a navigation the layer asks for waits in spec.url.
    bool navigable = false;
    // The history entry of that empty document (-1: none).
    int64_t blank_entry = -1;
    cef_transition_type_t next_transition = TT_EXPLICIT;
    std::set<std::string> loading_frames;  // Chromium's frame ids
    bool loading = false;
    uint64_t loading_sequence = 0;
    bool can_go_back = false;
    bool can_go_forward = false;
    // Document requests by network id: frame and address.
    std::map<std::string, std::pair<std::string, std::string>> documents;
    std::string title;
  };

  // What the page is shown at.
  struct View {
    int width = 0;
    int height = 0;
    float scale = 1.0f;
    double zoom_level = 0;
    bool hidden = false;
  };

  // A windowless page's paints. A capture restores the metrics it began
  // with: captures and metrics changes take turns, and what comes
  // meanwhile waits (RunWaitingViewWork).
  struct PaintTurns {
    // When the last screencast frame was (or will be) acknowledged, for
    // the frame-rate cap.
    int64_t last_ack_ms = 0;
    // Screencast frames being decoded: while kMaxFramesDecoding are, the
    // next one is acknowledged only once it is painted.
    int decoding = 0;
    bool capturing = false;
    bool metrics_changing = false;
    bool capture_waiting = false;
    bool metrics_waiting = false;
  };

  // The pop-up the page asked for last (Page.windowOpen), until a target
  // it opened attaches. Chromium tells every open() of the page, also those
  // its pop-up blocker stops (no target ever comes of them), and attaches
  // a pop-up's target right after its request, before any other open() can
  // be told: so an attaching pop-up's request is the last one, and any
  // before it made no window. Kept in a queue, a blocked request would be
  // handed to the next pop-up that does open (a frame's blocked open() to
  // an address of its choice, given to the user's next click on a link).
  class PopupRequests {
   public:
    // Replaces any earlier request: that one made no window.
    void Add(PopupRequest popup);
    // Moves the last request to `popup`; false when there is none.
    bool Take(PopupRequest* popup);

   private:
    std::optional<PopupRequest> last_;
  };

  // The bridge's set-ups, bound to the context Chromium reports, never to
  // a frame a request names: main-world contexts by (session, id) with
  // their frame's Chromium id; each document's secret as its bridge
  // reported it from its context (Runtime.bindingCalled); set-ups that came
  // before that report. What waits is numbered as it comes and carries
  // the Chromium id of the frame it came from: the limits on waiting are
  // per frame, so one frame's flood costs no other frame its entry.
  struct BridgeSetups {
    // A context's report: the context, as (session, id).
    struct Bound : std::pair<std::string, int64_t> {
      std::string frame;
      uint64_t arrival = 0;
    };
    struct Held {
      PendingSetup setup;
      std::string frame;
      uint64_t arrival = 0;
    };
    std::map<std::pair<std::string, int64_t>, std::string> exec_frames;
    std::map<std::string, Bound> bound_secrets;
    std::map<std::string, Held> held_setups;
    uint64_t arrivals = 0;
  };

  // Where the user asked for a context menu, and who hears the choice
  // from the menu the embedder shows there.
  struct ContextMenu {
    int x = 0;
    int y = 0;
    std::function<void(int)> chosen;
  };

  // The layer asked for the page to close.
  struct Close {
    bool requested = false;
    int retries = 0;  // of Target.closeTarget, lost to a navigation
  };

  struct Page {
    BrowserSpec spec;
    std::shared_ptr<Instance> instance;
    std::string target_id;
    std::string session;             // the page target's session
    std::set<std::string> sessions;  // with frames in processes of their own
    bool attached = false;
    std::map<std::string, FrameId> frame_ids;  // Chromium's frame id -> ours
    std::map<FrameId, Frame> frames;
    Navigation navigation;
    View view;
    PaintTurns paint;
    PopupRequests popups;
    BridgeSetups bridge;
    ContextMenu menu;
    Close close;
  };

  // A request of a page on its way through the layer.
  struct PendingRequest {
    BrowserId browser = 0;
    std::string session;
    std::string fetch_id;
    std::string network_id;
    // The loopback address its body is streamed from. The entry outlives
    // the layer's answer (`answered`) while Chromium has not fetched the
    // body, so a page that gives up first takes the body out of the server.
    std::string stream;
    bool answered = false;
  };

  EngineHost* host() const { return host_; }
  // What callbacks that may outlive a call hold: locking it keeps the
  // engine alive while the callback runs; empty once the engine's owner let
  // it go (and while it is destroyed).
  std::weak_ptr<ChromiumEngine> weak();
  // Any thread: whether the engine runs (false from the start of Stop on).
  bool running() const { return running_.load(); }

  // Any thread: runs `task` on the sequence `delay_ms` from now; nothing
  // once the engine stopped. A task may use the engine (`this`): none runs
  // after Stop.
  void PostTask(EngineSequence::Task task, int64_t delay_ms = 0);

  // What to hand a thread that calls back: a callback that, called on any
  // thread, runs `task` on the sequence (never once the engine stopped).
  std::function<void()> SequenceBound(EngineSequence::Task task) const;

  // Any thread: sends a command on the page's (or a frame's) session;
  // nothing when the Chromium is gone. `reply` runs on the sequence (never
  // once the engine stopped).
  void SendTo(Instance* instance, const std::string& session, const std::string& method,
              Json params, DevToolsPipe::Reply reply = nullptr);

  // What a command to the attached page of `browser` goes through: its
  // Chromium and its session. `with`, when given, sees the page first and
  // may refuse the command (false). False when there is no such page or
  // `with` refused.
  bool PageSession(BrowserId browser, std::shared_ptr<Instance>* instance, std::string* session,
                   const std::function<bool(Page&)>& with = nullptr)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);

  // The page of a browser, of a session; null when none.
  Page* FindPage(BrowserId browser) ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  Page* PageOfSession(const std::string& session, BrowserId* browser)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  // Our id of Chromium's frame `cdp_id`, attaching it (under `parent_cdp`,
  // or the main frame) when it is new. `attached` is set when the host must
  // hear of it.
  FrameId FrameFor(Page* page, const std::string& cdp_id, const std::string& parent_cdp,
                   const std::string& session, bool* attached)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);

  // Events of one Chromium, posted by its pipe's reader thread.
  void OnEvent(Instance* instance, const std::string& method, const Json& params,
               const std::string& session) ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  // What a page's event tells of its frames, loads, contexts and console
  // (the table in chromium_page_events.cc).
  void OnPageEvent(BrowserId browser, const std::string& method, const Json& params,
                   const std::string& session)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  void OnRequestPaused(Instance* instance, BrowserId browser, const Json& params,
                       const std::string& session)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  void OnNetworkGone(BrowserId browser, const std::string& network_id)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  void OnScreencastFrame(Instance* instance, BrowserId browser, const Json& params,
                         const std::string& session)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  // Hands the PNG picture in `params` ("data") to the host, then
  // acknowledges screencast frame `ack` (-1: none) when the frame rate
  // allows. `counted`: the frame is counted in the page's decoding.
  void DecodeAndPaint(const std::shared_ptr<Instance>& instance, BrowserId browser,
                      const Json& params, const std::string& session, int64_t ack,
                      bool counted = false)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  // DecodeAndPaint's second half, with the decoded picture (null: none).
  void Paint(const std::shared_ptr<Instance>& instance, BrowserId browser,
             const std::string& session, int64_t ack, bool counted,
             const std::shared_ptr<const PaintFrame>& frame)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  // Acknowledges screencast frame `ack` of the page at once, or once its
  // frame rate allows.
  void AckScreencastFrame(const std::shared_ptr<Instance>& instance, Page* page,
                          const std::string& session, int64_t ack)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);

  // The script bridge: the script every frame runs first, and the requests
  // it makes (answered here, never routed).
  std::string BridgeScript() const;
  bool IsBridgeRequest(const std::string& url) const;
  void OnBridgeRequest(Instance* instance, BrowserId browser, const Json& params,
                       const std::string& session)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  // Any thread: whether an event is a report of a page's bridge through
  // its binding (a context's secret, or a posted call). Its handling waits
  // for no thread: it sends commands and makes host calls, which post.
  static bool IsBridgeReport(const std::string& method, const Json& params);
  // Answers the set-up of `secret`, still held after a while, with nothing.
  void ExpireHeldSetup(BrowserId browser, const std::string& secret)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  void ReleaseContext(BrowserId browser, FrameId frame, ContextId context)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);

  // Any thread: answers a paused request with a whole body.
  void Fulfill(Instance* instance, const std::string& session, const std::string& fetch_id,
               int status, const std::vector<std::pair<std::string, std::string>>& headers,
               const std::string& body);

  LoopbackServer* loopback() { return &loopback_; }
  // Any thread: the layer is done with the request.
  void ForgetRequest(uint64_t request_id);
  // Any thread: the request's body is streamed from `address`.
  void StreamStarted(uint64_t request_id, std::string address);
  // The requests `which` picks are gone with their page or frame: the
  // layer's loads are cancelled and their bodies leave the loopback server.
  void DropRequests(const std::function<bool(uint64_t id, const PendingRequest&)>& which)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);

 private:
  friend class ChromiumResponder;

  // A page's event on its way to its handler, with what OnPageEvent looked
  // up for every handler.
  struct PageEvent {
    PageEvent(BrowserId browser, const Json& params, const std::string& session)
        : browser(browser), params(params), session(session) {}
    BrowserId browser;
    const Json& params;
    const std::string& session;
    Page* page = nullptr;  // the browser's page
    // The frame the event names ("frameId"): Chromium's id, ours, and the
    // page's state of it (null when the page does not know the frame).
    std::string cdp_frame;
    FrameId frame_id = 0;
    Frame* frame = nullptr;
  };
  // The page event handlers, each for the method named. Most run with the
  // event's page; the others (OnLoadingFailedFirst, OnConsoleApiCalled)
  // run before the page is looked up, whether or not it is still there.
  void OnWindowOpen(PageEvent& event) ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  void OnFrameAttached(PageEvent& event) ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  void OnFrameDetached(PageEvent& event) ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  void OnFrameNavigated(PageEvent& event) ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  void OnNavigatedWithinDocument(PageEvent& event) ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  void OnLifecycleEvent(PageEvent& event) ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  void OnFrameStartedLoading(PageEvent& event) ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  void OnFrameStoppedLoading(PageEvent& event) ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  void OnRequestWillBeSent(PageEvent& event) ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  void OnResponseReceived(PageEvent& event) ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  void OnLoadingFinished(PageEvent& event) ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  void OnLoadingFailedFirst(const PageEvent& event)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  void OnLoadingFailed(PageEvent& event) ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  void OnExecutionContextCreated(PageEvent& event) ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  void OnExecutionContextDestroyed(PageEvent& event) ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  void OnExecutionContextsCleared(PageEvent& event) ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  // A bridge's report from its own context (chromium_bridge.cc): its
  // secret, or a posted call.
  void OnBindingCalled(PageEvent& event) ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  // A call the page answered itself (a function with a call contract),
  // posted by Chromium's context `exec`: run by the handler, in order,
  // when the call's secret is that context's.
  void OnBridgePosted(const PageEvent& event, int64_t exec, const std::string& payload)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  void OnConsoleApiCalled(const PageEvent& event)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  void OnExceptionThrown(PageEvent& event) ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  // The page forgets Chromium's context `exec` of `session`
  // (all of that session's contexts when `all`).
  static void ForgetExecContexts(Page* page, const std::string& session, int64_t exec, bool all);
  // Drops the page's `frame` (its context released, the embedder told);
  // whether it was loading.
  bool DropFrame(BrowserId browser, Page* page, FrameId frame)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  // Drops each of `frames` of the page of `browser` that it still has, and
  // tells a change of its loading state.
  void DropFrames(BrowserId browser, const std::vector<FrameId>& frames)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  // The frame session `session` of the page of `browser` ended: its
  // frames, contexts and bridge secrets go with it, all but the frame of
  // the session's own target `root`.
  void DropSessionFrames(BrowserId browser, const std::string& session, const std::string& root)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);

  // A context the bridge set up, by its secret.
  struct BridgeContext {
    BrowserId browser = 0;
    FrameId frame = 0;
    ContextId context = 0;
    std::string exec_session;  // Chromium's context it stands for
    int64_t exec = 0;
    // The receiver of the context's last posted call that carried one
    // (DecodePostedCall), or null.
    std::shared_ptr<const JsValue> posted_receiver;
  };
  // A request of a page's script bridge on its way to its handler, with
  // what OnBridgeRequest looked up for every handler.
  struct BridgeRequest {
    BrowserId browser = 0;
    std::string session;
    std::string fetch_id;
    std::string frame;                   // Chromium's id of the frame it names
    Json message;                        // its body
    std::string secret;                  // the body's "n": its context's secret
    Page* page = nullptr;                // the browser's page
    std::shared_ptr<Instance> instance;  // the page's Chromium
    // The context the page's bridge set up with that secret (context 0
    // when none), and whether it is the main frame's.
    BridgeContext known;
    bool main_frame = false;
  };
  // The bridge's request handlers, each for the path named, with the
  // request's page.
  void OnBridgeSetup(BridgeRequest& request) ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  void OnBridgeCall(BridgeRequest& request) ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  void OnBridgeClose(BridgeRequest& request) ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  void OnBridgeMenu(BridgeRequest& request) ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  void OnBridgeChoice(BridgeRequest& request) ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  // What is not a POST to the bridge's address, or a set-up that is not
  // its context's first, gets 404.
  void RefuseBridgeRequest(BridgeRequest& request) ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  // Any thread: answers `request` with `value` as JSON (nothing when null).
  void AnswerBridge(const BridgeRequest& request, int status, const Json& value);

  // Whether `frame` of `browser` still shows the document of Chromium's
  // context `exec` of `exec_session`, with no commit since its `commits`th.
  bool StillShows(BrowserId browser, FrameId frame, const std::string& exec_session, int64_t exec,
                  uint64_t commits)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);

  // Sets up the context of the document whose bridge reported `secret`
  // from Chromium's context `exec` of `exec_session`, answering its set-up
  // request `setup`.
  void SetUpContext(BrowserId browser, const std::string& secret, const std::string& exec_session,
                    int64_t exec, const PendingSetup& setup)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);

  // The Chromium for a new page, launched when there is none; with
  // `first_window` set when the page is that Chromium's own first window.
  std::shared_ptr<Instance> InstanceFor(const BrowserSpec& first, bool* first_window)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  bool Launch(const std::shared_ptr<Instance>& instance, const BrowserSpec& first)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  // Launch's steps: the pipe on the engine's end `fd`, Chromium's command
  // line, and (on TID_PROCESS_LAUNCHER) the process on `child_end`.
  void OpenPipe(const std::shared_ptr<Instance>& instance, int fd)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  CefRefPtr<CefCommandLine> CommandLineFor(const Instance& instance, const BrowserSpec& first);
  void StartProcess(const std::shared_ptr<Instance>& instance, CefRefPtr<CefCommandLine> line,
                    CefRefPtr<CefApp> app, int child_end, const std::string& log_file,
                    const std::string& temp_folder);
  void OnInstanceLost(Instance* instance)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  void AttachPage(const std::shared_ptr<Instance>& instance, BrowserId browser,
                  const std::string& target_id, const std::string& session)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  // Target.createTarget or Target.openDevTools named `target` for
  // `browser`: attached now when it attached already, else when it does.
  void AttachCreated(const std::shared_ptr<Instance>& instance, BrowserId browser,
                     const std::string& target)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  // The windowed page on `session` is given its window once the window's
  // name holds the token returned (the proof of whose the window is, which
  // the caller puts in the page's title); `placed` runs then, or once the
  // window is given up.
  std::string AdoptWindow(const std::shared_ptr<Instance>& instance, BrowserId browser,
                          const std::string& session, pid_t pid, const BrowserSpec& spec,
                          std::function<void()> placed)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  // A fresh token a window's name or class can carry (unguessable, so that
  // no page can name its window after another page's).
  static std::string NewWindowToken();
  // Enables what the engine listens to on a new session; `ready` runs once
  // the session's requests are intercepted (or the Chromium is gone).
  void SetUpSession(const std::shared_ptr<Instance>& instance, const std::string& session,
                    std::function<void()> ready)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  void OnAttached(const std::shared_ptr<Instance>& instance, const Json& params,
                  const std::string& parent_session)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  // A target attached under one of a page's sessions: a frame in a process
  // of its own is that page's; anything else runs on, unwatched.
  void OnChildAttached(const std::shared_ptr<Instance>& instance, const std::string& session,
                       const std::string& type, const std::string& parent_session)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  // A page target attached: ClaimPage decides what it is.
  void OnPageAttached(const std::shared_ptr<Instance>& instance, const std::string& session,
                      const Json& info)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  struct PageClaim {
    enum Kind {
      kHeld,         // unclaimed for now: a create still answering may claim it
      kBrowser,      // the page of `browser`
      kPopup,        // opened by the page of `browser`
      kOrphanPopup,  // opened by a page that is no browser's: closed unasked
      kStray,        // nobody's: a page window Chromium opened on its own
    };
    Kind kind;
    BrowserId browser;
  };
  PageClaim ClaimPage(Instance* instance, const std::string& target, const std::string& session,
                      const std::string& opener)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  // A page opened by the page of `opener`: the embedder decides; refused,
  // it is closed before it fetches anything.
  void OfferPopup(const std::shared_ptr<Instance>& instance, BrowserId opener, const Json& info,
                  const std::string& session)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  // Lets a pop-up's target run and closes it, with nothing of it fetched.
  void ClosePopup(const std::shared_ptr<Instance>& instance, const std::string& target,
                  const std::string& session)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  void OnDetached(Instance* instance, const Json& params)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  // A page's title, and a page's renderer that ended.
  void OnTargetInfoChanged(const Json& params)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  void OnTargetCrashed(const Json& params)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  // The document of the page of `browser` died with its renderer: its
  // sub-frames go, and every context of it is released.
  void DropCrashedDocument(BrowserId browser) ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  // A close that met a navigation committing is lost: a page still loading
  // after it was asked to close is asked again, a few times at most.
  void CloseAgainIfAsked(Instance* instance, BrowserId browser, const std::string& session)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  // A create request of `instance` was answered (with `target`, or ""):
  // once none is pending, the pages nobody asked for are closed.
  void CreateAnswered(const std::shared_ptr<Instance>& instance, const std::string& target)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  // Closes a page of the headful Chromium that no browser asked for (a
  // second Chromium on the same profile hands over its window so): left
  // alone it would stay on screen, paused, over the application.
  void CloseStrayPage(Instance* instance, const std::string& target, const std::string& session)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  void ClosePage(BrowserId browser, bool tell_host)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  void ReportLoadingState(BrowserId browser)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  // The ids of the page's history entries in Page.getNavigationHistory's
  // `result`, without its first empty document; returns the current one's
  // index (-1 when none).
  static int64_t ReadHistory(const Page& page, const Json& result, std::vector<int64_t>* entries);
  void HistoryNavigate(BrowserId browser, int offset)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  // The page's view size and zoom, in force in Chromium.
  void ApplyMetrics(BrowserId browser)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  // A picture of a windowless page at the view's size, then the
  // acknowledgement of screencast frame `ack` (-1: none).
  void Capture(const std::shared_ptr<Instance>& instance, BrowserId browser,
               const std::string& session, int64_t ack)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  // What waited for a capture or a metrics change of the page to end.
  void RunWaitingViewWork(BrowserId browser)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  void DispatchMouse(BrowserId browser, const std::string& type, const MouseInput& event,
                     const std::string& button, int click_count, double delta_x,
                     double delta_y)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  std::string ProfileFor(const BrowserSpec& spec, bool headless, bool* temporary);

  // Runs `task` on the sequence and waits for it: Stop's steps, from
  // TID_UI. On the sequence itself (the engine's last owner let go of it
  // in a task) it runs at once. False when the sequence stopped first.
  bool OnSequenceNow(const EngineSequence::Task& task);

  // Engine commands come from any thread: called off the sequence, `method`
  // is posted there with copies of `args` and true returned (the caller
  // returns); on the sequence, false (the command runs where it is).
  template <typename... Params, typename... Args>
  bool PostedToSequence(void (ChromiumEngine::*method)(Params...), Args&&... args);
  // The task that calls `method` with copies of `args`.
  template <typename... Params, typename... Args>
  EngineSequence::Task BoundCommand(void (ChromiumEngine::*method)(Params...), Args&&... args);
  // As PostedToSequence, for a command that should not wait for the
  // sequence's thread to wake (a script that answers the page): off the
  // sequence it runs at once, on the caller's thread, when the sequence has
  // nothing else to do (EngineSequence::RunNowIfIdle), and is posted
  // otherwise; either way after every command posted before it.
  template <typename... Params, typename... Args>
  bool RanOrPostedToSequence(void (ChromiumEngine::*method)(Params...), Args&&... args);

  // Set by Start before the engine runs, and only read after (Start sets
  // running_ last, which hands them to the other threads): any thread. The
  // loopback server and the window, dialog and paint helpers keep locks of
  // their own, over their own state.
  EngineHost* host_ = nullptr;
  std::string program_;
  std::string locale_;
  std::string log_file_;
  std::string cache_root_;
  bool no_sandbox_ = false;
  int remote_debugging_port_ = 0;
  CefRefPtr<CefCommandLine> embedder_line_;
  CefRefPtr<CefApp> app_;
  std::string bridge_token_;
  LoopbackServer loopback_;
  std::unique_ptr<ChromiumWindows> windows_;
  std::unique_ptr<DialogRunner> dialogs_;
  std::unique_ptr<PaintDecoder> painter_;

  // The engine's thread, and "on it" for the analysis. Made first and
  // stopped by Stop (the destructor's too), before any member it may
  // reach is destroyed: a task may use `this`. Shared with the pipes'
  // threads, which post to it whether or not the engine is still there.
  const std::shared_ptr<EngineSequence> sequence_;
  SequenceChecker on_sequence_;

  // Written on the sequence (and by Start, before the engine runs), read
  // by any thread.
  std::atomic<bool> running_{false};

  // The engine's state, the sequence's. Instances and pages are its too
  // (their fields cannot name it; FindPage and the other look-ups that
  // reach them require it).
  std::shared_ptr<Instance> headful_ ABSL_GUARDED_BY(on_sequence_);
  std::shared_ptr<Instance> headless_ ABSL_GUARDED_BY(on_sequence_);
  std::map<BrowserId, std::unique_ptr<Page>> pages_ ABSL_GUARDED_BY(on_sequence_);
  // Every page and frame session.
  std::map<std::string, BrowserId> sessions_ ABSL_GUARDED_BY(on_sequence_);
  std::map<uint64_t, PendingRequest> requests_ ABSL_GUARDED_BY(on_sequence_);
  std::map<std::string, uint64_t> requests_by_network_ ABSL_GUARDED_BY(on_sequence_);
  // The bridge: each context's secret, by the secret.
  std::map<std::string, BridgeContext> bridge_contexts_ ABSL_GUARDED_BY(on_sequence_);

  // A page's drag events go one at a time: the next is dispatched once the
  // page's answer to the one before has been read (chromium_input.cc).
  // A step runs with the closure that lets the next one go; that closure
  // may run on any thread (a reply dropped with its Chromium) and posts.
  using DragStep = std::function<void(std::function<void()> done)>;
  // A step not yet under way: its event's phase, and its answer, given
  // DRAG_OPERATION_NONE when the step is dropped unrun.
  struct WaitingDragStep {
    DragPhase phase;
    std::function<void(uint32_t operation)> answered;
    DragStep step;
  };
  void QueueDragStep(BrowserId browser, DragPhase phase,
                     std::function<void(uint32_t operation)> answered, DragStep step)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  void RunDragStep(BrowserId browser, DragStep step) ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  void RunNextDragStep(BrowserId browser) ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_);
  // The steps waiting behind the one under way, for pages with one: those
  // of the drag under way, after at most the end of the one before.
  std::map<BrowserId, std::deque<WaitingDragStep>> drag_lines_ ABSL_GUARDED_BY(on_sequence_);
};

// Milliseconds of the monotonic clock.
int64_t NowMs();

// Page.startScreencast's parameters: lossless frames of at most the view's
// size.
Json ScreencastParams(int width, int height);

// The Windows key code of the key that types `unshifted_keysym` without
// shift on a US keyboard (a letter, digit, space or punctuation), or 0.
int WindowsKeyCodeOfTypingKey(unsigned long unshifted_keysym);

// The world of every document of a page that keeps the page's answers to
// drags (chromium_input.cc), and its script, run before the page's own.
constexpr char kDragAnswerWorld[] = "lwv-drag";
std::string DragAnswerScript();

template <typename... Params, typename... Args>
EngineSequence::Task ChromiumEngine::BoundCommand(void (ChromiumEngine::*method)(Params...),
                                                  Args&&... args) {
  return [this, method,
          saved = std::make_tuple(std::decay_t<Args>(std::forward<Args>(args))...)]() mutable {
    std::apply([this, method](auto&... values) { (this->*method)(values...); }, saved);
  };
}

template <typename... Params, typename... Args>
bool ChromiumEngine::PostedToSequence(void (ChromiumEngine::*method)(Params...),
                                      Args&&... args) {
  if (sequence_->IsCurrent()) return false;
  PostTask(BoundCommand(method, std::forward<Args>(args)...));
  return true;
}

template <typename... Params, typename... Args>
bool ChromiumEngine::RanOrPostedToSequence(void (ChromiumEngine::*method)(Params...),
                                           Args&&... args) {
  if (sequence_->IsCurrent()) return false;
  EngineSequence::Task task = BoundCommand(method, std::forward<Args>(args)...);
  if (!sequence_->RunNowIfIdle(task)) PostTask(std::move(task));
  return true;
}
}  // namespace cef_runtime

#endif  // CEF_RUNTIME_CHROMIUM_CHROMIUM_ENGINE_IMPL_H_
