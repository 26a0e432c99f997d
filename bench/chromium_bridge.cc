// The bridge's calls, timed in the page with performance.now() (the page
// is cross-origin isolated, so the clock is fine-grained); the median, p95,
// mean and worst are printed in milliseconds, with the machine's load:
//  - a synchronous call that returns a value: a page run by Chromium calls
//    an embedder function (put on its global object in OnContextCreated,
//    answered by a CefV8Handler on TID_RENDERER) in a loop. Goal: a median
//    under 5 ms;
//  - a posted call, as the shell's functions are (a call contract, so the
//    page answers it itself): how long the call blocks the page (goal: a
//    median under 0.1 ms), and how long until its answer event comes (the
//    handler answers by running a script that dispatches an event, as the
//    shell does). Goal: within 1.2 times the floor below;
//  - the floors, measured in a Chromium of the benchmark's own over
//    DevTools with no layer between (its page isolated too): a bare
//    Runtime.evaluate round trip (timed here), and a bare binding round
//    trip (the page calls a binding, the benchmark answers with
//    Runtime.evaluate dispatching an event; timed in the page, with how
//    long the binding call itself blocked the page).
// For comparison the value-returning function is then called through the
// in-process engine (no page: a thread asks the engine to call it and
// waits for the answer), which shows the layer's own share of the round
// trip.
//
// The posted calls and the floors run in turn, `rounds` times: the floor
// moves by a quarter from one minute to the next on a shared machine, so
// each round's ratio (call to answer over binding to event) is taken
// between neighbouring runs, and the median of those ratios is the
// figure.
//
// Usage: bench_chromium_bridge [calls] [rounds]   (default 1000 and 3;
// windowless, so no DISPLAY is needed; skipped when Chromium is not
// installed)

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "bench/chromium_bench_support.h"
#include "include/cef_v8.h"
#include "runtime/chromium/devtools_json.h"
#include "runtime/in_process_engine.h"

namespace {

using lwv_bench::BenchClient;
using lwv_bench::BrowserLayer;
using lwv_bench::Percentile;

constexpr char kPageUrl[] = "https://bridge.example/";
constexpr int kWarmUpCalls = 50;

constexpr char kAnswerEvent[] = "benchAnswer";
// About as many plain properties as the shell's object has.
constexpr int kFacts = 20;

// The event a posted call's answer dispatches, with `detail` (a number).
std::string AnswerScript(const std::string& detail) {
  return std::string("dispatchEvent(new CustomEvent('") + kAnswerEvent + "', {detail: " + detail +
         "}))";
}

// window.bench.next(n) answers n + 1; anything but a number throws.
// window.bench.post(n), with a call contract (one integer, main frame
// only), is answered in the page; its handler answers with the event
// kAnswerEvent carrying n, as the shell answers its page.
class BridgeApp : public CefApp,
                  public CefRenderProcessHandler,
                  public CefV8Handler,
                  public CefV8CallContractSource {
 public:
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }

  void OnContextCreated(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                        CefRefPtr<CefV8Context> context) override {
    CefRefPtr<CefV8Value> object = CefV8Value::CreateObject(nullptr, nullptr);
    for (const char* name : {"next", "post"}) {
      object->SetValue(name, CefV8Value::CreateFunction(name, this), V8_PROPERTY_ATTRIBUTE_NONE);
    }
    // Facts beside the functions, as the shell's object has: every call
    // carries its receiver.
    for (int i = 0; i < kFacts; ++i) {
      object->SetValue("fact" + std::to_string(i),
                       CefV8Value::CreateString("/home/user/.local/share/app/fact"),
                       V8_PROPERTY_ATTRIBUTE_NONE);
    }
    context->GetGlobal()->SetValue("bench", object, V8_PROPERTY_ATTRIBUTE_NONE);
  }

  bool GetCallContract(const CefString& name, CefV8CallContract& contract) override {
    if (name != "post") return false;
    contract.arguments = "i";
    contract.main_frame_only = true;
    contract.frame_exception = "post: not the main frame";
    contract.arguments_exception = "post wants one integer";
    return true;
  }

  bool Execute(const CefString& name, CefRefPtr<CefV8Value>, const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval, CefString& exception) override {
    const bool post = name == "post";
    if (arguments.size() != 1 || !(post ? arguments[0]->IsInt() : arguments[0]->IsDouble())) {
      exception = post ? "post wants one integer" : "next wants one number";
      return true;
    }
    if (!post) {
      retval = CefV8Value::CreateDouble(arguments[0]->GetDoubleValue() + 1);
      return true;
    }
    CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
    if (!context || !context->GetFrame()->IsMain()) {
      exception = "post: not the main frame";
      return true;
    }
    context->GetFrame()->ExecuteJavaScript(
        AnswerScript(std::to_string(arguments[0]->GetIntValue())), kPageUrl, 0);
    retval = CefV8Value::CreateBool(true);
    return true;
  }

  IMPLEMENT_REFCOUNTING(BridgeApp);
};

// The page, cross-origin isolated: performance.now() then counts in
// microseconds rather than in a coarse, jittered tenth of a millisecond.
class IsolatedPage : public lwv_test::HtmlBodyHandler {
 public:
  using HtmlBodyHandler::HtmlBodyHandler;
  void GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& length,
                          CefString& redirect) override {
    HtmlBodyHandler::GetResponseHeaders(response, length, redirect);
    response->SetHeaderByName("Cross-Origin-Opener-Policy", "same-origin", true);
    response->SetHeaderByName("Cross-Origin-Embedder-Policy", "require-corp", true);
  }
};

// The page's script that makes `calls` posted calls one after another,
// each once the previous one's answer came, and resolves to
// [blocked ms, answered ms] per call. `call(i)` makes call i (true when
// it went); the answer is the event kAnswerEvent with detail i.
std::string PostedLoop(const std::string& call, int calls) {
  return "new Promise((resolve) => {"
         "  const blocked = [], answered = [];"
         "  let t0 = 0, i = -" + std::to_string(kWarmUpCalls) + ";"
         "  const next = () => {"
         "    t0 = performance.now();"
         "    const went = " + call + ";"
         "    const t1 = performance.now();"
         "    if (went !== true) { resolve('call ' + i + ' gave ' + went); return; }"
         "    if (i >= 0) blocked.push(t1 - t0);"
         "  };"
         "  addEventListener('" + kAnswerEvent + "', (e) => {"
         "    const t2 = performance.now();"
         "    if (e.detail !== i) { resolve('answer ' + e.detail + ' for call ' + i); return; }"
         "    if (i >= 0) answered.push(t2 - t0);"
         "    if (++i === " + std::to_string(calls) + ") resolve([blocked, answered]);"
         "    else setTimeout(next, 0);"
         "  });"
         "  next();"
         "})";
}

// Calls bench.next in a loop and logs each call's time in milliseconds,
// after warm-up calls, once the page has loaded.
std::string BridgePage(int calls) {
  return "<!doctype html><html><body><script>"
         "const posted = () => " + PostedLoop("bench.post(i)", calls) + ";"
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
         "  posted().then((r) => {"
         "    if (typeof r === 'string') { console.log('posted wrong ' + r); return; }"
         "    let refused = false;"
         "    try { bench.post(1.5); } catch (e) { refused = true; }"
         "    console.log('posted blocked ' + r[0].join(','));"
         "    console.log('posted answered ' + r[1].join(','));"
         "    console.log('posted refused ' + refused + '; page cross-origin isolated: ' +"
         "                crossOriginIsolated);"
         "  });"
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
  printf("%-34s %6zu calls  median %7.3f ms  p95 %7.3f ms  mean %7.3f ms  max %7.3f ms\n",
         what, ms.size(), Percentile(ms, 0.5), Percentile(ms, 0.95),
         ms.empty() ? 0 : sum / static_cast<double>(ms.size()), Percentile(ms, 1.0));
}

// `*answered_median` is the posted calls' median call to answer, in ms.
bool BenchChromium(int calls, double* answered_median) {
  CefRefPtr<BridgeApp> app = new BridgeApp();
  BrowserLayer layer(app.get());
  if (!layer.started()) return false;
  CefRefPtr<BenchClient> client = new BenchClient();
  const std::string page = BridgePage(calls);
  client->Route(kPageUrl, [page](CefRefPtr<CefRequest>) { return new IsolatedPage(page); }, true);
  const auto open_start = std::chrono::steady_clock::now();
  if (!lwv_bench::OpenWindowless(&layer, client, kPageUrl)) return false;
  std::string total, times;
  const int64_t timeout_ms = 30000 + static_cast<int64_t>(calls) * 100;
  std::string blocked, answered, refused;
  const bool ok =
      lwv_bench::WaitForConsoleLine(&layer, client, "bridge total ", timeout_ms, &total) &&
      lwv_bench::WaitForConsoleLine(&layer, client, "bridge times ", 5000, &times) &&
      lwv_bench::WaitForConsoleLine(&layer, client, "posted refused ", timeout_ms, &refused) &&
      lwv_bench::WaitForConsoleLine(&layer, client, "posted blocked ", 5000, &blocked) &&
      lwv_bench::WaitForConsoleLine(&layer, client, "posted answered ", 5000, &answered);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - open_start;
  lwv_bench::CloseAndWait(&layer, client);
  if (!ok) return false;
  const std::vector<double> ms = ParseNumbers(times);
  PrintRow("Chromium, value (synchronous)", ms);
  const double total_ms = strtod(total.c_str(), nullptr);
  printf("%-34s loop %.1f ms = %.3f ms per call; bad arguments threw in the page: %s; "
         "browser open to results %.1f s\n",
         "", total_ms, total_ms / calls, total.find("threw true") != std::string::npos ? "yes"
                                                                                     : "NO",
         took.count());
  const std::vector<double> blocked_ms = ParseNumbers(blocked);
  const std::vector<double> answered_ms = ParseNumbers(answered);
  PrintRow("Chromium, posted: page blocked", blocked_ms);
  PrintRow("Chromium, posted: call to answer", answered_ms);
  printf("%-34s bad arguments threw in the page: %s\n", "", refused.c_str());
  *answered_median = Percentile(answered_ms, 0.5);
  return static_cast<int>(ms.size()) == calls && static_cast<int>(blocked_ms.size()) == calls &&
         static_cast<int>(answered_ms.size()) == calls;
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

// The floors, in a Chromium of the benchmark's own: Runtime.evaluate
// round trips timed here, and binding round trips timed in the page (the
// benchmark answers each binding call from the pipe's reader thread with
// Runtime.evaluate dispatching the answer event). `*binding_median` is
// the binding round trips' median, in ms.
bool BenchFloors(int calls, double* binding_median) {
  using cef_runtime::Json;
  constexpr char kBinding[] = "__benchBind";
  constexpr int kCommandMs = 20000;
  // The reader thread's view of the pipe, under `mutex`; made before the
  // Chromium, so that they outlive its reader.
  std::mutex mutex;
  cef_runtime::DevToolsPipe* pipe = nullptr;
  std::string session;
  lwv_bench::BareChromium chromium;
  const bool started = chromium.Start(
      [&](const std::string& method, Json params, const std::string& from) {
        if (method != "Runtime.bindingCalled") return;
        std::lock_guard<std::mutex> lock(mutex);
        if (!pipe || from != session) return;
        pipe->Send("Runtime.evaluate",
                   {{"expression", AnswerScript(cef_runtime::StringMember(params, "payload"))}},
                   session);
      },
      "<!doctype html><title>floor</title>");
  if (!started) return false;
  Json ignored;
  if (!chromium.pipe()->Call("Runtime.addBinding", {{"name", kBinding}}, chromium.session(),
                             &ignored, kCommandMs)) {
    fprintf(stderr, "the bare Chromium took no binding\n");
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    pipe = chromium.pipe();
    session = chromium.session();
  }

  std::vector<double> evaluate_ms;
  for (int i = 0; i < kWarmUpCalls + calls; ++i) {
    Json result;
    const auto t0 = std::chrono::steady_clock::now();
    if (!chromium.pipe()->Call("Runtime.evaluate", {{"expression", "1"}}, chromium.session(),
                               &result, kCommandMs)) {
      fprintf(stderr, "a bare Runtime.evaluate failed\n");
      return false;
    }
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - t0;
    if (i >= kWarmUpCalls) evaluate_ms.push_back(took.count());
  }

  Json loop;
  const int64_t timeout_ms = 30000 + static_cast<int64_t>(calls) * 100;
  if (!chromium.Evaluate(PostedLoop("(" + std::string(kBinding) + "(String(i)), true)", calls),
                         static_cast<int>(timeout_ms), &loop) ||
      !loop.is_array() || loop.size() != 2) {
    fprintf(stderr, "the bare binding loop failed: %s\n", cef_runtime::ToJsonText(loop).c_str());
    return false;
  }
  std::vector<double> blocked_ms, binding_ms;
  for (const Json& t : loop[0]) blocked_ms.push_back(t.get<double>());
  for (const Json& t : loop[1]) binding_ms.push_back(t.get<double>());
  PrintRow("floor: bare Runtime.evaluate", evaluate_ms);
  PrintRow("floor: bare binding call blocked", blocked_ms);
  PrintRow("floor: bare binding to event", binding_ms);
  *binding_median = Percentile(binding_ms, 0.5);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(1, atoi(argv[1])) : 1000;
  const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
  if (!lwv_bench::ChromiumInstalled("bench_chromium_bridge")) return 0;
  printf("bridge calls, %d warm-up calls first; %s\n", kWarmUpCalls,
         lwv_bench::MachineLoad().c_str());
  std::vector<double> ratios;
  bool ok = true;
  for (int round = 1; round <= rounds && ok; ++round) {
    printf("round %d of %d\n", round, rounds);
    double answered = 0, floor = 0;
    const bool chromium_ok = BenchChromium(calls, &answered);
    if (!chromium_ok) fprintf(stderr, "the Chromium run failed\n");
    const bool floors_ok = BenchFloors(calls, &floor);
    if (!floors_ok) fprintf(stderr, "the floors' run failed\n");
    ok = chromium_ok && floors_ok;
    if (ok && floor > 0) {
      ratios.push_back(answered / floor);
      printf("%-34s %.2fx the floor; %s\n", "round's call to answer", ratios.back(),
             lwv_bench::MachineLoad().c_str());
    }
  }
  if (!ratios.empty()) {
    printf("call to answer over the binding floor, median of %zu rounds: %.2fx (goal 1.2x)\n",
           ratios.size(), Percentile(ratios, 0.5));
  }
  const bool in_process_ok = BenchInProcess(calls);
  printf("after the runs: %s\n", lwv_bench::MachineLoad().c_str());
  return ok && in_process_ok ? 0 : 1;
}
