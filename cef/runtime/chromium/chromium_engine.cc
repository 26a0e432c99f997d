// The Chromium engine's processes: starting and stopping the engine, one
// Chromium each for windowed and windowless pages (launched at their first
// page, with a profile of their own), and what the engine's files share to
// reach their pages.

#include "runtime/chromium/chromium_engine.h"

#include <ftw.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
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
// How long a Chromium that answered Browser.close may take to end by
// itself before it is signalled (it usually needs well under a second).
constexpr int kOwnShutdownMs = 2000;

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  remove(path);
  return 0;
}

void RemoveTree(const std::string& path) {
  if (!path.empty()) nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// A windowed Chromium makes its singleton socket at
// "<its TMPDIR>/org.chromium.Chromium.XXXXXX/SingletonSocket" and dies at
// start when that path does not fit a socket address (sun_path, with its
// terminating zero): its folder may be at most this long.
constexpr size_t kChromiumSocketTail = sizeof("/org.chromium.Chromium.XXXXXX/SingletonSocket") - 1;
constexpr size_t kMaxChromiumTempFolder = sizeof(sockaddr_un::sun_path) - 1 - kChromiumSocketTail;

// A new folder "<TMPDIR or /tmp>/<prefix>XXXXXX", in /tmp when the one in
// TMPDIR would be longer than kMaxChromiumTempFolder; "" when it cannot be
// made.
std::string MakeTemporaryFolder(const char* prefix) {
  const char* tmp = getenv("TMPDIR");
  const std::string tail = std::string("/") + prefix + "XXXXXX";
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + tail;
  if (pattern.size() > kMaxChromiumTempFolder) pattern = "/tmp" + tail;
  if (!mkdtemp(&pattern[0])) return std::string();
  return pattern;
}

// A new windowed Chromium's start page when the first browser's address
// is not a data: one.
constexpr char kEmptyStartPage[] = "data:text/html,";

// A data: address whose document is text, which a comment can lead.
bool IsTextDataUrl(const std::string& url) {
  if (url.rfind("data:", 0) != 0) return false;
  const size_t comma = url.find(',');
  return comma != std::string::npos && url.rfind(";base64", comma) == std::string::npos;
}

// `url` (a text data: address) with its document led by the comment
// `text`, which Chromium keeps in the names it derives from the address.
// A comment before the doctype leaves the document's mode as it was.
std::string WithLeadingComment(const std::string& url, const std::string& text) {
  if (text.empty() || !IsTextDataUrl(url)) return url;
  const size_t body = url.find(',') + 1;
  return url.substr(0, body) + "%3C!--" + text + "--%3E" + url.substr(body);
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
  RemoveTree(temp_folder);
  if (temporary_profile) RemoveTree(profile);
}

ChromiumEngine::ChromiumEngine()
    : sequence_(std::make_shared<EngineSequence>("lwv-chromium")), on_sequence_(sequence_.get()) {}

ChromiumEngine::~ChromiumEngine() { Stop(); }

std::weak_ptr<ChromiumEngine> ChromiumEngine::weak() {
  std::shared_ptr<Engine> owner = weak_from_this().lock();
  if (!owner) return std::weak_ptr<ChromiumEngine>();
  return std::shared_ptr<ChromiumEngine>(std::move(owner), this);
}

void ChromiumEngine::PostTask(EngineSequence::Task task, int64_t delay_ms) {
  sequence_->Post(std::move(task), delay_ms);
}

std::function<void()> ChromiumEngine::SequenceBound(EngineSequence::Task task) const {
  return [sequence = sequence_, task = std::move(task)] { sequence->Post(task); };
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
  remote_debugging_port_ = 0;
  if (IsRemoteDebuggingPort(settings.remote_debugging_port)) {
    remote_debugging_port_ = settings.remote_debugging_port;
  } else if (settings.remote_debugging_port != 0) {
    LayerLog(LOGSEVERITY_WARNING,
             "Chromium engine: remote debugging port " +
                 std::to_string(settings.remote_debugging_port) +
                 " not opened: outside 1024..65535");
  }
  windows_ = std::make_unique<ChromiumWindows>();
  dialogs_ = std::make_unique<DialogRunner>();
  painter_ = std::make_unique<PaintDecoder>();
  running_ = true;
  LayerLog(LOGSEVERITY_INFO, "Chromium engine: " + program_);
  return true;
}

bool ChromiumEngine::OnSequenceNow(const EngineSequence::Task& task) {
  // The engine's last owner let go of it in one of the sequence's own
  // tasks: its Stop runs there, and waits for nothing on it.
  if (sequence_->IsCurrent()) {
    task();
    return true;
  }
  return sequence_->RunAndWait(task);
}

void ChromiumEngine::Stop() {
  std::shared_ptr<Instance> headful, headless;
  bool started = false;
  OnSequenceNow([&] {
    on_sequence_.AssertCurrent();
    started = running_ || headful_ || headless_;
    running_ = false;
    headful.swap(headful_);
    headless.swap(headless_);
    for (const auto& instance : {headful, headless}) {
      if (instance) instance->stopped = true;
    }
  });
  if (!started) {
    sequence_->Stop();
    return;
  }
  // Each Chromium is asked to close (so a persistent profile is written
  // out) and given the time to end by itself, then ended; events arriving
  // meanwhile are dropped.
  // A Chromium that is gone already ends the wait at once.
  for (const auto& instance : {headful, headless}) {
    if (!instance || !instance->pipe) continue;
    instance->pipe->Call("Browser.close", Json::object(), "", nullptr, kCloseGraceMs);
  }
  std::unique_ptr<ChromiumProcess> processes[2];
  std::string temp_folders[2];
  OnSequenceNow([&] {
    on_sequence_.AssertCurrent();
    int i = 0;
    for (const auto& instance : {headful, headless}) {
      if (instance) {
        processes[i] = std::move(instance->process);
        temp_folders[i] = std::move(instance->temp_folder);
        instance->temp_folder.clear();
      }
      ++i;
    }
  });
  int i = 0;
  for (const auto& instance : {headful, headless}) {
    std::unique_ptr<ChromiumProcess>& process = processes[i];
    if (process) process->WaitForExit(kOwnShutdownMs);
    if (process) process->Terminate(kCloseGraceMs);
    if (instance && instance->pipe) instance->pipe->Stop();
    RemoveTree(temp_folders[i]);
    ++i;
  }
  if (dialogs_) dialogs_->Stop();
  if (painter_) painter_->Stop();
  if (windows_) windows_->Stop();
  loopback_.Stop();
  std::map<BrowserId, std::unique_ptr<Page>> pages;
  OnSequenceNow([&] {
    on_sequence_.AssertCurrent();
    pages.swap(pages_);
    sessions_.clear();
    requests_.clear();
    requests_by_network_.clear();
    bridge_contexts_.clear();
  });
  // No task runs after this, and none is accepted: what the layer's
  // threads still send the engine is dropped.
  sequence_->Stop();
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
  return MakeTemporaryFolder("lwv-chromium-");
}

std::shared_ptr<ChromiumEngine::Instance> ChromiumEngine::InstanceFor(const BrowserSpec& first,
                                                                      bool* first_window) {
  *first_window = false;
  if (!running_) return nullptr;
  std::shared_ptr<Instance>& slot = first.windowless ? headless_ : headful_;
  if (slot && !slot->lost) return slot;
  slot = std::make_shared<Instance>();
  slot->headless = first.windowless;
  std::shared_ptr<Instance> instance = slot;
  // A new windowed Chromium opens with a window of its own: the page of
  // the browser that started it (claimed when it attaches).
  if (!first.windowless && !first.devtools_for) {
    instance->waiting_for_first_page.push_back(first.id);
    *first_window = true;
    instance->start_window_token = NewWindowToken();
    instance->start_browser = first.id;
  }
  if (!Launch(instance, first)) instance->lost = true;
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
  OpenPipe(instance, ends[0]);
  CefRefPtr<CefCommandLine> line = CommandLineFor(*instance, first);
  const int child_end = ends[1];
  const std::string log_file = log_file_;
  // Its own, so that what Chromium leaves there (its singleton socket) goes
  // with it; without one it uses the shell's.
  instance->temp_folder = MakeTemporaryFolder("lwv-chromium-tmp-");
  const std::string temp_folder = instance->temp_folder;
  CefRefPtr<CefApp> app = app_;
  // The child-launch hook runs on the launcher thread, which also stays
  // the child's parent thread (its death signal) until the layer stops.
  const bool posted = CefPostTask(
      TID_PROCESS_LAUNCHER,
      CefCreateClosureTask(base::BindOnce(
          [](std::weak_ptr<ChromiumEngine> engine, std::shared_ptr<Instance> instance,
             CefRefPtr<CefCommandLine> line, CefRefPtr<CefApp> app, int child_end,
             std::string log_file, std::string temp_folder) {
            auto self = engine.lock();
            if (!self) {
              close(child_end);
              return;
            }
            self->StartProcess(instance, line, app, child_end, log_file, temp_folder);
          },
          weak(), instance, line, app, child_end, log_file, temp_folder)));
  if (!posted) {
    close(child_end);
    return false;
  }
  // The layer has no download handler: a page must not be able to make
  // Chromium save files on its own. Sent before any page can exist; each
  // refusal is logged.
  instance->pipe->Send("Browser.setDownloadBehavior",
                       {{"behavior", "deny"}, {"eventsEnabled", true}});
  Json attach = {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}};
  instance->pipe->Send("Target.setAutoAttach", attach);
  instance->pipe->Send("Target.setDiscoverTargets", {{"discover", true}});
  return true;
}

void ChromiumEngine::OpenPipe(const std::shared_ptr<Instance>& instance, int fd) {
  // The reader thread touches neither the engine nor the instance, which
  // may both be gone, but in a task of the sequence (which a stopped
  // sequence refuses): it posts it, or runs it itself (RunNowIfIdle).
  std::weak_ptr<Instance> weak_instance = instance;
  std::shared_ptr<EngineSequence> sequence = sequence_;
  instance->pipe = std::make_shared<DevToolsPipe>(
      fd,
      [this, sequence, weak_instance](const std::string& method, Json params,
                                      const std::string& session) {
        const bool bridge = IsBridgeReport(method, params);
        EngineSequence::Task task = [this, weak_instance, method, params = std::move(params),
                                     session] {
          on_sequence_.AssertCurrent();
          if (auto inst = weak_instance.lock()) OnEvent(inst.get(), method, params, session);
        };
        // The page's calls reach their handler sooner so.
        if (bridge && sequence->RunNowIfIdle(task)) return;
        sequence->Post(std::move(task));
      },
      [this, sequence, weak_instance] {
        sequence->Post([this, weak_instance] {
          on_sequence_.AssertCurrent();
          if (auto inst = weak_instance.lock()) OnInstanceLost(inst.get());
        });
      });
}

CefRefPtr<CefCommandLine> ChromiumEngine::CommandLineFor(const Instance& instance,
                                                         const BrowserSpec& first) {
  ChromiumOptions options;
  options.program = program_;
  options.headless = instance.headless;
  options.user_data_dir = instance.profile;
  options.locale = locale_;
  options.no_sandbox = no_sandbox_;
  // The windowed Chromium runs the application's own window, which is
  // what remote debugging is for; two could not share the port anyway.
  if (!instance.headless) options.remote_debugging_port = remote_debugging_port_;
  options.width = first.width;
  options.height = first.height;
  // A data: start address has nothing to route: the new window shows it
  // from Chromium's first frame rather than an empty white document. Any
  // other is gone to from an empty one. Either carries the start window's
  // token: Chromium opens it before the session's set-up, so a script
  // could come too late to name the window.
  if (!instance.headless) {
    options.app_url = WithLeadingComment(
        first.url.rfind("data:", 0) == 0 ? first.url : kEmptyStartPage,
        instance.start_window_token);
  }
  options.embedder = embedder_line_;
  return MakeChromiumCommandLine(options);
}

void ChromiumEngine::StartProcess(const std::shared_ptr<Instance>& instance,
                                  CefRefPtr<CefCommandLine> line, CefRefPtr<CefApp> app,
                                  int child_end, const std::string& log_file,
                                  const std::string& temp_folder) {
  CefRefPtr<CefBrowserProcessHandler> handler = app ? app->GetBrowserProcessHandler() : nullptr;
  if (handler) handler->OnBeforeChildProcessLaunch(line);
  if (instance->stopped) {
    close(child_end);
    return;
  }
  std::unique_ptr<ChromiumProcess> process =
      ChromiumProcess::Launch(line, child_end, log_file, temp_folder);
  if (!process) {
    LayerLog(LOGSEVERITY_ERROR, "Chromium engine: cannot start " + line->GetProgram().ToString());
    if (instance->pipe) instance->pipe->Stop();
    PostTask([this, instance] {
      on_sequence_.AssertCurrent();
      OnInstanceLost(instance.get());
    });
    return;
  }
  // headless is set before the launch is posted, and never changed.
  const bool headless = instance->headless;
  LayerLog(LOGSEVERITY_INFO, std::string("Chromium engine: started ") +
                                 (headless ? "headless" : "windowed") + " Chromium, pid " +
                                 std::to_string(process->pid()));
  // Its windows are taken before any window manager sees them.
  if (!headless && windows_) windows_->Watch(process->pid());
  // The sequence takes the process; one it never takes (the engine
  // stopped first) is ended with the task that held it.
  auto handed = std::make_shared<std::unique_ptr<ChromiumProcess>>(std::move(process));
  sequence_->Post([instance, handed] {
    if (instance->stopped) {
      (*handed)->Terminate(0);
    } else {
      instance->process = std::move(*handed);
    }
  });
}

void ChromiumEngine::OnInstanceLost(Instance* instance) {
  if (!running_ || instance->lost) return;
  instance->lost = true;
  std::vector<BrowserId> gone;
  for (auto& entry : pages_) {
    if (entry.second->instance.get() == instance) gone.push_back(entry.first);
  }
  // A Chromium whose last window closed may end by itself: only pages
  // still open make it a loss.
  if (gone.empty()) return;
  // The pipe closes as Chromium's last thread lets go of its descriptors, a
  // moment before its end can be read. One that closed its pipe and runs
  // on holds the sequence this long, once.
  constexpr int kEndAfterPipeClosedMs = 2000;
  // Read, not reaped: the process stays for Terminate to end with its group.
  const ProcessEnd end = instance->process
                             ? instance->process->End(kEndAfterPipeClosedMs)
                             : ProcessEnd{TS_ABNORMAL_TERMINATION, "its process unknown"};
  LayerLog(LOGSEVERITY_ERROR, "Chromium engine: Chromium ended with pages open (" + end.how + ")");
  for (BrowserId browser : gone) {
    host_->OnRenderProcessTerminated(browser, end.status);
    ClosePage(browser, true);
  }
}

void ChromiumEngine::SendTo(Instance* instance, const std::string& session,
                            const std::string& method, Json params, DevToolsPipe::Reply reply) {
  if (reply) {
    // Called on the pipe's reader thread (or here, when the command cannot
    // be sent): the reply goes to the sequence, with the result.
    reply = [sequence = sequence_, reply = std::move(reply)](bool ok, Json result) {
      sequence->Post([reply, ok, result = std::move(result)] { reply(ok, result); });
    };
  }
  std::shared_ptr<DevToolsPipe> pipe = instance ? instance->pipe : nullptr;
  if (!pipe) {
    if (reply) reply(false, Json());
    return;
  }
  pipe->Send(method, std::move(params), session, std::move(reply));
}

bool ChromiumEngine::PageSession(BrowserId browser, std::shared_ptr<Instance>* instance,
                                 std::string* session, const std::function<bool(Page&)>& with) {
  Page* page = FindPage(browser);
  if (!page || !page->attached || (with && !with(*page))) return false;
  *instance = page->instance;
  *session = page->session;
  return true;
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

}  // namespace cef_runtime
