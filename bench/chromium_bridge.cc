// The round trip of a synchronous bridge call that returns a value: a page
// run by Chromium calls an embedder function (put on its global object in
// OnContextCreated, answered by a CefV8Handler on TID_RENDERER) in a loop
// and times each call with performance.now(); the median, p95, mean and
// worst call are printed in milliseconds. The goal is a median under 5 ms.
// For comparison the same function is then called through the in-process
// engine (no page: a thread asks the engine to call it and waits for the
// answer), which shows the layer's own share of the round trip.
//
// Usage: bench_chromium_bridge [calls]   (default 1000; windowless, so no
// DISPLAY is needed; skipped when Chromium is not installed)

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "bench/chromium_bench_support.h"
#include "include/cef_v8.h"
#include "runtime/in_process_engine.h"

namespace {

using lwv_bench::BenchClient;
using lwv_bench::BrowserLayer;
using lwv_bench::Percentile;

constexpr char kPageUrl[] = "https://bridge.example/";
constexpr int kWarmUpCalls = 50;

// window.bench.next(n) answers n + 1; anything but a number throws.
class BridgeApp : public CefApp, public CefRenderProcessHandler, public CefV8Handler {
 public:
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }

  void OnContextCreated(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                        CefRefPtr<CefV8Context> context) override {
    CefRefPtr<CefV8Value> object = CefV8Value::CreateObject(nullptr, nullptr);
    object->SetValue("next", CefV8Value::CreateFunction("next", this),
                     V8_PROPERTY_ATTRIBUTE_NONE);
    context->GetGlobal()->SetValue("bench", object, V8_PROPERTY_ATTRIBUTE_NONE);
  }

  bool Execute(const CefString&, CefRefPtr<CefV8Value>, const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval, CefString& exception) override {
    if (arguments.size() != 1 || !arguments[0]->IsDouble()) {
      exception = "next wants one number";
      return true;
    }
    retval = CefV8Value::CreateDouble(arguments[0]->GetDoubleValue() + 1);
    return true;
  }

  IMPLEMENT_REFCOUNTING(BridgeApp);
};

// Calls bench.next in a loop and logs each call's time in milliseconds,
// after warm-up calls, once the page has loaded.
std::string BridgePage(int calls) {
  return "<!doctype html><html><body><script>"
         "addEventListener('load', () => setTimeout(() => {"
         "  for (let i = 0; i < " + std::to_string(kWarmUpCalls) + "; ++i) bench.next(i);"
         "  const times = [];"
         "  const start = performance.now();"
         "  for (let i = 0; i < " + std::to_string(calls) + "; ++i) {"
         "    const t0 = performance.now();"
         "    const r = bench.next(i);"
         "    times.push(performance.now() - t0);"
         "    if (r !== i + 1) { console.log('bridge wrong ' + i + ' ' + r); return; }"
         "  }"
         "  const total = performance.now() - start;"
         "  let threw = false;"
         "  try { bench.next('x'); } catch (e) { threw = true; }"
         "  console.log('bridge total ' + total + ' threw ' + threw);"
         "  console.log('bridge times ' + times.join(','));"
         "}, 0));"
         "</script></body></html>";
}

std::vector<double> ParseNumbers(const std::string& text) {
  std::vector<double> numbers;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) numbers.push_back(strtod(item.c_str(), nullptr));
  return numbers;
}

void PrintRow(const char* what, const std::vector<double>& ms) {
  double sum = 0;
  for (double t : ms) sum += t;
  printf("%-26s %6zu calls  median %7.3f ms  p95 %7.3f ms  mean %7.3f ms  max %7.3f ms\n",
         what, ms.size(), Percentile(ms, 0.5), Percentile(ms, 0.95),
         ms.empty() ? 0 : sum / static_cast<double>(ms.size()), Percentile(ms, 1.0));
}

bool BenchChromium(int calls) {
  CefRefPtr<BridgeApp> app = new BridgeApp();
  BrowserLayer layer(app.get());
  if (!layer.started()) return false;
  CefRefPtr<BenchClient> client = new BenchClient();
  client->Serve(kPageUrl, BridgePage(calls));
  const auto open_start = std::chrono::steady_clock::now();
  if (!lwv_bench::OpenWindowless(&layer, client, kPageUrl)) return false;
  std::string total, times;
  const int64_t timeout_ms = 30000 + static_cast<int64_t>(calls) * 100;
  const bool ok = lwv_bench::WaitForConsoleLine(&layer, client, "bridge total ", timeout_ms,
                                                &total) &&
                  lwv_bench::WaitForConsoleLine(&layer, client, "bridge times ", 5000, &times);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - open_start;
  lwv_bench::CloseAndWait(&layer, client);
  if (!ok) return false;
  const std::vector<double> ms = ParseNumbers(times);
  PrintRow("Chromium page", ms);
  const double total_ms = strtod(total.c_str(), nullptr);
  printf("%-26s loop %.1f ms = %.3f ms per call; bad arguments threw in the page: %s; "
         "browser open to results %.1f s\n",
         "", total_ms, total_ms / calls, total.find("threw true") != std::string::npos ? "yes"
                                                                                     : "NO",
         took.count());
  return static_cast<int>(ms.size()) == calls;
}

// The in-process engine has no page: this thread plays it and waits for
// each answer, as the page's script thread would.
bool BenchInProcess(int calls) {
  using cef_runtime::InProcessEngine;
  CefRefPtr<BridgeApp> app = new BridgeApp();
  BrowserLayer layer(app.get(), &cef_runtime::CreateInProcessEngine);
  if (!layer.started()) return false;
  CefRefPtr<BenchClient> client = new BenchClient();
  client->Serve(kPageUrl, "<!doctype html>");
  CefRefPtr<CefBrowser> opened = lwv_bench::OpenWindowless(&layer, client, kPageUrl);
  if (!opened) return false;
  // The layer's identifiers are the engine's.
  const cef_runtime::BrowserId browser = opened->GetIdentifier();
  const cef_runtime::FrameId frame = opened->GetMainFrame()->GetIdentifier();
  const bool ready = layer.RunUntil(
      [&] {
        InProcessEngine::PageInfo info;
        if (!InProcessEngine::Current()->Snapshot(browser, &info)) return false;
        for (const auto& f : info.frames) {
          if (f.id == frame) return f.context_ready;
        }
        return false;
      },
      10000);
  std::vector<double> ms;
  bool wrong = !ready;
  if (ready) {
    // The caller runs beside the message loop, as the page runs beside
    // the layer.
    std::atomic<bool> finished{false};
    std::thread page([&] {
      for (int i = 0; i < kWarmUpCalls + calls && !wrong; ++i) {
        std::promise<cef_runtime::FunctionResult> answer;
        const auto t0 = std::chrono::steady_clock::now();
        InProcessEngine::Current()->CallFunction(
            browser, frame, "bench.next", {cef_runtime::JsValue(i)}, {},
            [&answer](cef_runtime::FunctionResult r) { answer.set_value(std::move(r)); });
        const cef_runtime::FunctionResult result = answer.get_future().get();
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - t0;
        const double* value = std::get_if<double>(&result.value.value);
        wrong = result.threw || !value || *value != i + 1;
        if (i >= kWarmUpCalls) ms.push_back(took.count());
      }
      finished = true;
    });
    layer.RunUntil([&] { return finished.load(); }, 600000);
    page.join();
  }
  lwv_bench::CloseAndWait(&layer, client);
  if (wrong) {
    fprintf(stderr, "the in-process engine's calls did not answer as expected\n");
    return false;
  }
  PrintRow("in-process engine", ms);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(1, atoi(argv[1])) : 1000;
  if (!lwv_bench::ChromiumInstalled("bench_chromium_bridge")) return 0;
  printf("synchronous bridge call that returns a value (%d warm-up calls first)\n",
         kWarmUpCalls);
  const bool chromium_ok = BenchChromium(calls);
  if (!chromium_ok) fprintf(stderr, "the Chromium run failed\n");
  const bool in_process_ok = BenchInProcess(calls);
  return chromium_ok && in_process_ok ? 0 : 1;
}
