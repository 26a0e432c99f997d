// Browser views in the layer's windows on a real X server, with the
// in-process engine: the browser lives in an X11 child window that fills
// the window, the close handshake runs through the window's delegate, and
// DevTools open where the view delegate says. The tests act as the window
// manager with a connection of their own.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "include/cef_browser.h"
#include "include/views/cef_browser_view.h"
#include "include/views/cef_browser_view_delegate.h"
#include "include/views/cef_window.h"
#include "include/views/cef_window_delegate.h"
#include "runtime/in_process_engine.h"
#include "tests/support/cef_runtime.h"
#include "tests/support/recording_client.h"
#include "tests/support/x11_test_client.h"
#include "tests/support/x11_xdnd_source.h"

namespace {

using cef_runtime::InProcessEngine;
using lwv_test::RecordingClient;
using lwv_test::X11TestClient;

// A window delegate as the shell writes one: it adds its browser view,
// shows the window and focuses the view, and writes what it is asked into
// the client's record, so window and browser events land in one order.
class ViewWindowDelegate : public CefWindowDelegate {
 public:
  ViewWindowDelegate(CefRefPtr<CefBrowserView> view, CefRefPtr<RecordingClient> record,
                     const CefRect& bounds, const std::string& title)
      : view_(view), record_(record), bounds_(bounds), title_(title) {}

  // CanClose's answers in turn; true once they are used up.
  std::vector<bool> close_answers;

  void OnWindowCreated(CefRefPtr<CefWindow> window) override {
    window->SetTitle(title_);
    window->AddChildView(view_);
    window->Show();
    view_->RequestFocus();
  }
  void OnWindowDestroyed(CefRefPtr<CefWindow>) override {
    record_->Record("OnWindowDestroyed");
    view_ = nullptr;
  }
  CefRect GetInitialBounds(CefRefPtr<CefWindow>) override { return bounds_; }
  bool CanClose(CefRefPtr<CefWindow>) override {
    bool answer = true;
    if (!close_answers.empty()) {
      answer = close_answers.front();
      close_answers.erase(close_answers.begin());
    }
    record_->Record(answer ? "CanClose yes" : "CanClose no");
    return answer;
  }

 private:
  CefRefPtr<CefBrowserView> view_;
  CefRefPtr<RecordingClient> record_;
  CefRect bounds_;
  std::string title_;
  IMPLEMENT_REFCOUNTING(ViewWindowDelegate);
};

class RecordingViewDelegate : public CefBrowserViewDelegate {
 public:
  explicit RecordingViewDelegate(CefRefPtr<RecordingClient> record) : record_(record) {}

  // Whether DevTools views get a window of the test's own.
  bool place_devtools = false;
  CefRefPtr<CefBrowserView> devtools_view;

  CefRefPtr<CefBrowserViewDelegate> GetDelegateForPopupBrowserView(
      CefRefPtr<CefBrowserView>, const CefBrowserSettings&, CefRefPtr<CefClient>,
      bool is_devtools) override {
    record_->Record(std::string("GetDelegateForPopupBrowserView") +
                    (is_devtools ? " devtools" : ""));
    return this;
  }
  bool OnPopupBrowserViewCreated(CefRefPtr<CefBrowserView> browser_view,
                                 CefRefPtr<CefBrowserView> popup_browser_view,
                                 bool is_devtools) override {
    record_->Record(std::string("OnPopupBrowserViewCreated") + (is_devtools ? " devtools" : "") +
                    (browser_view->GetBrowser() ? " from a browser" : ""));
    devtools_view = popup_browser_view;
    if (!place_devtools) return false;
    CefWindow::CreateTopLevelWindow(new ViewWindowDelegate(
        popup_browser_view, record_, CefRect(100, 200, 500, 300), "Inspector"));
    return true;
  }

 private:
  CefRefPtr<RecordingClient> record_;
  IMPLEMENT_REFCOUNTING(RecordingViewDelegate);
};

class ViewsBrowserViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(runtime_.initialized());
    ASSERT_TRUE(x_.connected()) << "no X display; run the tests under xvfb-run";
    client_ = new RecordingClient();
    view_delegate_ = new RecordingViewDelegate(client_);
  }

  // A window showing a browser view of `client_` at `bounds`, made as the
  // shell makes its main window.
  CefRefPtr<CefWindow> OpenWindow(const CefRect& bounds, const CefBrowserSettings& settings,
                                  CefRefPtr<ViewWindowDelegate>* delegate_out = nullptr) {
    view_ = CefBrowserView::CreateBrowserView(client_, "about:blank", settings, nullptr, nullptr,
                                              view_delegate_);
    EXPECT_TRUE(view_);
    if (!view_) return nullptr;
    CefRefPtr<ViewWindowDelegate> delegate =
        new ViewWindowDelegate(view_, client_, bounds, "Browser window");
    if (delegate_out) *delegate_out = delegate;
    return CefWindow::CreateTopLevelWindow(delegate);
  }


  // Closes the window and waits until its browser has closed, which ends
  // the test client's hold on it.
  void CloseAndWait(CefRefPtr<CefWindow> window) {
    window->Close();
    EXPECT_TRUE(runtime_.RunUntil([&] { return client_->closed(); }));
  }

  InProcessEngine::PageInfo Page(CefRefPtr<CefBrowser> browser) {
    InProcessEngine::PageInfo info;
    EXPECT_TRUE(InProcessEngine::Current()->Snapshot(browser->GetIdentifier(), &info));
    return info;
  }

  std::vector<std::string> CloseEvents() {
    std::vector<std::string> events;
    for (const std::string& e : client_->Events()) {
      if (e.rfind("CanClose", 0) == 0 || e == "DoClose" || e.rfind("OnBeforeClose", 0) == 0 ||
          e == "OnWindowDestroyed") {
        events.push_back(e);
      }
    }
    return events;
  }

  lwv_test::ScopedCefRuntime runtime_;
  X11TestClient x_;
  CefRefPtr<RecordingClient> client_;
  CefRefPtr<RecordingViewDelegate> view_delegate_;
  CefRefPtr<CefBrowserView> view_;
};

TEST_F(ViewsBrowserViewTest, BrowserFillsTheWindowShowsItsBackgroundAndHasTheFocus) {
  // Top right: the tests here run side by side on one display, and content
  // hidden under another window cannot be read back, so the other windows
  // of these tests keep below y 170 or clear of the corners.
  X11TestClient::Rect screen = x_.GetRootGeometry(x_.root());
  const CefRect bounds(screen.width - 240, 0, 240, 160);
  CefBrowserSettings settings;
  settings.background_color = 0xFF2060A0;
  CefRefPtr<CefWindow> window = OpenWindow(bounds, settings);
  ASSERT_TRUE(window);
  const unsigned long handle = window->GetWindowHandle();
  CefRefPtr<CefBrowser> browser = view_->GetBrowser();
  ASSERT_TRUE(browser);
  EXPECT_TRUE(client_->Saw("OnAfterCreated"));
  EXPECT_EQ(window, view_->GetWindow());

  // The browser's window is the view's X window, the only child of the
  // top-level window, filling it.
  const unsigned long child = browser->GetHost()->GetWindowHandle();
  x_.SyncWith(cef_get_xdisplay());  // the windows exist, the layer has seen nothing yet
  x_.Watch(child);
  x_.Settle();  // the layer hears that its window is mapped and gives the focus
  EXPECT_EQ(std::vector<unsigned long>{child}, x_.GetChildren(handle));
  X11TestClient::Rect child_geometry = x_.GetRootGeometry(child);
  EXPECT_EQ(bounds.x, child_geometry.x);
  EXPECT_EQ(bounds.y, child_geometry.y);
  EXPECT_EQ(240, child_geometry.width);
  EXPECT_EQ(160, child_geometry.height);
  EXPECT_EQ(CefRect(0, 0, 240, 160), view_->GetBounds());
  EXPECT_EQ(bounds, view_->GetBoundsInScreen());
  InProcessEngine::PageInfo page = Page(browser);
  EXPECT_EQ(child, page.spec.parent_window);
  EXPECT_EQ(240, page.spec.width);
  EXPECT_EQ(160, page.spec.height);

  EXPECT_EQ("Browser window", x_.GetUtf8Property(handle, "_NET_WM_NAME"));
  ASSERT_TRUE(x_.CanBeSeen(handle));
  for (auto point : {std::make_pair(0, 0), std::make_pair(120, 80), std::make_pair(239, 159)}) {
    SCOPED_TRACE(testing::Message() << point.first << "," << point.second);
    EXPECT_EQ(0x2060A0u, x_.ReadPixel(handle, point.first, point.second));
  }

  EXPECT_TRUE(page.focused);
  EXPECT_TRUE(x_.GotFocus(child));
  CloseAndWait(window);
}

TEST_F(ViewsBrowserViewTest, BrowserFollowsTheWindowSize) {
  CefRefPtr<CefWindow> window = OpenWindow(CefRect(200, 200, 400, 300), CefBrowserSettings());
  ASSERT_TRUE(window);
  CefRefPtr<CefBrowser> browser = view_->GetBrowser();
  ASSERT_TRUE(browser);
  const unsigned long child = browser->GetHost()->GetWindowHandle();
  x_.Settle();

  // The user (through the window manager), then the embedder.
  x_.MoveResize(window->GetWindowHandle(), 200, 200, 520, 340);
  x_.Settle();
  EXPECT_EQ(520, x_.GetRootGeometry(child).width);
  EXPECT_EQ(340, x_.GetRootGeometry(child).height);
  EXPECT_EQ(520, Page(browser).width);
  EXPECT_EQ(340, Page(browser).height);

  window->SetBounds(CefRect(200, 200, 450, 250));
  x_.Settle();
  EXPECT_EQ(450, x_.GetRootGeometry(child).width);
  EXPECT_EQ(250, x_.GetRootGeometry(child).height);
  EXPECT_EQ(CefRect(0, 0, 450, 250), view_->GetBounds());
  EXPECT_EQ(450, Page(browser).width);
  EXPECT_EQ(250, Page(browser).height);
  CloseAndWait(window);
}

TEST_F(ViewsBrowserViewTest, CloseRequestsGoThroughCanCloseThenTheBrowserThenTheWindow) {
  enum Route { kCloseButton, kWindowClose, kCloseBrowser };
  struct Case {
    const char* name;
    Route route;
    std::vector<bool> answers;
    std::vector<std::string> events;
  } cases[] = {
      {"close button refused", kCloseButton, {false}, {"CanClose no"}},
      {"close button allowed",
       kCloseButton,
       {true},
       {"CanClose yes", "OnWindowDestroyed", "OnBeforeClose"}},
      {"Close() allowed", kWindowClose, {true}, {"CanClose yes", "OnWindowDestroyed", "OnBeforeClose"}},
      // The shell's handshake: the first ask is refused while the page is
      // asked; the page's answer closes the browser, which asks again.
      {"CloseBrowser after a refusal",
       kCloseBrowser,
       {false, true},
       {"CanClose no", "DoClose", "CanClose yes", "OnWindowDestroyed", "OnBeforeClose"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client_ = new RecordingClient();
    view_delegate_ = new RecordingViewDelegate(client_);
    CefRefPtr<ViewWindowDelegate> delegate;
    CefRefPtr<CefWindow> window = OpenWindow(CefRect(300, 300, 300, 200), CefBrowserSettings(),
                                             &delegate);
    ASSERT_TRUE(window);
    delegate->close_answers = c.answers;
    const unsigned long handle = window->GetWindowHandle();
    CefRefPtr<CefBrowser> browser = view_->GetBrowser();
    window = nullptr;  // the layer keeps it
    x_.Settle();

    if (c.route == kWindowClose) {
      view_->GetWindow()->Close();
    } else {
      x_.SendDeleteWindow(handle);
      ASSERT_TRUE(runtime_.RunUntil([&] { return !CloseEvents().empty(); }));
      if (c.route == kCloseBrowser) browser->GetHost()->CloseBrowser(false);
    }
    const bool closes = c.events.back() == "OnBeforeClose";
    if (closes) {
      ASSERT_TRUE(runtime_.RunUntil([&] { return client_->closed(); }));
    }
    EXPECT_EQ(c.events, CloseEvents());
    x_.SyncWith(cef_get_xdisplay());
    EXPECT_EQ(!closes, x_.IsTopLevel(handle));
    EXPECT_EQ(!closes, browser->IsValid());
    if (closes) {
      EXPECT_TRUE(delegate->HasOneRef());
    } else {
      CloseAndWait(view_->GetWindow());  // the delegate now allows it
    }
  }
}

TEST_F(ViewsBrowserViewTest, DevToolsOpenWhereTheViewDelegateSaysAndCloseWithTheBrowser) {
  for (bool placed_by_delegate : {true, false}) {
    SCOPED_TRACE(placed_by_delegate ? "delegate's window" : "plain window");
    client_ = new RecordingClient();
    view_delegate_ = new RecordingViewDelegate(client_);
    view_delegate_->place_devtools = placed_by_delegate;
    CefRefPtr<CefWindow> window = OpenWindow(CefRect(250, 250, 300, 200), CefBrowserSettings());
    ASSERT_TRUE(window);
    CefRefPtr<CefBrowser> browser = view_->GetBrowser();
    ASSERT_TRUE(browser);
    CefRefPtr<RecordingClient> devtools_client = new RecordingClient();
    browser->GetHost()->ShowDevTools(CefWindowInfo(), devtools_client, CefBrowserSettings(),
                                     CefPoint(-1, -1));
    ASSERT_TRUE(runtime_.RunUntil([&] { return devtools_client->Saw("OnAfterCreated"); }));
    EXPECT_TRUE(client_->Saw("GetDelegateForPopupBrowserView devtools"));
    EXPECT_TRUE(client_->Saw("OnPopupBrowserViewCreated devtools from a browser"));
    ASSERT_TRUE(view_delegate_->devtools_view);
    CefRefPtr<CefBrowser> devtools = view_delegate_->devtools_view->GetBrowser();
    ASSERT_TRUE(devtools);
    EXPECT_EQ(browser->GetIdentifier(), Page(devtools).spec.devtools_for);
    EXPECT_TRUE(browser->GetHost()->HasDevTools());

    CefRefPtr<CefWindow> devtools_window = view_delegate_->devtools_view->GetWindow();
    ASSERT_TRUE(devtools_window);
    const unsigned long devtools_handle = devtools_window->GetWindowHandle();
    x_.Settle();
    EXPECT_EQ(placed_by_delegate ? "Inspector" : "DevTools",
              x_.GetUtf8Property(devtools_handle, "_NET_WM_NAME"));
    EXPECT_TRUE(x_.CanBeSeen(devtools_handle));
    EXPECT_EQ(std::vector<unsigned long>{devtools->GetHost()->GetWindowHandle()},
              x_.GetChildren(devtools_handle));

    // Closing the inspected browser's window takes DevTools along.
    window->Close();
    ASSERT_TRUE(runtime_.RunUntil([&] { return client_->closed() && devtools_client->closed(); }));
    EXPECT_TRUE(devtools_window->IsClosed());
    x_.SyncWith(cef_get_xdisplay());
    EXPECT_FALSE(x_.IsTopLevel(devtools_handle));
    view_delegate_->devtools_view = nullptr;
  }
}

// A client that holds nothing, so that what keeps it alive is the layer.
class PlainClient : public CefClient {
  IMPLEMENT_REFCOUNTING(PlainClient);
};

TEST(ViewsBrowserViewShutdownTest, NothingIsLeftRunningAfterShutdown) {
  X11TestClient x;
  ASSERT_TRUE(x.connected());
  const size_t threads_before = lwv_test::CountProcessThreads();
  CefRefPtr<CefClient> client = new PlainClient();
  CefRefPtr<RecordingClient> record = new RecordingClient();
  CefRefPtr<ViewWindowDelegate> delegate;
  unsigned long handle = 0;
  {
    lwv_test::ScopedCefRuntime runtime;
    ASSERT_TRUE(runtime.initialized());
    CefRefPtr<CefBrowserView> view = CefBrowserView::CreateBrowserView(
        client, "about:blank", CefBrowserSettings(), nullptr, nullptr, nullptr);
    ASSERT_TRUE(view);
    delegate = new ViewWindowDelegate(view, record, CefRect(350, 350, 200, 100), "Left open");
    CefRefPtr<CefWindow> window = CefWindow::CreateTopLevelWindow(delegate);
    ASSERT_TRUE(window);
    handle = window->GetWindowHandle();
    const int id = view->GetBrowser()->GetIdentifier();
    ASSERT_TRUE(runtime.RunUntil([&] {
      InProcessEngine::PageInfo page;
      return InProcessEngine::Current()->Snapshot(id, &page) && !page.history.empty() &&
             !page.loading;
    }));
    x.SyncWith(cef_get_xdisplay());
    ASSERT_TRUE(x.IsTopLevel(handle));
    x.Watch(handle);
    // A view made off the UI thread is refused.
    CefRefPtr<CefBrowserView> elsewhere;
    std::thread other([&] {
      elsewhere = CefBrowserView::CreateBrowserView(client, "about:blank", CefBrowserSettings(),
                                                    nullptr, nullptr, nullptr);
    });
    other.join();
    EXPECT_FALSE(elsewhere);
  }
  x.SyncWith(nullptr);
  EXPECT_TRUE(x.WasDestroyed(handle));
  EXPECT_EQ(threads_before, lwv_test::WaitForProcessThreads(threads_before));
  // The window, its view and the browser are gone, and with them what they
  // held.
  EXPECT_TRUE(delegate->HasOneRef());
  delegate = nullptr;
  EXPECT_TRUE(client->HasOneRef());
}

// A drag from another application onto the window reaches the page through
// the browser view, and its source is told what the page answered: a page
// that refuses the drop is left alone (a drop all the same ends as the
// drag leaving), one that takes it gets the drop, with its action.
TEST_F(ViewsBrowserViewTest, ADragsSourceIsToldThePagesAnswer) {
  X11TestClient::Rect screen = x_.GetRootGeometry(x_.root());
  const CefRect bounds(0, screen.height - 120, 160, 120);
  CefRefPtr<CefWindow> window = OpenWindow(bounds, CefBrowserSettings());
  ASSERT_TRUE(window);
  CefRefPtr<CefBrowser> browser = view_->GetBrowser();
  ASSERT_TRUE(browser);
  using cef_runtime::DragPhase;
  struct Case {
    const char* name;
    InProcessEngine::DragAnswer answer;
    const char* action;  // what the source asks for
    const char* told;    // the action the source is told, "" refused
    DragPhase last;      // what the page saw last
  } cases[] = {
      {"a page that refuses", {false, ""}, "XdndActionCopy", "", DragPhase::kLeave},
      {"a page that copies", {true, "copy"}, "XdndActionCopy", "XdndActionCopy",
       DragPhase::kDrop},
      {"a page that moves", {true, "move"}, "XdndActionMove", "XdndActionMove",
       DragPhase::kDrop},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InProcessEngine::Current()->AnswerDrags(browser->GetIdentifier(), c.answer);
    lwv_test::X11XdndSource::Behaviour behaviour;
    behaviour.action = c.action;
    behaviour.drop_when_refused = true;
    behaviour.target = window->GetWindowHandle();
    lwv_test::X11XdndSource::Result result;
    std::atomic<bool> ended(false);
    // The source waits for answers that the layer's thread, this one,
    // gives.
    std::thread source([&] {
      lwv_test::X11XdndSource dragger;
      result = dragger.Drag({{"text/uri-list", "file:///tmp/dragged.txt\r\n"}},
                            {{bounds.x + 40, bounds.y + 40}, {bounds.x + 80, bounds.y + 60}},
                            20000, behaviour);
      ended = true;
    });
    const bool answered = runtime_.RunUntil([&] { return ended.load(); }, 30000);
    source.join();
    ASSERT_TRUE(answered);
    const bool taken = *c.told != '\0';
    EXPECT_EQ(taken, result.accepted);
    EXPECT_EQ(c.told, result.status_action);
    EXPECT_TRUE(result.finished);
    EXPECT_EQ(taken, result.drop_accepted);
    EXPECT_EQ(c.told, result.finished_action);
    const std::vector<InProcessEngine::DragRecord> drags = Page(browser).drags;
    ASSERT_FALSE(drags.empty());
    EXPECT_EQ(c.last, drags.back().phase);
    EXPECT_EQ(std::vector<std::string>{"/tmp/dragged.txt"}, drags.back().input.file_paths);
  }
  CloseAndWait(window);
}

}  // namespace
