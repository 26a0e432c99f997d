// /api/browser and /api/oauth through the real request pipeline: the list
// of installed browsers, an address opened in a stand-in browser program
// that records what it got, a local file served by its folder's preview
// server first, and the sign-in server started and stopped.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "shell/cef_objects/oauth_resource_handler.h"
#include "shell/cef_objects/preview_handler.h"
#include "shell/http_server/oauth_manager.h"
#include "shell/http_server/server_manager.h"
#include "shell/linux/file_io_manager.h"
#include "shell/linux/preview_manager.h"
#include "tests/shell/http_server/raw_http.h"
#include "tests/support/api_request.h"
#include "tests/support/held_call.h"
#include "tests/support/temp_dir.h"

namespace lwv_shell {
namespace {

using lwv_test::ApiUrl;
using lwv_test::ContinueRecorder;
using lwv_test::EncodeComponent;
using lwv_test::FetchedResource;
using lwv_test::Gate;

// A browser program on PATH that writes its arguments, NUL-separated, to
// <record>.args and exits.
void InstallRecordingBrowser(const std::string& bin, const std::string& name,
                             const std::string& record) {
  const std::string path = bin + "/" + name;
  std::ofstream(path) << "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"" << record << ".tmp\"\n"
                      << "/bin/mv \"" << record << ".tmp\" \"" << record << "\"\n";
  chmod(path.c_str(), 0700);
}

std::vector<std::string> ReadRecord(const std::string& path) {
  for (int i = 0; i < 1000 && access(path.c_str(), F_OK) != 0; ++i) usleep(10 * 1000);
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> args;
  for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
  return args;
}

class PreviewHandlerTest : public ::testing::Test {
 protected:
  PreviewHandlerTest()
      : path_("PATH", dir_.Join("bin").c_str()),
        files_(new file_io::FileIOManager()) {
    mkdir(dir_.Join("bin").c_str(), 0700);
    symlink("/usr/bin/which", dir_.Join("bin/which").c_str());
    InstallRecordingBrowser(dir_.Join("bin"), "firefox", dir_.Join("firefox.args"));
    // "opera" is known but not installed.
    preview_ = std::make_shared<PreviewManager>(
        BrowserTable{{"firefox", {"firefox"}}, {"opera", {"opera"}}});
  }

  FetchedResource Get(const std::string& query) {
    return lwv_test::FetchWithUiLoop(
        &runtime_, new PreviewHandler(preview_, files_, servers_),
        lwv_test::MakeApiRequest(ApiUrl("/api/browser", query)));
  }

  lwv_test::ScopedTempDir dir_;
  lwv_test::ScopedEnv path_;
  lwv_test::ScopedCefRuntime runtime_;
  CefRefPtr<file_io::FileIOManagerBase> files_;
  std::shared_ptr<PreviewManager> preview_;
  std::shared_ptr<http_server::ServerManager> servers_ =
      std::make_shared<http_server::ServerManager>();
};

TEST_F(PreviewHandlerTest, ListsAndOpensInTheNamedBrowser) {
  EXPECT_TRUE(lwv_test::IsApiAnswer(Get("method=LIST"), 204, "text/plain",
                                    "{\"browsers\":[\"firefox\"]}"));
  // The address arrives as one argument, whatever it holds.
  const std::string address = "https://example.com/a b?x=\"1\";y=`2`";
  FetchedResource opened =
      Get("method=open&browser=firefox&url=" + EncodeComponent(address));
  EXPECT_TRUE(lwv_test::IsApiAnswer(opened, 204, "text/plain", ""));
  EXPECT_TRUE(lwv_test::HasStandardHeaders(opened));
  EXPECT_EQ(std::vector<std::string>{address}, ReadRecord(dir_.Join("firefox.args")));

  struct Case {
    std::string query;
    int status;
  };
  const Case cases[] = {
      {"method=open&browser=opera&url=" + EncodeComponent("https://example.com/"), 404},
      {"method=open&url=" + EncodeComponent("https://example.com/"), 400},
      {"method=open&browser=firefox&url=plain%20words", 400},
      // Only web and file addresses reach a browser program.
      {"method=open&browser=firefox&url=" + EncodeComponent("javascript:alert(1)"), 400},
      {"method=open&browser=firefox&url=" + EncodeComponent("ftp://example.com/"), 400},
      {"method=open&browser=firefox&url=" + EncodeComponent("file:///no/such/file.html"), 404},
      {"method=show", 400},
      {"", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(c.status, Get(c.query).status);
  }
}

TEST_F(PreviewHandlerTest, ALocalFileOpensThroughItsFoldersPreviewServer) {
  mkdir(dir_.Join("project").c_str(), 0700);
  std::ofstream(dir_.Join("project/index.html")) << "<p>preview</p>";
  const std::string url = "file://" + dir_.Join("project/index.html");
  EXPECT_EQ(204, Get("method=open&browser=firefox&url=" + EncodeComponent(url)).status);
  const std::vector<std::string> args = ReadRecord(dir_.Join("firefox.args"));
  ASSERT_EQ(1u, args.size());
  ASSERT_EQ(0u, args[0].rfind("http://localhost:", 0)) << args[0];
  const int port = lwv_test::PortOfLocalhostUrl(args[0]);
  lwv_test::HttpAnswer page = lwv_test::Fetch(port, "/index.html");
  EXPECT_EQ(200, page.status);
  EXPECT_EQ("<p>preview</p>", page.body);
}

// Raised when the object that holds it is destroyed.
class DestructionFlag {
 public:
  void Raise() {
    std::lock_guard<std::mutex> lock(mutex_);
    raised_ = true;
    changed_.notify_all();
  }
  bool IsRaised() {
    std::lock_guard<std::mutex> lock(mutex_);
    return raised_;
  }
  bool WaitForRaise() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return raised_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool raised_ = false;
};

// A launcher whose default opener does not return until the gate opens, as
// `xdg-open` on a desktop where it runs the browser itself, then gives
// `default_result`; the named browser always opens.
class HeldDefaultOpener : public PreviewManagerBase {
 public:
  HeldDefaultOpener(Gate* gate, DestructionFlag* destroyed,
                    OpenUrlResult default_result = OPEN_URL_OPENED)
      : PreviewManagerBase(BrowserTable{{"firefox", {"firefox"}}}),
        gate_(gate),
        destroyed_(destroyed),
        default_result_(default_result) {}
  ~HeldDefaultOpener() override {
    if (destroyed_) destroyed_->Raise();
  }
  std::string GetAvailableBrowsers() override { return "\"firefox\""; }
  OpenUrlResult OpenUrlInBrowser(const char*, const char*) override { return OPEN_URL_OPENED; }
  OpenUrlResult OpenUrlInDefaultBrowser(const char* url) override {
    gate_->Wait(url);
    return default_result_;
  }

 private:
  Gate* const gate_;
  DestructionFlag* const destroyed_;
  const OpenUrlResult default_result_;
};

// Preview servers that do not start one until the gate opens, as behind a
// slow mount.
class HeldServerManager : public http_server::ServerManager {
 public:
  HeldServerManager(Gate* gate, DestructionFlag* destroyed) : gate_(gate), destroyed_(destroyed) {}
  ~HeldServerManager() override { destroyed_->Raise(); }
  bool GetServerForFile(const char* path, std::string* url) override {
    gate_->Wait(path);
    return ServerManager::GetServerForFile(path, url);
  }

 private:
  Gate* const gate_;
  DestructionFlag* const destroyed_;
};

// Opens the /api/browser request of `query` as the IO thread would; true
// when it went on to a worker.
bool StartOnWorker(CefRefPtr<PreviewHandler> handler, const std::string& query,
                   CefRefPtr<CefCallback> callback) {
  bool handle_request = true;
  return handler->Open(lwv_test::MakeApiRequest(ApiUrl("/api/browser", query)), handle_request,
                       callback) &&
         !handle_request;
}

// The status the handler answers with; *length gets its declared length.
int AnsweredStatus(CefRefPtr<PreviewHandler> handler, int64_t* length) {
  CefRefPtr<CefResponse> response = CefResponse::Create();
  CefString redirect;
  handler->GetResponseHeaders(response, *length, redirect);
  return response->GetStatus();
}

// The browser's IO thread serves every load of the shell: a default opener
// that takes its time must not hold it, so Open hands the work on and
// returns while the opener still runs.
TEST_F(PreviewHandlerTest, OpeningInTheDefaultBrowserDoesNotHoldTheIoThread) {
  Gate gate(false);
  CefRefPtr<PreviewHandler> handler =
      new PreviewHandler(std::make_shared<HeldDefaultOpener>(&gate, nullptr), files_, servers_);
  CefRefPtr<ContinueRecorder> callback = new ContinueRecorder;
  const std::string address = "https://example.com/";
  EXPECT_TRUE(StartOnWorker(handler, "method=open&usedefaultapp=true&url=" +
                                         EncodeComponent(address), callback));
  EXPECT_EQ(address, gate.WaitForArrival());
  EXPECT_FALSE(callback->HasContinued());
  // No assertion ends the test before this: the worker must not stay held.
  gate.Release();
  ASSERT_TRUE(callback->WaitForContinue());
  int64_t length = -1;
  EXPECT_EQ(204, AnsweredStatus(handler, &length));
  EXPECT_EQ(0, length);
}

// The client lets go of its launcher and preview servers when the shell
// shuts down, while an abandoned worker may still be opening: a default
// opener that waits and then fails over to a named browser, or a file whose
// folder server is not there yet. The worker's request keeps both.
TEST_F(PreviewHandlerTest, AWorkerStillOpeningKeepsTheManagersItUses) {
  mkdir(dir_.Join("project").c_str(), 0700);
  std::ofstream(dir_.Join("project/index.html")) << "<p>preview</p>";
  const std::string file_path = dir_.Join("project/index.html");
  struct Case {
    const char* name;
    std::string url;
    bool hold_servers;
  };
  const Case cases[] = {
      {"held default opener", "https://example.com/", false},
      {"held preview server", "file://" + file_path, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Gate gate(false);
    Gate open_gate(true);
    DestructionFlag opener_gone;
    DestructionFlag servers_gone;
    auto opener = std::make_shared<HeldDefaultOpener>(c.hold_servers ? &open_gate : &gate,
                                                      &opener_gone, OPEN_URL_LAUNCH_FAILED);
    auto servers = std::make_shared<HeldServerManager>(c.hold_servers ? &gate : &open_gate,
                                                       &servers_gone);
    CefRefPtr<PreviewHandler> handler = new PreviewHandler(opener, files_, servers);
    CefRefPtr<ContinueRecorder> callback = new ContinueRecorder;
    EXPECT_TRUE(StartOnWorker(
        handler, "method=open&usedefaultapp=true&browser=firefox&url=" + EncodeComponent(c.url),
        callback));
    EXPECT_EQ(c.hold_servers ? file_path : c.url, gate.WaitForArrival());
    // The owner lets go while the worker waits.
    opener.reset();
    servers.reset();
    EXPECT_FALSE(opener_gone.IsRaised());
    EXPECT_FALSE(servers_gone.IsRaised());
    gate.Release();
    ASSERT_TRUE(callback->WaitForContinue());
    int64_t length = -1;
    EXPECT_EQ(204, AnsweredStatus(handler, &length));
    EXPECT_FALSE(opener_gone.IsRaised());
    EXPECT_FALSE(servers_gone.IsRaised());
    // They go with the last reference to the request, the test's or the
    // ending worker's.
    handler = nullptr;
    EXPECT_TRUE(opener_gone.WaitForRaise());
    EXPECT_TRUE(servers_gone.WaitForRaise());
  }
}

class SignInHandlerTest : public ::testing::Test {
 protected:
  FetchedResource Get(std::shared_ptr<OAuthManager> manager, const std::string& query) {
    return lwv_test::FetchWithUiLoop(&runtime_, new OAuthResourceHandler(manager),
                                     lwv_test::MakeApiRequest(ApiUrl("/api/oauth", query)));
  }
  lwv_test::ScopedCefRuntime runtime_;
};

// A manager with a browser the server could tell; the server's requests
// are not made here.
class StandInBrowser : public CefBrowser {
 public:
  bool IsValid() override { return false; }
  CefRefPtr<CefBrowserHost> GetHost() override { return nullptr; }
  int GetIdentifier() override { return 1; }
  bool IsSame(CefRefPtr<CefBrowser>) override { return false; }
  CefRefPtr<CefFrame> GetMainFrame() override { return nullptr; }
  CefRefPtr<CefFrame> GetFrame(int64_t) override { return nullptr; }
  CefRefPtr<CefFrame> GetFrame(const CefString&) override { return nullptr; }
  void GetFrameNames(std::vector<CefString>&) override {}
  void GoBack() override {}
  void GoForward() override {}
  void Reload() override {}
  void ReloadIgnoreCache() override {}
  void StopLoad() override {}
  IMPLEMENT_REFCOUNTING(StandInBrowser);
};

TEST_F(SignInHandlerTest, StartsOnceAndStopsOnce) {
  auto manager = std::make_shared<OAuthManager>(new StandInBrowser(), "/tmp");
  FetchedResource started = Get(manager, "method=startServer");
  EXPECT_EQ(200, started.status);
  EXPECT_EQ("text/json", started.mime_type);
  ASSERT_EQ(0u, started.body.rfind("{\"port\":", 0)) << started.body;
  const int port = std::stoi(started.body.substr(8));
  EXPECT_TRUE(lwv_test::CanConnect(port));

  EXPECT_TRUE(lwv_test::IsApiAnswer(Get(manager, "method=startserver"), 204, "text/json", ""));
  EXPECT_EQ(200, Get(manager, "method=STOPSERVER").status);
  EXPECT_FALSE(lwv_test::CanConnect(port));
  EXPECT_EQ(500, Get(manager, "method=stopServer").status);
  EXPECT_EQ(400, Get(manager, "method=restart").status);
  EXPECT_EQ(400, Get(manager, "").status);
  EXPECT_EQ(500, Get(nullptr, "method=startServer").status);
}

}  // namespace
}  // namespace lwv_shell
