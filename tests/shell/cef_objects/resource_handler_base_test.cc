// The handler framework driven through the layer's request pipeline, as a
// page's requests are: CORS pre-flights, the standard headers, requests
// answered at once and on a worker, and a worker that cannot start.

#include "shell/cef_objects/resource_handler_base.h"

#include <sys/resource.h>

#include <atomic>
#include <string>

#include <gtest/gtest.h>

#include "include/cef_task.h"
#include "shell/core/cef_utilities.h"
#include "shell/core/url_utils.h"
#include "tests/support/cef_runtime.h"
#include "tests/support/log_capture.h"
#include "tests/support/resource_fetch.h"
#include "tests/support/unprivileged.h"

namespace lwv_shell {
namespace {

using lwv_test::FetchedResource;
using lwv_test::FetchResource;
using lwv_test::MakeRequest;

// Sun, 06 Nov 1994 08:49:37 GMT
constexpr time_t kNow = 784111777;
// The HTTP-date text of kNow. Every expected Date and Expires header is compared to it, so the
// framework must format exactly this from the clock that GetCurrentTime fixes.
constexpr char kNowText[] = "Sun, 06 Nov 1994 08:49:37 GMT";

// A threaded handler of the usual shape: "?text=..." is echoed by the
// worker; a request without it is answered 400 at once.
class EchoHandler : public ThreadedResourceHandlerBase {
 public:
  // Counts each call, so tests can show that pre-flights and refused Open calls never get here.
  // Without a "text" parameter it answers 400 at once by setting handle_request and returning
  // true. Otherwise it keeps the callback for DoWork and lets StartWorker decide handle_request,
  // passing &status_ so the framework has a status to set when no worker runs; the last test
  // expects 500 there.
  bool HandleRequest(CefRefPtr<CefRequest> request, bool& handle_request,
                     CefRefPtr<CefCallback> callback) override {
    handle_request_calls_++;
    core::QueryParameterMap params;
    core::ParseQueryString(core::GetUrlQuery(request->GetURL().ToString().c_str()).c_str(),
                           &params);
    text_ = params["text"];
    // An absent parameter and an empty one both count as missing.
    if (text_.empty()) {
      status_ = 400;
      handle_request = true;
      return true;
    }
    callback_ = callback;
    return StartWorker(callback, handle_request, &status_);
  }

  // Records whether the work ran on the IO thread; the ordinary-answers test expects it did not.
  // Continue comes last, after the status and body are set, so the header step sees them.
  void DoWork() override {
    worker_on_io_ = CefCurrentlyOn(TID_IO);
    status_ = 200;
    response_.SetString(text_.c_str());
    callback_->Continue();
  }

  void SetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& response_length,
                          CefString& /*redirect_url*/) override {
    // A HEAD answer declares length 0, so its Content-Length header is "0" and no body is read, as
    // the "head in any letter case" case expects.
    response_length = is_head_ ? 0 : response_.GetSize();
    response->SetStatus(status_);
    response->SetMimeType("text/plain");
    CefResponse::HeaderMap headers;
    // The tests expect this to produce Access-Control-Allow-Origin, Cache-Control, Date, Expires
    // and Content-Length, and nothing else, for ordinary answers.
    AddStandardHeaders(&headers, response_length);
    response->SetHeaderMap(headers);
  }

  bool Read(void* data_out, int bytes_to_read, int& bytes_read,
            CefRefPtr<CefResourceReadCallback> /*callback*/) override {
    return response_.Read(data_out, bytes_to_read, &bytes_read);
  }

  void Cancel() override {}
  time_t GetCurrentTime() override { return kNow; }

  std::atomic<int> handle_request_calls_{0};
  // Starts true, so a handler whose DoWork never ran reads as true; the 400 case skips its check
  // and the thread-limit test relies on it staying true.
  std::atomic<bool> worker_on_io_{true};

 private:
  std::string text_;
  int status_ = 0;
  ResponseData response_;
  CefRefPtr<CefCallback> callback_;

  IMPLEMENT_REFCOUNTING(EchoHandler);
};

// Only what every handler must implement; the framework does the rest.
class BareHandler : public ResourceHandlerBase {
 public:
  // Cancel is the only member the framework does not supply.
  void Cancel() override {}
  IMPLEMENT_REFCOUNTING(BareHandler);
};

// Merges the given headers into those MakeRequest already set, instead of replacing the whole map.
CefRefPtr<CefRequest> Request(const std::string& method, const std::string& url,
                              const CefRequest::HeaderMap& headers) {
  CefRefPtr<CefRequest> request = MakeRequest(url, method);
  CefRequest::HeaderMap all;
  request->GetHeaderMap(all);
  all.insert(headers.begin(), headers.end());
  request->SetHeaderMap(all);
  return request;
}

class ResourceHandlerBaseTest : public ::testing::Test {
 protected:
  lwv_test::ScopedCefRuntime runtime_;
};

TEST_F(ResourceHandlerBaseTest, PreflightIsAnsweredByTheFramework) {
  const std::string origin = "https://app.lumenweave.example";
  struct Case {
    const char* method;
    const char* requested;  // Access-Control-Request-Headers, or null
  };
  // The letter case of the method varies, so pre-flight detection must ignore case. A null header
  // list checks that Access-Control-Allow-Headers is only sent when headers were requested.
  const Case cases[] = {{"OPTIONS", "content-type,x-token"}, {"options", nullptr},
                        {"OpTiOnS", "x-a"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    CefRequest::HeaderMap headers = {{"Origin", origin}};
    if (c.requested) headers.insert({"Access-Control-Request-Headers", c.requested});
    CefRefPtr<EchoHandler> handler = new EchoHandler;
    FetchedResource result = FetchResource(
        handler, Request(c.method, "https://shell.lumenweave.example/api/x?text=a", headers));
    // A pre-flight is a complete 200 answer with no body, no mime type, and only the CORS headers
    // plus Date.
    ASSERT_TRUE(result.completed);
    EXPECT_EQ(ERR_NONE, result.error);
    EXPECT_EQ(200, result.status);
    EXPECT_EQ(0, result.response_length);
    EXPECT_EQ("", result.body);
    EXPECT_EQ("", result.mime_type);
    CefResponse::HeaderMap expected = {
        {"Access-Control-Allow-Origin", origin},
        {"Access-Control-Allow-Methods", "POST,PUT,GET,DELETE,OPTIONS"},
        {"Access-Control-Max-Age", "3600"},
        {"Date", kNowText},
    };
    if (c.requested) expected.insert({"Access-Control-Allow-Headers", c.requested});
    EXPECT_EQ(expected, result.headers);
    // Zero calls prove the framework answered the pre-flight without consulting the handler, even
    // though the URL carries a valid text.
    EXPECT_EQ(0, handler->handle_request_calls_);
  }

  // A handler with nothing of its own still answers pre-flights, and
  // cancels everything else.
  FetchedResource preflight =
      FetchResource(new BareHandler, Request("OPTIONS", "https://h/x", {{"Origin", origin}}));
  EXPECT_EQ(200, preflight.status);
  FetchedResource get = FetchResource(new BareHandler, MakeRequest("https://h/x"));
  EXPECT_EQ(ERR_ABORTED, get.error);
  EXPECT_FALSE(get.started);
}

TEST_F(ResourceHandlerBaseTest, OrdinaryAnswersCarryTheStandardHeaders) {
  const std::string app = "https://app.example";
  struct Case {
    const char* name;
    const char* method;
    const char* url;
    CefRequest::HeaderMap headers;
    std::string allowed_origin;
    int status;
    std::string body;
  };
  // With no Origin header, the allowed origin is the empty string. The "answered at once" URL has
  // no text, so HandleRequest gives 400 and no worker starts.
  const Case cases[] = {
      {"worker answer", "GET", "https://h/api/x?text=hello", {{"Origin", app}}, app, 200, "hello"},
      {"without origin", "POST", "https://h/api/x?text=hi", {}, "", 200, "hi"},
      {"head in any letter case", "hEaD", "https://h/api/x?text=hello", {{"Origin", app}}, app,
       200, ""},
      {"answered at once", "GET", "https://h/api/x", {{"Origin", app}}, app, 400, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CefRefPtr<EchoHandler> handler = new EchoHandler;
    FetchedResource result = FetchResource(handler, Request(c.method, c.url, c.headers));
    ASSERT_TRUE(result.completed);
    EXPECT_EQ(ERR_NONE, result.error);
    EXPECT_EQ(c.status, result.status);
    EXPECT_EQ(c.body, result.body);
    EXPECT_EQ(static_cast<int64_t>(c.body.size()), result.response_length);
    const CefResponse::HeaderMap expected = {
        {"Access-Control-Allow-Origin", c.allowed_origin},
        {"Cache-Control", "max-age=0, no-cache, no-store"},
        {"Date", kNowText},
        {"Expires", kNowText},
        {"Content-Length", std::to_string(c.body.size())},
    };
    EXPECT_EQ(expected, result.headers);
    EXPECT_EQ(1, handler->handle_request_calls_);
    // Only 200 answers went through DoWork; the 400 case never ran it, so its flag keeps the
    // initial true.
    if (c.status == 200) {
      EXPECT_FALSE(handler->worker_on_io_);
    }
  }
}

TEST_F(ResourceHandlerBaseTest, HandlersThatServeNoRangesRefuseToSkip) {
  lwv_test::ScopedLogCapture log;
  FetchedResource result =
      FetchResource(new EchoHandler, MakeRequest("https://h/api/x?text=hello", "GET", "bytes=5-"));
  EXPECT_EQ(ERR_REQUEST_RANGE_NOT_SATISFIABLE, result.error);
  EXPECT_FALSE(result.started);
  EXPECT_TRUE(log.Contains(
      "Skip called in resource handler base class. Requested to skip 5bytes. Request canceled."));
}

TEST_F(ResourceHandlerBaseTest, OpenWithoutRequestOrCallbackCancels) {
  lwv_test::ScopedLogCapture log;
  CefRefPtr<EchoHandler> handler = new EchoHandler;
  bool handle_request = false;
  // A null request, or a valid request with a null callback, makes Open return false with
  // handle_request set, which cancels the request. In both cases HandleRequest is never called.
  EXPECT_FALSE(handler->Open(nullptr, handle_request, nullptr));
  EXPECT_TRUE(handle_request);
  handle_request = false;
  EXPECT_FALSE(handler->Open(MakeRequest("https://h/api/x?text=a"), handle_request, nullptr));
  EXPECT_TRUE(handle_request);
  EXPECT_EQ(0, handler->handle_request_calls_);
  EXPECT_TRUE(log.Contains("Request ignored: Invalid parameters passed to Open"));
}

// No thread can be made once the process may not have more than one: the
// request must still be answered, with 500, instead of waiting for ever.
// Thread limits bind only unprivileged users, so the work runs as one.
TEST(ResourceHandlerBaseWorkerTest, WorkerThatCannotStartAnswers500) {
  int status = 0;
  bool completed = false;
  // Each setup step that fails returns false, so the test fails instead of passing without having
  // run.
  const bool ran = lwv_test::RunUnprivileged([&] {
    lwv_test::ScopedCefRuntime runtime;
    if (!runtime.initialized()) return false;
    rlimit previous;
    if (getrlimit(RLIMIT_NPROC, &previous) != 0) return false;
    rlimit one = previous;
    // RLIMIT_NPROC counts all processes and threads of the user, so with a soft limit of 1 the
    // worker thread cannot be created.
    one.rlim_cur = 1;
    if (setrlimit(RLIMIT_NPROC, &one) != 0) return false;
    CefRefPtr<EchoHandler> handler = new EchoHandler;
    FetchedResource result = FetchResource(handler, MakeRequest("https://h/api/x?text=hello"));
    // The old limit comes back right after the fetch, so the runtime's shutdown at the end of the
    // lambda runs without the cap.
    setrlimit(RLIMIT_NPROC, &previous);
    status = result.status;
    completed = result.completed;
    // The worker flag still being true proves DoWork never ran, so the 500 and the empty body came
    // from the framework's own answer to the failed start.
    return result.completed && result.error == ERR_NONE && result.status == 500 &&
           result.body.empty() && handler->worker_on_io_;
  });
  EXPECT_TRUE(ran) << "status " << status << ", completed " << completed;
}

}  // namespace
}  // namespace lwv_shell
