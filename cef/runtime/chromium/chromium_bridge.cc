// The script bridge's requests, answered inside the engine: context setup,
// calls of embedder functions, and the main frame's close and context-menu
// reports; and what the bridge reports through its binding: its secret,
// then the calls of functions with a call contract, posted.

#include <atomic>
#include <cstddef>
#include <map>
#include <string>
#include <utility>

#include "runtime/chromium/bridge_script.h"
#include "runtime/chromium/chromium_engine_impl.h"
#include "runtime/layer_log.h"

namespace cef_runtime {

namespace {

// A host no network has: requests to it only ever reach the engine.
constexpr char kBridgeHost[] = "https://lwv-bridge.invalid/";

std::atomic<ContextId> g_next_context{1};

const std::vector<std::pair<std::string, std::string>>& BridgeHeaders() {
  static const auto* headers = new std::vector<std::pair<std::string, std::string>>{
      {"Content-Type", "application/json"},
      {"Access-Control-Allow-Origin", "*"},
      {"Cache-Control", "no-store"},
  };
  return *headers;
}

// Set-ups waiting for their context's report, and reports waiting for
// their set-up, per frame: a document sends one blocking set-up, and its
// frame's next document may come while it still waits (a set-up's
// request names the frame whose document made it, and an about:blank
// child's its parent). Beyond this the frame's own oldest goes: any frame
// can post set-ups of secrets it chooses to the bridge's address, and its
// flood must cost no other frame its entry.
constexpr size_t kMaxWaitingPerFrame = 2;
// And per page, for a page of many frames (each may be hostile): beyond
// this the oldest of a frame other than the main one goes, never the
// application's own document's.
constexpr size_t kMaxWaitingSetups = 64;
// A context reports before its set-up comes (both leave the page in that
// order, by different ways); a set-up whose report has not come by then
// gets nothing, so a page replaying the bridge's address waits no longer.
constexpr int64_t kSetupReportWaitMs = 5000;

// The values a call's text may hold, for a call the handler can be given
// whole: the layer imports at most 1 << 20 values a call (kMaxValues in
// v8_bridge.cc; the rest reach the handler as undefined), the script's
// encoding spends at most 6 JSON values on one (an object's property
// [name, ["f", id, name]]), and the call's secret, ids and stack take a
// few more. Any page can post to the bridge, and a tree of more (empty
// objects: some 100 bytes each) would take gigabytes while every page of
// the engine waits.
constexpr size_t kMaxCallValues = 6 * (size_t{1} << 20) + (size_t{1} << 16);
// What the script sends besides calls is a secret and two numbers at most.
constexpr size_t kMaxReportBytes = 1024;
// What the page's function throws for a call over kMaxCallValues.
constexpr char kCallTooLarge[] = "The call is too large for the shell";

bool IsSecret(const std::string& text) {
  return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The secret the script puts first in all it sends ({"n":"<secret>", ...},
// as JSON.stringify writes the object), or "" for text that does not
// start so: a call is parsed only once its secret is known.
std::string LeadingSecret(const std::string& text) {
  static constexpr char kStart[] = "{\"n\":\"";
  constexpr size_t kStartSize = sizeof(kStart) - 1;
  constexpr size_t kSecretSize = 32;
  if (text.size() < kStartSize + kSecretSize + 1 || text.compare(0, kStartSize, kStart) != 0 ||
      text[kStartSize + kSecretSize] != '"') {
    return std::string();
  }
  std::string secret = text.substr(kStartSize, kSecretSize);
  return IsSecret(secret) ? secret : std::string();
}

// The entry of `waiting` (a page's held set-ups or reports, by secret) to
// drop before `frame` adds one, or end() when there is room: the frame's
// oldest when it has kMaxWaitingPerFrame, else the oldest of another frame
// than `main_frame` when the page has kMaxWaitingSetups. Logs why.
template <typename Entry>
typename std::map<std::string, Entry>::iterator EntryToDrop(
    std::map<std::string, Entry>& waiting, const std::string& frame,
    const std::string& main_frame, const std::string& what) {
  const auto end = waiting.end();
  auto frames_oldest = end;
  auto others_oldest = end;
  size_t of_frame = 0;
  for (auto it = waiting.begin(); it != end; ++it) {
    const Entry& entry = it->second;
    if (entry.frame == frame) {
      ++of_frame;
      if (frames_oldest == end || entry.arrival < frames_oldest->second.arrival) {
        frames_oldest = it;
      }
    }
    if (entry.frame != main_frame &&
        (others_oldest == end || entry.arrival < others_oldest->second.arrival)) {
      others_oldest = it;
    }
  }
  if (of_frame >= kMaxWaitingPerFrame) {
    LayerLog(LOGSEVERITY_WARNING, what + " was dropped: its frame has " +
                                      std::to_string(of_frame) + " waiting, at most " +
                                      std::to_string(kMaxWaitingPerFrame) + " may");
    return frames_oldest;
  }
  if (waiting.size() < kMaxWaitingSetups) return end;
  LayerLog(LOGSEVERITY_WARNING, what + " was dropped: the page has " +
                                    std::to_string(waiting.size()) + " waiting, at most " +
                                    std::to_string(kMaxWaitingSetups) + " may");
  return others_oldest;
}

}  // namespace

std::string ChromiumEngine::BridgeScript() const {
  return MakeBridgeScript(kBridgeHost + bridge_token_ + "/", bridge_token_);
}

bool ChromiumEngine::IsBridgeRequest(const std::string& url) const {
  return url.rfind(kBridgeHost, 0) == 0;
}

void ChromiumEngine::ReleaseContext(BrowserId browser, FrameId frame, ContextId context) {
  for (auto it = bridge_contexts_.begin(); it != bridge_contexts_.end();) {
    it = it->second.context == context ? bridge_contexts_.erase(it) : std::next(it);
  }
  host_->OnContextReleased(browser, frame, context);
}

void ChromiumEngine::OnBridgeRequest(Instance* /*raw_instance*/, BrowserId browser,
                                     const Json& params, const std::string& session) {
  struct Handler {
    void (ChromiumEngine::*handle)(BridgeRequest&);
    // A report of the main frame: answered at once with nothing, and
    // handled only when the main frame's bridge sent it.
    bool report;
  };
  static const auto* const kHandlers = new std::map<std::string, Handler>{
      {"setup", {&ChromiumEngine::OnBridgeSetup, false}},
      {"call", {&ChromiumEngine::OnBridgeCall, false}},
      {"close", {&ChromiumEngine::OnBridgeClose, true}},
      {"menu", {&ChromiumEngine::OnBridgeMenu, true}},
      {"choice", {&ChromiumEngine::OnBridgeChoice, true}},
  };
  // Reports of other names are answered and go no further; what is not a
  // POST to the bridge's address is refused.
  static const Handler kOtherReport{nullptr, true};
  static const Handler kRefused{&ChromiumEngine::RefuseBridgeRequest, false};

  const Json& http = ObjectMember(params, "request");
  const std::string url = StringMember(http, "url");
  const std::string prefix = kBridgeHost + bridge_token_ + "/";
  const std::string path = url.rfind(prefix, 0) == 0 ? url.substr(prefix.size()) : std::string();
  BridgeRequest request;
  request.browser = browser;
  request.session = session;
  request.fetch_id = StringMember(params, "requestId");
  request.frame = StringMember(params, "frameId");
  const Handler* handler = &kRefused;
  bool too_large = false;
  if (StringMember(http, "method") == "POST" && !path.empty()) {
    auto found = kHandlers->find(path);
    handler = found == kHandlers->end() ? &kOtherReport : &found->second;
    const Json* post_data = Member(http, "postData");
    static const std::string kNoText;
    const std::string& text =
        post_data && post_data->is_string() ? post_data->get_ref<const std::string&>() : kNoText;
    // Read only what a handler will use (a report of another name goes no
    // further), and a call only once it is known to come from a context of
    // this page's.
    if (handler->handle == &ChromiumEngine::OnBridgeCall) {
      auto caller = bridge_contexts_.find(LeadingSecret(text));
      if (caller != bridge_contexts_.end() && caller->second.browser == browser) {
        request.message = ParseJson(text, kMaxCallValues);
        too_large = request.message.is_discarded();
        if (too_large) {
          LayerLog(LOGSEVERITY_WARNING, "A call to the shell was refused: its " +
                                            std::to_string(text.size()) +
                                            " bytes are not JSON of at most " +
                                            std::to_string(kMaxCallValues) + " values");
        }
      }
    } else if (handler->handle && text.size() > kMaxReportBytes) {
      LayerLog(LOGSEVERITY_WARNING, "A bridge request to " + path + " was refused: its " +
                                        std::to_string(text.size()) + " bytes are over " +
                                        std::to_string(kMaxReportBytes));
    } else if (handler->handle) {
      request.message = ParseJson(text);
    }
    request.secret = StringMember(request.message, "n");
  }
  request.page = FindPage(browser);
  if (!request.page) return;
  request.instance = request.page->instance;
  if (too_large) {
    AnswerBridge(request, 200, Json{{"x", kCallTooLarge}});
    return;
  }
  auto known = bridge_contexts_.find(request.secret);
  if (known != bridge_contexts_.end() && known->second.browser == browser) {
    request.known = known->second;
    request.main_frame = known->second.frame == request.page->spec.main_frame;
  }
  // A report is answered before it is handled (a menu's choice runs the
  // embedder's code).
  if (handler->report) AnswerBridge(request, 204, Json());
  if (handler->handle && (!handler->report || request.main_frame)) {
    (this->*handler->handle)(request);
  }
}

void ChromiumEngine::AnswerBridge(const BridgeRequest& request, int status, const Json& value) {
  Fulfill(request.instance.get(), request.session, request.fetch_id, status, BridgeHeaders(),
          value.is_null() ? std::string() : ToJsonText(value));
}

void ChromiumEngine::RefuseBridgeRequest(BridgeRequest& request) {
  AnswerBridge(request, 404, Json());
}

void ChromiumEngine::OnBridgeSetup(BridgeRequest& request) {
  const std::string& secret = request.secret;
  BridgeSetups& setups = request.page->bridge;
  if (!IsSecret(secret) || bridge_contexts_.count(secret) || setups.held_setups.count(secret)) {
    RefuseBridgeRequest(request);
    return;
  }
  const PendingSetup setup{request.session, request.fetch_id};
  auto bound = setups.bound_secrets.find(secret);
  if (bound == setups.bound_secrets.end()) {
    // Its context's report has not come yet (or never will: a page that
    // only knows the bridge's address). It waits for it.
    auto dropped = EntryToDrop(setups.held_setups, request.frame, request.page->target_id,
                               "A bridge set-up waiting for its context's report");
    PendingSetup evicted;
    if (dropped != setups.held_setups.end()) {
      evicted = dropped->second.setup;
      setups.held_setups.erase(dropped);
    }
    setups.held_setups[secret] = {setup, request.frame, ++setups.arrivals};
    ExpireHeldSetup(request.browser, secret);
    if (evicted.fetch_id.empty()) return;
    Fulfill(request.instance.get(), evicted.session, evicted.fetch_id, 404, BridgeHeaders(),
            std::string());
    return;
  }
  const std::pair<std::string, int64_t> exec = bound->second;
  setups.bound_secrets.erase(bound);
  if (exec.first.empty()) return;
  SetUpContext(request.browser, request.secret, exec.first, exec.second, setup);
}

void ChromiumEngine::OnBridgeCall(BridgeRequest& request) {
  if (!request.known.context) {
    // Only a context this engine set up may call the embedder.
    AnswerBridge(request, 200, Json{{"x", "This frame may not call the shell"}});
    return;
  }
  FunctionCall call = DecodeFunctionCall(request.message);
  call.context = request.known.context;
  // Answered from the handler's thread: the answer needs nothing of the
  // engine's state.
  std::weak_ptr<ChromiumEngine> engine = weak();
  host_->OnFunctionCalled(
      std::move(call), [engine, instance = request.instance, session = request.session,
                        fetch_id = request.fetch_id](FunctionResult result) {
        auto self = engine.lock();
        if (!self || !self->running()) return;
        const Json value = result.threw ? Json{{"x", result.exception}}
                                        : Json{{"v", EncodeJsValue(result.value)}};
        self->Fulfill(instance.get(), session, fetch_id, 200, BridgeHeaders(), ToJsonText(value));
      });
}

void ChromiumEngine::OnBridgeClose(BridgeRequest& request) {
  host_->OnCloseRequested(request.browser);
}

void ChromiumEngine::OnBridgeMenu(BridgeRequest& request) {
  const int x = static_cast<int>(NumberMember(request.message, "x"));
  const int y = static_cast<int>(NumberMember(request.message, "y"));
  request.page->menu.x = x;
  request.page->menu.y = y;
  host_->OnContextMenuRequested(request.browser, request.known.frame, x, y);
}

void ChromiumEngine::OnBridgeChoice(BridgeRequest& request) {
  ContextMenu& menu = request.page->menu;
  std::function<void(int)> chosen = std::move(menu.chosen);
  menu.chosen = nullptr;
  // The embedder's code may call back: the page is not used after it.
  if (chosen) chosen(static_cast<int>(IntMember(request.message, "c", -1)));
}

void ChromiumEngine::ExpireHeldSetup(BrowserId browser, const std::string& secret) {
  PostTask(
      [this, browser, secret] {
        on_sequence_.AssertCurrent();
        Page* page = FindPage(browser);
        if (!page || !running_) return;
        auto found = page->bridge.held_setups.find(secret);
        if (found == page->bridge.held_setups.end()) return;
        const PendingSetup held = found->second.setup;
        page->bridge.held_setups.erase(found);
        Fulfill(page->instance.get(), held.session, held.fetch_id, 404, BridgeHeaders(),
                std::string());
      },
      kSetupReportWaitMs);
}

bool ChromiumEngine::IsBridgeReport(const std::string& method, const Json& params) {
  return method == "Runtime.bindingCalled" && StringMember(params, "name") == kBridgeBinding;
}

void ChromiumEngine::OnBindingCalled(PageEvent& event) {
  const Json& params = event.params;
  if (StringMember(params, "name") != kBridgeBinding) return;
  const std::string payload = StringMember(params, "payload");
  const int64_t exec = IntMember(params, "executionContextId");
  if (!IsSecret(payload)) {
    OnBridgePosted(event, exec, payload);
    return;
  }
  const std::string& secret = payload;
  const std::string& session = event.session;
  BridgeSetups& setups = event.page->bridge;
  auto frame = setups.exec_frames.find({session, exec});
  if (frame == setups.exec_frames.end()) return;
  // One secret per context: its bridge reports first, before any of the
  // document's own scripts could call the binding.
  for (const auto& entry : setups.bound_secrets) {
    if (entry.second == std::make_pair(session, exec)) return;
  }
  for (const auto& entry : bridge_contexts_) {
    if (entry.second.browser == event.browser && entry.second.exec_session == session &&
        entry.second.exec == exec) {
      return;
    }
  }
  auto waiting = setups.held_setups.find(secret);
  if (waiting == setups.held_setups.end()) {
    // A frame's documents, each reporting but never sending its set-up
    // (one its policy forbids to connect), would otherwise fill the page.
    auto dropped = EntryToDrop(setups.bound_secrets, frame->second, event.page->target_id,
                               "A bridge context's report waiting for its set-up");
    if (dropped != setups.bound_secrets.end()) setups.bound_secrets.erase(dropped);
    setups.bound_secrets[secret] =
        BridgeSetups::Bound{{session, exec}, frame->second, ++setups.arrivals};
    return;
  }
  const PendingSetup held = waiting->second.setup;
  setups.held_setups.erase(waiting);
  if (held.fetch_id.empty()) return;
  SetUpContext(event.browser, secret, session, exec, held);
}

void ChromiumEngine::OnBridgePosted(const PageEvent& event, int64_t exec,
                                    const std::string& payload) {
  // Only the context the secret was set up for may post with it: a secret
  // another document or frame took or made up gets nothing, and its text
  // is not even parsed.
  auto owner = [&](const std::string& secret) ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_sequence_) {
    auto known = bridge_contexts_.find(secret);
    const bool owns = known != bridge_contexts_.end() && known->second.browser == event.browser &&
                      known->second.exec_session == event.session && known->second.exec == exec;
    return owns ? known : bridge_contexts_.end();
  };
  if (owner(LeadingSecret(payload)) == bridge_contexts_.end()) return;
  const Json message = ParseJson(payload, kMaxCallValues);
  if (message.is_discarded()) {
    LayerLog(LOGSEVERITY_WARNING, "A posted call to the shell was dropped: its " +
                                      std::to_string(payload.size()) +
                                      " bytes are not JSON of at most " +
                                      std::to_string(kMaxCallValues) + " values");
    return;
  }
  auto known = owner(StringMember(message, "n"));
  if (known == bridge_contexts_.end()) return;
  FunctionCall call;
  // A call that says its receiver is the last one, when its context never
  // sent one, is as malformed as any.
  if (!DecodePostedCall(message, &known->second.posted_receiver, &call)) return;
  call.context = known->second.context;
  call.posted = true;
  // The page has had its answer: the handler's goes nowhere, but one that
  // disagrees is a broken contract the log should show.
  host_->OnFunctionCalled(
      std::move(call), [name = StringMember(message, "m"), accepted = BoolMember(message, "p"),
                        refusal = StringMember(message, "x")](FunctionResult result) {
        const bool agrees = accepted ? !result.threw && result.value == JsValue(true)
                                     : result.threw && result.exception == refusal;
        if (agrees) return;
        LayerLog(LOGSEVERITY_WARNING,
                 "The handler of " + name + " answered a call otherwise than its contract: the "
                 "page was given " + (accepted ? std::string("true") : "\"" + refusal + "\"") +
                 ", the handler " +
                 (result.threw ? "threw \"" + result.exception + "\"" : std::string("returned")));
      });
}

void ChromiumEngine::SetUpContext(BrowserId browser, const std::string& secret,
                                  const std::string& exec_session, int64_t exec,
                                  const PendingSetup& setup) {
  std::shared_ptr<Instance> instance;
  FrameId frame = 0, parent = 0;
  ContextId old_context = 0;
  bool attached = false;
  bool current = false;
  uint64_t commits = 0;
  const ContextId context = g_next_context.fetch_add(1);
  Page* page = FindPage(browser);
  if (!page) return;
  instance = page->instance;
  auto cdp = page->bridge.exec_frames.find({exec_session, exec});
  if (cdp != page->bridge.exec_frames.end()) {
    frame = FrameFor(page, cdp->second, std::string(), exec_session, &attached);
    Frame& state = page->frames[frame];
    // Only the document its frame shows now: one its frame has already
    // left (an old process slower than the new one) gets nothing.
    current = state.exec_context == exec && state.exec_session == exec_session;
    if (current) {
      commits = state.commits;
      parent = state.parent;
      old_context = state.context;
      state.context = context;
      bridge_contexts_[secret] = {browser, frame, context, exec_session, exec, nullptr};
    }
  }
  if (attached) host_->OnFrameAttached(browser, frame, parent, std::string());
  if (!current) {
    Fulfill(instance.get(), setup.session, setup.fetch_id, 404, BridgeHeaders(), std::string());
    return;
  }
  if (old_context) ReleaseContext(browser, frame, old_context);
  // The page waits (its script thread is blocked) until the embedder has
  // set the context up. The embedder judged the document by its frame's
  // address: when another document has committed in the frame meanwhile,
  // it may have judged that one, and this document gets nothing.
  // The answer comes on TID_RENDERER and is judged on the sequence.
  std::shared_ptr<EngineSequence> sequence = sequence_;
  host_->OnContextCreated(
      browser, frame, context,
      [this, sequence, instance, setup, browser, frame, context, exec_session, exec, commits,
       main_frame = frame == page->spec.main_frame](ContextSetup made) {
        Json globals = Json::array();
        for (const auto& property : made.globals) {
          globals.push_back(Json::array({property.first, EncodeJsValue(property.second)}));
        }
        sequence->Post([this, instance, setup, browser, frame, context, exec_session, exec,
                        commits, main_frame, globals = std::move(globals)] {
          on_sequence_.AssertCurrent();
          if (!running_) return;
          if (!StillShows(browser, frame, exec_session, exec, commits)) {
            Fulfill(instance.get(), setup.session, setup.fetch_id, 404, BridgeHeaders(),
                    std::string());
            ReleaseContext(browser, frame, context);
            return;
          }
          Fulfill(instance.get(), setup.session, setup.fetch_id, 200, BridgeHeaders(),
                  ToJsonText(Json{{"g", globals}, {"m", main_frame}}));
        });
      });
}

bool ChromiumEngine::StillShows(BrowserId browser, FrameId frame, const std::string& exec_session,
                                int64_t exec, uint64_t commits) {
  Page* page = FindPage(browser);
  if (!page) return false;
  auto found = page->frames.find(frame);
  return found != page->frames.end() && found->second.commits == commits &&
         found->second.exec_context == exec && found->second.exec_session == exec_session;
}

void ChromiumEngine::ShowContextMenu(BrowserId browser, const std::vector<MenuItem>& items,
                                     std::function<void(int command_id)> chosen) {
  if (PostedToSequence(&ChromiumEngine::ShowContextMenu, browser, items, std::move(chosen))) {
    return;
  }
  on_sequence_.AssertCurrent();
  std::shared_ptr<Instance> instance;
  std::string session;
  std::function<void(int)> previous;
  int x = 0, y = 0;
  Page* page = FindPage(browser);
  if (!page || !page->attached || items.empty()) {
    instance = nullptr;
  } else {
    instance = page->instance;
    session = page->session;
    previous = std::move(page->menu.chosen);
    page->menu.chosen = std::move(chosen);
    x = page->menu.x;
    y = page->menu.y;
  }
  if (previous) previous(-1);
  if (!instance) {
    if (chosen) chosen(-1);
    return;
  }
  Json list = Json::array();
  for (const MenuItem& item : items) list.push_back(Json::array({item.command_id, item.label}));
  // Shown where the user asked for it.
  SendTo(instance.get(), session, "Runtime.evaluate",
         {{"expression", "window.__lwvMenu && window.__lwvMenu(" +
                             ToJsonText(Json(bridge_token_)) + ", " + std::to_string(x) + ", " +
                             std::to_string(y) + ", " + ToJsonText(list) + ")"}});
}

}  // namespace cef_runtime
