// Chromium running real pages through the layer: the script bridge (values
// in and out, the handler's exception thrown in the page, a sub-frame's
// own context), windowless paints of an animation at the view's size, and
// input reaching a text field.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "include/cef_app.h"
#include "include/cef_browser.h"
#include "include/cef_task.h"
#include "include/cef_v8.h"
#include "runtime/chromium/chromium_engine.h"
#include "tests/support/cef_runtime.h"
#include "tests/support/recording_client.h"

namespace {

using lwv_test::RecordingClient;
using lwv_test::ScopedCefRuntime;

std::string Html(const std::string& body) {
  return "<!doctype html><html><head><title>t</title></head><body>" + body + "</body></html>";
}

// Puts `window.bridge` (a version and a function) on every frame; the
// function answers with its arguments joined, refuses "fail", and refuses
// any call whose context is not the main frame's, as the shell does.
class BridgeApp : public CefApp, public CefRenderProcessHandler, public CefV8Handler {
 public:
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }

  void OnContextCreated(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                        CefRefPtr<CefV8Context> context) override {
    if (!CefCurrentlyOn(TID_RENDERER)) return;
    contexts.fetch_add(1);
    CefRefPtr<CefV8Value> object = CefV8Value::CreateObject(nullptr, nullptr);
    object->SetValue("call", CefV8Value::CreateFunction("call", this), V8_PROPERTY_ATTRIBUTE_NONE);
    object->SetValue("version", CefV8Value::CreateString("1.0"), V8_PROPERTY_ATTRIBUTE_NONE);
    context->GetGlobal()->SetValue("bridge", object, V8_PROPERTY_ATTRIBUTE_NONE);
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
  IMPLEMENT_REFCOUNTING(BridgeApp);
};

class ChromiumPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!cef_runtime::ChromiumAvailable()) GTEST_SKIP() << "Chromium is not installed";
    lwv_test::ChooseEngineForTest(&cef_runtime::CreateChromiumEngine);
    app_ = new BridgeApp();
    runtime_ = std::make_unique<ScopedCefRuntime>(app_.get());
    ASSERT_TRUE(runtime_->initialized());
  }
  void TearDown() override {
    runtime_.reset();
    lwv_test::ChooseEngineForTest(nullptr);
  }

  CefRefPtr<CefBrowser> Create(CefRefPtr<RecordingClient> client, const std::string& url) {
    CefWindowInfo info;
    info.SetAsWindowless(0);
    EXPECT_TRUE(CefBrowserHost::CreateBrowser(info, client.get(), url, CefBrowserSettings(),
                                              nullptr, nullptr));
    EXPECT_TRUE(runtime_->RunUntil([&] { return client->browser() != nullptr; }));
    return client->browser();
  }

  bool WaitFor(CefRefPtr<RecordingClient> client, const std::string& event) {
    if (runtime_->RunUntil([&] { return client->Saw(event); }, 20000)) return true;
    std::string seen;
    for (const std::string& e : client->Events()) seen += "\n  " + e;
    ADD_FAILURE() << "no \"" << event << "\" among:" << seen;
    return false;
  }

  void CloseAndWait(CefRefPtr<RecordingClient> client, CefRefPtr<CefBrowser> browser) {
    browser->GetHost()->CloseBrowser(true);
    ASSERT_TRUE(runtime_->RunUntil([&] { return client->closed(); }, 20000));
  }

  CefRefPtr<BridgeApp> app_;
  std::unique_ptr<ScopedCefRuntime> runtime_;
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
  ASSERT_TRUE(runtime_->RunUntil([&] { return distinct_frames(200, 100) >= 3; }, 20000));
  for (const auto& paint : client->Paints()) {
    EXPECT_EQ(static_cast<size_t>(paint.width) * paint.height * 4, paint.pixels.size());
  }
  client->view_rect = CefRect(0, 0, 120, 80);
  browser->GetHost()->WasResized();
  EXPECT_TRUE(runtime_->RunUntil([&] { return distinct_frames(120, 80) >= 2; }, 20000));
  CloseAndWait(client, browser);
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

}  // namespace
