// The script bridge's requests, answered inside the engine: context setup,
// calls of embedder functions, and the main frame's close and context-menu
// reports.

#include <atomic>
#include <utility>

#include "runtime/chromium/bridge_script.h"
#include "runtime/chromium/chromium_engine_impl.h"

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

bool IsSecret(const std::string& text) {
  return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

std::string ChromiumEngine::BridgeScript() const {
  return MakeBridgeScript(kBridgeHost + bridge_token_ + "/", bridge_token_);
}

bool ChromiumEngine::IsBridgeRequest(const std::string& url) const {
  return url.rfind(kBridgeHost, 0) == 0;
}

void ChromiumEngine::ReleaseContext(BrowserId browser, FrameId frame, ContextId context) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = bridge_contexts_.begin(); it != bridge_contexts_.end();) {
      it = it->second.context == context ? bridge_contexts_.erase(it) : std::next(it);
    }
  }
  host_->OnContextReleased(browser, frame, context);
}

void ChromiumEngine::OnBridgeRequest(Instance* /*raw_instance*/, BrowserId browser,
                                     const Json& params, const std::string& session) {
  const std::string fetch_id = StringMember(params, "requestId");
  const Json& request = ObjectMember(params, "request");
  const std::string url = StringMember(request, "url");
  const std::string prefix = kBridgeHost + bridge_token_ + "/";
  const std::string path = url.rfind(prefix, 0) == 0 ? url.substr(prefix.size()) : std::string();
  const std::string body = StringMember(request, "postData");
  std::shared_ptr<Instance> instance;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Page* page = FindPage(browser);
    if (!page) return;
    instance = page->instance;
  }
  auto answer = [this, instance, session, fetch_id](int status, const Json& value) {
    Fulfill(instance.get(), session, fetch_id, status, BridgeHeaders(),
            value.is_null() ? std::string() : ToJsonText(value));
  };
  if (StringMember(request, "method") != "POST" || path.empty()) {
    answer(404, Json());
    return;
  }

  if (path == "setup") {
    const Json message = ParseJson(body);
    const std::string secret = StringMember(message, "n");
    const double origin = NumberMember(message, "o");
    if (!IsSecret(secret)) {
      answer(404, Json());
      return;
    }
    FrameId frame = 0, parent = 0;
    ContextId old_context = 0;
    bool attached = false;
    const ContextId context = g_next_context.fetch_add(1);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      Page* page = FindPage(browser);
      if (!page || bridge_contexts_.count(secret)) {
        answer(404, Json());
        return;
      }
      frame = FrameFor(page, StringMember(params, "frameId"), std::string(), session, &attached);
      if (!frame) frame = page->spec.main_frame;
      Frame& state = page->frames[frame];
      if (state.context && origin < state.context_origin) {
        // A document that its frame has already left (its process was
        // slower than the new one's): it gets nothing, and the frame keeps
        // the context of the document it shows.
        answer(404, Json());
        return;
      }
      parent = state.parent;
      old_context = state.context;
      state.context = context;
      state.context_origin = origin;
      bridge_contexts_[secret] = {browser, frame, context};
    }
    if (attached) host_->OnFrameAttached(browser, frame, parent, std::string());
    if (old_context) ReleaseContext(browser, frame, old_context);
    // The page waits (its script thread is blocked) until the embedder has
    // set the context up.
    std::weak_ptr<ChromiumEngine> engine = weak();
    host_->OnContextCreated(browser, frame, context,
                            [engine, instance, session, fetch_id](ContextSetup setup) {
                              auto self = engine.lock();
                              if (!self || !self->running()) return;
                              Json globals = Json::array();
                              for (const auto& property : setup.globals) {
                                globals.push_back(Json::array(
                                    {property.first, EncodeJsValue(property.second)}));
                              }
                              self->Fulfill(instance.get(), session, fetch_id, 200,
                                            BridgeHeaders(),
                                            ToJsonText(Json{{"g", globals}}));
                            });
    return;
  }

  const Json message = ParseJson(body);
  const std::string secret = StringMember(message, "n");
  BridgeContext known;
  bool main_frame = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = bridge_contexts_.find(secret);
    Page* page = FindPage(browser);
    if (found != bridge_contexts_.end() && found->second.browser == browser && page) {
      known = found->second;
      main_frame = known.frame == page->spec.main_frame;
    }
  }

  if (path == "call") {
    if (!known.context) {
      // Only a context this engine set up may call the embedder.
      answer(200, Json{{"x", "This frame may not call the shell"}});
      return;
    }
    FunctionCall call;
    call.context = known.context;
    call.function_id = IntMember(message, "f");
    call.receiver = DecodeJsValue(Member(message, "t") ? *Member(message, "t") : Json());
    for (const Json& argument : ArrayMember(message, "a")) {
      call.arguments.push_back(DecodeJsValue(argument));
    }
    call.stack = DecodeStack(ArrayMember(message, "s"));
    std::weak_ptr<ChromiumEngine> engine = weak();
    host_->OnFunctionCalled(std::move(call), [engine, instance, session,
                                              fetch_id](FunctionResult result) {
      auto self = engine.lock();
      if (!self || !self->running()) return;
      const Json value = result.threw ? Json{{"x", result.exception}}
                                      : Json{{"v", EncodeJsValue(result.value)}};
      self->Fulfill(instance.get(), session, fetch_id, 200, BridgeHeaders(), ToJsonText(value));
    });
    return;
  }

  // The rest are the main frame's reports; they need no answer.
  answer(204, Json());
  if (!main_frame) return;
  if (path == "close") {
    host_->OnCloseRequested(browser);
  } else if (path == "menu") {
    const int x = static_cast<int>(NumberMember(message, "x"));
    const int y = static_cast<int>(NumberMember(message, "y"));
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (Page* page = FindPage(browser)) {
        page->menu_x = x;
        page->menu_y = y;
      }
    }
    host_->OnContextMenuRequested(browser, known.frame, x, y);
  } else if (path == "choice") {
    std::function<void(int)> chosen;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      Page* page = FindPage(browser);
      if (!page) return;
      chosen = std::move(page->menu_chosen);
      page->menu_chosen = nullptr;
      page->menu.clear();
    }
    if (chosen) chosen(static_cast<int>(IntMember(message, "c", -1)));
  }
}

void ChromiumEngine::ShowContextMenu(BrowserId browser, const std::vector<MenuItem>& items,
                                     std::function<void(int command_id)> chosen) {
  std::shared_ptr<Instance> instance;
  std::string session;
  std::function<void(int)> previous;
  int x = 0, y = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Page* page = FindPage(browser);
    if (!page || !page->attached || items.empty()) {
      instance = nullptr;
    } else {
      instance = page->instance;
      session = page->session;
      previous = std::move(page->menu_chosen);
      page->menu = items;
      page->menu_chosen = std::move(chosen);
      x = page->menu_x;
      y = page->menu_y;
    }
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
