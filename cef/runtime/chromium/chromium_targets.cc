// Browsers and their Chromium targets: a page made (or claimed, for a
// windowed Chromium's own first window and for pop-ups) and attached with
// its session set up before it runs, closed, and the target events of a
// Chromium dispatched to the engine's other files.

#include <atomic>
#include <map>
#include <utility>

#include "runtime/chromium/bridge_script.h"
#include "runtime/chromium/chromium_engine_impl.h"
#include "runtime/chromium/chromium_windows.h"
#include "runtime/chromium/dialog_runner.h"
#include "runtime/chromium/loopback_server.h"
#include "runtime/layer_log.h"

namespace cef_runtime {

namespace {

// A closing page whose close was lost to a navigation committing is sent
// Target.closeTarget again, at its next commit or end of a load. Three
// tries get past the navigation the close met and one more already under
// way (a redirect, a reload the page began); a page that keeps navigating
// is not sent a close on every load.
constexpr int kMaxCloseRetries = 3;

// A windowed page's full screen, told by the page's document from a world
// of the engine's own: the page's scripts can neither call the binding nor
// fake what it reports. Chromium asks no window manager for its window's
// full screen while one runs, so this is how the shell's window learns it.
constexpr char kFullscreenWorld[] = "lwv-fullscreen";
constexpr char kFullscreenBinding[] = "__lwvFullscreen";
// Only the main frame's document: a frame's element in full screen is the
// main document's full screen element too.
constexpr char kFullscreenScript[] =
    "if (window === window.top) {"
    "  document.addEventListener('fullscreenchange', () => {"
    "    globalThis.__lwvFullscreen(document.fullscreenElement ? 'on' : 'off');"
    "  });"
    "}";

// A script that makes `token` a document's title and keeps it so (every
// 50 ms, for documents that set their own) until the engine clears the
// interval __lwvWindowProof: Chromium names the document's window by it.
// A document's title can be set once its head is parsed: at the end of
// the parse at the latest, so a new Chromium's window is named as soon as
// its start page is in.
std::string WindowProofScript(const std::string& token) {
  const std::string quoted = Json(token).dump();
  return "if (!globalThis.__lwvWindowProof) {"
         "  const prove = () => { if (document.title !== " + quoted + ") document.title = " +
         quoted + "; };"
         "  prove();"
         "  document.addEventListener('DOMContentLoaded', prove);"
         "  globalThis.__lwvWindowProof = setInterval(prove, 50);"
         "}";
}

}  // namespace

void ChromiumEngine::CreateBrowser(const BrowserSpec& spec) {
  if (PostedToSequence(&ChromiumEngine::CreateBrowser, spec)) return;
  on_sequence_.AssertCurrent();
  if (!running_ || pages_.count(spec.id)) return;
  auto new_page = std::make_unique<Page>();
  Page* page = new_page.get();
  page->spec = spec;
  page->view.width = spec.width;
  page->view.height = spec.height;
  page->view.scale = spec.device_scale_factor;
  pages_[spec.id] = std::move(new_page);
  bool first_window = false;
  std::shared_ptr<Instance> instance = InstanceFor(spec, &first_window);
  const bool lost = !instance || instance->lost;
  if (!lost && !page->instance) page->instance = instance;
  if (lost) {
    LayerLog(LOGSEVERITY_ERROR, "Chromium engine: no Chromium for browser " +
                                    std::to_string(spec.id));
    ClosePage(spec.id, true);
    return;
  }
  if (first_window) return;  // claimed when the window's page attaches
  if (spec.devtools_for) {
    std::string inspected;
    std::shared_ptr<Instance> inspected_instance;
    if (Page* target = FindPage(spec.devtools_for)) {
      inspected = target->target_id;
      inspected_instance = target->instance;
    }
    if (inspected.empty() || inspected_instance != instance) {
      host_->OnLoadError(spec.id, spec.main_frame, ERR_FAILED,
                         "DevTools cannot be shown for this browser", spec.url);
      return;
    }
    std::weak_ptr<ChromiumEngine> engine = weak();
    const BrowserId id = spec.id;
    ++instance->pending_creates;
    SendTo(instance.get(), "", "Target.openDevTools", {{"targetId", inspected}},
           [engine, instance, id](bool ok, const Json& result) {
             auto self = engine.lock();
             if (!self) return;
             self->on_sequence_.AssertCurrent();
             const std::string target = ok ? StringMember(result, "targetId") : "";
             self->CreateAnswered(instance, target);
             if (target.empty()) {
               self->host_->OnLoadError(id, 0, ERR_FAILED, "DevTools did not open", "");
               return;
             }
             self->AttachCreated(instance, id, target);
             // A DevTools front end is not attached to on its own: asked
             // for here, taken by whichever attachment comes first.
             self->SendTo(instance.get(), "", "Target.attachToTarget",
                          {{"targetId", target}, {"flatten", true}},
                          [engine, instance, id, target](bool ok, const Json& result) {
                            auto self = engine.lock();
                            const std::string session = StringMember(result, "sessionId");
                            if (!self || !ok || session.empty()) return;
                            self->on_sequence_.AssertCurrent();
                            auto expected = instance->expected.find(target);
                            const bool first =
                                expected != instance->expected.end() && expected->second == id;
                            if (first) instance->expected.erase(expected);
                            if (first) {
                              self->AttachPage(instance, id, target, session);
                            } else {
                              self->SendTo(instance.get(), "", "Target.detachFromTarget",
                                           {{"sessionId", session}});
                            }
                          });
           });
    return;
  }
  // Made empty: the engine sends it to its address once its requests are
  // intercepted (AttachPage).
  Json create = {{"url", "about:blank"}};
  // Every page gets a window of its own: a headless tab behind another one
  // gets no screencast frames, and windowless pages must all paint at once.
  create["newWindow"] = true;
  std::weak_ptr<ChromiumEngine> engine = weak();
  const BrowserId id = spec.id;
  ++instance->pending_creates;
  SendTo(instance.get(), "", "Target.createTarget", create,
         [engine, instance, id](bool ok, const Json& result) {
           auto self = engine.lock();
           if (!self) return;
           self->on_sequence_.AssertCurrent();
           const std::string target = ok ? StringMember(result, "targetId") : "";
           self->CreateAnswered(instance, target);
           if (target.empty()) {
             LayerLog(LOGSEVERITY_ERROR, "Chromium engine: browser " + std::to_string(id) +
                                             " not created: " +
                                             (ok ? "no target id" : StringMember(result, "message")));
             self->ClosePage(id, true);
             return;
           }
           self->AttachCreated(instance, id, target);
         });
}

void ChromiumEngine::AttachCreated(const std::shared_ptr<Instance>& instance, BrowserId browser,
                                   const std::string& target) {
  // The target may have attached before the answer that names it came.
  auto unclaimed = instance->unclaimed.find(target);
  if (unclaimed == instance->unclaimed.end()) {
    instance->expected[target] = browser;
    return;
  }
  const std::string session = unclaimed->second;
  instance->unclaimed.erase(unclaimed);
  AttachPage(instance, browser, target, session);
}

void ChromiumEngine::CloseBrowser(BrowserId browser) {
  // The shell destroys the view holding the page's window right after,
  // and with it Chromium's window unless it was taken out first: Chromium
  // would keep that page (a DevTools front end, which the next opening
  // would find again) without a window to show it in. So the window is
  // taken out before the caller returns, not once the sequence gets to
  // the close (ChromiumWindows is for any thread).
  if (windows_) windows_->Release(browser);
  if (PostedToSequence(&ChromiumEngine::CloseBrowser, browser)) return;
  on_sequence_.AssertCurrent();
  Page* page = FindPage(browser);
  if (!page) return;
  page->close.requested = true;
  const std::shared_ptr<Instance> instance = page->instance;
  const std::string target = page->target_id;
  if (!instance || instance->lost || target.empty()) {
    // Not attached yet: the page goes now; its target is closed when it
    // turns up.
    ClosePage(browser, true);
    return;
  }
  std::weak_ptr<ChromiumEngine> engine = weak();
  SendTo(instance.get(), "", "Target.closeTarget", {{"targetId", target}},
         [engine, browser](bool ok, const Json&) {
           auto self = engine.lock();
           if (!self || ok) return;
           self->on_sequence_.AssertCurrent();
           self->ClosePage(browser, true);
         });
}

void ChromiumEngine::ClosePage(BrowserId browser, bool tell_host) {
  auto found = pages_.find(browser);
  if (found == pages_.end()) return;
  const std::unique_ptr<Page> page = std::move(found->second);
  pages_.erase(found);
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    it = it->second == browser ? sessions_.erase(it) : std::next(it);
  }
  DropRequests([browser](uint64_t, const PendingRequest& pending) {
    return pending.browser == browser;
  });
  for (auto it = bridge_contexts_.begin(); it != bridge_contexts_.end();) {
    it = it->second.browser == browser ? bridge_contexts_.erase(it) : std::next(it);
  }
  if (!running_) return;
  if (windows_) windows_->Release(browser);
  for (auto& entry : page->frames) {
    if (entry.second.context) host_->OnContextReleased(browser, entry.first, entry.second.context);
  }
  std::function<void(int)> menu_chosen = std::move(page->menu.chosen);
  if (menu_chosen) menu_chosen(-1);
  if (tell_host) host_->OnPageClosed(browser);
}

void ChromiumEngine::AttachPage(const std::shared_ptr<Instance>& instance, BrowserId browser,
                                const std::string& target_id, const std::string& session) {
  BrowserSpec spec;
  bool closing = false;
  bool navigate = false;
  pid_t pid = 0;
  if (instance->process) pid = instance->process->pid();
  Page* page = FindPage(browser);
  if (!page || !running_) {
    closing = true;
  } else {
    page->instance = instance;
    page->target_id = target_id;
    page->session = session;
    page->attached = true;
    page->sessions.insert(session);
    sessions_[session] = browser;
    page->frame_ids[target_id] = page->spec.main_frame;
    Frame& main = page->frames[page->spec.main_frame];
    main.id = page->spec.main_frame;
    main.cdp_id = target_id;
    main.session = session;
    spec = page->spec;
    spec.width = page->view.width;
    spec.height = page->view.height;
    closing = page->close.requested;
    // DevTools shows its own front end.
    navigate = !page->spec.devtools_for;
    page->navigation.navigable = !navigate;
  }
  if (closing) {
    SendTo(instance.get(), "", "Target.closeTarget", {{"targetId", target_id}});
    return;
  }
  if (spec.windowless) {
    const uint32_t c = spec.background_color;
    SendTo(instance.get(), session, "Emulation.setDefaultBackgroundColorOverride",
           {{"color",
             {{"r", (c >> 16) & 0xFF}, {"g", (c >> 8) & 0xFF}, {"b", c & 0xFF},
              {"a", ((c >> 24) & 0xFF) / 255.0}}}});
    ApplyMetrics(browser);
  }
  const bool windowed = !spec.windowless && spec.parent_window && windows_;
  if (windowed && !spec.devtools_for) {
    // Sent before the first navigation, which waits for the session's set-up.
    SendTo(instance.get(), session, "Runtime.addBinding",
           {{"name", kFullscreenBinding}, {"executionContextName", kFullscreenWorld}});
    SendTo(instance.get(), session, "Page.addScriptToEvaluateOnNewDocument",
           {{"source", kFullscreenScript}, {"worldName", kFullscreenWorld}});
  }
  if (!spec.javascript_enabled) {
    SendTo(instance.get(), session, "Emulation.setScriptExecutionDisabled", {{"value", true}});
  }
  // A page made by the engine waits at an empty document until the engine
  // hears everything it asked for: its first navigation goes out only
  // then, so the layer routes it and sees its document like every other.
  // The first navigation waits for the page's window too: until the window
  // is found, the title is the proof of whose it is, and a page loaded
  // without a window to show it in would run as a hidden one (no frames,
  // no keyboard).
  std::weak_ptr<ChromiumEngine> engine = weak();
  auto navigate_first = [engine, instance, session, browser, navigate] {
    auto self = engine.lock();
    if (!self || !navigate) return;
    self->on_sequence_.AssertCurrent();
    Page* page = self->FindPage(browser);
    if (!page) return;
    page->navigation.navigable = true;
    // The empty document stays out of the page's history as the layer
    // reports it (the history itself cannot lose its current entry).
    // Chromium answers in order: the entry is read before the navigation
    // below replaces it, and known here before the navigation's events.
    self->SendTo(instance.get(), session, "Page.getNavigationHistory", Json::object(),
                 [engine, browser](bool ok, const Json& result) {
                   auto self = engine.lock();
                   if (!self || !ok) return;
                   self->on_sequence_.AssertCurrent();
                   Page* page = self->FindPage(browser);
                   const Json& entries = ArrayMember(result, "entries");
                   const int64_t index = IntMember(result, "currentIndex", -1);
                   if (page && index >= 0 && index < static_cast<int64_t>(entries.size())) {
                     page->navigation.blank_entry =
                         IntMember(entries[static_cast<size_t>(index)], "id", -1);
                   }
                 });
    const std::string url = page->spec.url;
    if (!url.empty()) self->SendTo(instance.get(), session, "Page.navigate", {{"url", url}});
  };
  // Passed by the session's set-up and, for a windowed page, by the
  // proof's script and the window. Sequence only.
  struct Gate {
    int left = 1;
    std::function<void()> go;
    void Pass() {
      if (--left == 0 && go) go();
    }
  };
  auto gate = std::make_shared<Gate>();
  gate->go = navigate_first;
  // The script that puts the token into new documents (its identifier once
  // Chromium answered) and whether the window's search has ended. Sequence
  // only.
  struct WindowProof {
    std::string script;
    bool ended = false;
  };
  auto proof = std::make_shared<WindowProof>();
  // The application's documents keep their own titles: removed before the
  // first navigation goes (commands of a session run in order).
  auto end_proof = [engine, instance, session, proof] {
    auto self = engine.lock();
    if (!self || proof->script.empty()) return;
    self->SendTo(instance.get(), session, "Page.removeScriptToEvaluateOnNewDocument",
                 {{"identifier", proof->script}});
    proof->script.clear();
  };
  std::string token;
  if (windowed) {
    token = AdoptWindow(instance, browser, session, pid, spec, [engine, proof, end_proof, gate] {
      if (auto self = engine.lock()) {
        self->PostTask([proof, end_proof, gate] {
          proof->ended = true;
          end_proof();
          gate->Pass();
        });
      }
    });
  }
  if (spec.devtools_for) {
    // The front end runs on its own: nothing of it is routed, and Chromium
    // lets no session that watches it stay.
    if (!token.empty()) {
      const std::string script = WindowProofScript(token);
      SendTo(instance.get(), session, "Page.addScriptToEvaluateOnNewDocument", {{"source", script}});
      SendTo(instance.get(), session, "Runtime.evaluate", {{"expression", script}});
    }
    SendTo(instance.get(), session, "Runtime.runIfWaitingForDebugger", Json::object());
    return;
  }
  if (!token.empty()) {
    gate->left += 2;
    // Sent before the session's set-up lets the page run: the start page
    // of a new Chromium carries the token from its first parse, and its
    // window is found as soon as Chromium shows it.
    const std::string script = WindowProofScript(token);
    SendTo(instance.get(), session, "Page.addScriptToEvaluateOnNewDocument", {{"source", script}},
           [proof, gate, end_proof](bool ok, const Json& result) {
             if (ok) proof->script = StringMember(result, "identifier");
             if (proof->ended) end_proof();
             gate->Pass();
           });
    SendTo(instance.get(), session, "Runtime.evaluate", {{"expression", script}});
  }
  SetUpSession(instance, session, [gate] { gate->Pass(); });
}

std::string ChromiumEngine::NewWindowToken() { return "lwv-window-" + RandomToken(); }

std::string ChromiumEngine::AdoptWindow(const std::shared_ptr<Instance>& instance,
                                        BrowserId browser, const std::string& session, pid_t pid,
                                        const BrowserSpec& spec, std::function<void()> placed) {
  // A window is named by its document's title, which the token leads until
  // the window is found: for a page, its own document's; for a DevTools
  // front end, the front end's (Chromium's own DevTools, whose window names
  // begin with "DevTools" whichever page they inspect, carry none).
  // A new Chromium's start page has its token from the launch: its window
  // carries it in its class before the page runs.
  std::string token = NewWindowToken();
  if (browser == instance->start_browser && !instance->start_window_token.empty()) {
    token = std::move(instance->start_window_token);
    instance->start_window_token.clear();
  }
  std::weak_ptr<ChromiumEngine> engine = weak();
  // The page gets the keys Chromium would take as its shortcuts; the
  // DevTools front end keeps its own.
  ChromiumWindows::KeySink keys;
  if (!spec.devtools_for) {
    std::weak_ptr<Instance> weak_instance = instance;
    keys = [engine, weak_instance, browser](const KeyInput& key, std::function<void()> handled) {
      auto self = engine.lock();
      std::shared_ptr<Instance> chromium = weak_instance.lock();
      if (!self || !chromium) return handled();
      // The keys typed before this one went to Chromium's window straight
      // and may still wait in its queue: a turn of Chromium's own thread
      // first, so that they reach the page before this one.
      self->SendTo(chromium.get(), "", "Browser.getVersion", Json::object(),
                   [engine, browser, key, handled](bool, const Json&) {
                     if (auto again = engine.lock()) {
                       again->SendKeyThen(browser, key, handled);
                     } else {
                       handled();
                     }
                   });
    };
  }
  windows_->Adopt(browser, pid, token, spec.parent_window, spec.width, spec.height,
                  [engine, instance, session, placed](bool found) {
                    if (auto self = engine.lock(); self && found) {
                      self->SendTo(instance.get(), session, "Runtime.evaluate",
                                   {{"expression", "clearInterval(globalThis.__lwvWindowProof)"}});
                    }
                    placed();
                  },
                  std::move(keys));
  return token;
}

void ChromiumEngine::SetUpSession(const std::shared_ptr<Instance>& instance,
                                  const std::string& session, std::function<void()> ready) {
  // `ready` runs once every command below has answered.
  struct Countdown {
    std::atomic<int> left{0};
    std::function<void()> ready;
  };
  auto countdown = std::make_shared<Countdown>();
  countdown->ready = std::move(ready);
  auto counted = [countdown](bool, const Json&) {
    if (countdown->left.fetch_sub(1) == 1 && countdown->ready) countdown->ready();
  };
  const std::vector<std::pair<const char*, Json>> commands = {
      {"Page.enable", Json::object()},
      {"Page.setLifecycleEventsEnabled", {{"enabled", true}}},
      {"Network.enable", Json::object()},
      {"Runtime.enable", Json::object()},
      {"Runtime.addBinding", {{"name", kBridgeBinding}}},
      {"Page.addScriptToEvaluateOnNewDocument", {{"source", BridgeScript()}}},
      {"Page.addScriptToEvaluateOnNewDocument",
       {{"source", DragAnswerScript()}, {"worldName", kDragAnswerWorld}}},
      {"Page.setInterceptFileChooserDialog", {{"enabled", true}}},
      {"Target.setAutoAttach",
       {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}}},
  };
  countdown->left = static_cast<int>(commands.size()) + 1;
  for (const auto& command : commands) {
    SendTo(instance.get(), session, command.first, command.second, counted);
  }
  // The target waits (for the debugger) until its requests are
  // intercepted; some of the commands above answer only once it runs.
  std::weak_ptr<ChromiumEngine> engine = weak();
  SendTo(instance.get(), session, "Fetch.enable", {{"patterns", Json::array({{{"urlPattern", "*"}}})}},
         [engine, instance, session, counted](bool ok, const Json& result) {
           if (auto self = engine.lock()) {
             self->SendTo(instance.get(), session, "Runtime.runIfWaitingForDebugger", Json::object());
           }
           counted(ok, result);
         });
}

void ChromiumEngine::OnEvent(Instance* raw_instance, const std::string& method,
                             const Json& params, const std::string& session) {
  // What an event's handler is given.
  struct Event {
    const std::shared_ptr<Instance>& instance;
    BrowserId browser;  // the page whose session it came on, or 0
    const std::string& method;
    const Json& params;
    const std::string& session;
  };
  using Handle = void (*)(ChromiumEngine* engine, const Event& event);
  static constexpr Handle kAttached = [](ChromiumEngine* engine, const Event& event) {
    engine->on_sequence_.AssertCurrent();
    engine->OnAttached(event.instance, event.params, event.session);
  };
  static constexpr Handle kDetached = [](ChromiumEngine* engine, const Event& event) {
    engine->on_sequence_.AssertCurrent();
    engine->OnDetached(event.instance.get(), event.params);
  };
  static constexpr Handle kInfoChanged = [](ChromiumEngine* engine, const Event& event) {
    engine->on_sequence_.AssertCurrent();
    engine->OnTargetInfoChanged(event.params);
  };
  static constexpr Handle kCrashed = [](ChromiumEngine* engine, const Event& event) {
    engine->on_sequence_.AssertCurrent();
    engine->OnTargetCrashed(event.params);
  };
  static constexpr Handle kDownload = [](ChromiumEngine*, const Event& event) {
    LayerLog(LOGSEVERITY_WARNING,
             "Chromium engine: refused a download of " + StringMember(event.params, "url"));
  };
  static constexpr Handle kRequestPaused = [](ChromiumEngine* engine, const Event& event) {
    engine->on_sequence_.AssertCurrent();
    engine->OnRequestPaused(event.instance.get(), event.browser, event.params, event.session);
  };
  static constexpr Handle kScreencastFrame = [](ChromiumEngine* engine, const Event& event) {
    engine->on_sequence_.AssertCurrent();
    engine->OnScreencastFrame(event.instance.get(), event.browser, event.params, event.session);
  };
  static constexpr Handle kDialog = [](ChromiumEngine* engine, const Event& event) {
    engine->on_sequence_.AssertCurrent();
    engine->dialogs_->Show(event.instance->pipe, event.method, event.params, event.session);
  };
  static constexpr Handle kNavigationStep = [](ChromiumEngine* engine, const Event& event) {
    engine->on_sequence_.AssertCurrent();
    engine->CloseAgainIfAsked(event.instance.get(), event.browser, event.session);
    engine->OnPageEvent(event.browser, event.method, event.params, event.session);
  };
  static constexpr Handle kBindingCalled = [](ChromiumEngine* engine, const Event& event) {
    engine->on_sequence_.AssertCurrent();
    if (StringMember(event.params, "name") != kFullscreenBinding) {
      engine->OnPageEvent(event.browser, event.method, event.params, event.session);
      return;
    }
    const std::string state = StringMember(event.params, "payload");
    Page* page = engine->FindPage(event.browser);
    const bool main_session = page && page->session == event.session;
    if (main_session && engine->windows_ && (state == "on" || state == "off")) {
      engine->windows_->SetPageFullscreen(event.browser, state == "on");
    }
  };
  struct Handler {
    Handle handle;
    bool page_only;  // only on a page's session
  };
  // Every other event of a page's session goes to OnPageEvent.
  static const auto* const kHandlers = new std::map<std::string, Handler>{
      {"Target.attachedToTarget", {kAttached, false}},
      {"Target.detachedFromTarget", {kDetached, false}},
      {"Target.targetDestroyed", {kDetached, false}},
      {"Target.targetInfoChanged", {kInfoChanged, false}},
      {"Target.targetCrashed", {kCrashed, false}},
      {"Browser.downloadWillBegin", {kDownload, false}},
      {"Fetch.requestPaused", {kRequestPaused, true}},
      {"Page.screencastFrame", {kScreencastFrame, true}},
      {"Page.javascriptDialogOpening", {kDialog, true}},
      {"Page.fileChooserOpened", {kDialog, true}},
      {"Page.frameNavigated", {kNavigationStep, true}},
      {"Page.frameStoppedLoading", {kNavigationStep, true}},
      {"Runtime.bindingCalled", {kBindingCalled, true}},
  };

  if (!running_) return;
  const std::shared_ptr<Instance> instance = raw_instance->headless ? headless_ : headful_;
  if (instance.get() != raw_instance) return;  // an instance lost and replaced
  BrowserId browser = 0;
  if (!session.empty()) PageOfSession(session, &browser);
  const Event event{instance, browser, method, params, session};
  auto found = kHandlers->find(method);
  if (found != kHandlers->end() && !found->second.page_only) {
    found->second.handle(this, event);
    return;
  }
  if (!browser) return;
  if (found != kHandlers->end()) {
    found->second.handle(this, event);
  } else {
    OnPageEvent(browser, method, params, session);
  }
}

void ChromiumEngine::OnTargetInfoChanged(const Json& params) {
  const Json& info = ObjectMember(params, "targetInfo");
  const std::string target = StringMember(info, "targetId");
  BrowserId owner = 0;
  std::string title;
  for (auto& entry : pages_) {
    if (entry.second->target_id != target) continue;
    // The empty document a page starts at is not one of its loads.
    auto main = entry.second->frames.find(entry.second->spec.main_frame);
    if (main == entry.second->frames.end() || !main->second.committed) break;
    title = StringMember(info, "title");
    if (title == entry.second->navigation.title) break;
    entry.second->navigation.title = title;
    owner = entry.first;
  }
  if (owner) host_->OnTitleChange(owner, title);
}

void ChromiumEngine::OnTargetCrashed(const Json& params) {
  const std::string target = StringMember(params, "targetId");
  BrowserId owner = 0;
  for (auto& entry : pages_) {
    if (entry.second->target_id == target) owner = entry.first;
  }
  if (!owner) return;
  DropCrashedDocument(owner);
  // DevTools names the renderer's end as Chromium's termination status
  // does; an end it has no name for is told as a crash.
  static const auto* const kStatuses = new std::map<std::string, cef_termination_status_t>{
      {"abnormal", TS_ABNORMAL_TERMINATION}, {"killed", TS_PROCESS_WAS_KILLED},
      {"crashed", TS_PROCESS_CRASHED},       {"oom", TS_PROCESS_OOM},
      {"oom killed", TS_PROCESS_OOM},
  };
  const auto found = kStatuses->find(StringMember(params, "status"));
  host_->OnRenderProcessTerminated(owner,
                                   found != kStatuses->end() ? found->second : TS_PROCESS_CRASHED);
}

void ChromiumEngine::DropCrashedDocument(BrowserId browser) {
  Page* page = FindPage(browser);
  if (!page) return;
  // The page's document died with its renderer, and Chromium tells no
  // removal of its frames: the reload that follows attaches new ones.
  // Kept, every crash would leave the old sub-frames and their contexts
  // behind for the page's life. The main frame stays, without a context
  // until its next document has one.
  auto main = page->frames.find(page->spec.main_frame);
  if (main != page->frames.end() && main->second.context) {
    const ContextId context = main->second.context;
    main->second.context = 0;
    ReleaseContext(browser, page->spec.main_frame, context);
  }
  // The frames of the renderer's own session go as when a frame session
  // ends (its contexts and bridge secrets too)...
  DropSessionFrames(browser, page->session, std::string());
  // ...and so do those of frames in processes of their own, whose parent
  // will never tell their removal.
  page = FindPage(browser);
  if (!page) return;
  std::vector<FrameId> gone;
  for (const auto& entry : page->frames) {
    if (entry.first != page->spec.main_frame) gone.push_back(entry.first);
  }
  DropFrames(browser, gone);
}

void ChromiumEngine::CloseAgainIfAsked(Instance* instance, BrowserId browser,
                                       const std::string& session) {
  std::string target;
  Page* page = FindPage(browser);
  if (page && page->close.requested && page->session == session &&
      page->close.retries < kMaxCloseRetries) {
    page->close.retries++;
    target = page->target_id;
  }
  if (!target.empty()) SendTo(instance, "", "Target.closeTarget", {{"targetId", target}});
}

void ChromiumEngine::OnAttached(const std::shared_ptr<Instance>& instance, const Json& params,
                                const std::string& parent_session) {
  const std::string session = StringMember(params, "sessionId");
  const Json& info = ObjectMember(params, "targetInfo");
  const std::string type = StringMember(info, "type");
  if (!parent_session.empty()) {
    OnChildAttached(instance, session, type, parent_session);
  } else if (type == "page") {
    OnPageAttached(instance, session, info);
  } else {
    // Not a page of the engine's: it runs on, unwatched.
    SendTo(instance.get(), session, "Runtime.runIfWaitingForDebugger", Json::object());
    SendTo(instance.get(), "", "Target.detachFromTarget", {{"sessionId", session}});
  }
}

void ChromiumEngine::OnChildAttached(const std::shared_ptr<Instance>& instance,
                                     const std::string& session, const std::string& type,
                                     const std::string& parent_session) {
  // A frame in a process of its own (or a worker) of one of our pages.
  BrowserId browser = 0;
  bool ours = false;
  Page* page = PageOfSession(parent_session, &browser);
  if (page && type == "iframe") {
    ours = true;
    page->sessions.insert(session);
    sessions_[session] = browser;
  }
  if (ours) {
    SetUpSession(instance, session, nullptr);
  } else {
    SendTo(instance.get(), session, "Runtime.runIfWaitingForDebugger", Json::object());
  }
}

void ChromiumEngine::OnPageAttached(const std::shared_ptr<Instance>& instance,
                                    const std::string& session, const Json& info) {
  const std::string target = StringMember(info, "targetId");
  const PageClaim claim =
      ClaimPage(instance.get(), target, session, StringMember(info, "openerId"));
  switch (claim.kind) {
    case PageClaim::kHeld:
      return;
    case PageClaim::kBrowser:
      AttachPage(instance, claim.browser, target, session);
      return;
    case PageClaim::kPopup:
      OfferPopup(instance, claim.browser, info, session);
      return;
    case PageClaim::kOrphanPopup:
      ClosePopup(instance, target, session);
      return;
    case PageClaim::kStray:
      CloseStrayPage(instance.get(), target, session);
      return;
  }
}

ChromiumEngine::PageClaim ChromiumEngine::ClaimPage(Instance* instance, const std::string& target,
                                                    const std::string& session,
                                                    const std::string& opener) {
  auto expected = instance->expected.find(target);
  if (expected != instance->expected.end()) {
    const BrowserId browser = expected->second;
    instance->expected.erase(expected);
    return {PageClaim::kBrowser, browser};
  }
  if (!opener.empty()) {
    BrowserId opener_browser = 0;
    for (auto& entry : pages_) {
      if (entry.second->target_id == opener) opener_browser = entry.first;
    }
    // Opened by a page that is no browser's (a pop-up being closed, a page
    // already gone): nobody is asked, and no create will claim it. Held, it
    // would hold its opener's renderer inside open() for good.
    if (!opener_browser) return {PageClaim::kOrphanPopup, 0};
    instance->unclaimed[target] = session;
    return {PageClaim::kPopup, opener_browser};
  }
  if (!instance->headless && !instance->waiting_for_first_page.empty()) {
    const BrowserId browser = instance->waiting_for_first_page.front();
    instance->waiting_for_first_page.erase(instance->waiting_for_first_page.begin());
    return {PageClaim::kBrowser, browser};
  }
  if (!instance->headless && instance->pending_creates == 0) return {PageClaim::kStray, 0};
  instance->unclaimed[target] = session;
  if (!instance->headless) instance->maybe_strays.insert(target);
  return {PageClaim::kHeld, 0};
}

void ChromiumEngine::OfferPopup(const std::shared_ptr<Instance>& instance, BrowserId opener,
                                const Json& info, const std::string& session) {
  const std::string target = StringMember(info, "targetId");
  PopupRequest popup;
  popup.target_url = StringMember(info, "url");
  FrameId frame = 0;
  if (Page* page = FindPage(opener)) {
    frame = page->spec.main_frame;
    auto opener_frame = page->frame_ids.find(StringMember(info, "openerFrameId"));
    if (opener_frame != page->frame_ids.end()) frame = opener_frame->second;
    // What the page asked for came just before, on the opener's session.
    page->popups.Take(&popup);
  }
  // The embedder decides.
  std::weak_ptr<ChromiumEngine> engine = weak();
  host_->OnPopupRequested(
      opener, frame, popup, SequenceBound([engine, instance, target, session] {
        auto self = engine.lock();
        if (!self) return;
        self->on_sequence_.AssertCurrent();
        instance->unclaimed.erase(target);
        self->ClosePopup(instance, target, session);
      }));
}

void ChromiumEngine::ClosePopup(const std::shared_ptr<Instance>& instance,
                                const std::string& target, const std::string& session) {
  // A pop-up that can reach its opener runs in the opener's renderer,
  // which waits with it: it must run to be closed. Its requests are held
  // first (and never answered), so nothing of it is fetched.
  std::weak_ptr<ChromiumEngine> engine = weak();
  SendTo(instance.get(), session, "Fetch.enable",
         {{"patterns", Json::array({{{"urlPattern", "*"}}})}},
         [engine, instance, target, session](bool, const Json&) {
           auto self = engine.lock();
           if (!self) return;
           self->SendTo(instance.get(), session, "Runtime.runIfWaitingForDebugger",
                        Json::object());
           self->SendTo(instance.get(), "", "Target.closeTarget", {{"targetId", target}});
         });
}

void ChromiumEngine::CreateAnswered(const std::shared_ptr<Instance>& instance,
                                    const std::string& target) {
  std::map<std::string, std::string> strays;
  instance->maybe_strays.erase(target);
  if (--instance->pending_creates > 0) return;
  instance->pending_creates = 0;
  for (const std::string& stray : instance->maybe_strays) {
    auto unclaimed = instance->unclaimed.find(stray);
    if (unclaimed == instance->unclaimed.end()) continue;
    strays.insert(*unclaimed);
    instance->unclaimed.erase(unclaimed);
  }
  instance->maybe_strays.clear();
  for (const auto& stray : strays) CloseStrayPage(instance.get(), stray.first, stray.second);
}

void ChromiumEngine::CloseStrayPage(Instance* instance, const std::string& target,
                                    const std::string& session) {
  LayerLog(LOGSEVERITY_WARNING, "Chromium engine: closed a page window nobody asked for");
  SendTo(instance, session, "Runtime.runIfWaitingForDebugger", Json::object());
  SendTo(instance, "", "Target.closeTarget", {{"targetId", target}});
}

void ChromiumEngine::OnDetached(Instance* instance, const Json& params) {
  const std::string session = StringMember(params, "sessionId");
  const std::string target = StringMember(params, "targetId");
  BrowserId browser = 0;
  BrowserId frames_of = 0;  // the page a frame session was of
  instance->unclaimed.erase(target);
  // Chromium answers none of the session's commands still pending (a
  // frame's set-up waits on several until its target runs): their replies
  // fail rather than wait, holding what they hold, until the pipe closes.
  if (!session.empty() && instance->pipe) instance->pipe->FailSession(session);
  for (auto& entry : pages_) {
    Page& page = *entry.second;
    // A detached session names its target too: another session of the
    // same target (one attached twice) going away leaves the page.
    if (session.empty() ? !target.empty() && page.target_id == target
                        : page.session == session) {
      // Chromium lets no session of a DevTools front end stay: that one
      // ends with its target.
      if (!session.empty() && page.spec.devtools_for) break;
      browser = entry.first;
      break;
    }
    if (!session.empty() && page.sessions.erase(session)) {
      sessions_.erase(session);
      frames_of = entry.first;
    }
  }
  if (browser) {
    ClosePage(browser, true);
    return;
  }
  if (!frames_of) return;
  // Chromium ends the frame's requests without a word: a body it had not
  // fetched would stay in the loopback server, and a handler held back for
  // it would wait for ever.
  DropRequests([&session](uint64_t, const PendingRequest& pending) {
    return pending.session == session;
  });
  DropSessionFrames(frames_of, session, target);
}

}  // namespace cef_runtime
