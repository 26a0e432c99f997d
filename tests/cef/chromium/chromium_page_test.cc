// Chromium running real pages through the layer: the script bridge (values
// in and out, the handler's exception thrown in the page, a sub-frame's
// own context, what a page's own child frame or a replayed set-up can take
// from the main frame, the child frames of a removed cross-site frame that
// end with it), windowless paints of an animation at the view's size (also
// of several browsers opened together after others closed),
// input reaching a text field, zoom, a renderer or the whole engine that
// dies, and commands of other threads meeting that death and the layer's
// stop.

#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "include/cef_app.h"
#include "include/cef_browser.h"
#include "include/cef_task.h"
#include "include/cef_v8.h"
#include "include/wrapper/cef_closure_task.h"
#include "runtime/engine.h"
#include "tests/cef/chromium/chromium_fixture.h"
#include "tests/support/test_http_server.h"
#include "tests/support/wait_until.h"

namespace {

using lwv_chromium_test::ChromiumTest;
using lwv_chromium_test::DescendantsWith;
using lwv_chromium_test::Html;
using lwv_test::RecordingClient;

// `post(text[, number])`, a function with a call contract that only the
// main frame may call (and `lying`, whose contract is broken: it takes any
// arguments, the handler does not): the page answers its calls, and the
// handler records
// each call it runs afterwards ("main" or "sub", the arguments, the
// receiver's "tag" when it has one, and "frame" or "refused" for a
// refusal), judging it by the contract itself.
class ContractHandler : public CefV8Handler, public CefV8CallContractSource {
 public:
  static constexpr char kFrameRefusal[] = "post: not from a sub-frame";
  static constexpr char kArgumentRefusal[] = "post: bad arguments";

  bool GetCallContract(const CefString& name, CefV8CallContract& contract) override {
    if (name != "post" && name != "lying") return false;
    // "lying" promises to take anything, and its handler does not.
    contract.arguments = name == "post" ? "s|n" : "*";
    contract.main_frame_only = true;
    contract.frame_exception = kFrameRefusal;
    contract.arguments_exception = kArgumentRefusal;
    return true;
  }

  bool Execute(const CefString&, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval, CefString& exception) override {
    CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
    const bool main = context && context->GetFrame()->IsMain();
    std::string entry = main ? "main" : "sub";
    for (const auto& argument : arguments) entry += " " + Describe(argument);
    if (object && object->IsObject() && object->HasValue("tag")) {
      entry += " this:" + Describe(object->GetValue("tag"));
    }
    if (!main) {
      exception = kFrameRefusal;
      entry += " frame";
    } else if (!Fits(arguments)) {
      exception = kArgumentRefusal;
      entry += " refused";
    } else {
      retval = CefV8Value::CreateBool(true);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(entry);
    return true;
  }

  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  static std::string Describe(CefRefPtr<CefV8Value> value) {
    if (value->IsString()) return value->GetStringValue().ToString();
    if (value->IsBool()) return value->GetBoolValue() ? "true" : "false";
    if (value->IsDouble()) {
      std::ostringstream out;
      out << value->GetDoubleValue();
      return out.str();
    }
    if (value->IsFunction()) return "fn " + value->GetFunctionName().ToString();
    if (value->IsObject() && value->HasValue("v")) return "{" + Describe(value->GetValue("v")) + "}";
    return value->IsNull() ? "null" : "?";
  }

  static bool Fits(const CefV8ValueList& arguments) {
    if (arguments.empty() || arguments.size() > 2 || !arguments[0]->IsString()) return false;
    if (arguments.size() == 1) return true;
    if (!arguments[1]->IsDouble()) return false;
    const double truncated = std::trunc(arguments[1]->GetDoubleValue());
    return truncated >= -2147483648.0 && truncated <= 2147483647.0;
  }

  std::mutex mutex_;
  std::vector<std::string> calls_;
  IMPLEMENT_REFCOUNTING(ContractHandler);
};

// Puts `window.bridge` (a version and two functions) on every frame;
// `call` answers with its arguments joined, refuses "fail", and refuses
// any call whose context is not the main frame's, as the shell does;
// `post` is the ContractHandler's.
class BridgeApp : public CefApp, public CefRenderProcessHandler, public CefV8Handler {
 public:
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }

  void OnContextCreated(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefV8Context> context) override {
    if (!CefCurrentlyOn(TID_RENDERER)) return;
    contexts.fetch_add(1);
    if (!frame->IsMain()) sub_contexts_.push_back(context);
    CefRefPtr<CefV8Value> object = CefV8Value::CreateObject(nullptr, nullptr);
    object->SetValue("call", CefV8Value::CreateFunction("call", this), V8_PROPERTY_ATTRIBUTE_NONE);
    object->SetValue("version", CefV8Value::CreateString("1.0"), V8_PROPERTY_ATTRIBUTE_NONE);
    for (const char* name : {"post", "lying"}) {
      object->SetValue(name, CefV8Value::CreateFunction(name, contract),
                       V8_PROPERTY_ATTRIBUTE_NONE);
    }
    context->GetGlobal()->SetValue("bridge", object, V8_PROPERTY_ATTRIBUTE_NONE);
  }

  // Counts (on TID_RENDERER, into live_sub_contexts) the sub-frames'
  // contexts the embedder was given that are still valid.
  void CountLiveSubContexts() {
    CefPostTask(TID_RENDERER, CefCreateClosureTask(base::BindOnce(
                                  [](CefRefPtr<BridgeApp> app) {
                                    int live = 0;
                                    for (const auto& context : app->sub_contexts_) {
                                      if (context->IsValid()) ++live;
                                    }
                                    app->live_sub_contexts.store(live);
                                  },
                                  CefRefPtr<BridgeApp>(this))));
  }

  bool Execute(const CefString& name, CefRefPtr<CefV8Value>, const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval, CefString& exception) override {
    CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
    if (!context || !context->GetFrame()->IsMain()) {
      exception = "not from a sub-frame";
      return true;
    }
    std::string text = name.ToString() + "(";
    for (const auto& argument : arguments) {
      text += argument->IsString() ? argument->GetStringValue().ToString()
                                   : std::to_string(argument->GetIntValue());
      text += ";";
    }
    text += ")";
    if (!arguments.empty() && arguments[0]->IsString() &&
        arguments[0]->GetStringValue() == "fail") {
      exception = "refused: " + text;
      return true;
    }
    retval = CefV8Value::CreateString(text);
    return true;
  }

  std::atomic<int> contexts{0};
  // As last counted by CountLiveSubContexts (-1: not yet).
  std::atomic<int> live_sub_contexts{-1};
  const CefRefPtr<ContractHandler> contract = new ContractHandler();

 private:
  std::vector<CefRefPtr<CefV8Context>> sub_contexts_;  // on TID_RENDERER
  IMPLEMENT_REFCOUNTING(BridgeApp);
};

class ChromiumPageTest : public ChromiumTest {
 protected:
  void SetUp() override {
    ChromiumTest::SetUp();
    if (IsSkipped()) return;
    app_ = new BridgeApp();
    CefSettings settings;
    CefString(&settings.log_file) = log_.Join("layer.log");
    settings.log_severity = LOGSEVERITY_WARNING;
    StartLayer(app_.get(), settings);
  }

  // Whether the contract's handler has run a call it recorded as `call`.
  bool ContractRan(const std::string& call) {
    const std::vector<std::string> calls = app_->contract->calls();
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }

  lwv_test::ScopedTempDir log_;
  CefRefPtr<BridgeApp> app_;
};

TEST_F(ChromiumPageTest, ThePageCallsTheEmbedderSynchronously) {
  CefRefPtr<RecordingClient> client = new RecordingClient();
  client->Serve("https://app.example/", Html(
      "<script>"
      "console.log('version ' + bridge.version);"
      "try { console.log('result ' + bridge.call('a', 7)); }"
      "catch (e) { console.log('main threw ' + e.message); }"
      "try { bridge.call('fail'); console.log('no throw'); }"
      "catch (e) { console.log('main threw ' + e.message); }"
      "</script><iframe name='sub' src='https://app.example/sub'></iframe>"));
  client->Serve("https://app.example/sub", Html(
      "<script>"
      "try { bridge.call('x'); console.log('sub no throw'); }"
      "catch (e) { console.log('sub threw ' + e.message); }"
      // The parent's function belongs to the parent's context.
      "console.log('parent says ' + parent.bridge.call('y'));"
      "</script>"));
  CefRefPtr<CefBrowser> browser = Create(client, "https://app.example/");
  ASSERT_TRUE(WaitFor(client, "OnLoadEnd main 200"));
  const char* const expected[] = {
      "OnConsoleMessage version 1.0",
      "OnConsoleMessage result call(a;7;)",
      "OnConsoleMessage main threw refused: call(fail;)",
      "OnConsoleMessage sub threw not from a sub-frame",
      "OnConsoleMessage parent says call(y;)",
  };
  for (const char* event : expected) {
    SCOPED_TRACE(event);
    EXPECT_TRUE(WaitFor(client, event));
  }
  EXPECT_GE(app_->contexts.load(), 2);

  // Scripts the embedder runs reach the page's own context.
  browser->GetMainFrame()->ExecuteJavaScript("console.log('run ' + typeof bridge.call)",
                                             "https://app.example/x.js", 1);
  EXPECT_TRUE(WaitFor(client, "OnConsoleMessage run function"));
  CloseAndWait(client, browser);
}

// What a page can do to the bridge of its own main frame: an about:blank
// child it makes (whose requests Chromium reports with the main frame's
// id) gets a context of its own, never the main frame's; a set-up replayed
// with the bridge's address (every frame can read it in its resource
// timings) and any order it likes gets nothing; the frame's next document
// has its bridge as usual.
TEST_F(ChromiumPageTest, AChildBlankFrameAndAReplayedSetUpTakeNothingFromTheMainFrame) {
  CefRefPtr<RecordingClient> client = new RecordingClient();
  client->Serve("https://app.example/", Html(
      "<script>"
      "const child = document.createElement('iframe');"
      "document.body.appendChild(child);"
      "try { child.contentWindow.bridge.call('c'); console.log('child no throw'); }"
      "catch (e) { console.log('child threw ' + e.message); }"
      "try { console.log('main ' + bridge.call('m')); }"
      "catch (e) { console.log('main threw ' + e.message); }"
      "const entry = performance.getEntriesByType('resource')"
      "    .find((e) => e.name.includes('lwv-bridge'));"
      "const replay = new XMLHttpRequest();"
      "replay.open('POST', entry.name.replace(/[^/]*$/, 'setup'));"
      "replay.onloadend = () => {"
      "  console.log('replay answered ' + replay.status);"
      "  location.href = '/second';"
      "};"
      "replay.send(JSON.stringify({n: '0123456789abcdef0123456789abcdef', o: 1e300}));"
      "</script>"));
  client->Serve("https://app.example/second", Html(
      "<script>"
      "try { console.log('second ' + bridge.call('s')); }"
      "catch (e) { console.log('second threw ' + e.message); }"
      "</script>"));
  CefRefPtr<CefBrowser> browser = Create(client, "https://app.example/");
  const char* const expected[] = {
      "OnConsoleMessage child threw not from a sub-frame",
      "OnConsoleMessage main call(m;)",
      "OnConsoleMessage replay answered 404",
      "OnConsoleMessage second call(s;)",
  };
  for (const char* event : expected) {
    SCOPED_TRACE(event);
    EXPECT_TRUE(WaitFor(client, event));
  }
  CloseAndWait(client, browser);
}

// A function with a call contract: each call is judged in the page as the
// handler judges it afterwards (the page's answer and the handler's
// verdict for each case of the table), the handler runs every call,
// refused ones too, in the order the page made them, a sub-frame is
// refused for its frame, and a handler that breaks its contract is logged.
TEST_F(ChromiumPageTest, ContractCallsAreAnsweredInThePageAndRunInOrder) {
  struct Case {
    const char* arguments;  // a script array
    const char* answer;     // what the page's call gives
    const char* handled;    // the handler's record of it
  };
  const std::string bad = std::string("threw ") + ContractHandler::kArgumentRefusal;
  const Case cases[] = {
      {"['a']", "true", "main a"},
      {"['a', 7]", "true", "main a 7"},
      {"['a', -7.9]", "true", "main a -7.9"},
      {"['a', 2147483647.5]", "true", "main a 2.14748e+09"},
      {"['a', -2147483648]", "true", "main a -2.14748e+09"},
      {"['a', 5n]", "true", "main a 5"},
      {"['a', 2147483648]", bad.c_str(), "main a 2.14748e+09 refused"},
      {"['a', NaN]", bad.c_str(), "main a nan refused"},
      {"['a', -Infinity]", bad.c_str(), "main a -inf refused"},
      {"['a', '7']", bad.c_str(), "main a 7 refused"},
      {"['a', true]", bad.c_str(), "main a true refused"},
      {"['a', null]", bad.c_str(), "main a null refused"},
      {"['a', undefined]", bad.c_str(), "main a ? refused"},
      {"['a', 1, 2]", bad.c_str(), "main a 1 2 refused"},
      {"[]", bad.c_str(), "main refused"},
      {"[7]", bad.c_str(), "main 7 refused"},
      {"[{}]", bad.c_str(), "main ? refused"},
  };
  constexpr int kOrdered = 300;
  std::string table = "[";
  for (const Case& c : cases) table += std::string(c.arguments) + ",";
  table += "]";
  CefRefPtr<RecordingClient> client = new RecordingClient();
  client->Serve("https://app.example/", Html(
      "<iframe name='sub' src='https://app.example/sub'></iframe><script>"
      "const cases = " + table + ";"
      "for (let i = 0; i < cases.length; ++i) {"
      "  try { console.log('case ' + i + ' ' + bridge.post(...cases[i])); }"
      "  catch (e) { console.log('case ' + i + ' threw ' + e.message); }"
      "}"
      "let answers = 0;"
      "for (let i = 0; i < " + std::to_string(kOrdered) + "; ++i) {"
      "  if (bridge.post('seq', i) === true) ++answers;"
      "  if (i % 100 == 0) bridge.call('between', i);"
      "}"
      "console.log('ordered ' + answers);"
      "console.log('lying ' + bridge.lying(5));"
      "</script>"));
  client->Serve("https://app.example/sub", Html(
      "<script>"
      "try { bridge.post('x'); console.log('sub no throw'); }"
      "catch (e) { console.log('sub threw ' + e.message); }"
      "</script>"));
  CefRefPtr<CefBrowser> browser = Create(client, "https://app.example/");
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].arguments);
    EXPECT_TRUE(WaitFor(client, "OnConsoleMessage case " + std::to_string(i) + " " +
                                    cases[i].answer));
  }
  EXPECT_TRUE(WaitFor(client, "OnConsoleMessage ordered " + std::to_string(kOrdered)));
  // A broken contract: the page had its answer, the layer's log says the
  // handler disagreed.
  EXPECT_TRUE(WaitFor(client, "OnConsoleMessage lying true"));
  EXPECT_TRUE(WaitUntil([&] {
    return lwv_test::ReadTextFile(log_.Join("layer.log"))
               .find("The handler of lying answered a call otherwise than its contract: the "
                     "page was given true, the handler threw \"post: bad arguments\"") !=
           std::string::npos;
  })) << lwv_test::ReadTextFile(log_.Join("layer.log"));
  EXPECT_TRUE(WaitFor(client, std::string("OnConsoleMessage sub threw ") +
                                  ContractHandler::kFrameRefusal));

  std::vector<std::string> expected;
  for (const Case& c : cases) expected.push_back(c.handled);
  for (int i = 0; i < kOrdered; ++i) expected.push_back("main seq " + std::to_string(i));
  expected.push_back("main 5 refused");
  const auto main_calls = [this] {
    std::vector<std::string> calls = app_->contract->calls();
    calls.erase(std::remove_if(calls.begin(), calls.end(),
                               [](const std::string& c) { return c.rfind("main", 0) != 0; }),
                calls.end());
    return calls;
  };
  EXPECT_TRUE(WaitUntil([&] { return main_calls().size() >= expected.size(); }));
  EXPECT_EQ(expected, main_calls());
  EXPECT_TRUE(WaitUntil([&] { return ContractRan("sub x frame"); }));
  CloseAndWait(client, browser);
}

// A frame that keeps adding and removing a cross-site frame (its own
// process, so its own session) whose document holds child frames: when
// that session ends, its children end with it. None is left behind in the
// browser's frames, and each of their contexts is released, not kept for
// the page's life.
TEST_F(ChromiumPageTest, ARemovedCrossSiteFrameTakesItsChildFramesAlong) {
  constexpr int kCycles = 3;
  lwv_test::TestHttpServer server;
  server.Handle("/", [&server](const lwv_test::TestHttpServer::Request&) {
    // "localhost" and 127.0.0.1 are different sites: the frame runs in a
    // process of its own.
    const std::string child = "http://localhost:" + std::to_string(server.port()) + "/child";
    lwv_test::TestHttpServer::Reply reply;
    reply.content_type = "text/html";
    reply.body =
        Html("<script>"
             "let left = " + std::to_string(kCycles) + ";"
             "function cycle() {"
             "  if (left-- === 0) { console.log('cycles done'); return; }"
             "  const frame = document.createElement('iframe');"
             "  frame.src = '" + child + "';"
             "  frame.onload = () => { frame.remove(); cycle(); };"
             "  document.body.appendChild(frame);"
             "}"
             "cycle();"
             "</script>");
    return reply;
  });
  server.Handle("/child", [](const lwv_test::TestHttpServer::Request&) {
    lwv_test::TestHttpServer::Reply reply;
    reply.content_type = "text/html";
    reply.body = Html("<iframe name='first' srcdoc='one'></iframe>"
                      "<iframe name='second' srcdoc='two'></iframe>");
    return reply;
  });
  ASSERT_TRUE(server.Start());
  CefRefPtr<RecordingClient> client = new RecordingClient();
  CefRefPtr<CefBrowser> browser = Create(client, server.Url("/"));
  ASSERT_TRUE(WaitFor(client, "OnConsoleMessage cycles done"));
  std::vector<CefString> names;
  const bool settled = WaitUntil([&] {
    browser->GetFrameNames(names);
    app_->CountLiveSubContexts();
    return names.size() == 1 && app_->live_sub_contexts.load() == 0;
  });
  EXPECT_TRUE(settled) << names.size() << " frames, " << app_->live_sub_contexts.load()
                       << " live sub-frame contexts";
  // Every cycle's frames had contexts of their own.
  EXPECT_GE(app_->contexts.load(), 1 + kCycles * 3);
  CloseAndWait(client, browser);
}

// What a page can post through the binding with a secret it took: the
// main frame's secret and function id (read from its own call, which the
// page can watch being serialised) handed to a child frame, which posts
// them from its own context, or a made-up secret, reach no handler; the
// main frame's own calls still do.
TEST_F(ChromiumPageTest, APostedCallWithAStolenOrForgedSecretReachesNoHandler) {
  CefRefPtr<RecordingClient> client = new RecordingClient();
  client->Serve("https://app.example/", Html(
      "<script>"
      "let stolen = null;"
      "Object.prototype.toJSON = function () {"
      "  if (stolen === null && typeof this.n === 'string') stolen = {n: this.n, f: this.f};"
      "  return this;"
      "};"
      "bridge.post('own');"
      "delete Object.prototype.toJSON;"
      "console.log('stole ' + (stolen !== null));"
      "const child = document.createElement('iframe');"
      "document.body.appendChild(child);"
      "function forge(secret, text) {"
      "  child.contentWindow.Object.prototype.toJSON = function () {"
      "    return {n: secret, f: stolen.f, m: 'post', t: ['u'], a: [['s', text]], p: true,"
      "            x: '', s: []};"
      "  };"
      "  try { child.contentWindow.bridge.post('x'); } catch (e) {}"
      "}"
      "forge(stolen.n, 'stolen');"
      "forge('0123456789abcdef0123456789abcdef', 'forged');"
      "bridge.post('after');"
      "console.log('hostile done');"
      "</script>"));
  CefRefPtr<CefBrowser> browser = Create(client, "https://app.example/");
  ASSERT_TRUE(WaitFor(client, "OnConsoleMessage stole true"));
  ASSERT_TRUE(WaitFor(client, "OnConsoleMessage hostile done"));
  // Calls run in order: once the main frame's last call has run, the
  // child's posts before it have been judged.
  ASSERT_TRUE(WaitUntil([&] { return ContractRan("main after"); }));
  EXPECT_EQ((std::vector<std::string>{"main own", "main after"}), app_->contract->calls());
  CloseAndWait(client, browser);
}

// A posted call's handler sees the receiver as it was at that call,
// however the receiver changed since the one before (its own properties,
// an object inside it, a getter read once per call as before) or whatever
// other object, or none, the function was called on.
TEST_F(ChromiumPageTest, APostedCallsHandlerSeesTheReceiverOfThatCall) {
  CefRefPtr<RecordingClient> client = new RecordingClient();
  client->Serve("https://app.example/", Html(
      "<script>"
      "bridge.post('r0');"
      "bridge.tag = 'a'; bridge.post('r1'); bridge.post('r2');"
      "bridge.tag = 'b'; bridge.post('r3');"
      "bridge.tag = NaN; bridge.post('r4'); bridge.post('r5');"
      "bridge.tag = bridge.post; bridge.post('r6');"
      "bridge.tag = bridge.lying; bridge.post('r7');"
      "bridge.tag = {v: 1}; bridge.post('r8'); bridge.tag.v = 2; bridge.post('r9');"
      "let reads = 0;"
      "Object.defineProperty(bridge, 'tag', {get: () => 'g' + ++reads, enumerable: true,"
      "                                      configurable: true});"
      "bridge.post('r10'); bridge.post('r11');"
      "delete bridge.tag; bridge.post('r12');"
      "const other = {tag: 'o', post: bridge.post}; other.post('r13');"
      "bridge.post.call({tag: 'o'}, 'r14');"
      "bridge.post.call(undefined, 'r15');"
      "bridge.tag = 'z';"
      "try { bridge.post(7); } catch (e) {}"
      "bridge.post('r16');"
      "console.log('getter read ' + reads + ' times');"
      "</script>"));
  CefRefPtr<CefBrowser> browser = Create(client, "https://app.example/");
  EXPECT_TRUE(WaitFor(client, "OnConsoleMessage getter read 2 times"));
  const std::vector<std::string> expected = {
      "main r0",          "main r1 this:a",         "main r2 this:a",
      "main r3 this:b",   "main r4 this:nan",       "main r5 this:nan",
      "main r6 this:fn post", "main r7 this:fn lying", "main r8 this:{1}",
      "main r9 this:{2}", "main r10 this:g1",       "main r11 this:g2",
      "main r12",         "main r13 this:o",        "main r14 this:o",
      "main r15",         "main 7 this:z refused",  "main r16 this:z",
  };
  EXPECT_TRUE(WaitUntil([&] { return app_->contract->calls().size() >= expected.size(); }));
  EXPECT_EQ(expected, app_->contract->calls());
  CloseAndWait(client, browser);
}

// A page's own script can rewrite what its bridge posts: a context that
// never posted a receiver and claims the last one (while the main frame's
// is kept) reaches no handler; a call that carries its receiver does.
TEST_F(ChromiumPageTest, APostedCallClaimingAReceiverItNeverSentReachesNoHandler) {
  CefRefPtr<RecordingClient> client = new RecordingClient();
  client->Serve("https://app.example/", Html(
      "<script>"
      "bridge.post('own');"
      "const child = document.createElement('iframe');"
      "document.body.appendChild(child);"
      "const inner = child.contentWindow;"
      "inner.Object.prototype.toJSON = function () {"
      "  if (typeof this.n !== 'string' || !('t' in this)) return this;"
      "  const forged = {};"
      "  for (const key of Object.keys(this)) if (key !== 't') forged[key] = this[key];"
      "  return forged;"
      "};"
      "try { inner.bridge.post('claimed'); } catch (e) {}"
      "delete inner.Object.prototype.toJSON;"
      "inner.bridge.tag = 'x';"
      "try { inner.bridge.post('carried'); } catch (e) {}"
      "bridge.post('after');"
      "console.log('hostile done');"
      "</script>"));
  CefRefPtr<CefBrowser> browser = Create(client, "https://app.example/");
  ASSERT_TRUE(WaitFor(client, "OnConsoleMessage hostile done"));
  // Calls run in order: once the main frame's last call has run, the
  // child's posts before it have been judged.
  ASSERT_TRUE(WaitUntil([&] { return ContractRan("main after"); }));
  EXPECT_EQ((std::vector<std::string>{"main own", "sub carried this:x frame", "main after"}),
            app_->contract->calls());
  CloseAndWait(client, browser);
}

TEST_F(ChromiumPageTest, WindowlessPaintsFollowTheAnimationAndTheViewSize) {
  CefRefPtr<RecordingClient> client = new RecordingClient();
  client->view_rect = CefRect(0, 0, 200, 100);
  client->Serve("https://capture.example/", Html(
      "<style>@keyframes c { from { background: #ff0000 } to { background: #0000ff } }"
      "body { margin: 0; height: 100vh; animation: c 0.5s infinite alternate }</style>"));
  CefRefPtr<CefBrowser> browser = Create(client, "https://capture.example/");
  // Frames of the view's size that differ as the animation runs.
  auto distinct_frames = [&](int width, int height) {
    std::set<std::vector<uint8_t>> seen;
    for (const auto& paint : client->Paints()) {
      if (paint.width == width && paint.height == height) {
        seen.insert(std::vector<uint8_t>(paint.pixels.begin(), paint.pixels.begin() + 4));
      }
    }
    return seen.size();
  };
  ASSERT_TRUE(WaitUntil([&] { return distinct_frames(200, 100) >= 3; }));
  for (const auto& paint : client->Paints()) {
    EXPECT_EQ(static_cast<size_t>(paint.width) * paint.height * 4, paint.pixels.size());
  }
  client->view_rect = CefRect(0, 0, 120, 80);
  browser->GetHost()->WasResized();
  EXPECT_TRUE(WaitUntil([&] { return distinct_frames(120, 80) >= 2; }));
  CloseAndWait(client, browser);
}

// Browsers opened together after earlier ones closed (the Chromium warm,
// its windows gone) each paint on their own, at their own size.
TEST_F(ChromiumPageTest, WindowlessBrowsersOpenedTogetherAfterOthersClosedAllPaint) {
  const std::string page = Html(
      "<style>@keyframes c { from { background: #ff0000 } to { background: #0000ff } }"
      "body { margin: 0; height: 100vh; animation: c 0.4s infinite alternate }</style>");
  // The distinct first pixels among the paints of exactly `view`'s size.
  auto changing_paints = [](CefRefPtr<RecordingClient> client, const CefRect& view) {
    std::set<std::vector<uint8_t>> seen;
    for (const auto& paint : client->Paints()) {
      if (paint.width == view.width && paint.height == view.height && paint.pixels.size() >= 4) {
        seen.insert(std::vector<uint8_t>(paint.pixels.begin(), paint.pixels.begin() + 4));
      }
    }
    return seen.size();
  };
  auto open_together = [&](int count, int round) {
    std::vector<CefRefPtr<RecordingClient>> clients;
    for (int i = 0; i < count; ++i) {
      CefRefPtr<RecordingClient> client = new RecordingClient();
      client->view_rect = CefRect(0, 0, 96 + 16 * i, 54 + 10 * i);
      // The same sites every round, as a shell reopening its pages would.
      const std::string url = "https://paint" + std::to_string(i) + ".example/";
      client->Serve(url, page);
      CefWindowInfo info;
      info.SetAsWindowless(0);
      EXPECT_TRUE(CefBrowserHost::CreateBrowser(info, client.get(), url, CefBrowserSettings(),
                                                nullptr, nullptr));
      clients.push_back(client);
    }
    for (size_t i = 0; i < clients.size(); ++i) {
      SCOPED_TRACE("round " + std::to_string(round) + ", browser " + std::to_string(i));
      CefRefPtr<RecordingClient> client = clients[i];
      EXPECT_TRUE(WaitUntil([&] { return changing_paints(client, client->view_rect) >= 3; }))
          << "paints of its size: " << changing_paints(client, client->view_rect)
          << ", of any size: " << client->Paints().size() << Recorded(client);
    }
    for (auto& client : clients) {
      if (CefRefPtr<CefBrowser> browser = client->browser()) CloseAndWait(client, browser);
    }
  };
  open_together(2, 1);
  open_together(1, 2);
  open_together(3, 3);
}

TEST_F(ChromiumPageTest, ClicksAndKeysReachTheFocusedField) {
  CefRefPtr<RecordingClient> client = new RecordingClient();
  client->view_rect = CefRect(0, 0, 300, 200);
  client->Serve("https://app.example/", Html(
      "<input id='f' style='position:absolute;left:10px;top:10px;width:200px;height:30px'>"
      "<script>f.addEventListener('mousedown', () => console.log('clicked'));"
      "f.addEventListener('input', () => console.log('value ' + f.value));</script>"));
  CefRefPtr<CefBrowser> browser = Create(client, "https://app.example/");
  ASSERT_TRUE(WaitFor(client, "OnLoadEnd main 200"));
  browser->GetHost()->SetFocus(true);
  CefMouseEvent mouse;
  mouse.x = 50;
  mouse.y = 25;
  browser->GetHost()->SendMouseMoveEvent(mouse, false);
  browser->GetHost()->SendMouseClickEvent(mouse, MBT_LEFT, false, 1);
  browser->GetHost()->SendMouseClickEvent(mouse, MBT_LEFT, true, 1);
  ASSERT_TRUE(WaitFor(client, "OnConsoleMessage clicked"));
  for (char16_t c : std::u16string(u"hi")) {
    CefKeyEvent key;
    key.type = KEYEVENT_RAWKEYDOWN;
    key.windows_key_code = c - u'a' + 'A';
    browser->GetHost()->SendKeyEvent(key);
    key.type = KEYEVENT_CHAR;
    key.character = c;
    key.unmodified_character = c;
    browser->GetHost()->SendKeyEvent(key);
    key.type = KEYEVENT_KEYUP;
    browser->GetHost()->SendKeyEvent(key);
  }
  EXPECT_TRUE(WaitFor(client, "OnConsoleMessage value hi"));
  CloseAndWait(client, browser);
}

// The colour (0xRRGGBB) at (x, y) of the last painted frame of the view's
// size, -1 when there is none yet.
int64_t LastPixel(CefRefPtr<RecordingClient> client, int x, int y) {
  const std::vector<RecordingClient::Paint> paints = client->Paints();
  for (auto paint = paints.rbegin(); paint != paints.rend(); ++paint) {
    if (paint->width != client->view_rect.width || paint->height != client->view_rect.height) {
      continue;
    }
    const uint8_t* bgra = &paint->pixels[(static_cast<size_t>(y) * paint->width + x) * 4];
    return (bgra[2] << 16) | (bgra[1] << 8) | bgra[0];
  }
  return -1;
}

TEST_F(ChromiumPageTest, ZoomScalesThePageLayoutIncluded) {
  CefRefPtr<RecordingClient> client = new RecordingClient();
  client->view_rect = CefRect(0, 0, 240, 120);
  client->Serve("https://app.example/", Html(
      "<style>body { margin: 0; background: #fff }</style>"
      "<div style='width: 100px; height: 50px; background: #f00'></div>"
      "<script>addEventListener('resize', () => console.log("
      "'view ' + innerWidth + ' ' + devicePixelRatio.toFixed(2)));</script>"));
  CefRefPtr<CefBrowser> browser = Create(client, "https://app.example/");
  ASSERT_TRUE(WaitFor(client, "OnLoadEnd main 200"));
  ASSERT_TRUE(WaitUntil([&] { return LastPixel(client, 90, 10) == 0xff0000; }));
  EXPECT_EQ(0xffffff, LastPixel(client, 110, 10));
  // Level l is the factor 1.2^l: the page lays out in a viewport that much
  // smaller (or larger) and paints at the view's size.
  const struct {
    double level;
    const char* view;
    int red_x;    // red at this level, white without zoom
    int white_x;  // white at this level, red without zoom
  } kCases[] = {
      {1, "view 200 1.20", 110, -1},
      {-1, "view 288 0.83", -1, 90},
      {0, "view 240 1.00", 90, 110},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.level);
    browser->GetHost()->SetZoomLevel(c.level);
    EXPECT_DOUBLE_EQ(c.level, browser->GetHost()->GetZoomLevel());
    EXPECT_TRUE(WaitFor(client, std::string("OnConsoleMessage ") + c.view));
    if (c.red_x >= 0) {
      EXPECT_TRUE(WaitUntil([&] { return LastPixel(client, c.red_x, 10) == 0xff0000; }))
          << std::hex << LastPixel(client, c.red_x, 10);
    }
    if (c.white_x >= 0) {
      EXPECT_TRUE(WaitUntil([&] { return LastPixel(client, c.white_x, 10) == 0xffffff; }))
          << std::hex << LastPixel(client, c.white_x, 10);
    }
  }
  CloseAndWait(client, browser);
}

// The page has a sub-frame: the killed document's frame and contexts go
// with it (Chromium tells no removal of them), so reloads after crashes
// leave nothing behind.
TEST_F(ChromiumPageTest, AKilledRendererIsReportedAndTheBrowserReloads) {
  CefRefPtr<RecordingClient> client = new RecordingClient();
  client->Serve("https://app.example/",
                Html("<iframe srcdoc='sub'></iframe>"
                     "<script>onload = () => console.log('loaded')</script>"));
  CefRefPtr<CefBrowser> browser = Create(client, "https://app.example/");
  ASSERT_TRUE(WaitFor(client, "OnConsoleMessage loaded"));
  const auto frames = [&] {
    std::vector<CefString> names;
    browser->GetFrameNames(names);
    return names.size();
  };
  // The main frame and the sub-frame, and the sub-frame's one context.
  const auto settled = [&] {
    app_->CountLiveSubContexts();
    return frames() == 2 && app_->live_sub_contexts.load() == 1;
  };
  ASSERT_TRUE(WaitUntil(settled));
  const std::vector<pid_t> renderers = DescendantsWith("--type=renderer");
  ASSERT_FALSE(renderers.empty());
  for (pid_t pid : renderers) kill(pid, SIGKILL);
  const std::string terminated = WaitForPrefix(client, "OnRenderProcessTerminated ");
  EXPECT_TRUE(terminated == "OnRenderProcessTerminated " + std::to_string(TS_PROCESS_WAS_KILLED) ||
              terminated == "OnRenderProcessTerminated " + std::to_string(TS_PROCESS_CRASHED))
      << terminated;
  EXPECT_TRUE(browser->IsValid());

  // The browser lives on: a reload brings the page back in a new renderer.
  browser->Reload();
  EXPECT_TRUE(WaitUntil([&] {
    const std::vector<std::string> events = client->Events();
    return std::count(events.begin(), events.end(), "OnConsoleMessage loaded") == 2;
  })) << Recorded(client);
  EXPECT_TRUE(WaitUntil(settled)) << frames() << " frames, " << app_->live_sub_contexts.load()
                                  << " live sub-frame contexts";
  CloseAndWait(client, browser);
}

TEST_F(ChromiumPageTest, AKilledOrCrashedEngineIsReportedSoItsBrowsersCloseAndANewOneStarts) {
  // Chromium ends itself on SIGTERM, SIGINT and SIGHUP (an exit of its
  // own); SIGKILL and a fault's signal end it as they are.
  const struct {
    int signal;
    cef_termination_status_t status;
  } kCases[] = {
      {SIGKILL, TS_PROCESS_WAS_KILLED},
      {SIGSEGV, TS_PROCESS_CRASHED},
  };
  // The crashed Chromiums (started after this) leave no core file behind.
  const rlimit no_core = {0, 0};
  ASSERT_EQ(0, setrlimit(RLIMIT_CORE, &no_core));
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.signal);
    CefRefPtr<RecordingClient> first = new RecordingClient();
    CefRefPtr<RecordingClient> second = new RecordingClient();
    for (auto client : {first, second}) {
      client->Serve("https://app.example/", Html("<script>console.log('loaded')</script>"));
      Create(client, "https://app.example/");
      ASSERT_TRUE(WaitFor(client, "OnConsoleMessage loaded"));
    }
    const std::vector<pid_t> engines = DescendantsWith("--remote-debugging-pipe");
    ASSERT_FALSE(engines.empty());
    for (pid_t pid : engines) kill(pid, c.signal);
    for (auto client : {first, second}) {
      ASSERT_TRUE(WaitUntil([&] { return client->closed(); })) << Recorded(client);
      // Told how it ended first, then closed.
      const std::vector<std::string> events = client->Events();
      auto told = std::find_if(events.begin(), events.end(), [](const std::string& event) {
        return event.rfind("OnRenderProcessTerminated ", 0) == 0;
      });
      auto closed = std::find_if(events.begin(), events.end(), [](const std::string& event) {
        return event.rfind("OnBeforeClose", 0) == 0;
      });
      ASSERT_NE(events.end(), told) << Recorded(client);
      EXPECT_EQ("OnRenderProcessTerminated " + std::to_string(c.status), *told);
      EXPECT_LT(told, closed) << Recorded(client);
    }
  }

  // The next browser gets a Chromium of its own.
  CefRefPtr<RecordingClient> next = new RecordingClient();
  next->Serve("https://app.example/", Html("<script>console.log('loaded')</script>"));
  CefRefPtr<CefBrowser> browser = Create(next, "https://app.example/");
  EXPECT_TRUE(WaitFor(next, "OnConsoleMessage loaded"));
  CloseAndWait(next, browser);
}

TEST_F(ChromiumPageTest, CommandsFromOtherThreadsMeetItsChromiumDyingAndTheLayerStopping) {
  CefRefPtr<RecordingClient> client = new RecordingClient();
  client->Serve("https://app.example/", Html("<script>console.log('loaded')</script>"));
  CefRefPtr<CefBrowser> browser = Create(client, "https://app.example/");
  ASSERT_TRUE(WaitFor(client, "OnConsoleMessage loaded"));
  const int id = browser->GetIdentifier();
  // The layer's threads command the engine as they please: these go on
  // through the Chromium's death, the next page and the layer's stop.
  std::shared_ptr<cef_runtime::Engine> engine = cef_runtime::GetEngine();
  ASSERT_TRUE(engine);
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::vector<std::thread> senders;
  for (int thread = 0; thread < 2; ++thread) {
    senders.emplace_back([&] {
      for (int n = 0; !stop.load(); ++n) {
        engine->SetZoomLevel(id, (n % 3) * 0.5);
        engine->SetViewSize(id, 300 + n % 50, 200, 1.0f);
        engine->ExecuteJavaScript(id, 0, "void 0", "", 0);
        engine->Invalidate(id);
        sent.fetch_add(1);
        // Paced as input is: commands posted faster than the sequence
        // serves them (a capture each, under a sanitizer) only queue up.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  ASSERT_TRUE(WaitUntil([&] { return sent.load() > 100; }));
  for (pid_t pid : DescendantsWith("--remote-debugging-pipe")) kill(pid, SIGKILL);
  EXPECT_TRUE(WaitUntil([&] { return client->closed(); })) << Recorded(client);

  CefRefPtr<RecordingClient> next = new RecordingClient();
  next->Serve("https://app.example/", Html("<script>console.log('loaded')</script>"));
  CefRefPtr<CefBrowser> next_browser = Create(next, "https://app.example/");
  EXPECT_TRUE(WaitFor(next, "OnConsoleMessage loaded"));
  CloseAndWait(next, next_browser);

  // Commands after the stop are dropped; the engine goes with its last
  // owner, here.
  const int before_stop = sent.load();
  StopLayer();
  EXPECT_TRUE(lwv_test::WaitUntil([&] { return sent.load() > before_stop + 100; },
                                  static_cast<int>(lwv_page_test::kWaitMs)));
  stop = true;
  for (std::thread& sender : senders) sender.join();
  engine.reset();
}

}  // namespace
