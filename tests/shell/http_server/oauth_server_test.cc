// The sign-in loopback server and its manager: one server at a time on a
// port the system chooses, the redirect answered and handed to the page as
// "oauthResponse" (query still encoded), everything else refused, and the
// port free again once stopped.

#include "shell/http_server/oauth_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "include/cef_app.h"
#include "include/cef_browser.h"
#include "shell/core/host_names.h"
#include "tests/shell/http_server/raw_http.h"
#include "tests/support/cef_runtime.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_client.h"
#include "tests/support/temp_dir.h"

namespace lwv_shell {
namespace {

// The renderer side: what reaches the page.
class PageApp : public CefApp, public CefRenderProcessHandler {
 public:
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, CefProcessId,
                                CefRefPtr<CefProcessMessage> message) override {
    std::lock_guard<std::mutex> lock(mutex);
    received.push_back(message->GetName().ToString() + ":" +
                       message->GetArgumentList()->GetString(0).ToString() +
                       (frame->IsMain() ? "" : " (not main)"));
    return true;
  }
  std::vector<std::string> Received() {
    std::lock_guard<std::mutex> lock(mutex);
    return received;
  }
  std::mutex mutex;
  std::vector<std::string> received;
  IMPLEMENT_REFCOUNTING(PageApp);
};

class OAuthServerTest : public ::testing::Test {
 protected:
  OAuthServerTest()
      : app_(new PageApp()), runtime_(app_.get()), client_(new lwv_test::RecordingClient()) {
    client_->Serve("https://app.example/", "app");
    CefWindowInfo info;
    info.SetAsWindowless(0);
    EXPECT_TRUE(CefBrowserHost::CreateBrowser(info, client_.get(), "https://app.example/",
                                              CefBrowserSettings(), nullptr, nullptr));
    EXPECT_TRUE(runtime_.RunUntil([&] { return client_->Saw("OnLoadEnd main 200"); }));
  }
  ~OAuthServerTest() override {
    if (CefRefPtr<CefBrowser> browser = client_->browser()) {
      browser->GetHost()->CloseBrowser(true);
      runtime_.RunUntil([&] { return client_->closed(); });
    }
  }

  CefRefPtr<PageApp> app_;
  lwv_test::ScopedCefRuntime runtime_;
  CefRefPtr<lwv_test::RecordingClient> client_;
};

TEST_F(OAuthServerTest, RedirectGoesOnToTheSuccessPageAndReachesThePage) {
  // The folder it is given may be gone by the time a sign-in starts: it
  // serves no files from it.
  lwv_test::ScopedTempDir dir;
  const std::string removed = dir.Join("logs");
  ASSERT_EQ(0, mkdir(removed.c_str(), 0700));
  OAuthManager manager(client_->browser(), removed);
  ASSERT_EQ(0, rmdir(removed.c_str()));
  int port = -1;
  ASSERT_EQ(OAuthManager::kStarted, manager.StartServer(&port));
  ASSERT_GT(port, 0);

  // The path in another letter case is the same path; the query arrives as
  // sent, not decoded.
  std::string path = core::kSignInRedirectPath;
  for (char& c : path) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  lwv_test::HttpAnswer answer = lwv_test::Fetch(port, path + "?code=a%20b&state=x%26y");
  EXPECT_EQ(302, answer.status);
  EXPECT_EQ(core::kSignInSuccessPage, answer.Header("location"));
  EXPECT_NE(std::string::npos, answer.body.find(core::kSignInSuccessPage));
  ASSERT_TRUE(runtime_.RunUntil([&] { return !app_->Received().empty(); }));
  EXPECT_EQ(std::vector<std::string>{"oauthResponse:code=a%20b&state=x%26y"}, app_->Received());

  // A second start leaves the running server and the port alone.
  int second = -1;
  EXPECT_EQ(OAuthManager::kAlreadyRunning, manager.StartServer(&second));
  EXPECT_EQ(-1, second);
  EXPECT_TRUE(manager.StopServer());
  EXPECT_FALSE(lwv_test::CanConnect(port));
  EXPECT_FALSE(manager.StopServer());
  // Stopped, it starts again.
  EXPECT_EQ(OAuthManager::kStarted, manager.StartServer(&second));
  EXPECT_GT(second, 0);
}

TEST_F(OAuthServerTest, OtherRequestsAreRefusedAndSendNothing) {
  OAuthManager manager(client_->browser(), "/tmp");
  int port = -1;
  ASSERT_EQ(OAuthManager::kStarted, manager.StartServer(&port));
  lwv_test::ScopedLogCapture log;
  struct Case {
    std::string target;
    int status;
  };
  const Case cases[] = {
      {"/", 404},
      {std::string(core::kSignInRedirectPath) + "x?code=1", 404},
      // The redirect without its result: answered at once, not left waiting.
      {core::kSignInRedirectPath, 400},
      {std::string(core::kSignInRedirectPath) + "?", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(c.status, lwv_test::Fetch(port, c.target).status);
  }
  EXPECT_TRUE(log.Contains("OAuthServer EventHandler: the request didn't match the required uri "
                           "path. Send a 404 response back."));
  // A page whose own name was made to lead here can neither complete nor
  // forge a sign-in.
  EXPECT_EQ(421, lwv_test::SendRawRequest(
                     port, "GET " + std::string(core::kSignInRedirectPath) +
                               "?code=forged HTTP/1.1\r\nHost: evil.example:" +
                               std::to_string(port) + "\r\nConnection: close\r\n\r\n")
                     .status);
  // Nothing was sent to the page; a real redirect after them still is.
  EXPECT_EQ(302, lwv_test::Fetch(port, std::string(core::kSignInRedirectPath) + "?c=1").status);
  ASSERT_TRUE(runtime_.RunUntil([&] { return !app_->Received().empty(); }));
  EXPECT_EQ(std::vector<std::string>{"oauthResponse:c=1"}, app_->Received());
}

// Only the user's browser arriving at the redirect as a page of its own
// delivers the result: a web page open in that browser can reach the port
// too (a no-cors fetch, a frame, a pre-flight, other methods) and must not
// be able to hand the page a sign-in result of its choosing. Browsers that
// send no fetch metadata are still served; the real redirect comes from the
// sign-in site, so it is a cross-site navigation.
TEST_F(OAuthServerTest, OnlyATopLevelNavigationDeliversTheResult) {
  OAuthManager manager(client_->browser(), "/tmp");
  int port = -1;
  ASSERT_EQ(OAuthManager::kStarted, manager.StartServer(&port));
  struct Case {
    std::string method;
    std::vector<std::string> headers;
    int status;  // 302: delivered
  };
  const std::string navigation_from_elsewhere = "Sec-Fetch-Site: cross-site";
  const Case cases[] = {
      {"GET", {}, 302},
      {"GET", {"Sec-Fetch-Mode: no-cors", "Sec-Fetch-Dest: empty", navigation_from_elsewhere},
       404},
      {"GET", {"Sec-Fetch-Mode: navigate", "Sec-Fetch-Dest: iframe", navigation_from_elsewhere},
       404},
      {"GET", {"Sec-Fetch-Mode: cors", "Sec-Fetch-Dest: document"}, 404},
      {"OPTIONS",
       {"Origin: https://evil.example", "Access-Control-Request-Method: GET",
        "Sec-Fetch-Mode: cors", "Sec-Fetch-Dest: empty", navigation_from_elsewhere},
       404},
      {"HEAD", {}, 404},
      {"POST", {"Content-Length: 0"}, 404},
      {"GET",
       {"Sec-Fetch-Mode: navigate", "Sec-Fetch-Dest: document", navigation_from_elsewhere},
       302},
  };
  std::vector<std::string> expected;
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const Case& c = cases[i];
    const std::string query = "code=" + std::to_string(i);
    SCOPED_TRACE(query);
    const lwv_test::HttpAnswer answer = lwv_test::Fetch(
        port, std::string(core::kSignInRedirectPath) + "?" + query, c.headers, c.method);
    EXPECT_EQ(c.status, answer.status);
    if (c.status == 302) {
      EXPECT_EQ(core::kSignInSuccessPage, answer.Header("location"));
      expected.push_back("oauthResponse:" + query);
    }
  }
  // The last case was delivered; messages keep their order, so any other
  // would have arrived before it.
  ASSERT_TRUE(runtime_.RunUntil([&] { return app_->Received().size() >= expected.size(); }));
  EXPECT_EQ(expected, app_->Received());
}

// One local process holding more idle connections than the server has
// threads does not hold up the sign-in: its redirect is still answered and
// reaches the page while they are held, well before the head deadline
// (10 s) would free threads for it.
TEST_F(OAuthServerTest, ManyIdleConnectionsFromOneProcessDoNotStallTheRedirect) {
  OAuthManager manager(client_->browser(), "/tmp");
  int port = -1;
  ASSERT_EQ(OAuthManager::kStarted, manager.StartServer(&port));
  const lwv_test::HttpAnswer answer = lwv_test::FetchWhileIdleConnectionsAreHeld(
      port, std::string(core::kSignInRedirectPath) + "?code=1", /*idle_count=*/400,
      lwv_test::kIdleAttackAnswerDeadlineS);
  EXPECT_EQ(302, answer.status);
  ASSERT_TRUE(runtime_.RunUntil([&] { return !app_->Received().empty(); }));
  EXPECT_EQ(std::vector<std::string>{"oauthResponse:code=1"}, app_->Received());
}

TEST_F(OAuthServerTest, StartNeedsAFolderAndAPort) {
  lwv_test::ScopedLogCapture log;
  EXPECT_EQ(OAuthManager::kFailed, OAuthManager(client_->browser(), "").StartServer(nullptr));
  int port = -1;
  EXPECT_EQ(OAuthManager::kFailed, OAuthManager(client_->browser(), "").StartServer(&port));
  EXPECT_EQ(OAuthManager::kFailed, OAuthManager(nullptr, "/tmp").StartServer(&port));
  EXPECT_EQ(-1, port);
  EXPECT_TRUE(
      log.Contains("Root directory is empty or browser to notify is null in StartServer()."));
}

// A server that cannot listen fails the start; the next start tries again.
class RefusingOnceManager : public OAuthManager {
 public:
  using OAuthManager::OAuthManager;
  int starts = 0;

 protected:
  OAuthServer* CreateServer() override {
    class BusyServer : public OAuthServer {
     public:
      using OAuthServer::OAuthServer;
      bool StartServer(int, const std::string& root) override {
        return OAuthServer::StartServer(busy_port_, root);
      }
      int busy_port_ = 0;
    };
    auto* server = new BusyServer(nullptr);
    if (starts++ == 0) server->busy_port_ = taken_;
    return server;
  }

 public:
  int taken_ = 0;
};

TEST_F(OAuthServerTest, AStartThatCannotListenFailsAndTheNextTriesAgain) {
  OAuthManager holder(client_->browser(), "/tmp");
  int taken = 0;
  ASSERT_EQ(OAuthManager::kStarted, holder.StartServer(&taken));
  RefusingOnceManager manager(client_->browser(), "/tmp");
  manager.taken_ = taken;
  int port = -1;
  EXPECT_EQ(OAuthManager::kFailed, manager.StartServer(&port));
  EXPECT_EQ(-1, port);
  EXPECT_EQ(OAuthManager::kStarted, manager.StartServer(&port));
  EXPECT_GT(port, 0);
  EXPECT_NE(taken, port);
}

}  // namespace
}  // namespace lwv_shell
