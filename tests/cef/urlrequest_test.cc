// URL requests against a real HTTP server on 127.0.0.1: bodies, HTTP error
// statuses, unreachable and silent servers, uploads, redirects,
// credentials and cancellation.

#include "include/cef_urlrequest.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "include/base/cef_callback.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "runtime/url_request_settings.h"
#include "tests/support/cef_runtime.h"
#include "tests/support/test_http_server.h"
#include "tests/support/wait_until.h"

namespace {

using lwv_test::TestHttpServer;

// Records what a request reports and checks that it reports on TID_IO.
class RecordingClient : public CefURLRequestClient {
 public:
  // What GetAuthCredentials does: nothing (decline) or answer.
  bool answer_credentials = false;
  // Cancel the request when its first data arrives.
  bool cancel_on_data = false;
  // With cancel_on_data: the transfer had ended when the request was cancelled.
  bool transfer_ended = false;
  // The request, kept as the shell's download delegate keeps it.
  CefRefPtr<CefURLRequest> kept_request;

  // Runs once per request and snapshots status, error and response under mutex_ before setting
  // completed, so a waiter woken by the notify reads a full result. Notifying while the lock is
  // held is harmless: the waiter takes the lock again before it checks completed.
  void OnRequestComplete(CefRefPtr<CefURLRequest> request) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Every callback ANDs the thread check into on_io_only, so a single call off TID_IO leaves it
    // false for the rest of the request.
    CheckThread();
    status = request->GetRequestStatus();
    error = request->GetRequestError();
    response = request->GetResponse();
    completed = true;
    changed_.notify_all();
  }
  // Only the latest figures are kept. For the two-piece upload of "a=1" and "&b=2", both end at 3
  // + 4 = 7 bytes.
  void OnUploadProgress(CefRefPtr<CefURLRequest>, int64_t current, int64_t total) override {
    std::lock_guard<std::mutex> lock(mutex_);
    CheckThread();
    upload_current = current;
    upload_total = total;
  }
  // The total is ignored. The body cases compare the last current value with the number of bytes
  // that reached OnDownloadData.
  void OnDownloadProgress(CefRefPtr<CefURLRequest>, int64_t current, int64_t) override {
    std::lock_guard<std::mutex> lock(mutex_);
    CheckThread();
    download_current = current;
  }
  void OnDownloadData(CefRefPtr<CefURLRequest> request, const void* data,
                      size_t length) override {
    std::lock_guard<std::mutex> lock(mutex_);
    CheckThread();
    // Chunks are appended in the order they arrive, so body is the whole payload once the request
    // completes.
    body.append(static_cast<const char*>(data), length);
    changed_.notify_all();
    // The wait polls RunningURLRequestTransfers while mutex_ is held and while this callback still
    // occupies TID_IO. It records in transfer_ended whether the count reached zero before the
    // limit passed, so the cancel test knows the transfer had finished before Cancel ran.
    if (cancel_on_data) {
      // Once the transfer itself has ended, before the client is told.
      transfer_ended = lwv_test::WaitUntil(
          [] { return cef_runtime::RunningURLRequestTransfers() == 0; }, 15000, 1);
      request->Cancel();
    }
  }
  bool GetAuthCredentials(bool is_proxy, const CefString& host, int port, const CefString& realm,
                          const CefString& scheme, CefRefPtr<CefAuthCallback> callback) override {
    std::lock_guard<std::mutex> lock(mutex_);
    CheckThread();
    auth_asked = std::string(is_proxy ? "proxy " : "") + host.ToString() + ":" +
                 std::to_string(port) + " " + realm.ToString() + " " + scheme.ToString();
    // Declining lets the 401 reply finish as an ordinary successful response whose body is
    // "denied".
    if (!answer_credentials) return false;
    // Answer from another thread, as a dialog would.
    std::thread([callback] { callback->Continue("user", "secret"); }).detach();
    return true;
  }

  // Returns false if the timeout passes first. The predicate also covers a completion that
  // happened before the wait began and any spurious wakeups.
  bool WaitForCompletion(int timeout_ms = 15000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [this] { return completed; });
  }
  // Wakes on the first chunk instead of on completion, since OnDownloadData notifies the same
  // condition variable.
  bool WaitForBody(int timeout_ms = 15000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [this] { return !body.empty(); });
  }

  // The fields below are written by callbacks under mutex_. The test body reads them only after
  // WaitForCompletion returns, and that wait takes the same lock.
  bool completed = false;
  // Starts true and can only be cleared, by CheckThread.
  bool on_io_only = true;
  CefURLRequest::Status status = UR_UNKNOWN;
  CefURLRequest::ErrorCode error = ERR_NONE;
  CefRefPtr<CefResponse> response;
  std::string body;
  std::string auth_asked;
  int64_t download_current = 0;
  int64_t upload_current = 0;
  int64_t upload_total = 0;

 private:
  // Has to be called with mutex_ held, because on_io_only is shared with the test thread.
  void CheckThread() { on_io_only = on_io_only && CefCurrentlyOn(TID_IO); }
  std::mutex mutex_;
  std::condition_variable changed_;
  IMPLEMENT_REFCOUNTING(RecordingClient);
};

// Creates the request on TID_IO, as the shell does, and hands it back.
CefRefPtr<CefURLRequest> StartOnIO(CefRefPtr<CefRequest> request,
                                   CefRefPtr<CefURLRequestClient> client) {
  std::mutex mutex;
  std::condition_variable created;
  bool done = false;
  CefRefPtr<CefURLRequest> url_request;
  CefPostTask(TID_IO, CefCreateClosureTask(base::BindOnce(
                          [](CefRefPtr<CefRequest> r, CefRefPtr<CefURLRequestClient> c,
                             CefRefPtr<CefURLRequest>* out, std::mutex* m,
                             std::condition_variable* cv, bool* d) {
                            // Create runs before the lock is taken, and its result, null when
                            // refused, is stored under it.
                            CefRefPtr<CefURLRequest> made = CefURLRequest::Create(r, c, nullptr);
                            std::lock_guard<std::mutex> lock(*m);
                            *out = made;
                            *d = true;
                            cv->notify_all();
                          },
                          request, client, &url_request, &mutex, &created, &done)));
  // mutex, created, done and url_request live on this stack frame. The task's pointers to them
  // stay valid because this function blocks until done is set.
  std::unique_lock<std::mutex> lock(mutex);
  // The predicate covers a task that finished before the wait started.
  created.wait(lock, [&] { return done; });
  return url_request;
}

// Builds a plain GET for the given URL with no body or extra headers.
CefRefPtr<CefRequest> Get(const std::string& url) {
  CefRefPtr<CefRequest> request = CefRequest::Create();
  request->SetURL(url);
  request->SetMethod("GET");
  return request;
}

// runtime_ is declared before server_, so the server is destroyed before the runtime.
class URLRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reply sends X-Custom before X-Alpha. The response test expects the folded value to be
    // joined as "one two" and the header to be found regardless of case.
    server_.Handle("/hello", [](const TestHttpServer::Request&) {
      // X-Alpha is folded onto a second line, after a header that sorts
      // behind it.
      return TestHttpServer::Reply{200, "text/html; charset=UTF-8", "hello body",
                                   {{"X-Custom", "1"}, {"X-Alpha", "one\r\n two"}}};
    });
    // A redirect with a body of its own, which is never delivered.
    server_.Handle("/old", [](const TestHttpServer::Request&) {
      // The response test expects the redirect to be followed to /hello, with that page's body and
      // final URL.
      return TestHttpServer::Reply{302, "text/plain", "moved", {{"Location", "/hello"}}};
    });
    // Echoes "method|body|x-token|referer" with status 201. A header that is absent leaves its
    // field empty.
    server_.Handle("/echo", [](const TestHttpServer::Request& r) {
      std::string header = r.headers.count("x-token") ? r.headers.at("x-token") : "";
      std::string referer = r.headers.count("referer") ? r.headers.at("referer") : "";
      return TestHttpServer::Reply{201, "text/plain", r.method + "|" + r.body + "|" + header + "|" + referer, {}};
    });
    // Without the expected Authorization value the handler answers 401 with a Basic challenge for
    // realm "files", which is what triggers GetAuthCredentials.
    server_.Handle("/private", [](const TestHttpServer::Request& r) {
      // "user:secret" in Basic form.
      if (r.headers.count("authorization") && r.headers.at("authorization") == "Basic dXNlcjpzZWNyZXQ=") {
        return TestHttpServer::Reply{200, "text/plain", "welcome", {}};
      }
      return TestHttpServer::Reply{401, "text/plain", "denied", {{"WWW-Authenticate", "Basic realm=\"files\""}}};
    });
    // Requests to /silent get no reply until ReleaseHeld, which the timeout and cancel cases rely
    // on.
    server_.HoldWithoutAnswer("/silent");
    ASSERT_TRUE(server_.Start());
  }

  lwv_test::ScopedCefRuntime runtime_;
  TestHttpServer server_;
};

// /missing has no handler, so the case expects the server's own 404 with body "not found".
TEST_F(URLRequestTest, AnswersCompleteWithTheirHttpStatus) {
  struct Case {
    const char* path;
    int status;
    const char* body;
    const char* mime_type;
  };
  const Case cases[] = {
      {"/hello", 200, "hello body", "text/html"},
      {"/missing", 404, "not found", "text/plain"},
      {"/old", 200, "hello body", "text/html"},  // the redirect is followed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    CefRefPtr<RecordingClient> client = new RecordingClient;
    CefRefPtr<CefURLRequest> request = StartOnIO(Get(server_.Url(c.path)), client);
    ASSERT_TRUE(request);
    ASSERT_TRUE(client->WaitForCompletion());
    EXPECT_TRUE(client->on_io_only);
    // An HTTP error status still ends as UR_SUCCESS with ERR_NONE; only the response status shows
    // the 404.
    EXPECT_EQ(UR_SUCCESS, client->status);
    EXPECT_EQ(ERR_NONE, client->error);
    ASSERT_TRUE(client->response);
    EXPECT_EQ(c.status, client->response->GetStatus());
    EXPECT_EQ(c.mime_type, client->response->GetMimeType().ToString());
    EXPECT_EQ(c.body, client->body);
    // download_current must equal the bytes delivered, for example 10 for "hello body".
    EXPECT_EQ(static_cast<int64_t>(client->body.size()), client->download_current);
    EXPECT_TRUE(client->response->IsReadOnly());
  }
}

TEST_F(URLRequestTest, ResponseCarriesHeadersCharsetAndFinalAddress) {
  CefRefPtr<RecordingClient> client = new RecordingClient;
  StartOnIO(Get(server_.Url("/old")), client);
  ASSERT_TRUE(client->WaitForCompletion());
  ASSERT_TRUE(client->response);
  EXPECT_EQ("1", client->response->GetHeaderByName("x-custom").ToString());
  EXPECT_EQ("one two", client->response->GetHeaderByName("X-Alpha").ToString());
  // The charset is split off the content type "text/html; charset=UTF-8", leaving the MIME type
  // "text/html".
  EXPECT_EQ("UTF-8", client->response->GetCharset().ToString());
  EXPECT_EQ("OK", client->response->GetStatusText().ToString());
  // GetURL reports the address after the redirect, not the /old address that was requested.
  EXPECT_EQ(server_.Url("/hello"), client->response->GetURL().ToString());
}

TEST_F(URLRequestTest, FailuresEndAsFailedWithNetErrors) {
  // Nothing listens on this port, so the connection is refused rather than left hanging.
  const int unused_port = lwv_test::FindUnusedLocalPort();
  ASSERT_GT(unused_port, 0);
  struct Case {
    std::string url;
    cef_errorcode_t error;
  };
  const Case cases[] = {
      {"http://127.0.0.1:" + std::to_string(unused_port) + "/", ERR_CONNECTION_REFUSED},
      // A TLS handshake with a plain HTTP server.
      {"https://127.0.0.1:" + std::to_string(server_.port()) + "/hello", ERR_SSL_PROTOCOL_ERROR},
      {"ftp://127.0.0.1/file", ERR_UNKNOWN_URL_SCHEME},
      {"not a url", ERR_INVALID_URL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    CefRefPtr<RecordingClient> client = new RecordingClient;
    CefRefPtr<CefURLRequest> request = StartOnIO(Get(c.url), client);
    ASSERT_TRUE(request);
    ASSERT_TRUE(client->WaitForCompletion());
    EXPECT_EQ(UR_FAILED, client->status);
    EXPECT_EQ(c.error, client->error);
    // The status read from the request itself must agree with the one captured in
    // OnRequestComplete.
    EXPECT_EQ(UR_FAILED, request->GetRequestStatus());
  }
}

TEST_F(URLRequestTest, ServerThatNeverAnswersFailsAtTheTimeLimit) {
  // A 300 ms idle limit makes the held /silent request fail quickly.
  cef_runtime::SetURLRequestIdleTimeoutMs(300);
  CefRefPtr<RecordingClient> client = new RecordingClient;
  StartOnIO(Get(server_.Url("/silent")), client);
  const bool completed = client->WaitForCompletion();
  // Restored before any assertion can end the test early, so later tests keep the default. Passing
  // 0 is expected to bring back kDefaultURLRequestIdleTimeoutMs.
  cef_runtime::SetURLRequestIdleTimeoutMs(0);
  server_.ReleaseHeld();
  ASSERT_TRUE(completed);
  EXPECT_EQ(UR_FAILED, client->status);
  EXPECT_EQ(ERR_TIMED_OUT, client->error);
  EXPECT_EQ(cef_runtime::kDefaultURLRequestIdleTimeoutMs,
            cef_runtime::GetURLRequestIdleTimeoutMs());
}

TEST_F(URLRequestTest, CancelEndsAPendingRequest) {
  CefRefPtr<RecordingClient> client = new RecordingClient;
  CefRefPtr<CefURLRequest> request = StartOnIO(Get(server_.Url("/silent")), client);
  ASSERT_TRUE(request);
  // Right after creation the request is still in flight.
  EXPECT_EQ(UR_IO_PENDING, request->GetRequestStatus());
  // Wait until the server has the request, then cancel on TID_IO.
  EXPECT_TRUE(lwv_test::WaitUntil([&] { return !server_.requests().empty(); }, 5000, 10));
  CefPostTask(TID_IO, CefCreateClosureTask(base::BindOnce(
                          [](CefRefPtr<CefURLRequest> r) { r->Cancel(); }, request)));
  ASSERT_TRUE(client->WaitForCompletion());
  server_.ReleaseHeld();
  EXPECT_EQ(UR_CANCELED, client->status);
  EXPECT_EQ(ERR_ABORTED, client->error);
}

TEST_F(URLRequestTest, CancelBeforeTheClientWasToldWins) {
  CefRefPtr<RecordingClient> client = new RecordingClient;
  client->cancel_on_data = true;
  StartOnIO(Get(server_.Url("/hello")), client);
  ASSERT_TRUE(client->WaitForCompletion());
  EXPECT_TRUE(client->transfer_ended);
  EXPECT_EQ(UR_CANCELED, client->status);
  EXPECT_EQ(ERR_ABORTED, client->error);
  // The whole body had already been delivered, yet the Cancel made inside OnDownloadData still
  // decides the final status.
  EXPECT_EQ("hello body", client->body);
}

TEST_F(URLRequestTest, UploadsBodyHeadersAndReferrer) {
  CefRefPtr<CefRequest> request = CefRequest::Create();
  request->SetURL(server_.Url("/echo"));
  request->SetMethod("POST");
  CefRefPtr<CefPostData> post_data = CefPostData::Create();
  for (const char* piece : {"a=1", "&b=2"}) {
    CefRefPtr<CefPostDataElement> element = CefPostDataElement::Create();
    // SetToBytes gets the length from strlen, so no terminating NUL is uploaded.
    element->SetToBytes(std::strlen(piece), piece);
    post_data->AddElement(element);
  }
  request->SetPostData(post_data);
  request->SetHeaderByName("X-Token", "t1", true);
  request->SetReferrer("http://user:pw@app.example/page#frag", REFERRER_POLICY_DEFAULT);

  CefRefPtr<RecordingClient> client = new RecordingClient;
  StartOnIO(request, client);
  ASSERT_TRUE(client->WaitForCompletion());
  EXPECT_EQ(UR_SUCCESS, client->status);
  ASSERT_TRUE(client->response);
  EXPECT_EQ(201, client->response->GetStatus());
  EXPECT_EQ("POST|a=1&b=2|t1|http://app.example/page", client->body);
  EXPECT_EQ(7, client->upload_total);
  EXPECT_EQ(7, client->upload_current);
}

TEST_F(URLRequestTest, CredentialsAreAskedForAndUsed) {
  // Each pass uses a fresh client. Both passes must ask for credentials and end as UR_SUCCESS,
  // differing only in the 200 or 401 response.
  for (bool answer : {false, true}) {
    SCOPED_TRACE(answer);
    CefRefPtr<RecordingClient> client = new RecordingClient;
    client->answer_credentials = answer;
    StartOnIO(Get(server_.Url("/private")), client);
    ASSERT_TRUE(client->WaitForCompletion());
    EXPECT_EQ(UR_SUCCESS, client->status);
    EXPECT_EQ("127.0.0.1:" + std::to_string(server_.port()) + " files basic", client->auth_asked);
    ASSERT_TRUE(client->response);
    EXPECT_EQ(answer ? 200 : 401, client->response->GetStatus());
    EXPECT_EQ(answer ? "welcome" : "denied", client->body);
  }
}

TEST_F(URLRequestTest, CreateNeedsALayerThreadAndArguments) {
  CefRefPtr<RecordingClient> client = new RecordingClient;
  CefRefPtr<CefURLRequest> made_elsewhere;
  // A bare std::thread is not a layer thread, so Create returns null there.
  std::thread([&] { made_elsewhere = CefURLRequest::Create(Get(server_.Url("/hello")), client, nullptr); })
      .join();
  EXPECT_FALSE(made_elsewhere);
  // Even on TID_IO, a null request or a null client is refused with a null result.
  EXPECT_FALSE(StartOnIO(nullptr, client));
  EXPECT_FALSE(StartOnIO(Get(server_.Url("/hello")), nullptr));
}

TEST(URLRequestShutdownTest, ShutdownCancelsRunningRequestsWithoutTellingTheirClients) {
  TestHttpServer server;
  server.HoldWithoutAnswer("/silent");
  ASSERT_TRUE(server.Start());
  // Counted before the runtime starts, so the check after shutdown includes the runtime's threads
  // in the comparison.
  const size_t threads_before = lwv_test::CountProcessThreads();
  CefRefPtr<RecordingClient> client = new RecordingClient;
  {
    lwv_test::ScopedCefRuntime runtime;
    ASSERT_TRUE(runtime.initialized());
    // The client holds the request and the request holds the client, which forms a reference
    // cycle.
    client->kept_request = StartOnIO(Get(server.Url("/silent")), client);
    ASSERT_TRUE(client->kept_request);
    ASSERT_TRUE(lwv_test::WaitUntil([&] { return !server.requests().empty(); }, 5000, 10));
  }
  // The transfer thread is gone, the client was never called, and the
  // request let the client go although the client keeps the request.
  EXPECT_EQ(threads_before, lwv_test::WaitForProcessThreads(threads_before));
  EXPECT_FALSE(client->completed);
  // The request is never told it ended and still reads UR_IO_PENDING after shutdown.
  EXPECT_EQ(UR_IO_PENDING, client->kept_request->GetRequestStatus());
  EXPECT_TRUE(client->HasOneRef());
  // Dropping the client's reference frees the request; the cycle is already broken on the
  // request's side.
  client->kept_request = nullptr;
  server.ReleaseHeld();
}

}  // namespace
