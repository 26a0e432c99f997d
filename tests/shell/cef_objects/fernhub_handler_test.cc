// The static-content proxy driven through the layer's request pipeline,
// with a loopback HTTP server standing in for the static-content service:
// files it serves, files it does not have, a server that never answers, the
// origin taken from the referrer, and a request cancelled while its
// download runs.

#include "shell/cef_objects/fernhub_handler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "include/base/cef_callback.h"
#include "include/wrapper/cef_closure_task.h"
#include "shell/core/url_request_delegate.h"
#include "shell/linux/file_io_manager.h"
#include "tests/support/api_request.h"
#include "tests/support/cef_runtime.h"
#include "tests/support/log_capture.h"
#include "tests/support/resource_fetch.h"
#include "tests/support/test_http_server.h"

namespace lwv_shell {
namespace {

using lwv_test::FetchedResource;
using lwv_test::TestHttpServer;

// Downloads that give up on the address that never answers after a short
// time limit, so the test need not wait out the shell's own, and on every
// other address only after a generous one: a short limit for all of them
// turned a served file into a 404 on a loaded machine.
class QuickDownloads : public file_io::FileIOManager {
 public:
  // The path the loopback server holds open without ever answering; ReadDataFromURL matches it
  // anywhere in the URL, so the server's address and port in front of it do not matter.
  static constexpr const char* kNeverAnswered = "/lwv/never.zip";
  static constexpr int64_t kNeverAnsweredLimitMs = 300;
  static constexpr int64_t kServedLimitMs = 120 * 1000;
  // A request is refused, with false returned at once, only when the URL is null or empty, the
  // callback is null or the byte limit is negative. Otherwise the delegate is handed the limit,
  // callback and user data, the request is posted to TID_IO, and true is returned before any byte
  // moves, so every outcome, success or timeout, comes back later through the callback.
  bool ReadDataFromURL(const char* url, int max_body_bytes,
                       file_io::ReadDataFromURLCallback callback, void* user_data) override {
    if (!url || !*url || !callback || max_body_bytes < 0) return false;
    // For example, the full server URL ending in "/lwv/never.zip" gets 300 ms, while one ending in
    // "/lwv/config/app.json" gets 120000 ms.
    const int64_t limit_ms = std::string(url).find(kNeverAnswered) != std::string::npos
                                 ? kNeverAnsweredLimitMs
                                 : kServedLimitMs;
    CefRefPtr<file_io::URLRequestDelegate> delegate =
        new file_io::URLRequestDelegate(max_body_bytes, callback, user_data);
    // The task holds a counted reference to this manager, so the manager stays alive until
    // StartURLRequest has run, even if the fixture has let go of it.
    PostTask(TID_IO, CefCreateClosureTask(base::BindOnce(
                         &file_io::StartURLRequest, CefRefPtr<file_io::FileIOManagerBase>(this),
                         CefString(url), delegate, limit_ms)));
    return true;
  }
};

// Tells when it is destroyed.
class WatchedFernhubHandler : public FernhubResourceHandler {
 public:
  // The flag belongs to the test and must outlive the handler; it is atomic because the handler
  // may be released on a runtime thread while the test polls the flag.
  WatchedFernhubHandler(CefRefPtr<file_io::FileIOManagerBase> files, const std::string& url,
                        std::atomic<bool>* destroyed)
      : FernhubResourceHandler(files, url.c_str()), destroyed_(destroyed) {}
  ~WatchedFernhubHandler() override { *destroyed_ = true; }

 private:
  std::atomic<bool>* destroyed_;
};

class FernhubHandlerTest : public ::testing::Test {
 protected:
  // Every route is registered before Start, so no request can reach the server ahead of its
  // handler.
  void SetUp() override {
    ASSERT_TRUE(runtime_.initialized());
    server_.Handle("/lwv/config/app.json", [](const TestHttpServer::Request&) {
      return TestHttpServer::Reply{200, "application/json", "{\"channel\":\"release\"}", {}};
    });
    server_.Handle("/lwv/templates/index.html", [](const TestHttpServer::Request&) {
      // The explicit length of 14 keeps the NUL and the bytes after it, where a plain C string
      // would stop at three bytes.
      return TestHttpServer::Reply{200, "text/html", std::string("<p>\0binary</p>", 14), {}};
    });
    server_.Handle("/lwv/broken.xml", [](const TestHttpServer::Request&) {
      return TestHttpServer::Reply{500, "text/plain", "oops", {}};
    });
    server_.Handle("/lwv/huge.zip", [](const TestHttpServer::Request&) {
      return TestHttpServer::Reply{
          200, "application/zip",
          std::string(static_cast<size_t>(FernhubResourceHandler::kMaxFileBytes) + 1, 'z'), {}};
    });
    server_.HoldWithoutAnswer(QuickDownloads::kNeverAnswered);
    ASSERT_TRUE(server_.Start());
  }

  // The page's request for `path` of the service, with the given headers.
  FetchedResource Fetch(const std::string& path, const std::string& origin = "",
                        const std::string& referrer = "") {
    // The same URL is both the handler's target and the page's request URL.
    const std::string url = server_.Url(path);
    CefRefPtr<CefRequest> request = lwv_test::MakeApiRequest(url);
    // An empty argument sends no header at all, which is how the referrer and no-origin cases are
    // reached.
    if (!origin.empty()) request->SetHeaderByName("Origin", origin, true);
    if (!referrer.empty()) request->SetReferrer(referrer, REFERRER_POLICY_DEFAULT);
    // Every fetch shares files_, so each download gets the QuickDownloads time limits.
    return lwv_test::FetchResource(new FernhubResourceHandler(files_, url.c_str()), request);
  }

  lwv_test::ScopedCefRuntime runtime_;
  TestHttpServer server_;
  CefRefPtr<file_io::FileIOManagerBase> files_ = new QuickDownloads();
};

TEST_F(FernhubHandlerTest, AnswersWithTheServicesFileOr404) {
  const std::string app = "https://localhost:8443";
  struct Case {
    const char* name;
    std::string path;
    int status;
    const char* mime;
    std::string body;
  };
  // The expected MIME type follows the path's extension, not the server's Content-Type: the JSON
  // route is served as "application/json" yet answered as "text/json", a query after the extension
  // gives an empty type, and every 404 still carries one.
  const std::vector<Case> cases = {
      {"json file", "/lwv/config/app.json", 200, "text/json", "{\"channel\":\"release\"}"},
      {"the exact bytes", "/lwv/templates/index.html", 200, "text/html",
       std::string("<p>\0binary</p>", 14)},
      {"a query hides the extension", "/lwv/config/app.json?x=1", 200, "",
       "{\"channel\":\"release\"}"},
      {"missing on the service", "/lwv/missing.json", 404, "text/json", ""},
      {"the service fails", "/lwv/broken.xml", 404, "text/xml", ""},
      {"larger than a file passed on", "/lwv/huge.zip", 404, "application/x-zip-compressed", ""},
      {"the service never answers", QuickDownloads::kNeverAnswered, 404,
       "application/x-zip-compressed", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture per case, so the failure line checked below can only come from this case's
    // fetch.
    lwv_test::ScopedLogCapture log;
    FetchedResource result = Fetch(c.path, app);
    EXPECT_EQ(c.status, result.status);
    EXPECT_EQ(c.mime, result.mime_type);
    EXPECT_EQ(c.body, result.body);
    EXPECT_TRUE(lwv_test::HasStandardHeaders(result, app));
    // The failure line must be logged exactly when the answer is 404, and never for a served file.
    EXPECT_EQ(c.status == 404, log.Contains("FernhubResourceHandler request failed"));
  }
}

// An Origin header wins over the referrer; a referrer alone is cut to scheme, host and port,
// dropping "/editor/index.html?x=1"; with neither, the allowed origin is empty.
TEST_F(FernhubHandlerTest, WithoutAnOriginTheReferrersOriginIsAllowed) {
  FetchedResource from_referrer =
      Fetch("/lwv/config/app.json", "", "https://localhost:8443/editor/index.html?x=1");
  EXPECT_TRUE(lwv_test::HasStandardHeaders(from_referrer, "https://localhost:8443"));

  FetchedResource origin_wins = Fetch("/lwv/config/app.json", "https://a.example",
                                      "https://localhost:8443/editor/index.html");
  EXPECT_TRUE(lwv_test::HasStandardHeaders(origin_wins, "https://a.example"));

  FetchedResource neither = Fetch("/lwv/config/app.json");
  EXPECT_TRUE(lwv_test::HasStandardHeaders(neither, ""));
}

// Two ways a download cannot start: a real manager given an empty URL, refused by
// ReadDataFromURL's first check, and a null manager. Both must answer 404 with a zero length and
// log the failure.
TEST_F(FernhubHandlerTest, DownloadsThatCannotStartAnswer404AtOnce) {
  for (CefRefPtr<file_io::FileIOManagerBase> files :
       {CefRefPtr<file_io::FileIOManagerBase>(files_), CefRefPtr<file_io::FileIOManagerBase>()}) {
    lwv_test::ScopedLogCapture log;
    FetchedResource result = lwv_test::FetchResource(new FernhubResourceHandler(files, ""),
                                                     lwv_test::MakeApiRequest("https://x/a.json"));
    EXPECT_EQ(404, result.status);
    EXPECT_EQ(0, result.response_length);
    EXPECT_TRUE(log.Contains("FernhubResourceHandler request failed"));
  }
}

// The plain FileIOManager has none of QuickDownloads' limits, so this download lasts until the
// server lets go of the held request.
TEST_F(FernhubHandlerTest, TheHandlerOutlivesACancelledRequestUntilItsDownloadEnds) {
  std::atomic<bool> destroyed{false};
  const std::string url = server_.Url(QuickDownloads::kNeverAnswered);
  CefRefPtr<lwv_test::ResourceCollector> collector = new lwv_test::ResourceCollector;
  {
    // A download that outlasts the request: no time limit of ours.
    CefRefPtr<file_io::FileIOManagerBase> files = new file_io::FileIOManager();
    CefRefPtr<cef_runtime::ResourceLoad> load =
        cef_runtime::ResourceLoad::Start(new WatchedFernhubHandler(files, url, &destroyed),
                                         lwv_test::MakeApiRequest(url), collector);
    ASSERT_TRUE(load);
    // Cancelling only after the server has seen the request ensures the download is already under
    // way, not merely posted.
    ASSERT_TRUE(runtime_.RunUntil([&] { return !server_.requests().empty(); }));
    load->Cancel();
    ASSERT_TRUE(collector->WaitForCompletion());
  }
  EXPECT_EQ(ERR_ABORTED, collector->Get().error);
  EXPECT_FALSE(destroyed);  // the download still holds it

  server_.ReleaseHeld();  // the download ends, with an error
  // The handler is destroyed only after the released request has ended its download.
  EXPECT_TRUE(runtime_.RunUntil([&] { return destroyed.load(); }));
}

}  // namespace
}  // namespace lwv_shell
