// Pieces the Chromium benchmarks share: the layer started with the Chromium
// engine on this thread, a windowless browser client that serves pages and
// routes requests to handlers the benchmark chooses, keeps the page's
// console lines and counts paints, a Chromium of the benchmark's own
// driven over DevTools without the layer (for the floors the layer's
// figures are compared with), the machine's load, and the statistics
// printed.
//
// Threads: the layer runs on the program's main thread (TID_UI); the
// client's handlers come from the layer's threads and share its state
// under its mutex.

#ifndef BENCH_CHROMIUM_BENCH_SUPPORT_H_
#define BENCH_CHROMIUM_BENCH_SUPPORT_H_

#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "include/base/cef_callback.h"
#include "include/cef_app.h"
#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "runtime/chromium/base64.h"
#include "runtime/chromium/chromium_engine.h"
#include "runtime/chromium/chromium_process.h"
#include "runtime/chromium/devtools_json.h"
#include "runtime/chromium/devtools_pipe.h"
#include "runtime/engine.h"
#include "tests/support/html_body_handler.h"

namespace lwv_bench {

// False, with the reason printed, when there is no Chromium to measure: the
// benchmark then ends without failing.
inline bool ChromiumInstalled(const char* program) {
  if (cef_runtime::ChromiumAvailable()) return true;
  printf("%s: skipped, Chromium is not installed (LWV_CHROMIUM_PATH or /usr/bin/chromium)\n",
         program);
  return false;
}

// The layer from CefInitialize to CefShutdown, with the engine `factory`
// makes (Chromium by default).
class BrowserLayer {
 public:
  explicit BrowserLayer(CefRefPtr<CefApp> app,
                        cef_runtime::EngineFactory factory = &cef_runtime::CreateChromiumEngine) {
    cef_runtime::SetEngineFactory(std::move(factory));
    static char program[] = "lumenweave-bench";
    static char* argv[] = {program, nullptr};
    CefMainArgs main_args(1, argv);
    CefSettings settings;
    started_ = CefInitialize(main_args, settings, app, nullptr);
    if (!started_) fprintf(stderr, "the browser layer did not start\n");
  }
  ~BrowserLayer() {
    if (started_) CefShutdown();
    cef_runtime::SetEngineFactory(nullptr);
  }
  BrowserLayer(const BrowserLayer&) = delete;
  BrowserLayer& operator=(const BrowserLayer&) = delete;

  bool started() const { return started_; }

  // Serves the message loop until `done` answers true (asked on TID_UI every
  // few milliseconds) or `timeout_ms` passed; returns `done()`.
  bool RunUntil(std::function<bool()> done, int64_t timeout_ms) {
    if (done()) return true;
    auto watch = std::make_shared<Watch>();
    watch->done = std::move(done);
    watch->deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    CefPostTask(TID_UI, CefCreateClosureTask(base::BindOnce(&Check, watch)));
    CefRunMessageLoop();
    return watch->done();
  }

 private:
  struct Watch {
    std::function<bool()> done;
    std::chrono::steady_clock::time_point deadline;
  };
  static void Check(std::shared_ptr<Watch> watch) {
    if (watch->done() || std::chrono::steady_clock::now() >= watch->deadline) {
      CefQuitMessageLoop();
      return;
    }
    CefPostDelayedTask(TID_UI, CefCreateClosureTask(base::BindOnce(&Check, watch)), 2);
  }

  bool started_ = false;
};

// A windowless browser's client: pages for exact addresses, handlers for
// address prefixes, everything else to the network.
class BenchClient : public CefClient,
                    public CefLifeSpanHandler,
                    public CefDisplayHandler,
                    public CefRequestHandler,
                    public CefResourceRequestHandler,
                    public CefRenderHandler {
 public:
  using HandlerFactory = std::function<CefRefPtr<CefResourceHandler>(CefRefPtr<CefRequest>)>;

  explicit BenchClient(CefRect view = CefRect(0, 0, 800, 600)) : view_(view) {}

  // Set before the browser exists.
  void Serve(const std::string& url, const std::string& html) {
    Route(url, [html](CefRefPtr<CefRequest>) { return new lwv_test::HtmlBodyHandler(html); }, true);
  }
  void Route(const std::string& url, HandlerFactory factory, bool exact = false) {
    std::lock_guard<std::mutex> lock(mutex_);
    routes_.push_back({url, exact, std::move(factory)});
  }

  // The first console line starting with `prefix`, without it, and forgets
  // it; "" (and `found` false) when there is none yet.
  std::string TakeConsoleLine(const std::string& prefix, bool* found) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = console_.begin(); it != console_.end(); ++it) {
      if (it->rfind(prefix, 0) != 0) continue;
      std::string rest = it->substr(prefix.size());
      console_.erase(it);
      *found = true;
      return rest;
    }
    *found = false;
    return "";
  }
  // Every console line so far, for a benchmark that failed.
  std::vector<std::string> ConsoleLines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return console_;
  }

  // Paints of the view's full size since the last call.
  int TakeFullPaints() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(full_paints_, 0);
  }

  CefRefPtr<CefBrowser> browser() {
    std::lock_guard<std::mutex> lock(mutex_);
    return browser_;
  }
  bool closed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
  }

  // CefClient
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
  CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }

  // CefLifeSpanHandler
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override {
    std::lock_guard<std::mutex> lock(mutex_);
    browser_ = browser;
  }
  void OnBeforeClose(CefRefPtr<CefBrowser>) override {
    std::lock_guard<std::mutex> lock(mutex_);
    browser_ = nullptr;
    closed_ = true;
  }

  // CefDisplayHandler
  bool OnConsoleMessage(CefRefPtr<CefBrowser>, cef_log_severity_t, const CefString& message,
                        const CefString&, int) override {
    std::lock_guard<std::mutex> lock(mutex_);
    console_.push_back(message.ToString());
    return true;
  }

  // CefRequestHandler
  CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(
      CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefRequest>, bool, bool,
      const CefString&, bool&) override {
    return this;
  }

  // CefResourceRequestHandler
  CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                                   CefRefPtr<CefRequest> request) override {
    const std::string url = request->GetURL().ToString();
    HandlerFactory factory;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const Route_& route : routes_) {
        if (route.exact ? url == route.url : url.rfind(route.url, 0) == 0) {
          factory = route.factory;
          break;
        }
      }
    }
    return factory ? factory(request) : nullptr;
  }

  // CefRenderHandler
  void GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) override { rect = view_; }
  void OnPaint(CefRefPtr<CefBrowser>, PaintElementType, const RectList&, const void*, int width,
               int height) override {
    if (width != view_.width || height != view_.height) return;
    std::lock_guard<std::mutex> lock(mutex_);
    ++full_paints_;
  }

 private:
  struct Route_ {
    std::string url;
    bool exact;
    HandlerFactory factory;
  };

  const CefRect view_;
  std::mutex mutex_;
  std::vector<Route_> routes_;
  std::vector<std::string> console_;
  int full_paints_ = 0;
  CefRefPtr<CefBrowser> browser_;
  bool closed_ = false;
  IMPLEMENT_REFCOUNTING(BenchClient);
};

// Asks for a windowless browser for `client` on `url`; it comes later
// (BenchClient::browser).
inline bool StartWindowless(CefRefPtr<BenchClient> client, const std::string& url,
                            int frame_rate = 60) {
  CefWindowInfo info;
  info.SetAsWindowless(0);
  CefBrowserSettings settings;
  settings.windowless_frame_rate = frame_rate;
  return CefBrowserHost::CreateBrowser(info, client.get(), url, settings, nullptr, nullptr);
}

// A windowless browser for `client` on `url`, once the layer created it;
// null (and said) when it did not come.
inline CefRefPtr<CefBrowser> OpenWindowless(BrowserLayer* layer,
                                            CefRefPtr<BenchClient> client,
                                            const std::string& url) {
  if (!StartWindowless(client, url) ||
      !layer->RunUntil([&] { return client->browser() != nullptr; }, 20000)) {
    fprintf(stderr, "no browser was created for %s\n", url.c_str());
    return nullptr;
  }
  return client->browser();
}

// Waits for the console line starting with `prefix` and returns the rest;
// false, with the console printed, when it did not come in `timeout_ms`.
inline bool WaitForConsoleLine(BrowserLayer* layer, CefRefPtr<BenchClient> client,
                               const std::string& prefix, int64_t timeout_ms,
                               std::string* rest) {
  bool found = false;
  layer->RunUntil(
      [&] {
        if (!found) *rest = client->TakeConsoleLine(prefix, &found);
        return found;
      },
      timeout_ms);
  if (found) return true;
  fprintf(stderr, "the page did not say \"%s\"; its console:\n", prefix.c_str());
  for (const std::string& line : client->ConsoleLines()) fprintf(stderr, "  %s\n", line.c_str());
  return false;
}

inline void CloseAndWait(BrowserLayer* layer, CefRefPtr<BenchClient> client) {
  if (CefRefPtr<CefBrowser> browser = client->browser()) browser->GetHost()->CloseBrowser(true);
  layer->RunUntil([&] { return client->closed(); }, 20000);
}

// A headless Chromium of the benchmark's own, spoken to over its DevTools
// pipe with no layer between: one blank page, attached, with its Runtime
// domain on. Commands from any thread but the pipe's reader (Call there
// fails); events run on the reader, in arrival order.
class BareChromium {
 public:
  BareChromium() = default;
  ~BareChromium() {
    if (pipe_) pipe_->Stop();
    if (process_) process_->Terminate(2000);
    if (!profile_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(profile_, ignored);
    }
  }
  BareChromium(const BareChromium&) = delete;
  BareChromium& operator=(const BareChromium&) = delete;

  // False, with the reason printed, when it did not start. `page`, when
  // not empty, is the page's HTML, served cross-origin isolated (its clock
  // then counts in microseconds) at an address of no network's.
  bool Start(cef_runtime::DevToolsPipe::EventHandler on_event, const std::string& page = "") {
    // Time enough for a Chromium starting on a loaded machine.
    constexpr int kStartMs = 30000;
    char folder[] = "/tmp/lwv-bench-chromium-XXXXXX";
    int ends[2];
    if (!mkdtemp(folder) || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
      fprintf(stderr, "no profile folder or socket for the bare Chromium\n");
      return false;
    }
    profile_ = folder;
    cef_runtime::ChromiumOptions options;
    options.program = cef_runtime::FindChromiumProgram();
    options.headless = true;
    options.user_data_dir = profile_;
    options.no_sandbox = geteuid() == 0;
    process_ = cef_runtime::ChromiumProcess::Launch(cef_runtime::MakeChromiumCommandLine(options),
                                                    ends[1], "");
    // The page's request is answered here; every other event is the
    // benchmark's.
    const std::string page_response = cef_runtime::Base64Encode(page.data(), page.size());
    auto on_any_event = [this, on_event = std::move(on_event), page_response](
                            const std::string& method, cef_runtime::Json params,
                            const std::string& session) {
      if (method != "Fetch.requestPaused") {
        on_event(method, std::move(params), session);
        return;
      }
      pipe_->Send("Fetch.fulfillRequest",
                  {{"requestId", cef_runtime::StringMember(params, "requestId")},
                   {"responseCode", 200},
                   {"responseHeaders", cef_runtime::Json::array({
                        {{"name", "Content-Type"}, {"value", "text/html"}},
                        {{"name", "Cross-Origin-Opener-Policy"}, {"value", "same-origin"}},
                        {{"name", "Cross-Origin-Embedder-Policy"}, {"value", "require-corp"}},
                    })},
                   {"body", page_response}},
                  session);
    };
    pipe_ = std::make_unique<cef_runtime::DevToolsPipe>(ends[0], std::move(on_any_event), [] {});
    cef_runtime::Json result;
    if (!process_ ||
        !pipe_->Call("Target.createTarget", {{"url", "about:blank"}}, "", &result, kStartMs) ||
        !pipe_->Call("Target.attachToTarget",
                     {{"targetId", cef_runtime::StringMember(result, "targetId")},
                      {"flatten", true}},
                     "", &result, kStartMs)) {
      fprintf(stderr, "the bare Chromium did not start a page\n");
      return false;
    }
    session_ = cef_runtime::StringMember(result, "sessionId");
    if (!pipe_->Call("Runtime.enable", cef_runtime::Json::object(), session_, &result,
                     kStartMs)) {
      return false;
    }
    if (page.empty()) return true;
    const bool navigated =
        pipe_->Call("Fetch.enable",
                    {{"patterns", cef_runtime::Json::array({{{"urlPattern", kPageUrl}}})}},
                    session_, &result, kStartMs) &&
        pipe_->Call("Page.navigate", {{"url", kPageUrl}}, session_, &result, kStartMs);
    // Asked again until the page shows: an evaluation may meet the blank
    // page's context on its way out.
    cef_runtime::Json isolated;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
    while (navigated && isolated != true && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      Evaluate("location.href === '" + std::string(kPageUrl) +
                   "' && document.readyState === 'complete' && crossOriginIsolated",
               kStartMs, &isolated);
    }
    if (isolated != true) {
      fprintf(stderr, "the bare Chromium's page did not load isolated\n");
      return false;
    }
    return true;
  }

  cef_runtime::DevToolsPipe* pipe() { return pipe_.get(); }
  const std::string& session() const { return session_; }

  // Runs `expression` in the page and gives its value (awaited when it is
  // a promise); false on an error or after `timeout_ms`.
  bool Evaluate(const std::string& expression, int timeout_ms, cef_runtime::Json* value) {
    cef_runtime::Json result;
    if (!pipe_->Call("Runtime.evaluate",
                     {{"expression", expression}, {"returnByValue", true},
                      {"awaitPromise", true}},
                     session_, &result, timeout_ms)) {
      return false;
    }
    *value = cef_runtime::Json();
    if (const cef_runtime::Json* v = cef_runtime::Member(
            cef_runtime::ObjectMember(result, "result"), "value")) {
      *value = *v;
    }
    return !cef_runtime::Member(result, "exceptionDetails");
  }

 private:
  // Where the page is served: a host no network has.
  static constexpr char kPageUrl[] = "https://bare.invalid/";

  std::string profile_;
  std::unique_ptr<cef_runtime::ChromiumProcess> process_;
  std::unique_ptr<cef_runtime::DevToolsPipe> pipe_;
  std::string session_;
};

// "load average 1.23 0.98 0.75 on 8 cores", for the figures' context.
inline std::string MachineLoad() {
  std::ifstream in("/proc/loadavg");
  double one = 0, five = 0, fifteen = 0;
  in >> one >> five >> fifteen;
  char text[128];
  snprintf(text, sizeof(text), "load average %.2f %.2f %.2f on %ld cores", one, five, fifteen,
           sysconf(_SC_NPROCESSORS_ONLN));
  return text;
}

// The value below which a share `p` (0..1) of `values` lies.
inline double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t index = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

}  // namespace lwv_bench

#endif  // BENCH_CHROMIUM_BENCH_SUPPORT_H_
