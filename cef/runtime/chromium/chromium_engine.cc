// The Chromium engine: processes, targets and sessions, and the commands
// the layer gives pages.

#include "runtime/chromium/chromium_engine.h"

#include <ftw.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <atomic>
#include <cmath>
#include <utility>

#include "include/base/cef_callback.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "runtime/chromium/chromium_engine_impl.h"
#include "runtime/chromium/chromium_windows.h"
#include "runtime/chromium/dialog_runner.h"
#include "runtime/chromium/paint_decoder.h"
#include "runtime/layer_log.h"

namespace cef_runtime {

namespace {

// How long a Chromium may take to close its profile at Stop before it is
// killed.
constexpr int kCloseGraceMs = 3000;

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  remove(path);
  return 0;
}

void RemoveTree(const std::string& path) {
  if (!path.empty()) nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string MakeTemporaryProfile() {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lwv-chromium-XXXXXX";
  if (!mkdtemp(&pattern[0])) return std::string();
  return pattern;
}

}  // namespace

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool ChromiumAvailable() { return !FindChromiumProgram().empty(); }

std::unique_ptr<Engine> CreateChromiumEngine() {
  if (!ChromiumAvailable()) return nullptr;
  return std::make_unique<ChromiumEngine>();
}

ChromiumEngine::Instance::~Instance() {
  if (pipe) pipe->Stop();
  if (process) process->Terminate(0);
  if (temporary_profile) RemoveTree(profile);
}

ChromiumEngine::ChromiumEngine() : self_(this, [](ChromiumEngine*) {}) {}

ChromiumEngine::~ChromiumEngine() {
  Stop();
  self_.reset();
}

bool ChromiumEngine::running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

bool ChromiumEngine::Start(const EngineStartParams& params) {
  program_ = FindChromiumProgram();
  if (program_.empty() || !params.host || !params.settings) {
    LayerLog(LOGSEVERITY_ERROR, "Chromium engine: no Chromium program to run");
    return false;
  }
  const CefSettings& settings = *params.settings;
  locale_ = CefString(&settings.locale).ToString();
  log_file_ = CefString(&settings.log_file).ToString();
  if (settings.log_severity == LOGSEVERITY_DISABLE) log_file_.clear();
  cache_root_ = CefString(&settings.root_cache_path).ToString();
  if (cache_root_.empty()) cache_root_ = CefString(&settings.cache_path).ToString();
  no_sandbox_ = settings.no_sandbox || geteuid() == 0;
  embedder_line_ = params.command_line;
  app_ = params.app;
  host_ = params.host;
  bridge_token_ = RandomToken();
  if (bridge_token_.empty() || !loopback_.Start()) {
    LayerLog(LOGSEVERITY_ERROR, "Chromium engine: the loopback server cannot start");
    return false;
  }
  if (settings.remote_debugging_port > 0) {
    // The engine speaks to Chromium over its pipe only: a debugging port
    // would let anyone on the machine drive the pages.
    LayerLog(LOGSEVERITY_WARNING,
             "Chromium engine: remote debugging port " +
                 std::to_string(settings.remote_debugging_port) + " not opened");
  }
  windows_ = std::make_unique<ChromiumWindows>();
  dialogs_ = std::make_unique<DialogRunner>();
  painter_ = std::make_unique<PaintDecoder>();
  std::lock_guard<std::mutex> lock(mutex_);
  running_ = true;
  LayerLog(LOGSEVERITY_INFO, "Chromium engine: " + program_);
  return true;
}

void ChromiumEngine::Stop() {
  std::shared_ptr<Instance> headful, headless;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_ && !headful_ && !headless_) return;
    running_ = false;
    headful.swap(headful_);
    headless.swap(headless_);
    for (const auto& instance : {headful, headless}) {
      if (instance) instance->stopped = true;
    }
  }
  // Each Chromium is asked to close (so a persistent profile is written
  // out), then ended; events arriving meanwhile are dropped.
  for (const auto& instance : {headful, headless}) {
    if (!instance || !instance->pipe) continue;
    instance->pipe->Call("Browser.close", Json::object(), "", nullptr, kCloseGraceMs);
  }
  for (const auto& instance : {headful, headless}) {
    if (!instance) continue;
    std::unique_ptr<ChromiumProcess> process;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      process = std::move(instance->process);
    }
    if (process) process->Terminate(kCloseGraceMs);
    if (instance->pipe) instance->pipe->Stop();
  }
  if (dialogs_) dialogs_->Stop();
  if (painter_) painter_->Stop();
  if (windows_) windows_->Stop();
  loopback_.Stop();
  std::map<BrowserId, std::unique_ptr<Page>> pages;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pages.swap(pages_);
    sessions_.clear();
    requests_.clear();
    requests_by_network_.clear();
    bridge_contexts_.clear();
  }
  if (headful || headless) LayerLog(LOGSEVERITY_INFO, "Chromium engine: stopped");
}

std::string ChromiumEngine::ProfileFor(const BrowserSpec& spec, bool headless, bool* temporary) {
  *temporary = false;
  // The two Chromiums cannot share a profile folder: the second would hand
  // its work to the first and exit.
  const std::string suffix = headless ? "/windowless" : "";
  if (!spec.cache_path.empty()) return spec.cache_path + suffix;
  if (!cache_root_.empty()) return cache_root_ + "/chromium" + suffix;
  *temporary = true;
  return MakeTemporaryProfile();
}

std::shared_ptr<ChromiumEngine::Instance> ChromiumEngine::InstanceFor(const BrowserSpec& first,
                                                                      bool* first_window) {
  *first_window = false;
  std::shared_ptr<Instance> instance;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) return nullptr;
    std::shared_ptr<Instance>& slot = first.windowless ? headless_ : headful_;
    if (slot && !slot->lost) return slot;
    slot = std::make_shared<Instance>();
    slot->headless = first.windowless;
    instance = slot;
    // A new windowed Chromium opens with a window of its own: the page of
    // the browser that started it (claimed when it attaches, which may be
    // before this function returns).
    if (!first.windowless && !first.devtools_for) {
      instance->waiting_for_first_page.push_back(first.id);
      *first_window = true;
    }
  }
  if (!Launch(instance, first)) {
    std::lock_guard<std::mutex> lock(mutex_);
    instance->lost = true;
  }
  return instance;
}

bool ChromiumEngine::Launch(const std::shared_ptr<Instance>& instance, const BrowserSpec& first) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
  instance->profile = ProfileFor(first, instance->headless, &instance->temporary_profile);
  if (instance->profile.empty()) {
    close(ends[0]);
    close(ends[1]);
    return false;
  }
  std::weak_ptr<ChromiumEngine> engine = weak();
  std::weak_ptr<Instance> weak_instance = instance;
  instance->pipe = std::make_shared<DevToolsPipe>(
      ends[0],
      [engine, weak_instance](const std::string& method, const Json& params,
                              const std::string& session) {
        auto self = engine.lock();
        auto inst = weak_instance.lock();
        if (self && inst) self->OnEvent(inst.get(), method, params, session);
      },
      [engine, weak_instance] {
        auto self = engine.lock();
        auto inst = weak_instance.lock();
        if (self && inst) self->OnInstanceLost(inst.get());
      });

  ChromiumOptions options;
  options.program = program_;
  options.headless = instance->headless;
  options.user_data_dir = instance->profile;
  options.locale = locale_;
  options.no_sandbox = no_sandbox_;
  options.width = first.width;
  options.height = first.height;
  options.embedder = embedder_line_;
  CefRefPtr<CefCommandLine> line = MakeChromiumCommandLine(options);
  const int child_end = ends[1];
  const std::string log_file = log_file_;
  CefRefPtr<CefApp> app = app_;
  // The child-launch hook runs on the launcher thread, which also stays
  // the child's parent thread (its death signal) until the layer stops.
  const bool posted = CefPostTask(
      TID_PROCESS_LAUNCHER,
      CefCreateClosureTask(base::BindOnce(
          [](std::weak_ptr<ChromiumEngine> engine, std::shared_ptr<Instance> instance,
             CefRefPtr<CefCommandLine> line, CefRefPtr<CefApp> app, int child_end,
             std::string log_file) {
            auto self = engine.lock();
            if (!self) {
              close(child_end);
              return;
            }
            CefRefPtr<CefBrowserProcessHandler> handler =
                app ? app->GetBrowserProcessHandler() : nullptr;
            if (handler) handler->OnBeforeChildProcessLaunch(line);
            std::unique_ptr<ChromiumProcess> process;
            {
              std::lock_guard<std::mutex> lock(self->mutex_);
              if (instance->stopped) {
                close(child_end);
                return;
              }
            }
            process = ChromiumProcess::Launch(line, child_end, log_file);
            if (!process) {
              LayerLog(LOGSEVERITY_ERROR, "Chromium engine: cannot start " +
                                              line->GetProgram().ToString());
              if (instance->pipe) instance->pipe->Stop();
              self->OnInstanceLost(instance.get());
              return;
            }
            LayerLog(LOGSEVERITY_INFO,
                     std::string("Chromium engine: started ") +
                         (instance->headless ? "headless" : "windowed") + " Chromium, pid " +
                         std::to_string(process->pid()));
            std::lock_guard<std::mutex> lock(self->mutex_);
            if (instance->stopped) {
              process->Terminate(0);
            } else {
              instance->process = std::move(process);
            }
          },
          engine, instance, line, app, child_end, log_file)));
  if (!posted) {
    close(child_end);
    return false;
  }
  Json attach = {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}};
  instance->pipe->Send("Target.setAutoAttach", attach);
  instance->pipe->Send("Target.setDiscoverTargets", {{"discover", true}});
  return true;
}

void ChromiumEngine::OnInstanceLost(Instance* instance) {
  std::vector<BrowserId> gone;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_ || instance->lost) return;
    instance->lost = true;
    for (auto& entry : pages_) {
      if (entry.second->instance.get() == instance) gone.push_back(entry.first);
    }
  }
  // A Chromium whose last window closed may end by itself: only pages
  // still open make it a loss.
  if (gone.empty()) return;
  LayerLog(LOGSEVERITY_ERROR, "Chromium engine: Chromium exited with pages open");
  for (BrowserId browser : gone) {
    host_->OnRenderProcessTerminated(browser, TS_PROCESS_CRASHED);
    ClosePage(browser, true);
  }
}

void ChromiumEngine::SendTo(Instance* instance, const std::string& session,
                            const std::string& method, Json params, DevToolsPipe::Reply reply) {
  std::shared_ptr<DevToolsPipe> pipe = instance ? instance->pipe : nullptr;
  if (!pipe) {
    if (reply) reply(false, Json());
    return;
  }
  pipe->Send(method, std::move(params), session, std::move(reply));
}

ChromiumEngine::Page* ChromiumEngine::FindPage(BrowserId browser) {
  auto found = pages_.find(browser);
  return found == pages_.end() ? nullptr : found->second.get();
}

ChromiumEngine::Page* ChromiumEngine::PageOfSession(const std::string& session,
                                                    BrowserId* browser) {
  auto found = sessions_.find(session);
  if (found == sessions_.end()) return nullptr;
  if (browser) *browser = found->second;
  return FindPage(found->second);
}

// ---- Pages ----

void ChromiumEngine::CreateBrowser(const BrowserSpec& spec) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_ || pages_.count(spec.id)) return;
    auto page = std::make_unique<Page>();
    page->spec = spec;
    page->width = spec.width;
    page->height = spec.height;
    page->scale = spec.device_scale_factor;
    pages_[spec.id] = std::move(page);
  }
  bool first_window = false;
  std::shared_ptr<Instance> instance = InstanceFor(spec, &first_window);
  bool lost = !instance;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Page* page = FindPage(spec.id);
    if (!page) return;
    lost = lost || instance->lost;
    if (!lost && !page->instance) page->instance = instance;
  }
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
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (Page* target = FindPage(spec.devtools_for)) {
        inspected = target->target_id;
        inspected_instance = target->instance;
      }
    }
    if (inspected.empty() || inspected_instance != instance) {
      host_->OnLoadError(spec.id, spec.main_frame, ERR_FAILED,
                         "DevTools cannot be shown for this browser", spec.url);
      return;
    }
    std::weak_ptr<ChromiumEngine> engine = weak();
    const BrowserId id = spec.id;
    SendTo(instance.get(), "", "Target.openDevTools", {{"targetId", inspected}},
           [engine, instance, id](bool ok, const Json& result) {
             auto self = engine.lock();
             if (!self) return;
             const std::string target = ok ? StringMember(result, "targetId") : "";
             if (target.empty()) {
               self->host_->OnLoadError(id, 0, ERR_FAILED, "DevTools did not open", "");
               return;
             }
             self->windows_->ExpectDevTools(id);
             std::lock_guard<std::mutex> lock(self->mutex_);
             instance->expected[target] = id;
           });
    return;
  }
  // Made empty: the engine sends it to its address once its requests are
  // intercepted (AttachPage).
  Json create = {{"url", "about:blank"}};
  if (!instance->headless) create["newWindow"] = true;
  std::weak_ptr<ChromiumEngine> engine = weak();
  const BrowserId id = spec.id;
  SendTo(instance.get(), "", "Target.createTarget", create,
         [engine, instance, id](bool ok, const Json& result) {
           auto self = engine.lock();
           if (!self) return;
           const std::string target = ok ? StringMember(result, "targetId") : "";
           if (target.empty()) {
             self->ClosePage(id, true);
             return;
           }
           std::string session;
           {
             std::lock_guard<std::mutex> lock(self->mutex_);
             auto unclaimed = instance->unclaimed.find(target);
             if (unclaimed == instance->unclaimed.end()) {
               instance->expected[target] = id;
               return;
             }
             session = unclaimed->second;
             instance->unclaimed.erase(unclaimed);
           }
           self->AttachPage(instance, id, target, session);
         });
}

void ChromiumEngine::CreatePopup(BrowserId opener, const BrowserSpec& spec) {
  std::string target;
  std::shared_ptr<Instance> instance;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto allowed = popups_allowed_.find(opener);
    Page* opener_page = FindPage(opener);
    if (!running_ || allowed == popups_allowed_.end() || allowed->second.empty() ||
        !opener_page) {
      return;
    }
    target = allowed->second.front();
    allowed->second.erase(allowed->second.begin());
    instance = opener_page->instance;
    auto page = std::make_unique<Page>();
    page->spec = spec;
    page->width = spec.width;
    page->height = spec.height;
    page->instance = instance;
    page->popup = true;
    pages_[spec.id] = std::move(page);
  }
  std::string session;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto unclaimed = instance->unclaimed.find(target);
    if (unclaimed == instance->unclaimed.end()) return;
    session = unclaimed->second;
    instance->unclaimed.erase(unclaimed);
  }
  AttachPage(instance, spec.id, target, session);
}

void ChromiumEngine::CloseBrowser(BrowserId browser) {
  std::shared_ptr<Instance> instance;
  std::string target;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Page* page = FindPage(browser);
    if (!page) return;
    page->closing = true;
    instance = page->instance;
    target = page->target_id;
  }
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
           if (self && !ok) self->ClosePage(browser, true);
         });
}

void ChromiumEngine::ClosePage(BrowserId browser, bool tell_host) {
  std::unique_ptr<Page> page;
  std::vector<uint64_t> cancelled;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = pages_.find(browser);
    if (found == pages_.end()) return;
    page = std::move(found->second);
    pages_.erase(found);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      it = it->second == browser ? sessions_.erase(it) : std::next(it);
    }
    for (auto it = requests_.begin(); it != requests_.end();) {
      if (it->second.browser == browser) {
        cancelled.push_back(it->first);
        requests_by_network_.erase(it->second.network_id);
        it = requests_.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = bridge_contexts_.begin(); it != bridge_contexts_.end();) {
      it = it->second.browser == browser ? bridge_contexts_.erase(it) : std::next(it);
    }
    for (auto& entry : popups_allowed_) (void)entry;
    popups_allowed_.erase(browser);
    if (!running_) return;
  }
  if (windows_) windows_->Release(browser);
  for (uint64_t request : cancelled) host_->OnRequestCancelled(request);
  for (auto& entry : page->frames) {
    if (entry.second.context) host_->OnContextReleased(browser, entry.first, entry.second.context);
  }
  std::function<void(int)> menu_chosen = std::move(page->menu_chosen);
  if (menu_chosen) menu_chosen(-1);
  if (tell_host) host_->OnPageClosed(browser);
}

void ChromiumEngine::AttachPage(const std::shared_ptr<Instance>& instance, BrowserId browser,
                                const std::string& target_id, const std::string& session) {
  BrowserSpec spec;
  bool closing = false;
  bool navigate = false;
  pid_t pid = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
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
      spec.width = page->width;
      spec.height = page->height;
      closing = page->closing;
      // Pop-ups go where their opener sent them; DevTools shows its own
      // front end.
      navigate = !page->popup && !page->spec.devtools_for;
      page->navigable = !navigate;
    }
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
    ApplyMetrics(browser, true);
  } else if (spec.parent_window && windows_) {
    windows_->Adopt(browser, pid, spec.parent_window, spec.width, spec.height, spec.devtools_for != 0);
  }
  if (!spec.javascript_enabled) {
    SendTo(instance.get(), session, "Emulation.setScriptExecutionDisabled", {{"value", true}});
  }
  // A page made by the engine waits at an empty document until the engine
  // hears everything it asked for: its first navigation goes out only
  // then, so the layer routes it and sees its document like every other.
  std::weak_ptr<ChromiumEngine> engine = weak();
  SetUpSession(instance, session, [engine, instance, session, browser, navigate] {
    auto self = engine.lock();
    if (!self || !navigate) return;
    // The empty document stays out of the page's history as the layer
    // reports it (the history itself cannot lose its current entry).
    self->SendTo(instance.get(), session, "Page.getNavigationHistory", Json::object(),
                 [engine, instance, session, browser](bool ok, const Json& result) {
                   auto self = engine.lock();
                   if (!self) return;
                   std::string url;
                   {
                     std::lock_guard<std::mutex> lock(self->mutex_);
                     Page* page = self->FindPage(browser);
                     if (!page) return;
                     const Json& entries = ArrayMember(result, "entries");
                     const int64_t index = IntMember(result, "currentIndex", -1);
                     if (ok && index >= 0 && index < static_cast<int64_t>(entries.size())) {
                       page->blank_entry = IntMember(entries[static_cast<size_t>(index)], "id", -1);
                     }
                     page->navigable = true;
                     url = page->spec.url;
                   }
                   if (!url.empty()) {
                     self->SendTo(instance.get(), session, "Page.navigate", {{"url", url}});
                   }
                 });
  });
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
      {"Page.addScriptToEvaluateOnNewDocument", {{"source", BridgeScript()}}},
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

// ---- Targets ----

void ChromiumEngine::OnEvent(Instance* raw_instance, const std::string& method,
                             const Json& params, const std::string& session) {
  std::shared_ptr<Instance> instance;
  BrowserId browser = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) return;
    instance = raw_instance->headless ? headless_ : headful_;
    if (instance.get() != raw_instance) return;  // an instance lost and replaced
    if (!session.empty()) PageOfSession(session, &browser);
  }
  if (method == "Target.attachedToTarget") {
    OnAttached(instance, params, session);
    return;
  }
  if (method == "Target.detachedFromTarget" || method == "Target.targetDestroyed") {
    OnDetached(raw_instance, params);
    return;
  }
  if (method == "Target.targetInfoChanged") {
    const Json& info = ObjectMember(params, "targetInfo");
    const std::string target = StringMember(info, "targetId");
    BrowserId owner = 0;
    std::string title;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto& entry : pages_) {
        if (entry.second->target_id != target) continue;
        // The empty document a page starts at is not one of its loads.
        auto main = entry.second->frames.find(entry.second->spec.main_frame);
        if (main == entry.second->frames.end() || !main->second.committed) break;
        title = StringMember(info, "title");
        if (title == entry.second->title) break;
        entry.second->title = title;
        owner = entry.first;
      }
    }
    if (owner) host_->OnTitleChange(owner, title);
    return;
  }
  if (method == "Target.targetCrashed") {
    const std::string target = StringMember(params, "targetId");
    BrowserId owner = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto& entry : pages_) {
        if (entry.second->target_id == target) owner = entry.first;
      }
    }
    if (owner) {
      const std::string status = StringMember(params, "status");
      host_->OnRenderProcessTerminated(
          owner, status == "killed" ? TS_PROCESS_WAS_KILLED : TS_PROCESS_CRASHED);
    }
    return;
  }
  if (!browser) return;
  if (method == "Fetch.requestPaused") {
    OnRequestPaused(raw_instance, browser, params, session);
  } else if (method == "Page.screencastFrame") {
    OnScreencastFrame(raw_instance, browser, params, session);
  } else if (method == "Page.javascriptDialogOpening" || method == "Page.fileChooserOpened") {
    dialogs_->Show(raw_instance->pipe, method, params, session);
  } else {
    OnPageEvent(raw_instance, browser, method, params, session);
  }
}

void ChromiumEngine::OnAttached(const std::shared_ptr<Instance>& instance, const Json& params,
                                const std::string& parent_session) {
  const std::string session = StringMember(params, "sessionId");
  const Json& info = ObjectMember(params, "targetInfo");
  const std::string type = StringMember(info, "type");
  const std::string target = StringMember(info, "targetId");
  if (!parent_session.empty()) {
    // A frame in a process of its own (or a worker) of one of our pages.
    BrowserId browser = 0;
    bool ours = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      Page* page = PageOfSession(parent_session, &browser);
      if (page && type == "iframe") {
        ours = true;
        page->sessions.insert(session);
        sessions_[session] = browser;
      }
    }
    if (ours) {
      SetUpSession(instance, session, nullptr);
    } else {
      SendTo(instance.get(), session, "Runtime.runIfWaitingForDebugger", Json::object());
    }
    return;
  }
  if (type != "page") {
    SendTo(instance.get(), session, "Runtime.runIfWaitingForDebugger", Json::object());
    SendTo(instance.get(), "", "Target.detachFromTarget", {{"sessionId", session}});
    return;
  }
  BrowserId claimed = 0;
  BrowserId opener_browser = 0;
  const std::string opener = StringMember(info, "openerId");
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto expected = instance->expected.find(target);
    if (expected != instance->expected.end()) {
      claimed = expected->second;
      instance->expected.erase(expected);
    } else if (!opener.empty()) {
      for (auto& entry : pages_) {
        if (entry.second->target_id == opener) opener_browser = entry.first;
      }
      instance->unclaimed[target] = session;
    } else if (!instance->headless && !instance->waiting_for_first_page.empty()) {
      claimed = instance->waiting_for_first_page.front();
      instance->waiting_for_first_page.erase(instance->waiting_for_first_page.begin());
    } else {
      instance->unclaimed[target] = session;
    }
  }
  if (claimed) {
    AttachPage(instance, claimed, target, session);
    return;
  }
  if (!opener_browser) return;
  // A page opened by one of ours: the embedder decides.
  PopupRequest popup;
  popup.target_url = StringMember(info, "url");
  popup.disposition = WOD_NEW_POPUP;
  popup.user_gesture = true;
  FrameId main = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Page* page = FindPage(opener_browser)) main = page->spec.main_frame;
  }
  std::weak_ptr<ChromiumEngine> engine = weak();
  host_->OnPopupRequested(
      opener_browser, main, popup,
      [engine, instance, opener_browser, target, session](bool allow) {
        auto self = engine.lock();
        if (!self) return;
        if (allow) {
          std::lock_guard<std::mutex> lock(self->mutex_);
          self->popups_allowed_[opener_browser].push_back(target);
          return;
        }
        {
          std::lock_guard<std::mutex> lock(self->mutex_);
          instance->unclaimed.erase(target);
        }
        self->SendTo(instance.get(), "", "Target.closeTarget", {{"targetId", target}});
      });
}

void ChromiumEngine::OnDetached(Instance* instance, const Json& params) {
  const std::string session = StringMember(params, "sessionId");
  const std::string target = StringMember(params, "targetId");
  BrowserId browser = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    instance->unclaimed.erase(target);
    for (auto& entry : pages_) {
      Page& page = *entry.second;
      if ((!session.empty() && page.session == session) ||
          (!target.empty() && page.target_id == target)) {
        browser = entry.first;
        break;
      }
      if (!session.empty() && page.sessions.erase(session)) sessions_.erase(session);
    }
  }
  if (browser) ClosePage(browser, true);
}

// ---- Navigation ----

void ChromiumEngine::LoadUrl(BrowserId browser, FrameId frame, const std::string& url) {
  std::shared_ptr<Instance> instance;
  std::string session;
  Json params = {{"url", url}};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Page* page = FindPage(browser);
    if (!page) return;
    if (!page->navigable && (!frame || frame == page->spec.main_frame)) {
      // Still at its first empty document: it goes there when it may.
      page->spec.url = url;
      return;
    }
    if (!page->attached) return;
    instance = page->instance;
    auto found = page->frames.find(frame ? frame : page->spec.main_frame);
    if (found == page->frames.end()) return;
    session = found->second.session;
    if (found->first != page->spec.main_frame) params["frameId"] = found->second.cdp_id;
    page->next_transition = TT_EXPLICIT;
  }
  SendTo(instance.get(), session, "Page.navigate", params);
}

void ChromiumEngine::HistoryNavigate(BrowserId browser, int offset) {
  std::shared_ptr<Instance> instance;
  std::string session;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Page* page = FindPage(browser);
    if (!page || !page->attached) return;
    instance = page->instance;
    session = page->session;
    page->next_transition =
        static_cast<cef_transition_type_t>(TT_EXPLICIT | TT_FORWARD_BACK_FLAG);
  }
  std::weak_ptr<ChromiumEngine> engine = weak();
  SendTo(instance.get(), session, "Page.getNavigationHistory", Json::object(),
         [engine, instance, session, browser, offset](bool ok, const Json& result) {
           auto self = engine.lock();
           if (!self || !ok) return;
           std::vector<int64_t> entries;
           int64_t index = -1;
           {
             std::lock_guard<std::mutex> lock(self->mutex_);
             Page* page = self->FindPage(browser);
             if (!page) return;
             index = ReadHistory(*page, result, &entries) + offset;
           }
           if (index < 0 || index >= static_cast<int64_t>(entries.size())) return;
           self->SendTo(instance.get(), session, "Page.navigateToHistoryEntry",
                        {{"entryId", entries[static_cast<size_t>(index)]}});
         });
}

void ChromiumEngine::GoBack(BrowserId browser) { HistoryNavigate(browser, -1); }
void ChromiumEngine::GoForward(BrowserId browser) { HistoryNavigate(browser, 1); }

void ChromiumEngine::Reload(BrowserId browser, bool ignore_cache) {
  std::shared_ptr<Instance> instance;
  std::string session;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Page* page = FindPage(browser);
    if (!page || !page->attached) return;
    instance = page->instance;
    session = page->session;
    page->next_transition = TT_RELOAD;
  }
  SendTo(instance.get(), session, "Page.reload", {{"ignoreCache", ignore_cache}});
}

void ChromiumEngine::StopLoad(BrowserId browser) {
  std::shared_ptr<Instance> instance;
  std::string session;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Page* page = FindPage(browser);
    if (!page || !page->attached) return;
    instance = page->instance;
    session = page->session;
  }
  SendTo(instance.get(), session, "Page.stopLoading", Json::object());
}

void ChromiumEngine::ExecuteJavaScript(BrowserId browser, FrameId frame, const std::string& code,
                                       const std::string& script_url, int start_line) {
  std::shared_ptr<Instance> instance;
  std::string session;
  int64_t context = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Page* page = FindPage(browser);
    if (!page || !page->attached) return;
    auto found = page->frames.find(frame ? frame : page->spec.main_frame);
    if (found == page->frames.end()) return;
    instance = page->instance;
    session = found->second.session;
    context = found->second.exec_context;
  }
  // The address and line reach error messages and stacks as the page's
  // own scripts' do.
  std::string source = code;
  if (!script_url.empty()) source += "\n//# sourceURL=" + script_url;
  (void)start_line;
  Json params = {{"expression", source}, {"silent", false}, {"returnByValue", false}};
  if (context) params["contextId"] = context;
  SendTo(instance.get(), session, "Runtime.evaluate", params);
}

// ---- View ----

void ChromiumEngine::SetZoomLevel(BrowserId browser, double level) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Page* page = FindPage(browser);
    if (!page) return;
    page->zoom_level = level;
  }
  ApplyMetrics(browser, false);
}

// Zoom level l is the factor 1.2^l on the whole page, layout included, as a
// browser's own zoom does it: the device scale becomes the factor, so the
// page lays out in a viewport that many times smaller and paints it at the
// view's size (devicePixelRatio tells the page, as it would).
void ChromiumEngine::ApplyMetrics(BrowserId browser, bool restart_screencast) {
  std::shared_ptr<Instance> instance;
  std::string session;
  bool windowless;
  int width, height;
  double factor;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Page* page = FindPage(browser);
    if (!page || !page->attached) return;
    instance = page->instance;
    session = page->session;
    windowless = page->spec.windowless;
    width = std::max(page->width, 1);
    height = std::max(page->height, 1);
    factor = std::pow(1.2, page->zoom_level);
  }
  if (!std::isfinite(factor) || factor <= 0) factor = 1;
  if (!windowless) {
    if (factor == 1) {
      SendTo(instance.get(), session, "Emulation.clearDeviceMetricsOverride", Json::object());
    } else {
      SendTo(instance.get(), session, "Emulation.setDeviceMetricsOverride",
             {{"width", 0}, {"height", 0}, {"deviceScaleFactor", factor}, {"mobile", false}});
    }
    return;
  }
  SendTo(instance.get(), session, "Emulation.setDeviceMetricsOverride",
         {{"width", std::max(1, static_cast<int>(std::lround(width / factor)))},
          {"height", std::max(1, static_cast<int>(std::lround(height / factor)))},
          {"deviceScaleFactor", factor},
          {"mobile", false}});
  if (restart_screencast) {
    SendTo(instance.get(), session, "Page.stopScreencast", Json::object());
    SendTo(instance.get(), session, "Page.startScreencast",
           {{"format", "png"}, {"everyNthFrame", 1}, {"maxWidth", width}, {"maxHeight", height}});
  }
}

void ChromiumEngine::SetViewSize(BrowserId browser, int width, int height, float scale) {
  bool windowless;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Page* page = FindPage(browser);
    if (!page) return;
    page->width = width;
    page->height = height;
    page->scale = scale;
    if (!page->attached) return;
    windowless = page->spec.windowless;
  }
  if (!windowless) {
    if (windows_) windows_->Resize(browser, width, height);
    return;
  }
  ApplyMetrics(browser, true);
}

void ChromiumEngine::SetHidden(BrowserId browser, bool hidden) {
  std::shared_ptr<Instance> instance;
  std::string session;
  bool windowless;
  int width, height;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Page* page = FindPage(browser);
    if (!page || !page->attached || page->hidden == hidden) return;
    page->hidden = hidden;
    instance = page->instance;
    session = page->session;
    windowless = page->spec.windowless;
    width = std::max(page->width, 1);
    height = std::max(page->height, 1);
  }
  if (!windowless) return;
  // A hidden windowless page paints nothing.
  if (hidden) {
    SendTo(instance.get(), session, "Page.stopScreencast", Json::object());
  } else {
    SendTo(instance.get(), session, "Page.startScreencast",
           {{"format", "png"}, {"everyNthFrame", 1}, {"maxWidth", width}, {"maxHeight", height}});
  }
}

void ChromiumEngine::Invalidate(BrowserId browser) {
  std::shared_ptr<Instance> instance;
  std::string session;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Page* page = FindPage(browser);
    if (!page || !page->attached || !page->spec.windowless) return;
    instance = page->instance;
    session = page->session;
  }
  // A screencast sends frames only when something changed: a capture gives
  // the page as it stands.
  std::weak_ptr<ChromiumEngine> engine = weak();
  SendTo(instance.get(), session, "Page.captureScreenshot", {{"format", "png"}},
         [engine, instance, browser, session](bool ok, const Json& result) {
           auto self = engine.lock();
           if (!self || !ok) return;
           Json frame = {{"data", StringMember(result, "data")}};
           self->OnScreencastFrame(instance.get(), browser, frame, session);
         });
}

void ChromiumEngine::SetFocus(BrowserId browser, bool focus) {
  std::shared_ptr<Instance> instance;
  std::string session;
  bool windowless;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Page* page = FindPage(browser);
    if (!page || !page->attached) return;
    instance = page->instance;
    session = page->session;
    windowless = page->spec.windowless;
  }
  SendTo(instance.get(), session, "Emulation.setFocusEmulationEnabled", {{"enabled", focus}});
  if (focus && !windowless && windows_) windows_->Focus(browser);
}

// ---- Input ----

namespace {

int Modifiers(uint32_t flags) {
  int modifiers = 0;
  if (flags & EVENTFLAG_ALT_DOWN) modifiers |= 1;
  if (flags & EVENTFLAG_CONTROL_DOWN) modifiers |= 2;
  if (flags & EVENTFLAG_COMMAND_DOWN) modifiers |= 4;
  if (flags & EVENTFLAG_SHIFT_DOWN) modifiers |= 8;
  return modifiers;
}

int Buttons(uint32_t flags) {
  int buttons = 0;
  if (flags & EVENTFLAG_LEFT_MOUSE_BUTTON) buttons |= 1;
  if (flags & EVENTFLAG_RIGHT_MOUSE_BUTTON) buttons |= 2;
  if (flags & EVENTFLAG_MIDDLE_MOUSE_BUTTON) buttons |= 4;
  return buttons;
}

std::string ButtonName(cef_mouse_button_type_t button) {
  switch (button) {
    case MBT_MIDDLE:
      return "middle";
    case MBT_RIGHT:
      return "right";
    default:
      return "left";
  }
}

std::string Utf16ToUtf8(char16_t c) {
  std::string out;
  const uint32_t v = c;
  if (v < 0x80) {
    out += static_cast<char>(v);
  } else if (v < 0x800) {
    out += static_cast<char>(0xC0 | (v >> 6));
    out += static_cast<char>(0x80 | (v & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (v >> 12));
    out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (v & 0x3F));
  }
  return out;
}

}  // namespace

void ChromiumEngine::DispatchMouse(BrowserId browser, const std::string& type,
                                   const MouseInput& event, const std::string& button,
                                   int click_count, double delta_x, double delta_y) {
  std::shared_ptr<Instance> instance;
  std::string session;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Page* page = FindPage(browser);
    if (!page || !page->attached) return;
    instance = page->instance;
    session = page->session;
  }
  Json params = {{"type", type},
                 {"x", event.x},
                 {"y", event.y},
                 {"modifiers", Modifiers(event.modifiers)},
                 {"buttons", Buttons(event.modifiers)},
                 {"button", button},
                 {"clickCount", click_count}};
  if (type == "mouseWheel") {
    params["deltaX"] = delta_x;
    params["deltaY"] = delta_y;
  }
  SendTo(instance.get(), session, "Input.dispatchMouseEvent", params);
}

void ChromiumEngine::SendMouseClick(BrowserId browser, const MouseInput& event,
                                    cef_mouse_button_type_t button, bool mouse_up,
                                    int click_count) {
  DispatchMouse(browser, mouse_up ? "mouseReleased" : "mousePressed", event, ButtonName(button),
                std::max(click_count, 1), 0, 0);
}

void ChromiumEngine::SendMouseMove(BrowserId browser, const MouseInput& event, bool mouse_leave) {
  // Leaving is a move outside the view.
  MouseInput moved = event;
  if (mouse_leave) {
    moved.x = -1;
    moved.y = -1;
  }
  DispatchMouse(browser, "mouseMoved", moved, "none", 0, 0, 0);
}

void ChromiumEngine::SendMouseWheel(BrowserId browser, const MouseInput& event, int delta_x,
                                    int delta_y) {
  // The layer's deltas follow the wheel (up is positive); the page's
  // scroll deltas follow the content.
  DispatchMouse(browser, "mouseWheel", event, "none", 0, -delta_x, -delta_y);
}

void ChromiumEngine::SendKey(BrowserId browser, const KeyInput& event) {
  std::shared_ptr<Instance> instance;
  std::string session;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Page* page = FindPage(browser);
    if (!page || !page->attached) return;
    instance = page->instance;
    session = page->session;
  }
  std::string type;
  switch (event.type) {
    case KEYEVENT_RAWKEYDOWN:
    case KEYEVENT_KEYDOWN:
      type = "rawKeyDown";
      break;
    case KEYEVENT_KEYUP:
      type = "keyUp";
      break;
    case KEYEVENT_CHAR:
      type = "char";
      break;
  }
  Json params = {{"type", type},
                 {"modifiers", Modifiers(event.modifiers)},
                 {"windowsVirtualKeyCode", event.windows_key_code},
                 {"nativeVirtualKeyCode", event.native_key_code},
                 {"isSystemKey", event.is_system_key}};
  if (event.type == KEYEVENT_CHAR && event.character) {
    params["text"] = Utf16ToUtf8(event.character);
    params["unmodifiedText"] =
        Utf16ToUtf8(event.unmodified_character ? event.unmodified_character : event.character);
  }
  SendTo(instance.get(), session, "Input.dispatchKeyEvent", params);
}

}  // namespace cef_runtime
