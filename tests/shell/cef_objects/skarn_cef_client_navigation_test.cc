// The browser client's navigation policy and its pop-up, drag, context-menu,
// console and address callbacks, with the in-process engine acting as the
// page.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/cef_objects/skarn_cef_client.h"
#include "tests/shell/cef_objects/client_test_fixture.h"

namespace {

using cef_runtime::InProcessEngine;
using lwv_shell::AppMode;
using lwv_shell::APP_MODE_AUTOMATION;
using lwv_shell::APP_MODE_DEV;
using lwv_shell::APP_MODE_NORMAL;
using lwv_test::ClientTest;

// How long a test waits for what should come at once before it gives up.
constexpr std::chrono::seconds kOpenerDeadline(10);

class NavigationTest : public ClientTest {
 protected:
  // The client's browser at `url`, without waiting for a load that the
  // policy may cancel.
  CefRefPtr<CefBrowser> OpenAt(const std::string& url) {
    CefRefPtr<CefBrowser> browser = CreateBrowser(url);
    EXPECT_EQ(browser, client_->GetMainBrowser());
    return browser;
  }

  // Navigates as `start` does, then gives "allowed" or "rejected" once
  // the client has decided on `url`.
  std::string Decision(const std::string& url, const std::function<void()>& start) {
    const std::string allowed = "OnBeforeBrowse() allowed request for url: " + url;
    const std::string rejected = "OnBeforeBrowse() rejected request for url: " + url;
    const int allowed_before = CountLog(allowed);
    const int rejected_before = CountLog(rejected);
    start();
    std::string decision;
    runtime_.RunUntil([&] {
      if (CountLog(allowed) > allowed_before) {
        decision = "allowed";
      } else if (CountLog(rejected) > rejected_before) {
        decision = "rejected";
      }
      return !decision.empty();
    });
    return decision;
  }

  // Waits until the page shows its context menu.
  void WaitForMenu(CefRefPtr<CefBrowser> browser) {
    ASSERT_TRUE(runtime_.RunUntil([&] {
      InProcessEngine::PageInfo info;
      return Engine()->Snapshot(browser->GetIdentifier(), &info) && info.menu_open;
    }));
  }
};

TEST_F(NavigationTest, PolicyPerMode) {
  struct Case {
    AppMode mode;
    bool sub_frame;
    const char* url;
    const char* decision;
  };
  const Case cases[] = {
      {APP_MODE_NORMAL, false, "https://app.lumenweave.example/", "allowed"},
      {APP_MODE_NORMAL, false, "https://SIGNIN.Lumenweave.example/start", "allowed"},
      {APP_MODE_NORMAL, false, "https://video.lumenweave.example/watch", "allowed"},
      {APP_MODE_NORMAL, false, "https://evil.example/", "rejected"},
      {APP_MODE_NORMAL, false, "https://notlumenweave.example/", "rejected"},
      {APP_MODE_NORMAL, false, "https://lumenweave.example.evil.example/", "rejected"},
      {APP_MODE_NORMAL, true, "https://evil.example/frame", "rejected"},
      {APP_MODE_NORMAL, true, "https://api.lumenweave.example/frame", "allowed"},
      {APP_MODE_DEV, false, "https://evil.example/", "allowed"},
      {APP_MODE_DEV, true, "https://evil.example/frame", "allowed"},
      {APP_MODE_AUTOMATION, false, "https://evil.example/", "allowed"},
      // The shell's own hosts are no documents for the main frame, even
      // where their domain is allowed and in the modes that allow all.
      {APP_MODE_NORMAL, false, "https://shell.lumenweave.example/api/file?path=/x.html",
       "rejected"},
      {APP_MODE_DEV, false, "https://SHELL.lumenweave.example/api/x", "rejected"},
      {APP_MODE_AUTOMATION, false, "https://capture-page.lumenweave.example/page.html",
       "rejected"},
      {APP_MODE_DEV, false, "https://capture-request.lumenweave.example/x", "rejected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " " + c.url);
    MakeClient(c.mode);
    CefRefPtr<CefBrowser> browser = OpenAt("about:blank");
    ASSERT_TRUE(browser);
    // What the page's own address makes of it is not this case's concern;
    // the canonical address is what the client sees.
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL(c.url);
    const std::string url = request->GetURL().ToString();
    EXPECT_EQ(c.decision, Decision(url, [&] {
                if (c.sub_frame) {
                  Engine()->AttachFrame(browser->GetIdentifier(),
                                        browser->GetMainFrame()->GetIdentifier(), "sub", url);
                } else {
                  Engine()->Navigate(browser->GetIdentifier(),
                                     browser->GetMainFrame()->GetIdentifier(), url, true);
                }
              }));
    Close();
  }
  EXPECT_EQ(0, CountLog("received request from unknown browser"));

  // In normal mode another browser of the client goes nowhere.
  MakeClient(APP_MODE_NORMAL);
  ASSERT_TRUE(OpenAt("about:blank"));
  EXPECT_EQ("rejected", Decision("https://app.lumenweave.example/other", [&] {
              CefWindowInfo info;
              info.SetAsWindowless(0);
              CefBrowserHost::CreateBrowser(info, client_.get(),
                                            "https://app.lumenweave.example/other",
                                            CefBrowserSettings(), nullptr, nullptr);
            }));
  EXPECT_EQ(1, CountLog("received request from unknown browser"));
}

TEST_F(NavigationTest, PopupsOpenOnlyWebPagesOfTheAllowedDomainsOutside) {
  MakeDevClient();
  CefRefPtr<CefBrowser> browser = Open(pages_.Url("/app/"));
  ASSERT_TRUE(browser);
  struct Case {
    const char* url;
    bool opened;
  };
  const Case cases[] = {
      {"https://signin.lumenweave.example/help", true},
      {"http://lumenweave.example/news", true},
      {"https://evil.example/", false},
      {"ftp://lumenweave.example/file", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const size_t before = preview_->Opened().size();
    std::atomic<bool> refused(false);
    cef_runtime::PopupRequest popup;
    popup.target_url = c.url;
    popup.user_gesture = true;
    Engine()->RequestPopup(browser->GetIdentifier(), browser->GetMainFrame()->GetIdentifier(),
                           popup, [&] { refused = true; });
    // The open runs on a thread of its own; one that should not happen
    // would show in the next case's count.
    const size_t expected = before + (c.opened ? 1 : 0);
    ASSERT_TRUE(runtime_.RunUntil(
        [&] { return refused.load() && preview_->Opened().size() >= expected; }));
    std::vector<std::string> opened = preview_->Opened();
    ASSERT_EQ(expected, opened.size());
    if (c.opened) {
      EXPECT_EQ(std::string("default/brelt ") + c.url, opened.back());
    }
  }
}

// The desktop's opener may take its time (`xdg-open` runs the browser itself
// on some desktops): the pop-up is refused, and the window goes on, while
// its address is still being opened; an open that fails is still logged.
TEST_F(NavigationTest, APopupsOpenDoesNotHoldTheUiThread) {
  MakeDevClient();
  CefRefPtr<CefBrowser> browser = Open(pages_.Url("/app/"));
  ASSERT_TRUE(browser);
  preview_->Hold(lwv_shell::OPEN_URL_LAUNCH_FAILED);
  const std::string url = "https://signin.lumenweave.example/help";

  // Should the open hold the UI thread, the watchdog releases the opener at
  // its deadline, so the test fails instead of hanging.
  std::mutex mutex;
  std::condition_variable refused_changed;
  bool refused = false;
  bool had_to_release = false;
  lwv_test::RecordingPreviewManager* preview = preview_;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mutex);
    if (!refused_changed.wait_for(lock, kOpenerDeadline, [&] { return refused; })) {
      had_to_release = true;
      preview->Release();
    }
  });
  cef_runtime::PopupRequest popup;
  popup.target_url = url;
  popup.user_gesture = true;
  Engine()->RequestPopup(browser->GetIdentifier(), browser->GetMainFrame()->GetIdentifier(),
                         popup, [&] {
                           std::lock_guard<std::mutex> lock(mutex);
                           refused = true;
                           refused_changed.notify_all();
                         });
  EXPECT_TRUE(runtime_.RunUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return refused;
  }));
  watchdog.join();
  EXPECT_FALSE(had_to_release) << "the pop-up waited for the desktop's opener on the UI thread";
  ASSERT_TRUE(runtime_.RunUntil([&] { return !preview_->Opened().empty(); }));
  EXPECT_EQ(std::vector<std::string>{"default/brelt " + url}, preview_->Opened());

  preview_->Release();
  EXPECT_TRUE(runtime_.RunUntil([&] {
    return CountLog("OnBeforePopup() failed to open url '" + url + "' in the default browser") ==
           1;
  }));
}

// Files dragged onto the browser (the browser host's drag, as the window
// gives it) reach the web application as the shell's event and go on to
// the page.
TEST_F(NavigationTest, DraggedFilesReachThePage) {
  MakeDevClient();
  CefRefPtr<CefBrowser> browser = Open(pages_.Url("/app/"));
  ASSERT_TRUE(browser);
  CefRefPtr<CefDragData> files = CefDragData::Create();
  files->AddFile("/tmp/a.png", "");
  files->AddFile("/tmp/b c.txt", "");
  CefMouseEvent point;
  browser->GetHost()->DragTargetDragEnter(files, point, DRAG_OPERATION_COPY);
  ASSERT_TRUE(runtime_.RunUntil([&] { return !page_->Named("shellDragEnter").empty(); }));
  EXPECT_EQ((std::vector<std::string>{"s:/tmp/a.png", "s:/tmp/b c.txt"}),
            page_->Named("shellDragEnter")[0].args);

  // A drag without files tells the web application nothing; the page has
  // both drags.
  CefRefPtr<CefDragData> text = CefDragData::Create();
  text->SetFragmentText("words");
  browser->GetHost()->DragTargetDragLeave();
  browser->GetHost()->DragTargetDragEnter(text, point, DRAG_OPERATION_COPY);
  browser->GetHost()->DragTargetDrop(point);
  SendFromPage(browser, Message("requestDevToolsUrl"));
  ASSERT_TRUE(runtime_.RunUntil(
      [&] { return !page_->Named("requestDevToolsUrlCompleted").empty(); }));
  EXPECT_EQ(1u, page_->Named("shellDragEnter").size());
  InProcessEngine::PageInfo page;
  ASSERT_TRUE(Engine()->Snapshot(browser->GetIdentifier(), &page));
  ASSERT_EQ(4u, page.drags.size());
  EXPECT_EQ((std::vector<std::string>{"/tmp/a.png", "/tmp/b c.txt"}),
            page.drags[0].input.file_paths);
  EXPECT_EQ(cef_runtime::DragPhase::kDrop, page.drags[3].phase);
  EXPECT_EQ("words", page.drags[3].input.text);
}

TEST_F(NavigationTest, ContextMenuOnlyInDevMode) {
  MakeClient(APP_MODE_AUTOMATION);
  CefRefPtr<CefBrowser> browser = Open(pages_.Url("/app/"));
  ASSERT_TRUE(browser);
  Engine()->RequestContextMenu(browser->GetIdentifier(),
                               browser->GetMainFrame()->GetIdentifier(), 3, 4);
  // The context menu's question and the status text take the same way.
  Engine()->ShowStatus(browser->GetIdentifier(), "marker");
  ASSERT_TRUE(runtime_.RunUntil([&] { return CountLog("Status Message: marker") > 0; }));
  InProcessEngine::PageInfo page;
  ASSERT_TRUE(Engine()->Snapshot(browser->GetIdentifier(), &page));
  EXPECT_FALSE(page.menu_open);
  Close();

  MakeDevClient();
  browser = Open(pages_.Url("/app/"));
  ASSERT_TRUE(browser);
  Engine()->RequestContextMenu(browser->GetIdentifier(),
                               browser->GetMainFrame()->GetIdentifier(), 3, 4);
  WaitForMenu(browser);
  ASSERT_TRUE(Engine()->Snapshot(browser->GetIdentifier(), &page));
  ASSERT_GE(page.menu.size(), 2u);
  EXPECT_EQ(26500, page.menu[page.menu.size() - 2].command_id);
  EXPECT_EQ("Refresh", page.menu[page.menu.size() - 2].label);
  EXPECT_EQ(26501, page.menu.back().command_id);
  EXPECT_EQ("Open Dev Tools URL", page.menu.back().label);

  // The DevTools address opens in the external browser.
  Engine()->ChooseMenuItem(browser->GetIdentifier(), 26501);
  ASSERT_TRUE(runtime_.RunUntil([&] { return !preview_->Opened().empty(); }));
  EXPECT_EQ("brelt http://localhost:9222", preview_->Opened()[0]);

  // Refresh loads the page again.
  const int loads = CountLog("Load start for main browser frame");
  Engine()->RequestContextMenu(browser->GetIdentifier(),
                               browser->GetMainFrame()->GetIdentifier(), 3, 4);
  WaitForMenu(browser);
  Engine()->ChooseMenuItem(browser->GetIdentifier(), 26500);
  ASSERT_TRUE(runtime_.RunUntil(
      [&] { return CountLog("Load start for main browser frame") > loads; }));
}

TEST_F(NavigationTest, ConsoleMessagesAreLoggedExceptDevModesFeedbackNoise) {
  const std::string noise =
      "Uncaught SecurityError: Failed to execute 'removeItem' on 'Storage': access is denied "
      "for this document.";
  const std::string feedback = "https://fernhub.lumenweave.example/feedback/form.js";
  struct Case {
    AppMode mode;
    std::string message;
    std::string source;
    bool logged;
  };
  const Case cases[] = {
      {APP_MODE_NORMAL, "hello", "https://app.lumenweave.example/app.js", true},
      {APP_MODE_NORMAL, noise, feedback, true},
      {APP_MODE_DEV, noise, feedback, false},
      {APP_MODE_DEV, noise, "HTTP://FERNHUB.lumenweave.example/Feedback", false},
      {APP_MODE_DEV, noise, "https://app.lumenweave.example/app.js", true},
  };
  int line = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " " + c.source);
    c.mode == APP_MODE_DEV ? MakeDevClient() : MakeClient(c.mode);
    CefRefPtr<CefBrowser> browser = OpenAt(pages_.Url("/app/"));
    ASSERT_TRUE(browser);
    cef_runtime::ConsoleMessage message;
    message.message = c.message;
    message.source = c.source;
    message.line = ++line;
    Engine()->Console(browser->GetIdentifier(), message);
    Engine()->ShowStatus(browser->GetIdentifier(), "after " + std::to_string(line));
    ASSERT_TRUE(runtime_.RunUntil(
        [&] { return CountLog("Status Message: after " + std::to_string(line)) > 0; }));
    EXPECT_EQ(c.logged ? 1 : 0, CountLog("CM: \"" + c.message + "\" - " + c.source + ":" +
                                         std::to_string(line)));
    Close();
  }
}

TEST_F(NavigationTest, TheMainFramesAddressNamesTheWebApplicationsHost) {
  MakeDevClient();
  CefRefPtr<CefBrowser> browser = Open(pages_.Url("/app/"));
  ASSERT_TRUE(browser);
  EXPECT_EQ("127.0.0.1", client_->GetWebAppHost());
  // A sub-frame's address is not the web application's.
  AttachFrame(browser, "preview",
              "http://localhost:" + std::to_string(pages_.port()) + "/p/index.html");
  EXPECT_EQ("127.0.0.1", client_->GetWebAppHost());
  SendFromPage(browser, Message("setupRequestHandling", {"preview", app_data_.path(), "r1"}));
  ASSERT_EQ(1u, client_->GetFrameRequestRegistry()->Entries().size());
  // about:blank clears the registrations but keeps the host.
  Navigate(browser, "about:blank");
  EXPECT_TRUE(client_->GetFrameRequestRegistry()->Entries().empty());
  EXPECT_EQ("127.0.0.1", client_->GetWebAppHost());
  Navigate(browser, "http://localhost:" + std::to_string(pages_.port()) + "/app/");
  EXPECT_EQ("localhost", client_->GetWebAppHost());
}

}  // namespace
