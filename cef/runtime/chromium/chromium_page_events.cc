// What a page's events tell the layer: frames, loads, addresses, titles,
// console messages and uncaught exceptions.

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "runtime/chromium/chromium_engine_impl.h"
#include "runtime/chromium/net_errors.h"

namespace cef_runtime {

namespace {

// Chromium's own pages for failed loads: the failure is what the layer
// reports, never the error page as a document.
bool IsErrorPage(const std::string& url) { return url.rfind("chrome-error:", 0) == 0; }

cef_log_severity_t ConsoleLevel(const std::string& type) {
  if (type == "error" || type == "assert") return LOGSEVERITY_ERROR;
  if (type == "warning") return LOGSEVERITY_WARNING;
  if (type == "debug") return LOGSEVERITY_DEBUG;
  return LOGSEVERITY_INFO;
}

// A remote object as the console prints it.
std::string Describe(const Json& object) {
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
  if (popup.target_frame_name == "_blank") popup.target_frame_name.clear();
  popup.user_gesture = BoolMember(params, "userGesture");
  popup.disposition = WOD_NEW_FOREGROUND_TAB;
  cef_popup_features_t& features = popup.features;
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

void ChromiumEngine::PopupRequests::Add(PopupRequest popup) {
  if (requests_.size() >= kMaxPopupRequests) requests_.pop_front();
  requests_.push_back(std::move(popup));
}

bool ChromiumEngine::PopupRequests::Take(PopupRequest* popup) {
  if (requests_.empty()) return false;
  *popup = std::move(requests_.front());
  requests_.pop_front();
  return true;
}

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

void ChromiumEngine::OnPageEvent(Instance* instance, BrowserId browser, const std::string& method,
                                 const Json& params, const std::string& session) {
  (void)instance;
  if (method == "Page.windowOpen") {
    PopupRequest popup = PopupFrom(params);
    std::lock_guard<std::mutex> lock(mutex_);
    if (Page* page = FindPage(browser)) page->popups.Add(std::move(popup));
    return;
  }

  if (method == "Page.frameAttached") {
    FrameId frame = 0, parent = 0;
    bool attached = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      Page* page = FindPage(browser);
      if (!page) return;
      frame = FrameFor(page, StringMember(params, "frameId"),
                       StringMember(params, "parentFrameId"), session, &attached);
      if (attached) parent = page->frames[frame].parent;
    }
    if (attached) host_->OnFrameAttached(browser, frame, parent, std::string());
    return;
  }

  if (method == "Page.frameDetached") {
    // A frame moving into a process of its own lives on in another session.
    if (StringMember(params, "reason") == "swap") return;
    FrameId frame = 0;
    ContextId context = 0;
    bool was_loading = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      Page* page = FindPage(browser);
      if (!page) return;
      const std::string cdp = StringMember(params, "frameId");
      auto found = page->frame_ids.find(cdp);
      if (found == page->frame_ids.end() || found->second == page->spec.main_frame) return;
      frame = found->second;
      context = page->frames[frame].context;
      page->frames.erase(frame);
      page->frame_ids.erase(found);
      was_loading = page->navigation.loading_frames.erase(cdp) > 0;
    }
    if (context) ReleaseContext(browser, frame, context);
    host_->OnFrameDetached(browser, frame);
    if (was_loading) ReportLoadingState(browser);
    return;
  }

  if (method == "Page.frameNavigated") {
    const Json& info = ObjectMember(params, "frame");
    const std::string url = StringMember(info, "url") + StringMember(info, "urlFragment");
    if (IsErrorPage(url)) return;
    FrameId frame = 0, parent = 0;
    bool attached = false, renamed = false, main = false;
    std::string name = StringMember(info, "name");
    cef_transition_type_t transition = TT_AUTO_SUBFRAME;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      Page* page = FindPage(browser);
      if (!page) return;
      frame = FrameFor(page, StringMember(info, "id"), StringMember(info, "parentId"), session,
                       &attached);
      Frame& state = page->frames[frame];
      parent = state.parent;
      renamed = !attached && state.name != name;
      state.name = name;
      state.url = url;
      state.session = session;
      state.loader = StringMember(info, "loaderId");
      state.committed = true;
      main = frame == page->spec.main_frame;
      if (main) {
        transition = page->navigation.next_transition;
        page->navigation.next_transition = TT_LINK;
      }
    }
    if (attached) host_->OnFrameAttached(browser, frame, parent, name);
    if (renamed) host_->OnFrameNameChanged(browser, frame, name);
    host_->OnAddressChange(browser, frame, url);
    host_->OnLoadStart(browser, frame, url, transition);
    return;
  }

  if (method == "Page.navigatedWithinDocument") {
    FrameId frame = 0;
    const std::string url = StringMember(params, "url");
    {
      std::lock_guard<std::mutex> lock(mutex_);
      Page* page = FindPage(browser);
      if (!page) return;
      auto found = page->frame_ids.find(StringMember(params, "frameId"));
      if (found == page->frame_ids.end()) return;
      frame = found->second;
      page->frames[frame].url = url;
    }
    host_->OnAddressChange(browser, frame, url);
    return;
  }

  if (method == "Page.lifecycleEvent") {
    if (StringMember(params, "name") != "load") return;
    FrameId frame = 0;
    int status = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      Page* page = FindPage(browser);
      if (!page) return;
      auto found = page->frame_ids.find(StringMember(params, "frameId"));
      if (found == page->frame_ids.end()) return;
      const Frame& state = page->frames[found->second];
      if (!state.committed || state.loader != StringMember(params, "loaderId")) return;
      frame = found->second;
      status = state.http_status;
    }
    host_->OnLoadEnd(browser, frame, status);
    return;
  }

  if (method == "Page.frameStartedLoading" || method == "Page.frameStoppedLoading") {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      Page* page = FindPage(browser);
      if (!page) return;
      const std::string cdp = StringMember(params, "frameId");
      if (method == "Page.frameStartedLoading") {
        page->navigation.loading_frames.insert(cdp);
      } else {
        page->navigation.loading_frames.erase(cdp);
      }
    }
    ReportLoadingState(browser);
    return;
  }

  if (method == "Network.requestWillBeSent") {
    if (StringMember(params, "type") != "Document") return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (Page* page = FindPage(browser)) {
      page->navigation.documents[StringMember(params, "requestId")] = {
          StringMember(params, "frameId"), StringMember(ObjectMember(params, "request"), "url")};
    }
    return;
  }

  if (method == "Network.responseReceived") {
    if (StringMember(params, "type") != "Document") return;
    std::lock_guard<std::mutex> lock(mutex_);
    Page* page = FindPage(browser);
    if (!page) return;
    auto found = page->frame_ids.find(StringMember(params, "frameId"));
    if (found == page->frame_ids.end()) return;
    page->frames[found->second].http_status =
        static_cast<int>(IntMember(ObjectMember(params, "response"), "status"));
    return;
  }

  if (method == "Network.loadingFailed" || method == "Network.loadingFinished") {
    const std::string request = StringMember(params, "requestId");
    if (method == "Network.loadingFinished") {
      std::lock_guard<std::mutex> lock(mutex_);
      if (Page* page = FindPage(browser)) page->navigation.documents.erase(request);
      return;
    }
    OnNetworkGone(browser, request);
    FrameId frame = 0;
    std::string url;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      Page* page = FindPage(browser);
      if (!page) return;
      auto document = page->navigation.documents.find(request);
      if (document == page->navigation.documents.end()) return;
      auto found = page->frame_ids.find(document->second.first);
      url = document->second.second;
      page->navigation.documents.erase(document);
      if (found == page->frame_ids.end()) return;
      frame = found->second;
    }
    const std::string text = StringMember(params, "errorText");
    host_->OnLoadError(browser, frame, ErrorFromNetText(text), text, url);
    return;
  }

  if (method == "Runtime.executionContextCreated") {
    // The frame a document's context belongs to, as Chromium says: what
    // the script bridge binds to (a page's requests may name another).
    const Json& context = ObjectMember(params, "context");
    const Json& aux = ObjectMember(context, "auxData");
    const std::string cdp = StringMember(aux, "frameId");
    if (!BoolMember(aux, "isDefault") || cdp.empty()) return;
    const int64_t id = IntMember(context, "id");
    FrameId frame = 0, parent = 0;
    bool attached = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      Page* page = FindPage(browser);
      if (!page) return;
      frame = FrameFor(page, cdp, std::string(), session, &attached);
      Frame& state = page->frames[frame];
      state.exec_context = id;
      state.exec_session = session;
      parent = state.parent;
      page->bridge.exec_frames[{session, id}] = cdp;
      // A new process of the session counts its contexts from the start
      // again: a secret of the dead one's context with this id is void.
      for (auto it = bridge_contexts_.begin(); it != bridge_contexts_.end();) {
        const BridgeContext& known = it->second;
        const bool dead = known.browser == browser && known.exec_session == session &&
                          known.exec == id;
        it = dead ? bridge_contexts_.erase(it) : std::next(it);
      }
    }
    if (attached) host_->OnFrameAttached(browser, frame, parent, std::string());
    return;
  }

  if (method == "Runtime.executionContextDestroyed" ||
      method == "Runtime.executionContextsCleared") {
    const bool all = method == "Runtime.executionContextsCleared";
    const int64_t id = IntMember(params, "executionContextId", -1);
    std::lock_guard<std::mutex> lock(mutex_);
    Page* page = FindPage(browser);
    if (!page) return;
    for (auto& entry : page->frames) {
      Frame& frame = entry.second;
      if (frame.exec_session != session) continue;
      if (all || frame.exec_context == id) frame.exec_context = 0;
    }
    for (auto it = page->bridge.exec_frames.begin(); it != page->bridge.exec_frames.end();) {
      const bool gone = it->first.first == session && (all || it->first.second == id);
      it = gone ? page->bridge.exec_frames.erase(it) : std::next(it);
    }
    return;
  }

  if (method == "Runtime.bindingCalled") {
    OnBindingCalled(browser, params, session);
    return;
  }

  if (method == "Runtime.consoleAPICalled") {
    ConsoleMessage message;
    message.level = ConsoleLevel(StringMember(params, "type"));
    for (const Json& argument : ArrayMember(params, "args")) {
      if (!message.message.empty()) message.message += " ";
      message.message += Describe(argument);
    }
    const Json& calls = ArrayMember(ObjectMember(params, "stackTrace"), "callFrames");
    if (!calls.empty()) {
      message.source = StringMember(calls[0], "url");
      message.line = static_cast<int>(IntMember(calls[0], "lineNumber")) + 1;
    }
    host_->OnConsoleMessage(browser, message);
    return;
  }

  if (method == "Runtime.exceptionThrown") {
    const Json& details = ObjectMember(params, "exceptionDetails");
    ExceptionInfo info;
    std::string description = StringMember(ObjectMember(details, "exception"), "description");
    description = description.substr(0, description.find('\n'));
    info.message = StringMember(details, "text");
    if (!description.empty()) info.message += " " + description;
    info.script_resource_name = StringMember(details, "url");
    info.line = static_cast<int>(IntMember(details, "lineNumber")) + 1;
    info.column = static_cast<int>(IntMember(details, "columnNumber")) + 1;
    const std::vector<StackFrameInfo> stack = StackOf(ObjectMember(details, "stackTrace"));
    const int64_t exec_context = IntMember(details, "executionContextId");
    FrameId frame = 0;
    ContextId context = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      Page* page = FindPage(browser);
      if (!page) return;
      for (auto& entry : page->frames) {
        if (entry.second.exec_session == session && entry.second.exec_context == exec_context) {
          frame = entry.first;
          context = entry.second.context;
        }
      }
    }
    ConsoleMessage message;
    message.level = LOGSEVERITY_ERROR;
    message.message = info.message;
    message.source = info.script_resource_name;
    message.line = info.line;
    host_->OnConsoleMessage(browser, message);
    if (frame && context) host_->OnUncaughtException(browser, frame, context, info, stack);
    return;
  }
}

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
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Page* page = FindPage(browser);
    if (!page) return;
    loading = !page->navigation.loading_frames.empty();
    if (loading == page->navigation.loading) return;
    page->navigation.loading = loading;
    sequence = ++page->navigation.loading_sequence;
    instance = page->instance;
    session = page->session;
    back = page->navigation.can_go_back;
    forward = page->navigation.can_go_forward;
  }
  if (loading) {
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
           {
             std::lock_guard<std::mutex> lock(self->mutex_);
             Page* page = self->FindPage(browser);
             if (!page || page->navigation.loading_sequence != sequence || !self->running_) return;
             if (ok) {
               std::vector<int64_t> entries;
               const int64_t index = ReadHistory(*page, result, &entries);
               page->navigation.can_go_back = index > 0;
               page->navigation.can_go_forward = index + 1 < static_cast<int64_t>(entries.size());
             }
             back = page->navigation.can_go_back;
             forward = page->navigation.can_go_forward;
           }
           self->host_->OnLoadingStateChange(browser, false, back, forward);
         });
}

}  // namespace cef_runtime
