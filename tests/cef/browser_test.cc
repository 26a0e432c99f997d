// Browsers over the engine seam with the in-process engine acting as the
// page: the life cycle shared with Chromium (lifecycle_suite.h), and what
// only a test acting as the page can do: requests that no handler answers,
// windowless paints and input, pop-ups, drags, context menus, the
// documents and gestures a page reports.

#include "include/cef_browser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "include/base/cef_callback.h"
#include "include/cef_app.h"
#include "include/cef_client.h"
#include "include/cef_task.h"
#include "include/cef_v8.h"
#include "include/wrapper/cef_closure_task.h"
#include "runtime/in_process_engine.h"
#include "tests/cef/chromium/lifecycle_suite.h"
#include "tests/support/cef_runtime.h"
#include "tests/support/recording_client.h"

namespace {

using cef_runtime::InProcessEngine;
using lwv_lifecycle::EchoApp;
using lwv_lifecycle::LifecycleTest;
using lwv_test::RecordingClient;
using lwv_test::ScopedCefRuntime;

// The in-process engine's page, driven through its test API.
class InProcessActions : public lwv_lifecycle::PageActions {
 public:
  void AddFrame(CefRefPtr<CefBrowser> browser, const std::string& name,
                const std::string& url) override {
    InProcessEngine::Current()->AttachFrame(browser->GetIdentifier(),
                                            browser->GetMainFrame()->GetIdentifier(), name, url);
  }
  void RemoveFrame(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) override {
    InProcessEngine::Current()->DetachFrame(browser->GetIdentifier(), frame->GetIdentifier());
  }
  void CloseFromPage(CefRefPtr<CefBrowser> browser) override {
    InProcessEngine::Current()->CloseFromPage(browser->GetIdentifier());
  }
  // The engine's page keeps the zoom level it was given.
  void LogZoom(CefRefPtr<CefBrowser> browser) override {
    InProcessEngine* engine = InProcessEngine::Current();
    InProcessEngine::PageInfo page;
    if (!engine->Snapshot(browser->GetIdentifier(), &page) || page.zoom_level == 0) return;
    char factor[32];
    snprintf(factor, sizeof(factor), "%.2f", std::pow(1.2, page.zoom_level));
    cef_runtime::ConsoleMessage message;
    message.message = std::string("zoom ") + factor;
    engine->Console(browser->GetIdentifier(), message);
  }
  void AnswerDrags(CefRefPtr<CefBrowser> browser, bool prevent_default,
                   const std::string& drop_effect) override {
    InProcessEngine::Current()->AnswerDrags(browser->GetIdentifier(),
                                            {prevent_default, drop_effect});
  }
};

INSTANTIATE_TEST_SUITE_P(
    InProcess, LifecycleTest,
    ::testing::Values(lwv_lifecycle::EngineUnderTest{
        "in-process", &cef_runtime::CreateInProcessEngine,
        [] { return std::unique_ptr<lwv_lifecycle::PageActions>(new InProcessActions()); },
        [] { return true; }}),
    [](const ::testing::TestParamInfo<lwv_lifecycle::EngineUnderTest>&) {
      return std::string("InProcess");
    });

class BrowserTest : public ::testing::Test {
 protected:
  BrowserTest() : app_(new EchoApp()), runtime_(app_.get()) {}

  // A windowless browser of `client` at `url`; waits until it exists.
  CefRefPtr<CefBrowser> Create(CefRefPtr<RecordingClient> client, const std::string& url) {
    CefWindowInfo info;
    info.SetAsWindowless(0);
    EXPECT_TRUE(CefBrowserHost::CreateBrowser(info, client.get(), url, CefBrowserSettings(),
                                              nullptr, nullptr));
    EXPECT_TRUE(runtime_.RunUntil([&] { return client->browser() != nullptr; }));
    return client->browser();
  }

  bool WaitFor(CefRefPtr<RecordingClient> client, const std::string& event) {
    return runtime_.RunUntil([&] { return client->Saw(event); });
  }

  InProcessEngine::PageInfo Page(CefRefPtr<CefBrowser> browser) {
    InProcessEngine::PageInfo info;
    EXPECT_TRUE(InProcessEngine::Current()->Snapshot(browser->GetIdentifier(), &info));
    return info;
  }

  static std::vector<std::string> Without(std::vector<std::string> events,
                                          const std::string& prefix) {
    events.erase(std::remove_if(events.begin(), events.end(),
                                [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }),
                 events.end());
    return events;
  }

  CefRefPtr<EchoApp> app_;
  ScopedCefRuntime runtime_;
};

// A client that closes its browser as soon as it hears of it.
class ClosingClient : public RecordingClient {
 public:
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override {
    RecordingClient::OnAfterCreated(browser);
    id = browser->GetIdentifier();
    browser->GetHost()->CloseBrowser(true);
  }
  int id = 0;
};

TEST_F(BrowserTest, ABrowserClosedAsSoonAsItExistsTakesItsPageAlong) {
  CefRefPtr<ClosingClient> client = new ClosingClient();
  client->Serve("https://app.example/", "main");
  CefWindowInfo info;
  info.SetAsWindowless(0);
  ASSERT_TRUE(CefBrowserHost::CreateBrowser(info, client.get(), "https://app.example/",
                                            CefBrowserSettings(), nullptr, nullptr));
  ASSERT_TRUE(runtime_.RunUntil([&] { return client->closed(); }));
  InProcessEngine::PageInfo page;
  ASSERT_TRUE(InProcessEngine::Current()->Snapshot(client->id, &page));
  EXPECT_TRUE(page.closed);
}

// A load that replaces the first document before that one's load ended
// still ends the browser's loading.
TEST_F(BrowserTest, ALoadReplacingAnUnfinishedOneStillEndsTheLoading) {
  CefRefPtr<RecordingClient> client = new RecordingClient();
  client->Serve("https://app.example/2", "two");
  // The renderer side is held up, so the first document has committed but
  // its script context is not set up yet when the second load starts.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  CefPostTask(TID_RENDERER, CefCreateClosureTask(base::BindOnce(
                                [](std::shared_future<void> f) { f.wait(); }, released)));
  CefRefPtr<CefBrowser> browser = Create(client, "about:blank");
  ASSERT_TRUE(WaitFor(client, "OnLoadStart main about:blank"));
  browser->GetMainFrame()->LoadURL("https://app.example/2");
  ASSERT_TRUE(WaitFor(client, "OnLoadStart main https://app.example/2"));
  release.set_value();
  ASSERT_TRUE(WaitFor(client, "OnLoadEnd main 200"));
  // The client hears of it after the engine's state has changed: wait for
  // what the client hears, which comes last.
  ASSERT_TRUE(runtime_.RunUntil([&] {
    const std::vector<std::string> events = client->Events();
    return events.back().substr(0, 25) == "OnLoadingStateChange done";
  }));
  EXPECT_FALSE(Page(browser).loading);
  browser->GetHost()->CloseBrowser(true);
  ASSERT_TRUE(runtime_.RunUntil([&] { return client->closed(); }));
}

TEST_F(BrowserTest, UnansweredRequestsGoToTheNetwork) {
  CefRefPtr<RecordingClient> client = new RecordingClient();
  // No body served, and an address nothing can fetch: the load fails with
  // the network's error, after the client was asked.
  CefRefPtr<CefBrowser> browser = Create(client, "unknown-scheme:x");
  ASSERT_TRUE(WaitFor(client, "OnLoadingStateChange done"));
  EXPECT_TRUE(client->Saw("GetResourceRequestHandler main unknown-scheme:x navigation"));
  EXPECT_TRUE(client->Saw("OnLoadError main -302 unknown-scheme:x"));
  browser->GetHost()->CloseBrowser(true);
  ASSERT_TRUE(runtime_.RunUntil([&] { return client->closed(); }));
}

TEST_F(BrowserTest, WindowlessPaintsResizeAndInput) {
  CefRefPtr<RecordingClient> client = new RecordingClient();
  client->view_rect = CefRect(0, 0, 64, 48);
  client->Serve("https://capture.example/", "page");
  CefRefPtr<CefBrowser> browser = Create(client, "https://capture.example/");
  ASSERT_TRUE(WaitFor(client, "OnLoadEnd main 200"));
  InProcessEngine* engine = InProcessEngine::Current();
  const int id = browser->GetIdentifier();
  EXPECT_EQ(64, Page(browser).width);
  EXPECT_EQ(48, Page(browser).height);

  cef_runtime::PaintFrame frame;
  frame.width = 64;
  frame.height = 48;
  frame.pixels.assign(64 * 48 * 4, 0x7f);
  frame.pixels[0] = 0xff;  // blue of the first pixel
  engine->Paint(id, frame);
  ASSERT_TRUE(runtime_.RunUntil([&] { return client->Paints().size() == 1; }));
  EXPECT_EQ(64, client->Paints()[0].width);
  EXPECT_EQ(0xff, client->Paints()[0].pixels[0]);
  // A frame whose buffer does not hold width x height pixels never reaches
  // the handler.
  frame.pixels.resize(10);
  engine->Paint(id, frame);

  client->view_rect = CefRect(0, 0, 100, 30);
  browser->GetHost()->WasResized();
  ASSERT_TRUE(runtime_.RunUntil([&] { return Page(browser).width == 100; }));
  EXPECT_EQ(30, Page(browser).height);

  // Input from a worker thread, in order.
  std::thread worker([&] {
    CefMouseEvent mouse;
    mouse.x = 10;
    mouse.y = 20;
    mouse.modifiers = EVENTFLAG_LEFT_MOUSE_BUTTON;
    browser->GetHost()->SendMouseMoveEvent(mouse, false);
    browser->GetHost()->SendMouseClickEvent(mouse, MBT_LEFT, false, 2);
    browser->GetHost()->SendMouseWheelEvent(mouse, 0, -120);
    CefKeyEvent key;
    key.type = KEYEVENT_CHAR;
    key.windows_key_code = 0x41;
    key.character = u'a';
    browser->GetHost()->SendKeyEvent(key);
  });
  worker.join();
  std::vector<InProcessEngine::InputRecord> input = Page(browser).input;
  ASSERT_EQ(4u, input.size());
  EXPECT_EQ(InProcessEngine::InputRecord::kMouseMove, input[0].kind);
  EXPECT_EQ(InProcessEngine::InputRecord::kMouseClick, input[1].kind);
  EXPECT_EQ(2, input[1].click_count);
  EXPECT_EQ(20, input[1].mouse.y);
  EXPECT_EQ(-120, input[2].delta_y);
  EXPECT_EQ(u'a', input[3].key.character);
  EXPECT_EQ(1u, client->Paints().size());
  browser->GetHost()->CloseBrowser(true);
  ASSERT_TRUE(runtime_.RunUntil([&] { return client->closed(); }));
}

TEST_F(BrowserTest, ThePageReportsItsDocumentGestureAndZoom) {
  CefRefPtr<RecordingClient> client = new RecordingClient();
  client->Serve("https://app.example/", "<p>hello</p>");
  client->Serve("https://app.example/next", "next");
  CefRefPtr<CefBrowser> browser = Create(client, "https://app.example/");
  ASSERT_TRUE(WaitFor(client, "OnLoadingStateChange done"));
  EXPECT_EQ("<p>hello</p>", Page(browser).frames[0].document);
  InProcessEngine::Current()->Navigate(browser->GetIdentifier(),
                                       browser->GetMainFrame()->GetIdentifier(),
                                       "https://app.example/next", true);
  ASSERT_TRUE(WaitFor(client, "OnLoadStart main https://app.example/next"));
  EXPECT_TRUE(client->Saw("OnBeforeBrowse main https://app.example/next gesture"));
  browser->GetHost()->SetZoomLevel(1.5);
  EXPECT_DOUBLE_EQ(1.5, Page(browser).zoom_level);
  browser->GetHost()->CloseBrowser(true);
  ASSERT_TRUE(runtime_.RunUntil([&] { return client->closed(); }));
}

TEST_F(BrowserTest, PopupsDragsAndContextMenusAskTheClient) {
  CefRefPtr<RecordingClient> client = new RecordingClient();
  client->Serve("https://app.example/", "main");
  client->clear_menu = true;
  client->menu_items = {{MENU_ID_USER_FIRST, "Refresh"}};
  client->cancel_drags = true;
  CefRefPtr<CefBrowser> browser = Create(client, "https://app.example/");
  ASSERT_TRUE(WaitFor(client, "OnLoadEnd main 200"));
  InProcessEngine* engine = InProcessEngine::Current();
  const int id = browser->GetIdentifier();
  const int64_t main = browser->GetMainFrame()->GetIdentifier();

  std::atomic<bool> popup_refused(false);
  cef_runtime::PopupRequest popup_request;
  popup_request.target_url = "https://elsewhere.example/";
  popup_request.user_gesture = true;
  engine->RequestPopup(id, main, popup_request, [&] { popup_refused = true; });
  ASSERT_TRUE(runtime_.RunUntil([&] { return popup_refused.load(); }));
  EXPECT_TRUE(client->Saw("OnBeforePopup main https://elsewhere.example/ gesture"));

  // A drag the drag handler cancels is refused and never reaches the page,
  // even with a page that would take it.
  engine->AnswerDrags(id, {true, "copy"});
  CefRefPtr<CefDragData> data = CefDragData::Create();
  data->AddFile("/tmp/a.png", "");
  data->AddFile("/tmp/b c.txt", "");
  CefMouseEvent point;
  browser->GetHost()->DragTargetDragEnter(data, point, DRAG_OPERATION_COPY);
  browser->GetHost()->DragTargetDragOver(point, DRAG_OPERATION_COPY);
  ASSERT_TRUE(runtime_.RunUntil(
      [&] { return client->Saw("OnDragEnter /tmp/a.png /tmp/b c.txt"); }));
  ASSERT_TRUE(runtime_.RunUntil([&] {
    const std::vector<std::string> events = client->Events();
    return std::count(events.begin(), events.end(), "UpdateDragCursor 0") == 2;
  }));
  browser->GetHost()->DragTargetDrop(point);
  EXPECT_TRUE(Page(browser).drags.empty());

  engine->RequestContextMenu(id, main, 5, 6);
  ASSERT_TRUE(runtime_.RunUntil([&] { return Page(browser).menu_open; }));
  EXPECT_TRUE(client->Saw("OnBeforeContextMenu 5,6 items 1"));  // the layer's Reload
  ASSERT_EQ(1u, Page(browser).menu.size());
  EXPECT_EQ("Refresh", Page(browser).menu[0].label);
  engine->ChooseMenuItem(id, MENU_ID_USER_FIRST);
  ASSERT_TRUE(WaitFor(client, "OnContextMenuCommand 26500"));

  // A menu the client empties is not shown.
  client->menu_items.clear();
  engine->RequestContextMenu(id, main, 1, 1);
  ASSERT_TRUE(WaitFor(client, "OnBeforeContextMenu 1,1 items 1"));
  EXPECT_FALSE(Page(browser).menu_open);
  browser->GetHost()->CloseBrowser(true);
  ASSERT_TRUE(runtime_.RunUntil([&] { return client->closed(); }));
}

// The answers the render handler got so far, in order.
std::vector<std::string> DragAnswers(CefRefPtr<RecordingClient> client) {
  std::vector<std::string> answers;
  for (const std::string& event : client->Events()) {
    if (event.rfind("UpdateDragCursor ", 0) == 0) answers.push_back(event.substr(17));
  }
  return answers;
}

// A drag from outside reaches the page whole through the browser host (what
// the page answers, with either engine: lifecycle_suite.h), and a drag that
// ended is not answered any more.
TEST_F(BrowserTest, DragsReachThePageWholeAndEndedOnesAreNotAnswered) {
  CefRefPtr<RecordingClient> client = new RecordingClient();
  client->Serve("https://app.example/", "main");
  CefRefPtr<CefBrowser> browser = Create(client, "https://app.example/");
  ASSERT_TRUE(WaitFor(client, "OnLoadEnd main 200"));
  InProcessEngine* engine = InProcessEngine::Current();
  CefRefPtr<CefBrowserHost> host = browser->GetHost();
  const int id = browser->GetIdentifier();
  const auto offered = static_cast<cef_drag_operations_mask_t>(DRAG_OPERATION_LINK |
                                                               DRAG_OPERATION_MOVE);
  engine->AnswerDrags(id, {true, "move"});
  CefRefPtr<CefDragData> data = CefDragData::Create();
  data->AddFile("/tmp/dragged.txt", "");
  CefMouseEvent point;
  point.x = 12;
  point.y = 34;
  host->DragTargetDragEnter(data, point, offered);
  point.x = 56;
  host->DragTargetDragOver(point, offered);
  ASSERT_TRUE(runtime_.RunUntil([&] { return DragAnswers(client).size() == 2; }));
  EXPECT_EQ((std::vector<std::string>{"16", "16"}), DragAnswers(client));
  host->DragTargetDrop(point);

  // The page saw the drag whole: where it entered, moved and dropped, its
  // files and what its source offered.
  std::vector<InProcessEngine::DragRecord> drags = Page(browser).drags;
  ASSERT_EQ(3u, drags.size());
  EXPECT_EQ(cef_runtime::DragPhase::kEnter, drags[0].phase);
  EXPECT_EQ(cef_runtime::DragPhase::kOver, drags[1].phase);
  EXPECT_EQ(cef_runtime::DragPhase::kDrop, drags[2].phase);
  EXPECT_EQ(12, drags[0].x);
  EXPECT_EQ(56, drags[2].x);
  EXPECT_EQ(34, drags[2].y);
  EXPECT_EQ(std::vector<std::string>{"/tmp/dragged.txt"}, drags[2].input.file_paths);
  EXPECT_EQ(static_cast<uint32_t>(offered), drags[1].input.allowed_operations);

  // A drag that leaves before the page's answer came is not answered any
  // more; the next drag gets its own answers only.
  const size_t before = DragAnswers(client).size();
  engine->AnswerDrags(id, {true, "link"});
  host->DragTargetDragEnter(CefDragData::Create(), point, DRAG_OPERATION_COPY);
  host->DragTargetDragLeave();
  host->DragTargetDragEnter(CefDragData::Create(), point, DRAG_OPERATION_LINK);
  ASSERT_TRUE(runtime_.RunUntil([&] { return DragAnswers(client).size() > before; }));
  host->DragTargetDragOver(point, DRAG_OPERATION_LINK);
  ASSERT_TRUE(runtime_.RunUntil([&] { return DragAnswers(client).size() >= before + 2; }));
  host->DragTargetDragLeave();
  const std::vector<std::string> answers = DragAnswers(client);
  EXPECT_EQ((std::vector<std::string>{"2", "2"}),
            std::vector<std::string>(answers.begin() + before, answers.end()));
  drags = Page(browser).drags;
  EXPECT_EQ(cef_runtime::DragPhase::kLeave, drags[drags.size() - 4].phase);
  EXPECT_EQ(cef_runtime::DragPhase::kLeave, drags.back().phase);
}

}  // namespace

namespace {

// Puts `window.bridge.call` on every main frame's context; the handler
// answers with its arguments joined, or throws for "fail".
class BridgeApp : public CefApp, public CefRenderProcessHandler, public CefV8Handler {
 public:
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }

  void OnContextCreated(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefV8Context> context) override {
    contexts.fetch_add(1);
    if (!frame->IsMain()) return;
    CefRefPtr<CefV8Value> object = CefV8Value::CreateObject(nullptr, nullptr);
    object->SetValue("call", CefV8Value::CreateFunction("call", this),
                     V8_PROPERTY_ATTRIBUTE_NONE);
    object->SetValue("version", CefV8Value::CreateString("1.0"), V8_PROPERTY_ATTRIBUTE_NONE);
    context->GetGlobal()->SetValue("bridge", object, V8_PROPERTY_ATTRIBUTE_NONE);
  }

  bool Execute(const CefString& name, CefRefPtr<CefV8Value>, const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval, CefString& exception) override {
    CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
    std::string text = name.ToString() + "(";
    for (const auto& argument : arguments) {
      text += argument->IsString() ? argument->GetStringValue().ToString()
                                   : std::to_string(argument->GetIntValue());
      text += ";";
    }
    text += ") in " + std::string(context && context->GetFrame()->IsMain() ? "main" : "other");
    if (!arguments.empty() && arguments[0]->IsString() &&
        arguments[0]->GetStringValue() == "fail") {
      exception = "refused: " + text;
      return true;
    }
    retval = CefV8Value::CreateString(text);
    return true;
  }

  void OnContextReleased(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame,
                         CefRefPtr<CefV8Context>) override {
    std::lock_guard<std::mutex> lock(mutex);
    released.push_back(frame->GetIdentifier());
  }

  bool Released(int64_t frame) {
    std::lock_guard<std::mutex> lock(mutex);
    return std::find(released.begin(), released.end(), frame) != released.end();
  }

  std::atomic<int> contexts{0};
  std::mutex mutex;
  std::vector<int64_t> released;
  IMPLEMENT_REFCOUNTING(BridgeApp);
};

TEST(BrowserScriptTest, ThePageCallsWhatTheEmbedderPutOnItsMainFrame) {
  CefRefPtr<BridgeApp> app = new BridgeApp();
  ScopedCefRuntime runtime(app.get());
  CefRefPtr<RecordingClient> client = new RecordingClient();
  client->Serve("https://app.example/", "main");
  client->Serve("https://app.example/sub", "sub");
  CefWindowInfo info;
  info.SetAsWindowless(0);
  ASSERT_TRUE(CefBrowserHost::CreateBrowser(info, client.get(), "https://app.example/",
                                            CefBrowserSettings(), nullptr, nullptr));
  ASSERT_TRUE(runtime.RunUntil([&] { return client->Saw("OnLoadEnd main 200"); }));
  CefRefPtr<CefBrowser> browser = client->browser();
  InProcessEngine* engine = InProcessEngine::Current();
  const int id = browser->GetIdentifier();
  const int64_t main = browser->GetMainFrame()->GetIdentifier();

  // The load ends only once the embedder set the context up.
  InProcessEngine::PageInfo page;
  ASSERT_TRUE(engine->Snapshot(id, &page));
  ASSERT_TRUE(page.frames[0].context_ready);
  const auto& globals = page.frames[0].setup.globals;
  ASSERT_EQ(1u, globals.size());
  EXPECT_EQ("bridge", globals[0].first);

  struct Call {
    std::vector<cef_runtime::JsValue> arguments;
    bool threw;
    std::string text;
  };
  const Call calls[] = {
      {{"a", 7}, false, "call(a;7;) in main"},
      {{"fail"}, true, "refused: call(fail;) in main"},
  };
  // The page's calls end on the renderer thread; their results are read
  // back on this one.
  std::mutex mutex;
  for (const Call& call : calls) {
    SCOPED_TRACE(call.text);
    bool done = false;
    cef_runtime::FunctionResult result;
    engine->CallFunction(id, main, "bridge.call", call.arguments, {},
                         [&](cef_runtime::FunctionResult r) {
                           std::lock_guard<std::mutex> lock(mutex);
                           result = r;
                           done = true;
                         });
    ASSERT_TRUE(runtime.RunUntil([&] {
      std::lock_guard<std::mutex> lock(mutex);
      return done;
    }));
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(call.threw, result.threw);
    EXPECT_EQ(call.text, call.threw ? result.exception
                                    : std::get<std::string>(result.value.value));
  }

  // A sub-frame gets a context of its own, without the bridge.
  const int64_t sub = engine->AttachFrame(id, main, "sub", "https://app.example/sub");
  ASSERT_TRUE(runtime.RunUntil([&] { return client->Saw("OnLoadEnd sub:sub 200"); }));
  ASSERT_TRUE(engine->Snapshot(id, &page));
  ASSERT_EQ(2u, page.frames.size());
  EXPECT_NE(page.frames[0].context, page.frames[1].context);
  EXPECT_TRUE(page.frames[1].setup.globals.empty());
  bool done = false;
  cef_runtime::FunctionResult result;
  engine->CallFunction(id, sub, "bridge.call", {}, {}, [&](cef_runtime::FunctionResult r) {
    std::lock_guard<std::mutex> lock(mutex);
    result = r;
    done = true;
  });
  ASSERT_TRUE(runtime.RunUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return done;
  }));
  EXPECT_TRUE(result.threw);
  EXPECT_EQ(2, app->contexts.load());

  // A removed sub-frame's context is released with that frame, not the main one.
  engine->DetachFrame(id, sub);
  ASSERT_TRUE(runtime.RunUntil([&] { return app->Released(sub); }));
  EXPECT_FALSE(app->Released(main));

  // Scripts the embedder runs reach the page.
  browser->GetMainFrame()->ExecuteJavaScript("window.x = 1;", "https://app.example/", 0);
  ASSERT_TRUE(runtime.RunUntil([&] {
    engine->Snapshot(id, &page);
    return !page.scripts.empty();
  }));
  EXPECT_EQ("window.x = 1;", page.scripts[0].code);
  EXPECT_EQ(main, page.scripts[0].frame);
  browser->GetHost()->CloseBrowser(true);
  ASSERT_TRUE(runtime.RunUntil([&] { return client->closed(); }));
}

}  // namespace

namespace {

// Messages sent while the layer shuts down race nothing into a crash, and
// once shutdown has begun a send leaves the message with its sender.
TEST(BrowserShutdownTest, MessagesSentDuringShutdownAreKept) {
  CefRefPtr<EchoApp> app = new EchoApp();
  std::atomic<bool> stop(false);
  std::vector<CefRefPtr<CefProcessMessage>> kept;
  std::atomic<int> sent(0);
  std::thread sender;
  CefRefPtr<CefFrame> held;
  {
    ScopedCefRuntime runtime(app.get());
    CefRefPtr<RecordingClient> client = new RecordingClient();
    client->Serve("https://app.example/", "main");
    CefWindowInfo info;
    info.SetAsWindowless(0);
    ASSERT_TRUE(CefBrowserHost::CreateBrowser(info, client.get(), "https://app.example/",
                                              CefBrowserSettings(), nullptr, nullptr));
    ASSERT_TRUE(runtime.RunUntil([&] { return client->Saw("OnLoadEnd main 200"); }));
    CefRefPtr<CefFrame> frame = client->browser()->GetMainFrame();
    held = frame;
    sender = std::thread([&, frame] {
      while (!stop) {
        CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("m");
        frame->SendProcessMessage(PID_RENDERER, message);
        sent.fetch_add(1);
        if (message->IsValid()) kept.push_back(message);
      }
    });
    ASSERT_TRUE(runtime.RunUntil([&] { return app->received.load() > 10; }));
  }  // CefShutdown while the sender goes on
  stop = true;
  sender.join();
  // Messages still queued when the threads stopped are dropped with them.
  EXPECT_LE(app->received.load() + static_cast<int>(kept.size()), sent.load());
  CefRefPtr<CefProcessMessage> late = CefProcessMessage::Create("late");
  held->SendProcessMessage(PID_RENDERER, late);
  EXPECT_TRUE(late->IsValid());
}

}  // namespace
