// What a page's events tell the layer: frames, loads, addresses, titles,
// console messages and uncaught exceptions.

#include <algorithm>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

#include "runtime/chromium/chromium_engine_impl.h"
#include "runtime/chromium/net_errors.h"

namespace cef_runtime {

namespace {

// Chromium's own pages for failed loads: the failure is what the layer
// reports, never the error page as a document.
bool IsErrorPage(const std::string& url) { return url.rfind("chrome-error:", 0) == 0; }

// Only the listed types are mapped; every other type (for example "log", "info" or "table") logs
// as info.
cef_log_severity_t ConsoleLevel(const std::string& type) {
  if (type == "error" || type == "assert") return LOGSEVERITY_ERROR;
  if (type == "warning") return LOGSEVERITY_WARNING;
  if (type == "debug") return LOGSEVERITY_DEBUG;
  return LOGSEVERITY_INFO;
}

// A remote object as the console prints it.
std::string Describe(const Json& object) {
  // Tried in order: a value (strings bare, others as JSON text, so 42 gives "42"), then an
  // unserializable value such as NaN, then the description, then the bare type such as
  // "undefined".
  if (const Json* value = Member(object, "value")) {
    if (value->is_string()) return value->get<std::string>();
    return ToJsonText(*value);
  }
  const std::string unserializable = StringMember(object, "unserializableValue");
  if (!unserializable.empty()) return unserializable;
  const std::string description = StringMember(object, "description");
  if (!description.empty()) return description;
  return StringMember(object, "type");
}

std::vector<StackFrameInfo> StackOf(const Json& stack_trace) {
  std::vector<StackFrameInfo> frames;
  for (const Json& call : ArrayMember(stack_trace, "callFrames")) {
    StackFrameInfo frame;
    frame.script_name = StringMember(call, "url");
    frame.function_name = StringMember(call, "functionName");
    frame.line = static_cast<int>(IntMember(call, "lineNumber")) + 1;
    frame.column = static_cast<int>(IntMember(call, "columnNumber")) + 1;
    frames.push_back(std::move(frame));
  }
  return frames;
}

// Page.windowOpen's request: a window with a size or place of its own is a
// pop-up; others (links with a target, plain window.open) are tabs.
PopupRequest PopupFrom(const Json& params) {
  PopupRequest popup;
  popup.target_url = StringMember(params, "url");
  popup.target_frame_name = StringMember(params, "windowName");
  // "_blank" asks for no name, so the request carries an empty frame name.
  if (popup.target_frame_name == "_blank") popup.target_frame_name.clear();
  popup.user_gesture = BoolMember(params, "userGesture");
  popup.disposition = WOD_NEW_FOREGROUND_TAB;
  cef_popup_features_t& features = popup.features;
  // Each feature is "name=value"; entries without '=' are skipped. atoi turns a non-number into 0.
  // "width=400" sets width 400 and widthSet, and makes the request a pop-up. Any key other than
  // left, top, width or height leaves it a tab.
  for (const Json& feature : ArrayMember(params, "windowFeatures")) {
    if (!feature.is_string()) continue;
    const std::string text = feature.get<std::string>();
    const size_t equals = text.find('=');
    if (equals == std::string::npos) continue;
    const std::string name = text.substr(0, equals);
    const int value = atoi(text.c_str() + equals + 1);
    struct {
      const char* name;
      int* value;
      int* set;
    } const kFields[] = {{"left", &features.x, &features.xSet},
                         {"top", &features.y, &features.ySet},
                         {"width", &features.width, &features.widthSet},
                         {"height", &features.height, &features.heightSet}};
    for (const auto& field : kFields) {
      if (name != field.name) continue;
      *field.value = value;
      *field.set = 1;
      popup.disposition = WOD_NEW_POPUP;
      features.isPopup = 1;
    }
  }
  return popup;
}

}  // namespace

// Only the latest request is held: a second Add before a Take replaces the first.
void ChromiumEngine::PopupRequests::Add(PopupRequest popup) { last_ = std::move(popup); }

// Moves the request out and clears it, so each request is taken at most once; returns false when
// none is held.
bool ChromiumEngine::PopupRequests::Take(PopupRequest* popup) {
  if (!last_) return false;
  *popup = std::move(*last_);
  last_.reset();
  return true;
}

// Maps a DevTools frame id to the layer's id and makes a new Frame the first time one is seen. An
// empty id gives 0 and no frame. A new frame's parent is the frame named by parent_cdp if known,
// else the main frame. attached comes back true only for a new frame, which the caller must then
// announce to the host.
FrameId ChromiumEngine::FrameFor(Page* page, const std::string& cdp_id,
                                 const std::string& parent_cdp, const std::string& session,
                                 bool* attached) {
  *attached = false;
  if (cdp_id.empty()) return 0;
  auto known = page->frame_ids.find(cdp_id);
  if (known != page->frame_ids.end()) return known->second;
  FrameId parent = page->spec.main_frame;
  auto parent_known = page->frame_ids.find(parent_cdp);
  if (parent_known != page->frame_ids.end()) parent = parent_known->second;
  const FrameId id = NewFrameId();
  page->frame_ids[cdp_id] = id;
  Frame& frame = page->frames[id];
  frame.id = id;
  frame.cdp_id = cdp_id;
  frame.parent = parent;
  frame.session = session;
  *attached = true;
  return id;
}

// Unknown methods are ignored. A `first` handler sees only browser, params and session, even if
// the page is gone. A `with_page` handler runs only while FindPage finds the page. frame and
// frame_id are filled only when params' frameId is already mapped; otherwise frame stays null.
void ChromiumEngine::OnPageEvent(BrowserId browser, const std::string& method, const Json& params,
                                 const std::string& session) {
  struct Handler {
    // Runs first, whether or not the page is still there.
    void (ChromiumEngine::*first)(const PageEvent&);
    // Then, while the browser has its page.
    void (ChromiumEngine::*with_page)(PageEvent&);
  };
  // Built on first use and never freed, so it stays valid for the process's life.
  static const auto* const kHandlers = new std::map<std::string, Handler>{
      {"Page.windowOpen", {nullptr, &ChromiumEngine::OnWindowOpen}},
      {"Page.frameAttached", {nullptr, &ChromiumEngine::OnFrameAttached}},
      {"Page.frameDetached", {nullptr, &ChromiumEngine::OnFrameDetached}},
      {"Page.frameNavigated", {nullptr, &ChromiumEngine::OnFrameNavigated}},
      {"Page.navigatedWithinDocument", {nullptr, &ChromiumEngine::OnNavigatedWithinDocument}},
      {"Page.lifecycleEvent", {nullptr, &ChromiumEngine::OnLifecycleEvent}},
      {"Page.frameStartedLoading", {nullptr, &ChromiumEngine::OnFrameStartedLoading}},
      {"Page.frameStoppedLoading", {nullptr, &ChromiumEngine::OnFrameStoppedLoading}},
      {"Network.requestWillBeSent", {nullptr, &ChromiumEngine::OnRequestWillBeSent}},
      {"Network.responseReceived", {nullptr, &ChromiumEngine::OnResponseReceived}},
      {"Network.loadingFinished", {nullptr, &ChromiumEngine::OnLoadingFinished}},
      {"Network.loadingFailed",
       {&ChromiumEngine::OnLoadingFailedFirst, &ChromiumEngine::OnLoadingFailed}},
      {"Runtime.executionContextCreated", {nullptr, &ChromiumEngine::OnExecutionContextCreated}},
      {"Runtime.executionContextDestroyed",
       {nullptr, &ChromiumEngine::OnExecutionContextDestroyed}},
      {"Runtime.executionContextsCleared", {nullptr, &ChromiumEngine::OnExecutionContextsCleared}},
      {"Runtime.bindingCalled", {nullptr, &ChromiumEngine::OnBindingCalled}},
      {"Runtime.consoleAPICalled", {&ChromiumEngine::OnConsoleApiCalled, nullptr}},
      {"Runtime.exceptionThrown", {nullptr, &ChromiumEngine::OnExceptionThrown}},
  };
  auto found = kHandlers->find(method);
  if (found == kHandlers->end()) return;
  const Handler& handler = found->second;
  PageEvent event{browser, params, session};
  if (handler.first) (this->*handler.first)(event);
  if (!handler.with_page) return;
  event.page = FindPage(browser);
  if (!event.page) return;
  event.cdp_frame = StringMember(params, "frameId");
  auto known = event.page->frame_ids.find(event.cdp_frame);
  if (known != event.page->frame_ids.end()) {
    event.frame_id = known->second;
    event.frame = &event.page->frames[known->second];
  }
  (this->*handler.with_page)(event);
}

void ChromiumEngine::OnWindowOpen(PageEvent& event) {
  event.page->popups.Add(PopupFrom(event.params));
}

// Only a frame not seen before is announced, with an empty name. OnFrameNavigated later reports
// its real name as a rename.
void ChromiumEngine::OnFrameAttached(PageEvent& event) {
  bool attached = false;
  const FrameId frame =
      FrameFor(event.page, event.cdp_frame, StringMember(event.params, "parentFrameId"),
               event.session, &attached);
  if (!attached) return;
  host_->OnFrameAttached(event.browser, frame, event.page->frames[frame].parent, std::string());
}

void ChromiumEngine::OnFrameDetached(PageEvent& event) {
  // A frame moving into a process of its own lives on in another session.
  if (StringMember(event.params, "reason") == "swap") return;
  // The main frame is never dropped here, and a frame that was never mapped is ignored.
  if (!event.frame || event.frame_id == event.page->spec.main_frame) return;
  if (DropFrame(event.browser, event.page, event.frame_id)) ReportLoadingState(event.browser);
}

// Removes the frame from both maps and the loading set, releases its bridge context and tells the
// host. Returns true only when the frame was still loading, so the caller knows the loading state
// needs a new report.
bool ChromiumEngine::DropFrame(BrowserId browser, Page* page, FrameId frame) {
  auto found = page->frames.find(frame);
  if (found == page->frames.end()) return false;
  // Copied because erasing the entry destroys the Frame that holds these values.
  const std::string cdp = found->second.cdp_id;
  const ContextId context = found->second.context;
  page->frames.erase(found);
  page->frame_ids.erase(cdp);
  const bool was_loading = page->navigation.loading_frames.erase(cdp) > 0;
  if (context) ReleaseContext(browser, frame, context);
  host_->OnFrameDetached(browser, frame);
  return was_loading;
}

void ChromiumEngine::DropSessionFrames(BrowserId browser, const std::string& session,
                                       const std::string& root) {
  Page* page = FindPage(browser);
  if (!page) return;
  // Chromium tells a frame's removal only to its parent's session: the
  // frames inside a frame process that ends get no word of their own, and
  // would otherwise stay, with their contexts, for the page's life. The
  // session's own frame is its parent's to drop (a removal), or lives on
  // in its parent's process (a frame that moved back there).
  std::vector<FrameId> gone;
  // Ids are collected first because dropping frames erases from page->frames, which would break
  // this loop.
  for (const auto& entry : page->frames) {
    const Frame& frame = entry.second;
    if (frame.session == session && frame.cdp_id != root &&
        entry.first != page->spec.main_frame) {
      gone.push_back(entry.first);
    }
  }
  ForgetExecContexts(page, session, -1, true);
  // Bound secrets are keyed to a session through the pair's first member; every entry for the
  // ended session goes.
  auto& bound = page->bridge.bound_secrets;
  for (auto it = bound.begin(); it != bound.end();) {
    it = it->second.first == session ? bound.erase(it) : std::next(it);
  }
  DropFrames(browser, gone);
}

void ChromiumEngine::DropFrames(BrowserId browser, const std::vector<FrameId>& frames) {
  bool was_loading = false;
  for (FrameId frame : frames) {
    // Looked up again: each drop tells the embedder.
    Page* page = FindPage(browser);
    if (!page) return;
    // DropFrame comes before `||` so it runs for every frame and is not skipped once was_loading
    // is true. The loading state is reported once, after all drops, and not at all if the page
    // disappears partway.
    was_loading = DropFrame(browser, page, frame) || was_loading;
  }
  if (was_loading) ReportLoadingState(browser);
}

void ChromiumEngine::OnFrameNavigated(PageEvent& event) {
  const Json& info = ObjectMember(event.params, "frame");
  std::string url = StringMember(info, "url") + StringMember(info, "urlFragment");
  // A commit of an error page changes neither address nor load state; OnLoadingFailed reports the
  // failure instead.
  if (IsErrorPage(url)) return;
  Page* page = event.page;
  bool attached = false;
  // A frame whose navigation arrives before its frameAttached is created here and announced below.
  const FrameId frame = FrameFor(page, StringMember(info, "id"), StringMember(info, "parentId"),
                                 event.session, &attached);
  std::string name = StringMember(info, "name");
  Frame& state = page->frames[frame];
  const FrameId parent = state.parent;
  const bool renamed = !attached && state.name != name;
  state.name = name;
  state.url = url;
  // Updated at each commit, because a frame can commit in a different session than the one it was
  // first seen in.
  state.session = event.session;
  state.loader = StringMember(info, "loaderId");
  state.committed = true;
  ++state.commits;
  // Subframes always report TT_AUTO_SUBFRAME. The main frame takes the transition set by LoadUrl,
  // HistoryNavigate or Reload, and the reset means a commit that none of them started counts as a
  // link.
  cef_transition_type_t transition = TT_AUTO_SUBFRAME;
  if (frame == page->spec.main_frame) {
    transition = page->navigation.next_transition;
    page->navigation.next_transition = TT_LINK;
  }
  const BrowserId browser = event.browser;
  // The host hears of the frame before its name, its address and the start of its load.
  if (attached) host_->OnFrameAttached(browser, frame, parent, name);
  if (renamed) host_->OnFrameNameChanged(browser, frame, name);
  host_->OnAddressChange(browser, frame, url);
  host_->OnLoadStart(browser, frame, url, transition);
}

// A same-document change moves the address only; no load start or end is reported.
void ChromiumEngine::OnNavigatedWithinDocument(PageEvent& event) {
  if (!event.frame) return;
  const std::string url = StringMember(event.params, "url");
  event.frame->url = url;
  host_->OnAddressChange(event.browser, event.frame_id, url);
}

void ChromiumEngine::OnLifecycleEvent(PageEvent& event) {
  if (StringMember(event.params, "name") != "load" || !event.frame) return;
  const Frame& state = *event.frame;
  // A "load" from a loader other than the frame's committed one (a load that was replaced) is
  // dropped, as is one that arrives before any commit.
  if (!state.committed || state.loader != StringMember(event.params, "loaderId")) return;
  host_->OnLoadEnd(event.browser, event.frame_id, state.http_status);
}

// loading_frames holds DevTools frame ids, including ids not yet mapped. A repeated start adds
// nothing, and ReportLoadingState speaks only when the page moves between loading and not loading.
void ChromiumEngine::OnFrameStartedLoading(PageEvent& event) {
  event.page->navigation.loading_frames.insert(event.cdp_frame);
  ReportLoadingState(event.browser);
}

void ChromiumEngine::OnFrameStoppedLoading(PageEvent& event) {
  event.page->navigation.loading_frames.erase(event.cdp_frame);
  ReportLoadingState(event.browser);
}

void ChromiumEngine::OnRequestWillBeSent(PageEvent& event) {
  const Json& params = event.params;
  if (StringMember(params, "type") != "Document") return;
  // Document requests are kept by request id with their frame and address, so a later failure can
  // name both; finished requests are removed below.
  event.page->navigation.documents[StringMember(params, "requestId")] = {
      event.cdp_frame, StringMember(ObjectMember(params, "request"), "url")};
}

void ChromiumEngine::OnResponseReceived(PageEvent& event) {
  const Json& params = event.params;
  if (StringMember(params, "type") != "Document" || !event.frame) return;
  // The status of the frame's latest document response is the one OnLifecycleEvent passes at load
  // end.
  event.frame->http_status =
      static_cast<int>(IntMember(ObjectMember(params, "response"), "status"));
}

void ChromiumEngine::OnLoadingFinished(PageEvent& event) {
  event.page->navigation.documents.erase(StringMember(event.params, "requestId"));
}

void ChromiumEngine::OnLoadingFailedFirst(const PageEvent& event) {
  // Runs even when the browser no longer has a page, so every failed request id reaches
  // OnNetworkGone.
  OnNetworkGone(event.browser, StringMember(event.params, "requestId"));
}

void ChromiumEngine::OnLoadingFailed(PageEvent& event) {
  Page* page = event.page;
  auto document = page->navigation.documents.find(StringMember(event.params, "requestId"));
  // Only document requests recorded by OnRequestWillBeSent are reported. The record is consumed,
  // so a failure is reported at most once.
  if (document == page->navigation.documents.end()) return;
  auto found = page->frame_ids.find(document->second.first);
  // Moved out before the erase below destroys the record.
  const std::string url = std::move(document->second.second);
  page->navigation.documents.erase(document);
  // A frame that has gone since the request started gets no error report.
  if (found == page->frame_ids.end()) return;
  const std::string text = StringMember(event.params, "errorText");
  host_->OnLoadError(event.browser, found->second, ErrorFromNetText(text), text, url);
}

void ChromiumEngine::OnExecutionContextCreated(PageEvent& event) {
  // The frame a document's context belongs to, as Chromium says: what the
  // script bridge binds to (a page's requests may name another).
  const Json& context = ObjectMember(event.params, "context");
  const Json& aux = ObjectMember(context, "auxData");
  const std::string cdp = StringMember(aux, "frameId");
  // Only a frame's default context is tracked; other contexts, and those with no frame, are
  // ignored.
  if (!BoolMember(aux, "isDefault") || cdp.empty()) return;
  const int64_t id = IntMember(context, "id");
  const std::string& session = event.session;
  Page* page = event.page;
  bool attached = false;
  const FrameId frame = FrameFor(page, cdp, std::string(), session, &attached);
  Frame& state = page->frames[frame];
  state.exec_context = id;
  state.exec_session = session;
  // Maps (session, context id) back to the DevTools frame id for the script bridge.
  page->bridge.exec_frames[{session, id}] = cdp;
  // A new process of the session counts its contexts from the start again:
  // a secret of the dead one's context with this id is void.
  for (auto it = bridge_contexts_.begin(); it != bridge_contexts_.end();) {
    const BridgeContext& known = it->second;
    const bool dead =
        known.browser == event.browser && known.exec_session == session && known.exec == id;
    it = dead ? bridge_contexts_.erase(it) : std::next(it);
  }
  if (attached) host_->OnFrameAttached(event.browser, frame, state.parent, std::string());
}

void ChromiumEngine::OnExecutionContextDestroyed(PageEvent& event) {
  ForgetExecContexts(event.page, event.session, IntMember(event.params, "executionContextId", -1),
                     false);
}

void ChromiumEngine::OnExecutionContextsCleared(PageEvent& event) {
  ForgetExecContexts(event.page, event.session, -1, true);
}

// With all set, every context of the session is forgotten; otherwise only the context numbered
// exec. A cleared exec_context of 0 makes ExecuteJavaScript fall back to the frame's session
// without a contextId.
void ChromiumEngine::ForgetExecContexts(Page* page, const std::string& session, int64_t exec,
                                        bool all) {
  for (auto& entry : page->frames) {
    Frame& frame = entry.second;
    if (frame.exec_session != session) continue;
    if (all || frame.exec_context == exec) frame.exec_context = 0;
  }
  auto& exec_frames = page->bridge.exec_frames;
  for (auto it = exec_frames.begin(); it != exec_frames.end();) {
    const bool gone = it->first.first == session && (all || it->first.second == exec);
    it = gone ? exec_frames.erase(it) : std::next(it);
  }
}

void ChromiumEngine::OnConsoleApiCalled(const PageEvent& event) {
  const Json& params = event.params;
  ConsoleMessage message;
  message.level = ConsoleLevel(StringMember(params, "type"));
  // Arguments are joined with single spaces, so console.log("a", 1) gives "a 1".
  for (const Json& argument : ArrayMember(params, "args")) {
    if (!message.message.empty()) message.message += " ";
    message.message += Describe(argument);
  }
  const Json& calls = ArrayMember(ObjectMember(params, "stackTrace"), "callFrames");
  if (!calls.empty()) {
    // The source and line come from the innermost call, with the line made one-based.
    message.source = StringMember(calls[0], "url");
    message.line = static_cast<int>(IntMember(calls[0], "lineNumber")) + 1;
  }
  host_->OnConsoleMessage(event.browser, message);
}

void ChromiumEngine::OnExceptionThrown(PageEvent& event) {
  const Json& details = ObjectMember(event.params, "exceptionDetails");
  const int64_t exec_context = IntMember(details, "executionContextId");
  FrameId frame = 0;
  ContextId context = 0;
  // Finds the frame whose default context in this session threw; if more than one matches, the
  // last one wins.
  for (auto& entry : event.page->frames) {
    if (entry.second.exec_session == event.session && entry.second.exec_context == exec_context) {
      frame = entry.first;
      context = entry.second.context;
    }
  }
  ExceptionInfo info;
  std::string description = StringMember(ObjectMember(details, "exception"), "description");
  // Only the first line of the description is kept. Text "Uncaught" with description "TypeError:
  // x\n    at f" becomes "Uncaught TypeError: x".
  description = description.substr(0, description.find('\n'));
  info.message = StringMember(details, "text");
  if (!description.empty()) info.message += " " + description;
  info.script_resource_name = StringMember(details, "url");
  info.line = static_cast<int>(IntMember(details, "lineNumber")) + 1;
  info.column = static_cast<int>(IntMember(details, "columnNumber")) + 1;
  ConsoleMessage message;
  message.level = LOGSEVERITY_ERROR;
  message.message = info.message;
  message.source = info.script_resource_name;
  message.line = info.line;
  host_->OnConsoleMessage(event.browser, message);
  // The console always hears of the exception; the uncaught-exception report needs both the frame
  // and its bridge context.
  if (frame && context) {
    host_->OnUncaughtException(event.browser, frame, context, info,
                               StackOf(ObjectMember(details, "stackTrace")));
  }
}

// Returns the current entry's place among the kept ids, with blank_entry left out. For ids
// [3(blank), 8, 9] and currentIndex 2, the place is 1. If the current entry is a trailing blank,
// as in [8, 3(blank)] with currentIndex 1, the place is capped to 0. With no current entry, the
// result is -1.
int64_t ChromiumEngine::ReadHistory(const Page& page, const Json& result,
                                    std::vector<int64_t>* entries) {
  const int64_t current = IntMember(result, "currentIndex", -1);
  int64_t index = -1;
  int64_t position = 0;
  for (const Json& entry : ArrayMember(result, "entries")) {
    const int64_t id = IntMember(entry, "id", -1);
    if (position++ == current) index = static_cast<int64_t>(entries->size());
    if (id != page.navigation.blank_entry) entries->push_back(id);
  }
  return std::min<int64_t>(index, static_cast<int64_t>(entries->size()) - 1);
}

void ChromiumEngine::ReportLoadingState(BrowserId browser) {
  std::shared_ptr<Instance> instance;
  std::string session;
  uint64_t sequence;
  bool loading;
  bool back, forward;
  Page* page = FindPage(browser);
  if (!page) return;
  loading = !page->navigation.loading_frames.empty();
  // Reports only changes. Each change bumps loading_sequence so that a history reply for an older
  // stop can be recognized.
  if (loading == page->navigation.loading) return;
  page->navigation.loading = loading;
  sequence = ++page->navigation.loading_sequence;
  instance = page->instance;
  session = page->session;
  back = page->navigation.can_go_back;
  forward = page->navigation.can_go_forward;
  if (loading) {
    // A start is reported at once, with the back and forward flags from the last finished load.
    host_->OnLoadingStateChange(browser, true, back, forward);
    return;
  }
  // Whether the page can go back is known once the load has ended; the
  // report waits for the history, unless a new load began meanwhile.
  std::weak_ptr<ChromiumEngine> engine = weak();
  SendTo(instance.get(), session, "Page.getNavigationHistory", Json::object(),
         [engine, browser, sequence](bool ok, const Json& result) {
           auto self = engine.lock();
           if (!self) return;
           bool back = false, forward = false;
           self->on_sequence_.AssertCurrent();
           Page* page = self->FindPage(browser);
           // The reply is dropped if the page closed, the engine stopped running, or loading
           // changed again after this stop.
           if (!page || page->navigation.loading_sequence != sequence || !self->running_) return;
           // If reading the history fails, the last known flags are reported unchanged.
           if (ok) {
             std::vector<int64_t> entries;
             const int64_t index = ReadHistory(*page, result, &entries);
             page->navigation.can_go_back = index > 0;
             page->navigation.can_go_forward = index + 1 < static_cast<int64_t>(entries.size());
           }
           back = page->navigation.can_go_back;
           forward = page->navigation.can_go_forward;
           self->host_->OnLoadingStateChange(browser, false, back, forward);
         });
}

}  // namespace cef_runtime
