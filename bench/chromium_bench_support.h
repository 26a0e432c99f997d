// Pieces the Chromium benchmarks share: the layer started with the Chromium
// engine on this thread, a windowless browser client that serves pages and
// routes requests to handlers the benchmark chooses, keeps the page's
// console lines and counts paints, and the statistics printed.
//
// Threads: the layer runs on the program's main thread (TID_UI); the
// client's handlers come from the layer's threads and share its state
// under its mutex.

#ifndef BENCH_CHROMIUM_BENCH_SUPPORT_H_
#define BENCH_CHROMIUM_BENCH_SUPPORT_H_

#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "include/base/cef_callback.h"
#include "include/cef_app.h"
#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "runtime/chromium/chromium_engine.h"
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

// The value below which a share `p` (0..1) of `values` lies.
inline double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t index = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

}  // namespace lwv_bench

#endif  // BENCH_CHROMIUM_BENCH_SUPPORT_H_
