// The browser life cycle as the embedder sees it, written once and run
// against both engines: the in-process engine (tests/cef/browser_test.cc)
// and Chromium (tests/cef/chromium/lifecycle_test.cc). Pages are real HTML
// served by the test client's handlers; what a test does "as the page"
// goes through PageActions, which each engine carries out its own way.

#ifndef TESTS_CEF_CHROMIUM_LIFECYCLE_SUITE_H_
#define TESTS_CEF_CHROMIUM_LIFECYCLE_SUITE_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "include/cef_app.h"
#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "include/cef_task.h"
#include "runtime/engine.h"
#include "tests/cef/chromium/page_test_base.h"
#include "tests/support/cef_runtime.h"
#include "tests/support/recording_client.h"

namespace lwv_lifecycle {

// What the page itself does, per engine.
class PageActions {
 public:
  virtual ~PageActions() = default;
  // A sub-frame named `name` loading `url` appears in the main frame.
  virtual void AddFrame(CefRefPtr<CefBrowser> browser, const std::string& name,
                        const std::string& url) = 0;
  virtual void RemoveFrame(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) = 0;
  // The page asks to be closed (window.close()).
  virtual void CloseFromPage(CefRefPtr<CefBrowser> browser) = 0;
  // Once the page is shown zoomed, it logs "zoom F" to the console, F being
  // its zoom factor to two decimals.
  virtual void LogZoom(CefRefPtr<CefBrowser> browser) = 0;
  // From now on the page's dragenter and dragover listeners call
  // preventDefault (`prevent_default`) or not, and set the dropEffect to
  // `drop_effect` ("" leaves it).
  virtual void AnswerDrags(CefRefPtr<CefBrowser> browser, bool prevent_default,
                           const std::string& drop_effect) = 0;
};

struct EngineUnderTest {
  std::string name;
  std::function<std::unique_ptr<cef_runtime::Engine>()> factory;
  std::function<std::unique_ptr<PageActions>()> actions;
  // False skips the suite (the engine is not installed).
  std::function<bool()> available;
};

// Test listings name the engine, not the bytes of the parameter.
inline void PrintTo(const EngineUnderTest& engine, std::ostream* out) { *out << engine.name; }

using lwv_page_test::Html;

// The renderer side's process messages, answered with "pong" + name.
class EchoApp : public CefApp, public CefRenderProcessHandler {
 public:
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame,
                                CefProcessId source, CefRefPtr<CefProcessMessage> message) override {
    if (!CefCurrentlyOn(TID_RENDERER) || source != PID_BROWSER) return false;
    received.fetch_add(1);
    CefRefPtr<CefProcessMessage> reply =
        CefProcessMessage::Create("pong " + message->GetName().ToString());
    reply->GetArgumentList()->SetInt(0, message->GetArgumentList()->GetInt(0));
    frame->SendProcessMessage(PID_BROWSER, reply);
    return true;
  }
  std::atomic<int> received{0};
  IMPLEMENT_REFCOUNTING(EchoApp);
};

// A client whose handler for addresses ending in "/hold" takes the request
// and never answers, until the load is cancelled.
class HoldingClient : public lwv_test::RecordingClient {
 public:
  CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser> browser,
                                                   CefRefPtr<CefFrame> frame,
                                                   CefRefPtr<CefRequest> request) override {
    const std::string url = request->GetURL().ToString();
    if (url.size() < 5 || url.compare(url.size() - 5, 5, "/hold") != 0) {
      return RecordingClient::GetResourceHandler(browser, frame, request);
    }
    return new Handler(this);
  }

 private:
  class Handler : public CefResourceHandler {
   public:
    explicit Handler(CefRefPtr<HoldingClient> client) : client_(client) {}
    bool Open(CefRefPtr<CefRequest>, bool& handle_request,
              CefRefPtr<CefCallback> callback) override {
      handle_request = false;
      callback_ = callback;  // never called
      client_->Record("held load opened");
      return true;
    }
    void GetResponseHeaders(CefRefPtr<CefResponse>, int64_t&, CefString&) override {}
    void Cancel() override { client_->Record("held load cancelled"); }

   private:
    CefRefPtr<HoldingClient> client_;
    CefRefPtr<CefCallback> callback_;
    IMPLEMENT_REFCOUNTING(Handler);
  };
};

class LifecycleTest : public ::testing::TestWithParam<EngineUnderTest>,
                      public lwv_page_test::PageTestBase {
 protected:
  void SetUp() override {
    if (!GetParam().available()) GTEST_SKIP() << GetParam().name << " is not installed";
    actions_ = GetParam().actions();
    app_ = new EchoApp();
    StartLayer(GetParam().factory, app_.get());
  }

  void TearDown() override { StopLayer(); }

  // The events a browser reports for its loads, without those an engine may
  // add on its own (titles, console lines, a page's icon request).
  static std::vector<std::string> LoadEvents(const std::vector<std::string>& events) {
    static const char* const kKept[] = {"OnAfterCreated",   "OnLoadingStateChange",
                                        "OnBeforeBrowse",   "OnAddressChange",
                                        "OnLoadStart",      "OnLoadEnd",
                                        "OnLoadError"};
    std::vector<std::string> kept;
    for (const std::string& event : events) {
      bool keep = false;
      for (const char* prefix : kKept) keep = keep || event.rfind(prefix, 0) == 0;
      const std::string navigation = " navigation";
      if (event.rfind("GetResourceRequestHandler", 0) == 0 &&
          event.size() > navigation.size() &&
          event.compare(event.size() - navigation.size(), navigation.size(), navigation) == 0) {
        keep = true;
      }
      if (keep) kept.push_back(event);
    }
    return kept;
  }

  std::unique_ptr<PageActions> actions_;
  CefRefPtr<EchoApp> app_;
};

TEST_P(LifecycleTest, LoadThroughAHandlerReportsInBrowserOrder) {
  CefRefPtr<lwv_test::RecordingClient> client = new lwv_test::RecordingClient();
  client->Serve("https://app.example/", Html("<p>hello</p>"));
  CefRefPtr<CefBrowser> browser = Create(client, "https://app.example/");
  ASSERT_TRUE(WaitFor(client, "OnLoadingStateChange done"));
  EXPECT_EQ(LoadEvents(client->Events()),
            (std::vector<std::string>{
                "OnAfterCreated",
                "OnLoadingStateChange loading",
                "OnBeforeBrowse main https://app.example/",
                "GetResourceRequestHandler main https://app.example/ navigation",
                "OnAddressChange main https://app.example/",
                "OnLoadStart main https://app.example/",
                "OnLoadEnd main 200",
                "OnLoadingStateChange done",
            }));
  EXPECT_EQ("https://app.example/", browser->GetMainFrame()->GetURL().ToString());
  EXPECT_TRUE(browser->GetMainFrame()->IsMain());
  EXPECT_EQ(nullptr, browser->GetMainFrame()->GetParent());
  EXPECT_FALSE(client->Saw("WRONG THREAD OnLoadEnd"));
  CloseAndWait(client, browser);
}

TEST_P(LifecycleTest, OnBeforeBrowseCancelsTheNavigation) {
  CefRefPtr<lwv_test::RecordingClient> client = new lwv_test::RecordingClient();
  client->Serve("https://app.example/", Html("ok"));
  client->Serve("https://evil.example/", Html("evil"));
  client->cancel_navigation = [](const std::string& url) { return url.find("evil") != url.npos; };
  CefRefPtr<CefBrowser> browser = Create(client, "https://app.example/");
  ASSERT_TRUE(WaitFor(client, "OnLoadingStateChange done"));
  browser->GetMainFrame()->LoadURL("https://evil.example/");
  ASSERT_TRUE(WaitFor(client, "OnLoadError main -3 https://evil.example/"));
  EXPECT_TRUE(client->Saw("OnBeforeBrowse main https://evil.example/"));
  EXPECT_FALSE(client->Saw("GetResourceRequestHandler main https://evil.example/ navigation"));
  EXPECT_EQ("https://app.example/", browser->GetMainFrame()->GetURL().ToString());
  EXPECT_FALSE(client->Saw("WRONG THREAD OnBeforeBrowse"));
  CloseAndWait(client, browser);
}

TEST_P(LifecycleTest, SubFramesAreFoundByNameAndIdentifier) {
  CefRefPtr<lwv_test::RecordingClient> client = new lwv_test::RecordingClient();
  client->Serve("https://app.example/", Html("main"));
  client->Serve("https://app.example/preview.html", Html("sub"));
  CefRefPtr<CefBrowser> browser = Create(client, "https://app.example/");
  ASSERT_TRUE(WaitFor(client, "OnLoadingStateChange done"));
  const int64_t main_id = browser->GetMainFrame()->GetIdentifier();
  actions_->AddFrame(browser, "preview", "https://app.example/preview.html");
  ASSERT_TRUE(WaitFor(client, "OnLoadEnd sub:preview 200"));
  CefRefPtr<CefFrame> sub = browser->GetFrame("preview");
  ASSERT_TRUE(sub);
  EXPECT_FALSE(sub->IsMain());
  EXPECT_EQ(main_id, sub->GetParent()->GetIdentifier());
  EXPECT_EQ("https://app.example/preview.html", sub->GetURL().ToString());
  EXPECT_EQ(sub, browser->GetFrame(sub->GetIdentifier()));
  std::vector<CefString> names;
  browser->GetFrameNames(names);
  ASSERT_EQ(2u, names.size());
  EXPECT_EQ("", names[0].ToString());
  EXPECT_EQ("preview", names[1].ToString());

  actions_->RemoveFrame(browser, sub);
  ASSERT_TRUE(WaitUntil([&] { return !sub->IsValid(); }));
  EXPECT_EQ(nullptr, browser->GetFrame("preview"));
  CloseAndWait(client, browser);
}

TEST_P(LifecycleTest, ProcessMessagesTravelBothWaysInOrder) {
  CefRefPtr<lwv_test::RecordingClient> client = new lwv_test::RecordingClient();
  client->Serve("https://app.example/", Html("main"));
  CefRefPtr<CefBrowser> browser = Create(client, "https://app.example/");
  ASSERT_TRUE(WaitFor(client, "OnLoadEnd main 200"));
  // Sent from another thread, as the shell's monitors do.
  std::thread sender([&] {
    for (int i = 0; i < 20; ++i) {
      CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("m" + std::to_string(i));
      message->GetArgumentList()->SetInt(0, i);
      browser->GetMainFrame()->SendProcessMessage(PID_RENDERER, message);
      EXPECT_FALSE(message->IsValid()) << "a sent message is handed over";
    }
  });
  sender.join();
  ASSERT_TRUE(WaitUntil([&] { return client->Messages().size() == 20; }));
  std::vector<std::string> messages = client->Messages();
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ("pong m" + std::to_string(i) + " from renderer main", messages[i]);
  }
  EXPECT_EQ(20, app_->received.load());
  CloseAndWait(client, browser);
}

TEST_P(LifecycleTest, CloseAsksDoCloseThenEndsWithOnBeforeClose) {
  CefRefPtr<lwv_test::RecordingClient> client = new lwv_test::RecordingClient();
  client->Serve("https://app.example/", Html("main"));
  CefRefPtr<CefBrowser> browser = Create(client, "https://app.example/");
  ASSERT_TRUE(WaitFor(client, "OnLoadingStateChange done"));
  CefRefPtr<CefFrame> frame = browser->GetMainFrame();

  // The embedder may keep the browser open by answering DoClose with true.
  client->do_close_result = true;
  browser->GetHost()->CloseBrowser(false);
  ASSERT_TRUE(WaitFor(client, "DoClose"));
  EXPECT_TRUE(browser->IsValid());

  client->do_close_result = false;
  // Closing from the page takes the same way.
  actions_->CloseFromPage(browser);
  ASSERT_TRUE(WaitUntil([&] { return client->closed(); }));
  EXPECT_FALSE(browser->IsValid());
  EXPECT_FALSE(frame->IsValid());
  EXPECT_EQ(nullptr, browser->GetMainFrame());
  std::vector<std::string> events = client->Events();
  EXPECT_EQ(2, std::count(events.begin(), events.end(), "DoClose"));
  // Actions on a closed browser do nothing.
  browser->GetHost()->CloseBrowser(false);
  frame->LoadURL("https://app.example/again");
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("late");
  frame->SendProcessMessage(PID_RENDERER, message);
  EXPECT_TRUE(message->IsValid());
  events = client->Events();
  EXPECT_EQ(1, std::count(events.begin(), events.end(), "OnBeforeClose"));
}

TEST_P(LifecycleTest, StopLoadAbortsTheLoadAndItsHandler) {
  CefRefPtr<HoldingClient> client = new HoldingClient();
  client->Serve("https://app.example/", Html("main"));
  CefRefPtr<CefBrowser> browser = Create(client, "https://app.example/");
  ASSERT_TRUE(WaitFor(client, "OnLoadingStateChange done"));
  browser->GetMainFrame()->LoadURL("https://app.example/hold");
  // A stop that comes before the handler is opened cancels the request
  // without a handler to tell, so the test stops a load that is held.
  ASSERT_TRUE(WaitFor(client, "held load opened"));
  browser->StopLoad();
  EXPECT_TRUE(WaitFor(client, "OnLoadError main -3 https://app.example/hold"));
  EXPECT_TRUE(WaitFor(client, "held load cancelled"));
  EXPECT_EQ("https://app.example/", browser->GetMainFrame()->GetURL().ToString());
  CloseAndWait(client, browser);
}

TEST_P(LifecycleTest, HistoryAndZoom) {
  CefRefPtr<lwv_test::RecordingClient> client = new lwv_test::RecordingClient();
  client->Serve("https://app.example/1", Html("one"));
  client->Serve("https://app.example/2", Html("two"));
  CefRefPtr<CefBrowser> browser = Create(client, "https://app.example/1");
  ASSERT_TRUE(WaitFor(client, "OnLoadingStateChange done"));
  browser->GetMainFrame()->LoadURL("https://app.example/2");
  ASSERT_TRUE(WaitFor(client, "OnLoadingStateChange done back"));
  browser->GoBack();
  ASSERT_TRUE(WaitFor(client, "OnLoadingStateChange done forward"));
  EXPECT_EQ("https://app.example/1", browser->GetMainFrame()->GetURL().ToString());
  browser->GetHost()->SetZoomLevel(1.5);
  EXPECT_DOUBLE_EQ(1.5, browser->GetHost()->GetZoomLevel());
  actions_->LogZoom(browser);
  EXPECT_TRUE(WaitFor(client, "OnConsoleMessage zoom 1.31"));  // 1.2^1.5
  CloseAndWait(client, browser);
}

// What a drag from outside is taken as is the page's to say, the same with
// either engine: taken only when its listener called preventDefault, with
// the operation its dropEffect names (the one the event starts with when
// it sets none), and only one the source offers.
TEST_P(LifecycleTest, ThePageSaysWhatADragIsTakenAs) {
  CefRefPtr<lwv_test::RecordingClient> client = new lwv_test::RecordingClient();
  client->Serve("https://app.example/", Html("drop here"));
  CefRefPtr<CefBrowser> browser = Create(client, "https://app.example/");
  ASSERT_TRUE(WaitFor(client, "OnLoadingStateChange done"));
  constexpr uint32_t kCopy = DRAG_OPERATION_COPY;
  constexpr uint32_t kLink = DRAG_OPERATION_LINK;
  constexpr uint32_t kMove = DRAG_OPERATION_MOVE;
  struct Case {
    const char* name;
    bool prevent_default;
    const char* drop_effect;
    uint32_t offered;
    uint32_t taken;
  } cases[] = {
      {"no preventDefault refuses", false, "copy", kCopy | kLink | kMove, 0},
      {"preventDefault alone copies when copy is offered", true, "", kCopy | kLink | kMove,
       kCopy},
      {"and links before it moves", true, "", kLink | kMove, kLink},
      {"and moves when only move is offered", true, "", kMove, kMove},
      {"the dropEffect the page chose", true, "move", kCopy | kMove, kMove},
      {"a dropEffect the source does not offer refuses", true, "move", kCopy, 0},
      {"dropEffect none refuses", true, "none", kCopy | kLink | kMove, 0},
  };
  auto answers = [&] {
    std::vector<std::string> found;
    for (const std::string& event : client->Events()) {
      if (event.rfind("UpdateDragCursor ", 0) == 0) found.push_back(event.substr(17));
    }
    return found;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = answers().size();
    actions_->AnswerDrags(browser, c.prevent_default, c.drop_effect);
    CefRefPtr<CefDragData> data = CefDragData::Create();
    data->SetFragmentText("dragged words");
    CefMouseEvent point;
    point.x = 20;
    point.y = 20;
    const auto offered = static_cast<cef_drag_operations_mask_t>(c.offered);
    browser->GetHost()->DragTargetDragEnter(data, point, offered);
    point.x = 40;
    browser->GetHost()->DragTargetDragOver(point, offered);
    ASSERT_TRUE(WaitUntil([&] { return answers().size() >= before + 2; }));
    const std::vector<std::string> got = answers();
    const std::string taken = std::to_string(c.taken);
    EXPECT_EQ((std::vector<std::string>{taken, taken}),
              std::vector<std::string>(got.begin() + before, got.end()));
    browser->GetHost()->DragTargetDragLeave();
  }
  CloseAndWait(client, browser);
}

}  // namespace lwv_lifecycle

#endif  // TESTS_CEF_CHROMIUM_LIFECYCLE_SUITE_H_
