/*
 * Runs the engine inside the embedding process, keeping each browser as a Page in pages_ under
 * mutex_, which tests inspect through Snapshot and drive through the page-side methods. A
 * navigation goes from StartNavigation to the host's OnRequest with a DocumentResponder, whose
 * outcome commits or fails it. Each navigation carries a sequence, and only a frame's latest may
 * commit or fail, so stale answers are dropped. Page state changes under the lock, and host
 * callbacks run after it is released. Start must come before page creation, and Stop empties the
 * pages.
 */
#include "runtime/in_process_engine.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <sstream>
#include <utility>

#include "include/base/cef_callback.h"
#include "include/cef_parser.h"
#include "include/cef_urlrequest.h"
#include "include/wrapper/cef_closure_task.h"
#include "runtime/ascii.h"
#include "runtime/drag_answer.h"
#include "runtime/process_state.h"
#include "runtime/url_canon.h"

namespace cef_runtime {

namespace {

// A document body kept for tests is cut here; loads go on regardless.
constexpr size_t kMaxKeptDocument = 16 * 1024 * 1024;
// Complete fails a navigation that has already followed this many redirects with
// ERR_TOO_MANY_REDIRECTS instead of starting another one.
constexpr int kMaxRedirects = 20;

// The engine that last ran Start. Stop and the destructor clear it only while it still names them,
// so a newer engine stays current.
std::atomic<InProcessEngine*> g_current{nullptr};
// Process-wide counters starting at 1, because 0 means "none" for request_id and context
// throughout this file; ids therefore stay unique across engines.
std::atomic<uint64_t> g_next_request_id{1};
std::atomic<ContextId> g_next_context_id{1};

// The zygote's command line as a browser process would launch it: the same
// program with the zygote's type and the sandbox choice.
CefRefPtr<CefCommandLine> MakeZygoteCommandLine(CefRefPtr<CefCommandLine> browser,
                                                const CefSettings& settings) {
  CefRefPtr<CefCommandLine> zygote = CefCommandLine::CreateCommandLine();
  // Without a browser command line, the zygote's program is left empty.
  zygote->SetProgram(browser ? browser->GetProgram() : CefString());
  zygote->AppendSwitchWithValue("type", "zygote");
  if (settings.no_sandbox) zygote->AppendSwitch("no-sandbox");
  return zygote;
}

// Holds the zygote command line from Start until Stop; GetZygoteCommandLine returns null outside
// that span.
Mutex g_zygote_mutex;
CefRefPtr<CefCommandLine> g_zygote_command_line ABSL_GUARDED_BY(g_zygote_mutex);

// Runs on the launcher thread. It must set the promise on every path, because Start blocks on the
// matching future once this task has been posted.
void LaunchZygote(CefRefPtr<CefApp> app, CefRefPtr<CefCommandLine> command_line,
                  std::promise<void>* launched) {
  CefRefPtr<CefBrowserProcessHandler> handler = app ? app->GetBrowserProcessHandler() : nullptr;
  if (handler) handler->OnBeforeChildProcessLaunch(command_line);
  launched->set_value();
}

// Posted by Start to TID_RENDERER, so the render-process handler hears of WebKit initialisation on
// that thread; without a handler nothing happens.
void StartRenderer(CefRefPtr<CefApp> app) {
  CefRefPtr<CefRenderProcessHandler> handler = app ? app->GetRenderProcessHandler() : nullptr;
  if (handler) handler->OnWebKitInitialized();
}

CefRefPtr<CefRequest> MakeGet(const std::string& url) {
  CefRefPtr<CefRequest> request = CefRequest::Create();
  request->SetURL(url);
  request->SetMethod("GET");
  return request;
}

std::string SchemeOf(const std::string& url) {
  size_t colon = url.find(':');
  return colon == std::string::npos ? std::string() : ToLowerAscii(url.substr(0, colon));
}

// The network's answer to one request, collected whole.
class NetworkClient : public CefURLRequestClient {
 public:
  explicit NetworkClient(std::function<void(InProcessEngine::FetchResult)> done)
      : done_(std::move(done)) {}
  void OnRequestComplete(CefRefPtr<CefURLRequest> request) override {
    InProcessEngine::FetchResult result;
    result.to_network = true;
    result.response = request->GetResponse();
    // On success this is ERR_NONE. A failed status keeps the request's own error, or ERR_FAILED
    // when it reported none, so a failure never reaches done_ as ERR_NONE.
    result.error = request->GetRequestStatus() == UR_SUCCESS ? ERR_NONE
                   : request->GetRequestError() != ERR_NONE ? request->GetRequestError()
                                                            : ERR_FAILED;
    result.body = std::move(body_);
    // The length is the number of bytes collected through OnDownloadData, not a length the
    // response declared.
    result.length = static_cast<int64_t>(result.body.size());
    if (done_) done_(std::move(result));
  }
  void OnUploadProgress(CefRefPtr<CefURLRequest>, int64_t, int64_t) override {}
  void OnDownloadProgress(CefRefPtr<CefURLRequest>, int64_t, int64_t) override {}
  void OnDownloadData(CefRefPtr<CefURLRequest>, const void* data, size_t length) override {
    body_.append(static_cast<const char*>(data), length);
  }
  // Declines every authentication challenge.
  bool GetAuthCredentials(bool, const CefString&, int, const CefString&, const CefString&,
                          CefRefPtr<CefAuthCallback>) override {
    return false;
  }

 private:
  std::function<void(InProcessEngine::FetchResult)> done_;
  std::string body_;
  IMPLEMENT_REFCOUNTING(NetworkClient);
};

}  // namespace

// ---- Page state ----

struct InProcessEngine::Frame {
  // What the host is told of this frame: id, parent, name, URL, context, setup and the committed
  // document.
  FrameInfo info;
  uint64_t navigation = 0;   // the navigation that may commit
  std::string navigation_url;
  uint64_t request_id = 0;   // its document request, while it runs
};

// One browser's state, shared through pages_. A closed page stays in the map with closed set, so
// Snapshot still reports it while FindOpen skips it.
struct InProcessEngine::Page {
  BrowserSpec spec;
  bool closed = false;
  std::vector<FrameId> order;  // the main frame first
  std::map<FrameId, Frame> frames;
  std::vector<std::string> history;
  // -1 means no entry yet. CommitNavigation drops the entries after this index before appending a
  // new one.
  int history_index = -1;
  // Counts frames with a navigation in flight, not requests. A navigation that supersedes another
  // in the same frame adds nothing; FinishLoad, DetachFrame and main-frame commits take counts
  // off.
  int loads = 0;  // navigations running
  double zoom_level = 0;
  int width = 0;
  int height = 0;
  float scale = 1.0f;
  bool hidden = false;
  bool focused = false;
  // Number of Invalidate calls, for Snapshot.
  int invalidations = 0;
  // What the page shows (its last Paint or ChangePicture); null before.
  std::shared_ptr<const PaintFrame> picture;
  std::vector<ExecutedScript> scripts;
  std::vector<InputRecord> input;
  std::vector<DragRecord> drags;
  // Set by AnswerDrags; SendDragEvent derives each answered operation from it.
  DragAnswer drag_answer;
  std::vector<MenuItem> menu;
  bool menu_open = false;
  // Kept until ChooseMenuItem takes it and calls it once.
  std::function<void(int)> menu_chosen;
};

// The document request's outcome, turned into a commit or a failure.
class InProcessEngine::DocumentResponder : public RequestResponder {
 public:
  DocumentResponder(InProcessEngine* engine, Navigation navigation)
      : engine_(engine), navigation_(std::move(navigation)) {}

  // about: URLs commit at once with status 0 and an empty document. Others are fetched, then
  // commit with the response's status and body or fail with the fetch error.
  void ContinueToNetwork() override {
    const std::string scheme = SchemeOf(navigation_.url);
    if (scheme == "about") {
      engine_->CommitNavigation(navigation_, 0, std::string());
      return;
    }
    // The callback captures copies of the engine pointer and navigation rather than this, so it
    // does not reach into the responder when it runs later.
    Navigation navigation = navigation_;
    InProcessEngine* engine = engine_;
    engine_->FetchFromNetwork(MakeGet(navigation_.url), [engine, navigation](FetchResult r) {
      if (r.error != ERR_NONE) {
        engine->FailNavigation(navigation, r.error);
      } else {
        engine->CommitNavigation(navigation, r.response ? r.response->GetStatus() : 0,
                                 std::move(r.body));
      }
    });
  }

  void Fail(cef_errorcode_t error) override { engine_->FailNavigation(navigation_, error); }

  // Only the status and redirect target are kept here; Complete decides from them.
  void Respond(CefRefPtr<CefResponse> response, int64_t, const std::string& redirect_url) override {
    status_ = response ? response->GetStatus() : 0;
    redirect_ = redirect_url;
  }

  // Keeps at most kMaxKeptDocument bytes. With 10 bytes of room left and 30 arriving, only the
  // first 10 are appended; once full, further data is dropped.
  void Data(const void* data, size_t length) override {
    if (body_.size() < kMaxKeptDocument) {
      body_.append(static_cast<const char*>(data),
                   std::min(length, kMaxKeptDocument - body_.size()));
    }
  }

  // Checks run in order: an error fails the navigation, a redirect target restarts it, and only
  // then does the kept body commit with the kept status.
  void Complete(cef_errorcode_t error) override {
    if (error != ERR_NONE) {
      engine_->FailNavigation(navigation_, error);
    } else if (!redirect_.empty()) {
      if (navigation_.redirects >= kMaxRedirects) {
        engine_->FailNavigation(navigation_, ERR_TOO_MANY_REDIRECTS);
        return;
      }
      Navigation next = navigation_;
      next.url = redirect_;
      next.is_redirect = true;
      next.redirects++;
      // The follow-up carries the new URL, is_redirect, one more redirect and the server-redirect
      // flag on top of the original transition.
      next.transition = static_cast<cef_transition_type_t>(next.transition |
                                                           TT_SERVER_REDIRECT_FLAG);
      // This navigation is still pending in the frame, so StartNavigation treats the follow-up as
      // superseding it. The old request is reported cancelled, the load count stays as it is, and
      // loading is not reported again.
      engine_->StartNavigation(next);
    } else {
      engine_->CommitNavigation(navigation_, status_, std::move(body_));
    }
  }

 private:
  // The engine outlives every responder: Stop fails their loads first.
  InProcessEngine* engine_;
  const Navigation navigation_;
  int status_ = 0;
  std::string redirect_;
  std::string body_;
};

// A sub-resource request's outcome, collected for the test.
class InProcessEngine::FetchResponder : public RequestResponder {
 public:
  FetchResponder(InProcessEngine* engine, CefRefPtr<CefRequest> request,
                 std::function<void(FetchResult)> done)
      : engine_(engine), request_(request), done_(std::move(done)) {}

  // Passes done_ on to the network fetch, which then answers in this responder's place.
  void ContinueToNetwork() override { engine_->FetchFromNetwork(request_, std::move(done_)); }
  void Fail(cef_errorcode_t error) override {
    result_.error = error;
    Deliver();
  }
  void Respond(CefRefPtr<CefResponse> response, int64_t length,
               const std::string& redirect_url) override {
    result_.response = response;
    result_.length = length;
    result_.redirect_url = redirect_url;
  }
  void Data(const void* data, size_t length) override {
    result_.body.append(static_cast<const char*>(data), length);
  }
  void Complete(cef_errorcode_t error) override {
    result_.error = error;
    Deliver();
  }

 private:
  // Calls done_ at most once; clearing it afterwards makes a second Fail or Complete deliver
  // nothing.
  void Deliver() {
    if (done_) std::move(done_)(std::move(result_));
    done_ = nullptr;
  }
  InProcessEngine* engine_;
  CefRefPtr<CefRequest> request_;
  std::function<void(FetchResult)> done_;
  FetchResult result_;
};

InProcessEngine::InProcessEngine() = default;

InProcessEngine::~InProcessEngine() {
  InProcessEngine* self = this;
  // Clears g_current only if it still names this engine, leaving a newer engine current.
  g_current.compare_exchange_strong(self, nullptr);
}

InProcessEngine* InProcessEngine::Current() { return g_current.load(); }

// ---- Engine: life ----

bool InProcessEngine::Start(const EngineStartParams& params) {
  host_ = params.host;
  {
    MutexLock lock(&mutex_);
    running_ = true;
  }
  // From here until Stop or destruction, Current returns this engine.
  g_current = this;
  // The renderer side would run in processes forked from the zygote,
  // launched before initialisation returns; the child-launch hook sees that
  // command line as it would there. The launcher never waits for TID_UI, so
  // waiting for it here is safe.
  CefRefPtr<CefCommandLine> zygote = MakeZygoteCommandLine(params.command_line, *params.settings);
  // The promise lives on this stack, and the wait below keeps it alive until LaunchZygote has set
  // it. If posting fails, the task never runs and nothing waits.
  std::promise<void> launched;
  std::future<void> done = launched.get_future();
  if (CefPostTask(TID_PROCESS_LAUNCHER, CefCreateClosureTask(base::BindOnce(
                                            &LaunchZygote, params.app, zygote, &launched)))) {
    done.wait();
  }
  {
    MutexLock lock(&g_zygote_mutex);
    // The zygote command line is recorded whether or not the launch task could be posted.
    g_zygote_command_line = zygote;
  }
  // Start reports success only with a host and a posted renderer-start task.
  return host_ && CefPostTask(TID_RENDERER,
                              CefCreateClosureTask(base::BindOnce(&StartRenderer, params.app)));
}

void InProcessEngine::Stop() {
  // Moves every page out under the lock, so no later call finds one; the pages are released when
  // the local map goes out of scope.
  std::map<BrowserId, std::shared_ptr<Page>> pages;
  std::vector<uint64_t> requests;
  {
    MutexLock lock(&mutex_);
    // With running_ false, StartNavigation, IsCurrent and FinishLoad refuse, so answers from
    // responders still in flight change nothing.
    running_ = false;
    pages.swap(pages_);
    for (auto& entry : pages) {
      for (auto& frame : entry.second->frames) {
        if (frame.second.request_id) requests.push_back(frame.second.request_id);
      }
    }
  }
  {
    MutexLock lock(&g_zygote_mutex);
    g_zygote_command_line = nullptr;
  }
  InProcessEngine* self = this;
  g_current.compare_exchange_strong(self, nullptr);
}

// ---- Engine: pages ----

void InProcessEngine::CreateBrowser(const BrowserSpec& spec) {
  // The page is built before taking the lock and dropped if the engine is not running. Otherwise
  // the host hears of the main frame, with parent 0, before any navigation starts.
  auto page = std::make_shared<Page>();
  page->spec = spec;
  page->width = spec.width;
  page->height = spec.height;
  page->scale = spec.device_scale_factor;
  Frame main;
  main.info.id = spec.main_frame;
  page->frames[spec.main_frame] = main;
  page->order.push_back(spec.main_frame);
  {
    MutexLock lock(&mutex_);
    if (!running_) return;
    pages_[spec.id] = page;
  }
  host_->OnFrameAttached(spec.id, spec.main_frame, 0, std::string());
  if (spec.devtools_for) {
    // A DevTools front end shows the inspected page's tools; here it loads
    // its own address so routing and load reports are as for any page.
    Navigation navigation;
    navigation.browser = spec.id;
    navigation.frame = spec.main_frame;
    navigation.url = "devtools://devtools/inspector.html";
    StartNavigation(navigation);
    return;
  }
  // An empty start URL leaves the page with no navigation, no history and history_index -1.
  if (!spec.url.empty()) {
    Navigation navigation;
    navigation.browser = spec.id;
    navigation.frame = spec.main_frame;
    navigation.url = spec.url;
    StartNavigation(navigation);
  }
}

// Marks the page closed instead of removing it and clears every frame's pending navigation, so
// late responder answers fail IsCurrent. It then reports cancelled requests and released contexts
// outside the lock, before the close report.
void InProcessEngine::CloseBrowser(BrowserId browser) {
  std::vector<std::pair<FrameId, ContextId>> contexts;
  std::vector<uint64_t> requests;
  bool known = false;
  {
    MutexLock lock(&mutex_);
    auto found = pages_.find(browser);
    if (found != pages_.end() && !found->second->closed) {
      known = true;
      Page& page = *found->second;
      page.closed = true;
      for (auto& entry : page.frames) {
        if (entry.second.info.context) {
          contexts.emplace_back(entry.first, entry.second.info.context);
        }
        if (entry.second.request_id) requests.push_back(entry.second.request_id);
        entry.second.navigation = 0;
        entry.second.request_id = 0;
      }
    }
  }
  for (uint64_t id : requests) host_->OnRequestCancelled(id);
  ReleaseContexts(browser, contexts);
  // An unknown page is answered too: the layer waits for this report.
  (void)known;
  host_->OnPageClosed(browser);
}

void InProcessEngine::ReleaseContexts(BrowserId browser,
                                      std::vector<std::pair<FrameId, ContextId>> contexts) {
  for (auto& entry : contexts) host_->OnContextReleased(browser, entry.first, entry.second);
}

// ---- Navigation ----

void InProcessEngine::StartNavigation(Navigation navigation) {
  bool first_load;
  bool can_back, can_forward;
  uint64_t superseded = 0;
  // Bookkeeping happens under the lock. The host calls after it cancel the superseded request
  // before loading is reported and before the new request is sent.
  PageRequest request;
  {
    MutexLock lock(&mutex_);
    auto found = pages_.find(navigation.browser);
    // Navigations on a stopped engine, an unknown or closed page, or an unknown frame are dropped
    // without any report.
    if (!running_ || found == pages_.end() || found->second->closed) return;
    Page& page = *found->second;
    auto frame = page.frames.find(navigation.frame);
    if (frame == page.frames.end()) return;
    // Every navigation gets a fresh sequence. Only the frame's latest one passes IsCurrent, so
    // answers meant for older ones are ignored.
    navigation.sequence = next_sequence_++;
    // A frame already navigating is superseded: its request is cancelled and loads is not raised
    // again. An idle frame starts a new load.
    if (frame->second.navigation) {
      superseded = frame->second.request_id;
    } else {
      page.loads++;
    }
    // Loading is reported only when this navigation took the page from 0 to 1 running loads.
    first_load = page.loads == 1 && !frame->second.navigation;
    frame->second.navigation = navigation.sequence;
    frame->second.navigation_url = navigation.url;
    request.id = g_next_request_id.fetch_add(1);
    frame->second.request_id = request.id;
    can_back = page.history_index > 0;
    can_forward = page.history_index + 1 < static_cast<int>(page.history.size());
    request.browser = navigation.browser;
    request.frame = navigation.frame;
    request.is_main_frame = navigation.frame == page.spec.main_frame;
  }
  if (superseded) host_->OnRequestCancelled(superseded);
  if (first_load) host_->OnLoadingStateChange(navigation.browser, true, can_back, can_forward);
  request.request = MakeGet(navigation.url);
  request.is_navigation = true;
  request.user_gesture = navigation.user_gesture;
  request.is_redirect = navigation.is_redirect;
  request.responder = std::make_shared<DocumentResponder>(this, navigation);
  host_->OnRequest(std::move(request));
}

// The caller must hold mutex_. Returns true only while the engine runs, the page is open, the
// frame exists and its pending sequence equals this navigation's.
bool InProcessEngine::IsCurrent(const Navigation& navigation) {
  auto found = pages_.find(navigation.browser);
  if (!running_ || found == pages_.end() || found->second->closed) return false;
  auto frame = found->second->frames.find(navigation.frame);
  return frame != found->second->frames.end() &&
         frame->second.navigation == navigation.sequence;
}

void InProcessEngine::CommitNavigation(const Navigation& navigation, int http_status,
                                       std::string document) {
  ContextId old_context = 0;
  // The context id is taken before the lock; if the navigation turns out stale, the id simply goes
  // unused.
  const ContextId context = g_next_context_id.fetch_add(1);
  {
    MutexLock lock(&mutex_);
    if (!IsCurrent(navigation)) return;
    Page& page = *pages_[navigation.browser];
    Frame& frame = page.frames[navigation.frame];
    frame.navigation = 0;
    frame.request_id = 0;
    // The old context is released to the host only after the lock is dropped.
    old_context = frame.info.context;
    frame.info.url = navigation.url;
    frame.info.context = context;
    // The new context starts not ready and with a default setup. CallFunction refuses it until the
    // host's callback below stores the setup.
    frame.info.context_ready = false;
    frame.info.setup = ContextSetup();
    frame.info.http_status = http_status;
    frame.info.document = std::move(document);
    if (navigation.frame == page.spec.main_frame) {
      // A history navigation with a valid target only moves the index. Any other main-frame commit
      // drops the forward entries and appends: history [a,b,c] at index 0, committing d, becomes
      // [a,d] at index 1.
      if (navigation.history_target >= 0 &&
          navigation.history_target < static_cast<int>(page.history.size())) {
        page.history_index = navigation.history_target;
      } else {
        page.history.resize(static_cast<size_t>(page.history_index + 1));
        page.history.push_back(navigation.url);
        page.history_index = static_cast<int>(page.history.size()) - 1;
      }
      // A new document of the main frame drops the old sub-frames.
      for (auto it = page.frames.begin(); it != page.frames.end();) {
        // A dropped sub-frame that is still navigating takes its load off the count here, because
        // its frame is gone and its own answer will fail IsCurrent without reaching FinishLoad.
        if (it->first != page.spec.main_frame && it->second.navigation) page.loads--;
        it = it->first == page.spec.main_frame ? std::next(it) : page.frames.erase(it);
      }
      page.order.assign(1, page.spec.main_frame);
    }
  }
  const BrowserId browser = navigation.browser;
  const FrameId frame = navigation.frame;
  // Host order: release of the old context, address change, load start, then context creation.
  // Load end waits for the embedder's setup.
  if (old_context) host_->OnContextReleased(browser, frame, old_context);
  host_->OnAddressChange(browser, frame, navigation.url);
  host_->OnLoadStart(browser, frame, navigation.url, navigation.transition);
  // The document's scripts run once the embedder set the context up; its
  // load ends after that, as a browser's does.
  host_->OnContextCreated(browser, frame, context,
                          [this, browser, frame, context, http_status](ContextSetup setup) {
                            // If the frame's context changed before the embedder answered, the
                            // setup is dropped and only the load count is reduced. A page that is
                            // already gone ends nothing.
                            bool superseded = false;
                            {
                              MutexLock lock(&mutex_);
                              auto page = pages_.find(browser);
                              if (page == pages_.end()) return;
                              auto f = page->second->frames.find(frame);
                              if (f == page->second->frames.end() ||
                                  f->second.info.context != context) {
                                // A newer document took the frame: this
                                // load ends without a load end of its own.
                                superseded = true;
                              } else {
                                f->second.info.setup = std::move(setup);
                                f->second.info.context_ready = true;
                              }
                            }
                            if (superseded) {
                              FinishLoad(browser);
                              return;
                            }
                            host_->OnLoadEnd(browser, frame, http_status);
                            FinishLoad(browser);
                          });
}

void InProcessEngine::FailNavigation(const Navigation& navigation, cef_errorcode_t error) {
  {
    MutexLock lock(&mutex_);
    if (!IsCurrent(navigation)) return;
    Frame& frame = pages_[navigation.browser]->frames[navigation.frame];
    frame.navigation = 0;
    frame.request_id = 0;
  }
  // Error text is "net::ERR_ABORTED" only for ERR_ABORTED and "net::ERR_FAILED" for every other
  // code; the load then ends.
  host_->OnLoadError(navigation.browser, navigation.frame, error,
                     error == ERR_ABORTED ? "net::ERR_ABORTED" : "net::ERR_FAILED",
                     navigation.url);
  FinishLoad(navigation.browser);
}

// One navigation has ended; the page stops loading with the last one.
void InProcessEngine::FinishLoad(BrowserId browser) {
  bool done;
  bool can_back, can_forward;
  {
    MutexLock lock(&mutex_);
    auto found = pages_.find(browser);
    if (!running_ || found == pages_.end() || found->second->closed) return;
    Page& page = *found->second;
    // The count never drops below zero. A page that stops loading reports its back and forward
    // state with the change.
    if (page.loads > 0) page.loads--;
    done = page.loads == 0;
    can_back = page.history_index > 0;
    can_forward = page.history_index + 1 < static_cast<int>(page.history.size());
  }
  if (done) host_->OnLoadingStateChange(browser, false, can_back, can_forward);
}

// Chooses by scheme: http and https go to a CefURLRequest on TID_IO, file reads the local file,
// about answers with empty success, and anything else fails with ERR_UNKNOWN_URL_SCHEME. Every
// result sets to_network. The last two cases call done on the caller's thread before returning.
void InProcessEngine::FetchFromNetwork(CefRefPtr<CefRequest> request,
                                       std::function<void(FetchResult)> done) {
  const std::string url = request->GetURL().ToString();
  const std::string scheme = SchemeOf(url);
  if (scheme == "http" || scheme == "https") {
    // URL requests call back on the thread that created them: TID_IO.
    CefPostTask(TID_IO, CefCreateClosureTask(base::BindOnce(
                            [](CefRefPtr<CefRequest> request,
                               std::function<void(FetchResult)> done) {
                              CefURLRequest::Create(request, new NetworkClient(done), nullptr);
                            },
                            request, std::move(done))));
    return;
  }
  if (scheme == "file") {
    // File reads run on the blocking file thread. The path is percent-decoded, keeping path
    // separators escaped, and a parse failure, empty path or open failure gives
    // ERR_FILE_NOT_FOUND.
    CefPostTask(TID_FILE_USER_BLOCKING,
                CefCreateClosureTask(base::BindOnce(
                    [](std::string url, std::function<void(FetchResult)> done) {
                      FetchResult result;
                      result.to_network = true;
                      CefURLParts parts;
                      std::string path;
                      if (CefParseURL(url, parts)) {
                        path = CefURIDecode(CefString(&parts.path), true,
                                            static_cast<cef_uri_unescape_rule_t>(
                                                UU_SPACES | UU_URL_SPECIAL_CHARS_EXCEPT_PATH_SEPARATORS))
                                   .ToString();
                      }
                      std::ifstream in(path, std::ios::binary);
                      if (path.empty() || !in) {
                        result.error = ERR_FILE_NOT_FOUND;
                      } else {
                        std::ostringstream body;
                        // Reads the whole file into memory.
                        body << in.rdbuf();
                        result.body = body.str();
                        result.length = static_cast<int64_t>(result.body.size());
                      }
                      done(std::move(result));
                    },
                    url, std::move(done))));
    return;
  }
  FetchResult result;
  result.to_network = true;
  result.error = scheme == "about" ? ERR_NONE : ERR_UNKNOWN_URL_SCHEME;
  done(std::move(result));
}

void InProcessEngine::LoadUrl(BrowserId browser, FrameId frame, const std::string& url) {
  Navigation navigation;
  navigation.browser = browser;
  navigation.frame = frame;
  navigation.url = url;
  // An explicit transition marks this as the embedder's own load.
  navigation.transition = TT_EXPLICIT;
  StartNavigation(navigation);
}

// Loads the history entry offset steps from the current one; at index 2, offset -1 loads
// history[1]. Out-of-range targets do nothing. history_index moves only when the navigation
// commits, through history_target.
void InProcessEngine::HistoryNavigate(BrowserId browser, int offset) {
  Navigation navigation;
  {
    MutexLock lock(&mutex_);
    auto found = pages_.find(browser);
    if (found == pages_.end() || found->second->closed) return;
    Page& page = *found->second;
    const int target = page.history_index + offset;
    if (target < 0 || target >= static_cast<int>(page.history.size())) return;
    navigation.browser = browser;
    navigation.frame = page.spec.main_frame;
    navigation.url = page.history[static_cast<size_t>(target)];
    navigation.history_target = target;
    // Offset 0 reloads with TT_RELOAD; other offsets are explicit back or forward navigations.
    navigation.transition =
        offset == 0 ? TT_RELOAD
                    : static_cast<cef_transition_type_t>(TT_EXPLICIT | TT_FORWARD_BACK_FLAG);
  }
  StartNavigation(navigation);
}

void InProcessEngine::GoBack(BrowserId browser) { HistoryNavigate(browser, -1); }
void InProcessEngine::GoForward(BrowserId browser) { HistoryNavigate(browser, 1); }
// The second argument has no effect here.
void InProcessEngine::Reload(BrowserId browser, bool) { HistoryNavigate(browser, 0); }

// Each pending navigation is rebuilt from its frame's stored sequence and URL, so FailNavigation's
// IsCurrent check matches it. Each request is then reported cancelled and its navigation fails
// with ERR_ABORTED, which also ends the load. Closed pages yield nothing, because CloseBrowser
// cleared their navigations.
void InProcessEngine::StopLoad(BrowserId browser) {
  std::vector<std::pair<uint64_t, Navigation>> stopped;
  {
    MutexLock lock(&mutex_);
    auto found = pages_.find(browser);
    if (found == pages_.end()) return;
    for (auto& entry : found->second->frames) {
      if (!entry.second.navigation) continue;
      Navigation navigation;
      navigation.browser = browser;
      navigation.frame = entry.first;
      navigation.url = entry.second.navigation_url;
      navigation.sequence = entry.second.navigation;
      stopped.emplace_back(entry.second.request_id, navigation);
    }
  }
  for (auto& entry : stopped) {
    host_->OnRequestCancelled(entry.first);
    FailNavigation(entry.second, ERR_ABORTED);
  }
}

// ---- Engine: recorded commands ----

namespace {

// Returns a raw pointer to the open page, or null for unknown or closed pages; it is valid only
// while mutex_ is held.
template <typename Map>
auto FindOpen(Map& pages, BrowserId browser) -> decltype(pages.begin()->second.get()) {
  auto found = pages.find(browser);
  return found == pages.end() || found->second->closed ? nullptr : found->second.get();
}

}  // namespace

// Only records the script for Snapshot; nothing runs. Frame ids are not checked, so scripts for
// unknown frames are recorded too.
void InProcessEngine::ExecuteJavaScript(BrowserId browser, FrameId frame, const std::string& code,
                                        const std::string& script_url, int start_line) {
  MutexLock lock(&mutex_);
  if (Page* page = FindOpen(pages_, browser)) {
    page->scripts.push_back({frame, code, script_url, start_line});
  }
}

// Like the other recorded commands, this only stores the value on an open page and drops calls for
// unknown or closed pages.
void InProcessEngine::SetZoomLevel(BrowserId browser, double level) {
  MutexLock lock(&mutex_);
  if (Page* page = FindOpen(pages_, browser)) page->zoom_level = level;
}

void InProcessEngine::SetViewSize(BrowserId browser, int width, int height, float scale) {
  MutexLock lock(&mutex_);
  if (Page* page = FindOpen(pages_, browser)) {
    page->width = width;
    page->height = height;
    page->scale = scale;
  }
}

void InProcessEngine::SetHidden(BrowserId browser, bool hidden) {
  MutexLock lock(&mutex_);
  if (Page* page = FindOpen(pages_, browser)) page->hidden = hidden;
}

// Counts the request and, outside the lock, repaints the last picture. Before any Paint or
// ChangePicture, nothing is painted.
void InProcessEngine::Invalidate(BrowserId browser) {
  std::shared_ptr<const PaintFrame> picture;
  {
    MutexLock lock(&mutex_);
    Page* page = FindOpen(pages_, browser);
    if (!page) return;
    page->invalidations++;
    picture = page->picture;
  }
  if (picture) host_->OnPaint(browser, std::move(picture));
}

void InProcessEngine::SetFocus(BrowserId browser, bool focus) {
  MutexLock lock(&mutex_);
  if (Page* page = FindOpen(pages_, browser)) page->focused = focus;
}

void InProcessEngine::SendMouseClick(BrowserId browser, const MouseInput& event,
                                     cef_mouse_button_type_t button, bool mouse_up,
                                     int click_count) {
  // The record is built before taking the lock, since only the append needs it.
  InputRecord record;
  record.kind = InputRecord::kMouseClick;
  record.mouse = event;
  record.button = button;
  record.mouse_up = mouse_up;
  record.click_count = click_count;
  MutexLock lock(&mutex_);
  if (Page* page = FindOpen(pages_, browser)) page->input.push_back(record);
}

void InProcessEngine::SendMouseMove(BrowserId browser, const MouseInput& event,
                                    bool mouse_leave) {
  InputRecord record;
  record.kind = InputRecord::kMouseMove;
  record.mouse = event;
  record.mouse_leave = mouse_leave;
  MutexLock lock(&mutex_);
  if (Page* page = FindOpen(pages_, browser)) page->input.push_back(record);
}

void InProcessEngine::SendMouseWheel(BrowserId browser, const MouseInput& event, int delta_x,
                                     int delta_y) {
  InputRecord record;
  record.kind = InputRecord::kMouseWheel;
  record.mouse = event;
  record.delta_x = delta_x;
  record.delta_y = delta_y;
  MutexLock lock(&mutex_);
  if (Page* page = FindOpen(pages_, browser)) page->input.push_back(record);
}

void InProcessEngine::SendKey(BrowserId browser, const KeyInput& event) {
  InputRecord record;
  record.kind = InputRecord::kKey;
  record.key = event;
  MutexLock lock(&mutex_);
  if (Page* page = FindOpen(pages_, browser)) page->input.push_back(record);
}

// When given, answered gets exactly one operation after the lock is released: DRAG_OPERATION_NONE
// for leaves and for unknown or closed pages, otherwise what PageDragOperation derives from the
// page's stored answer and the allowed operations.
void InProcessEngine::SendDragEvent(BrowserId browser, DragPhase phase, int x, int y,
                                    const DragInput& input,
                                    std::function<void(uint32_t operation)> answered) {
  uint32_t operation = DRAG_OPERATION_NONE;
  {
    MutexLock lock(&mutex_);
    if (Page* page = FindOpen(pages_, browser)) {
      // A leave is no question to the page.
      if (phase != DragPhase::kLeave) {
        operation = PageDragOperation(page->drag_answer.prevent_default,
                                      page->drag_answer.drop_effect, input.allowed_operations);
      }
      // Every event on an open page is recorded, leaves included, together with the operation it
      // was answered with.
      page->drags.push_back({phase, x, y, input, operation});
    }
  }
  if (answered) answered(operation);
}

// An open page with items keeps the menu and callback until ChooseMenuItem. Otherwise chosen gets
// -1 at once, after the lock is released.
void InProcessEngine::ShowContextMenu(BrowserId browser, const std::vector<MenuItem>& items,
                                      std::function<void(int)> chosen) {
  {
    MutexLock lock(&mutex_);
    Page* page = FindOpen(pages_, browser);
    if (page && !items.empty()) {
      page->menu = items;
      page->menu_open = true;
      page->menu_chosen = std::move(chosen);
      return;
    }
  }
  chosen(-1);
}

// ---- Page side ----

std::vector<BrowserId> InProcessEngine::Pages() {
  // Closed pages are listed too, because CloseBrowser keeps them in pages_.
  MutexLock lock(&mutex_);
  std::vector<BrowserId> ids;
  for (auto& entry : pages_) ids.push_back(entry.first);
  return ids;
}

// Copies the page's state for a test. Closed pages still answer with closed set; only unknown ones
// return false. loading is true while any navigation runs.
bool InProcessEngine::Snapshot(BrowserId browser, PageInfo* info) {
  MutexLock lock(&mutex_);
  auto found = pages_.find(browser);
  if (found == pages_.end()) return false;
  const Page& page = *found->second;
  info->spec = page.spec;
  info->closed = page.closed;
  info->frames.clear();
  // order decides the listing, main frame first; ids no longer in frames are skipped.
  for (FrameId id : page.order) {
    auto frame = page.frames.find(id);
    if (frame != page.frames.end()) info->frames.push_back(frame->second.info);
  }
  info->history = page.history;
  info->history_index = page.history_index;
  info->loading = page.loads > 0;
  info->zoom_level = page.zoom_level;
  info->width = page.width;
  info->height = page.height;
  info->scale = page.scale;
  info->hidden = page.hidden;
  info->focused = page.focused;
  info->invalidations = page.invalidations;
  info->scripts = page.scripts;
  info->input = page.input;
  info->drags = page.drags;
  info->menu = page.menu;
  info->menu_open = page.menu_open;
  return true;
}

void InProcessEngine::Navigate(BrowserId browser, FrameId frame, const std::string& url,
                               bool user_gesture) {
  Navigation navigation;
  navigation.browser = browser;
  navigation.frame = frame;
  navigation.url = url;
  navigation.user_gesture = user_gesture;
  // A page-started navigation, as from a link; user_gesture goes onto the request.
  navigation.transition = TT_LINK;
  StartNavigation(navigation);
}

FrameId InProcessEngine::AttachFrame(BrowserId browser, FrameId parent, const std::string& name,
                                     const std::string& url) {
  // The id from NewFrameId is taken before the lock. If the page is closed or the parent unknown,
  // 0 is returned and no frame exists.
  const FrameId id = NewFrameId();
  {
    MutexLock lock(&mutex_);
    Page* page = FindOpen(pages_, browser);
    if (!page || !page->frames.count(parent)) return 0;
    Frame frame;
    frame.info.id = id;
    frame.info.parent = parent;
    frame.info.name = name;
    page->frames[id] = frame;
    page->order.push_back(id);
  }
  // The host hears of the frame before its first navigation, which loads url as an automatic
  // subframe load.
  host_->OnFrameAttached(browser, id, parent, name);
  Navigation navigation;
  navigation.browser = browser;
  navigation.frame = id;
  navigation.url = url;
  navigation.transition = TT_AUTO_SUBFRAME;
  StartNavigation(navigation);
  return id;
}

void InProcessEngine::DetachFrame(BrowserId browser, FrameId frame) {
  ContextId context = 0;
  uint64_t request = 0;
  {
    MutexLock lock(&mutex_);
    Page* page = FindOpen(pages_, browser);
    // The main frame cannot be detached.
    if (!page || frame == page->spec.main_frame) return;
    auto found = page->frames.find(frame);
    if (found == page->frames.end()) return;
    context = found->second.info.context;
    request = found->second.request_id;
    // A frame that is still navigating takes its load off the count.
    if (found->second.navigation && page->loads > 0) page->loads--;
    page->frames.erase(found);
    page->order.erase(std::remove(page->order.begin(), page->order.end(), frame),
                      page->order.end());
  }
  // The request is cancelled and the context released before the detach report.
  if (request) host_->OnRequestCancelled(request);
  if (context) host_->OnContextReleased(browser, frame, context);
  host_->OnFrameDetached(browser, frame);
}

void InProcessEngine::RenameFrame(BrowserId browser, FrameId frame, const std::string& name) {
  {
    MutexLock lock(&mutex_);
    Page* page = FindOpen(pages_, browser);
    // The name changes, and the host hears of it, only for a frame of an open page.
    if (!page || !page->frames.count(frame)) return;
    page->frames[frame].info.name = name;
  }
  host_->OnFrameNameChanged(browser, frame, name);
}

void InProcessEngine::Fetch(BrowserId browser, FrameId frame, CefRefPtr<CefRequest> request,
                            std::function<void(FetchResult)> done) {
  PageRequest page_request;
  page_request.id = g_next_request_id.fetch_add(1);
  page_request.browser = browser;
  page_request.frame = frame;
  page_request.request = request;
  // As Chromium tells it: the Origin header when the page sent one,
  // otherwise the document of the requesting frame.
  page_request.initiator = request ? request->GetHeaderByName("Origin").ToString() : "";
  {
    MutexLock lock(&mutex_);
    Page* page = FindOpen(pages_, browser);
    // When page is null this iterator is default-built and never compared, because page is checked
    // first.
    auto found = page ? page->frames.find(frame) : decltype(page->frames.end()){};
    if (page && found != page->frames.end()) {
      // is_main_frame and the document-based initiator are filled in only for a known frame; the
      // request goes to the host either way.
      page_request.is_main_frame = frame == page->spec.main_frame;
      if (page_request.initiator.empty()) {
        page_request.initiator = DocumentOrigin(found->second.info.url);
      }
    }
  }
  page_request.responder = std::make_shared<FetchResponder>(this, request, std::move(done));
  host_->OnRequest(std::move(page_request));
}

void InProcessEngine::CallFunction(BrowserId browser, FrameId frame, const std::string& path,
                                   std::vector<JsValue> arguments,
                                   std::vector<StackFrameInfo> stack,
                                   std::function<void(FunctionResult)> done) {
  FunctionCall call;
  bool found_function = false;
  {
    MutexLock lock(&mutex_);
    Page* page = FindOpen(pages_, browser);
    auto f = page ? page->frames.find(frame) : decltype(page->frames.end()){};
    // Only a frame whose context the embedder has set up can be called into.
    if (page && f != page->frames.end() && f->second.info.context_ready) {
      call.context = f->second.info.context;
      // Walks "a.b.c" through the globals the embedder set.
      JsValue receiver = JsObject{};
      const JsValue* current = nullptr;
      JsValue globals = f->second.info.setup.globals;
      current = &globals;
      std::stringstream parts(path);
      std::string part;
      const JsValue* owner = nullptr;
      // Each dot-separated part must name a property of the current object; a non-object or a
      // missing name ends the walk with nothing found. For "a.b.f" with globals {a:{b:{f:fn}}},
      // owner ends as b and current as fn, so b becomes the receiver.
      while (current && std::getline(parts, part, '.')) {
        const auto* object = std::get_if<JsObject>(&current->value);
        owner = current;
        current = nullptr;
        if (!object) break;
        // With duplicate property names, the last match wins.
        for (const auto& property : *object) {
          if (property.first == part) current = &property.second;
        }
      }
      if (current) {
        if (const auto* function = std::get_if<JsFunction>(&current->value)) {
          call.function_id = function->id;
          call.receiver = owner ? *owner : JsValue();
          found_function = true;
        }
      }
    }
  }
  if (!found_function) {
    FunctionResult result;
    result.threw = true;
    // For example, "a.b" gives "a.b is not a function", for a path that is missing, not a
    // function, or in a frame that is not ready.
    result.exception = path + " is not a function";
    done(std::move(result));
    return;
  }
  call.arguments = std::move(arguments);
  call.stack = std::move(stack);
  host_->OnFunctionCalled(std::move(call), std::move(done));
}

// Stores the picture as the page's current one, so later Invalidate calls repaint it, then paints
// it outside the lock. Unknown or closed pages drop it.
void InProcessEngine::Paint(BrowserId browser, PaintFrame frame) {
  auto picture = std::make_shared<const PaintFrame>(std::move(frame));
  {
    MutexLock lock(&mutex_);
    Page* page = FindOpen(pages_, browser);
    if (!page) return;
    page->picture = picture;
  }
  host_->OnPaint(browser, std::move(picture));
}

// Replaces the picture without painting; the host sees it on the next Invalidate.
void InProcessEngine::ChangePicture(BrowserId browser, PaintFrame frame) {
  MutexLock lock(&mutex_);
  if (Page* page = FindOpen(pages_, browser)) {
    page->picture = std::make_shared<const PaintFrame>(std::move(frame));
  }
}

// This and the other plain page-side reports go straight to the host, without checking the page.
void InProcessEngine::RequestPopup(BrowserId browser, FrameId frame, PopupRequest popup,
                                   std::function<void()> refused) {
  host_->OnPopupRequested(browser, frame, popup, std::move(refused));
}

void InProcessEngine::AnswerDrags(BrowserId browser, DragAnswer answer) {
  MutexLock lock(&mutex_);
  if (Page* page = FindOpen(pages_, browser)) page->drag_answer = std::move(answer);
}

void InProcessEngine::RequestContextMenu(BrowserId browser, FrameId frame, int x, int y) {
  host_->OnContextMenuRequested(browser, frame, x, y);
}

// Only an open menu answers. The callback is taken and the menu cleared under the lock, then
// called outside it, so a second choice does nothing.
void InProcessEngine::ChooseMenuItem(BrowserId browser, int command_id) {
  std::function<void(int)> chosen;
  {
    MutexLock lock(&mutex_);
    Page* page = FindOpen(pages_, browser);
    if (!page || !page->menu_open) return;
    chosen = std::move(page->menu_chosen);
    page->menu_open = false;
    page->menu.clear();
  }
  if (chosen) chosen(command_id);
}

void InProcessEngine::CloseFromPage(BrowserId browser) { host_->OnCloseRequested(browser); }

void InProcessEngine::SetTitle(BrowserId browser, const std::string& title) {
  host_->OnTitleChange(browser, title);
}

void InProcessEngine::ShowStatus(BrowserId browser, const std::string& text) {
  host_->OnStatusMessage(browser, text);
}

void InProcessEngine::Console(BrowserId browser, ConsoleMessage message) {
  host_->OnConsoleMessage(browser, message);
}

void InProcessEngine::ThrowUncaught(BrowserId browser, FrameId frame, ExceptionInfo exception,
                                    std::vector<StackFrameInfo> stack) {
  ContextId context = 0;
  {
    MutexLock lock(&mutex_);
    Page* page = FindOpen(pages_, browser);
    if (!page || !page->frames.count(frame)) return;
    // The exception carries the frame's current context, or 0 before any commit.
    context = page->frames[frame].info.context;
  }
  host_->OnUncaughtException(browser, frame, context, exception, stack);
}

void InProcessEngine::Crash(BrowserId browser, cef_termination_status_t status) {
  host_->OnRenderProcessTerminated(browser, status);
}

// Null before Start and after Stop.
CefRefPtr<CefCommandLine> GetZygoteCommandLine() {
  MutexLock lock(&g_zygote_mutex);
  return g_zygote_command_line;
}

// The engine starts idle; pages can be created only after Start.
std::unique_ptr<Engine> CreateInProcessEngine() { return std::make_unique<InProcessEngine>(); }

}  // namespace cef_runtime
