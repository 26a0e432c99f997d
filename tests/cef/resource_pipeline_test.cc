// The request pipeline drives resource handlers the way the browser does:
// immediate and deferred Open, Skip for a byte range before the headers,
// reads that complete later on other threads, errors and cancellation.

#include "runtime/resource_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "include/base/cef_callback.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "tests/support/cef_runtime.h"
#include "tests/support/resource_fetch.h"

namespace {

using lwv_test::FetchResource;
using lwv_test::MakeRequest;

// Threads a handler starts; the test joins them before it ends.
class Helpers {
 public:
  ~Helpers() { JoinAll(); }
  void Run(std::function<void()> work) {
    std::lock_guard<std::mutex> lock(mutex_);
    threads_.emplace_back(std::move(work));
  }
  void JoinAll() {
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      threads.swap(threads_);
    }
    for (std::thread& t : threads) t.join();
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

// Waits until every task posted to TID_IO so far has run.
void FlushIO() {
  std::promise<void> done;
  CefPostTask(TID_IO, CefCreateClosureTask(base::BindOnce(
                          [](std::promise<void>* p) { p->set_value(); }, &done)));
  done.get_future().wait();
}

enum class OpenMode { kNow, kLater, kRefuse };
enum class ReadMode { kNow, kLaterOnOtherThread, kHoldSecond };

// A handler serving `body`, recording the calls it gets and where.
class TestHandler : public CefResourceHandler {
 public:
  TestHandler(std::string body, OpenMode open, ReadMode read, Helpers* helpers)
      : body_(std::move(body)), open_(open), read_(read), helpers_(helpers) {}

  bool Open(CefRefPtr<CefRequest> request, bool& handle_request,
            CefRefPtr<CefCallback> callback) override {
    Record("Open");
    read_only_request_ = request->IsReadOnly();
    request->SetURL("http://changed/");
    url_ = request->GetURL().ToString();
    switch (open_) {
      case OpenMode::kNow:
        handle_request = true;
        return true;
      case OpenMode::kLater:
        helpers_->Run([callback] {
          std::this_thread::sleep_for(std::chrono::milliseconds(30));
          callback->Continue();
          callback->Continue();  // a second call is ignored
        });
        handle_request = false;
        return true;
      case OpenMode::kRefuse:
        handle_request = true;
        return false;
    }
    return false;
  }

  bool Skip(int64_t bytes_to_skip, int64_t& bytes_skipped,
            CefRefPtr<CefResourceSkipCallback> callback) override {
    Record("Skip:" + std::to_string(bytes_to_skip));
    // The first call skips one byte at once, the next ones defer to the
    // callback, so the pipeline has to loop.
    if (++skips_ == 1) {
      bytes_skipped = std::min<int64_t>(bytes_to_skip, 1);
      offset_ += bytes_skipped;
      return true;
    }
    offset_ += bytes_to_skip;
    bytes_skipped = 0;
    helpers_->Run([callback, bytes_to_skip] { callback->Continue(bytes_to_skip); });
    return true;
  }

  void GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& response_length,
                          CefString& redirectUrl) override {
    Record("Headers");
    response->SetStatus(status_);
    response->SetMimeType("text/plain");
    CefResponse::HeaderMap headers;
    headers.insert({"X-Test", "yes"});
    response->SetHeaderMap(headers);
    if (error_ != ERR_NONE) response->SetError(error_);
    response_length = length_ >= 0 ? length_ : static_cast<int64_t>(body_.size()) - offset_;
    redirectUrl = redirect_;
  }

  bool Read(void* data_out, int bytes_to_read, int& bytes_read,
            CefRefPtr<CefResourceReadCallback> callback) override {
    Record("Read:" + std::to_string(bytes_to_read));
    ++reads_;
    if (read_error_ != ERR_NONE) {
      bytes_read = read_error_;
      return read_error_returns_true_;
    }
    const size_t left = body_.size() - std::min<size_t>(offset_, body_.size());
    const int count = static_cast<int>(std::min<size_t>(bytes_to_read, left));
    if (count == 0) {
      bytes_read = 0;
      return false;
    }
    const char* source = body_.data() + offset_;
    offset_ += count;
    if (read_ == ReadMode::kLaterOnOtherThread ||
        (read_ == ReadMode::kHoldSecond && reads_ >= 2)) {
      bytes_read = 0;
      if (read_ == ReadMode::kHoldSecond) {
        std::lock_guard<std::mutex> lock(mutex_);
        held_data_ = data_out;
        held_count_ = count;
        held_source_ = source;
        held_callback_ = callback;
        return true;
      }
      helpers_->Run([data_out, source, count, callback] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::memcpy(data_out, source, count);
        callback->Continue(count);
      });
      return true;
    }
    std::memcpy(data_out, source, count);
    bytes_read = count;
    return true;
  }

  void Cancel() override { Record("Cancel"); }

  // Completes a held read now, writing into the pipeline's buffer.
  void ReleaseHeldRead() {
    std::lock_guard<std::mutex> lock(mutex_);
    ASSERT_TRUE(held_callback_);
    std::memcpy(held_data_, held_source_, held_count_);
    held_callback_->Continue(held_count_);
    held_callback_ = nullptr;
  }

  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  bool OnlyIOThread() {
    std::lock_guard<std::mutex> lock(mutex_);
    return only_io_;
  }

  int status_ = 200;
  int64_t length_ = -1;  // -1: the rest of the body
  CefString redirect_;
  cef_errorcode_t error_ = ERR_NONE;
  int read_error_ = ERR_NONE;
  bool read_error_returns_true_ = false;  // a faulty handler's answer
  bool read_only_request_ = false;
  std::string url_;

 private:
  void Record(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
    only_io_ = only_io_ && CefCurrentlyOn(TID_IO);
  }

  const std::string body_;
  const OpenMode open_;
  const ReadMode read_;
  Helpers* const helpers_;
  int64_t offset_ = 0;
  int reads_ = 0;
  int skips_ = 0;
  std::mutex mutex_;
  std::vector<std::string> calls_;
  bool only_io_ = true;
  void* held_data_ = nullptr;
  int held_count_ = 0;
  const char* held_source_ = nullptr;
  CefRefPtr<CefResourceReadCallback> held_callback_;

  IMPLEMENT_REFCOUNTING(TestHandler);
};

class ResourcePipelineTest : public ::testing::Test {
 protected:
  lwv_test::ScopedCefRuntime runtime_;
  Helpers helpers_;
};

TEST_F(ResourcePipelineTest, ImmediateAnswerDeliversHeadersAndBody) {
  CefRefPtr<TestHandler> handler =
      new TestHandler("hello world", OpenMode::kNow, ReadMode::kNow, &helpers_);
  auto result = FetchResource(handler, MakeRequest("http://Host/api/x?y=1"));
  ASSERT_TRUE(result.completed);
  EXPECT_EQ(ERR_NONE, result.error);
  EXPECT_EQ(200, result.status);
  EXPECT_EQ("text/plain", result.mime_type);
  EXPECT_EQ(11, result.response_length);
  ASSERT_EQ(1u, result.headers.count("X-Test"));
  EXPECT_EQ("hello world", result.body);
  // The body length was known, so no read past it was asked for.
  EXPECT_EQ((std::vector<std::string>{"Open", "Headers", "Read:11"}), handler->Calls());
  EXPECT_TRUE(handler->OnlyIOThread());
  // The handler saw a read-only copy of the request.
  EXPECT_TRUE(handler->read_only_request_);
  EXPECT_EQ("http://host/api/x?y=1", handler->url_);
}

TEST_F(ResourcePipelineTest, DeferredOpenAndReadsCompletedOnOtherThreads) {
  std::string body(150 * 1024, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  CefRefPtr<TestHandler> handler =
      new TestHandler(body, OpenMode::kLater, ReadMode::kLaterOnOtherThread, &helpers_);
  handler->length_ = -1;
  auto result = FetchResource(handler, MakeRequest("http://host/big"));
  ASSERT_TRUE(result.completed);
  EXPECT_EQ(ERR_NONE, result.error);
  EXPECT_EQ(body, result.body);
  auto calls = handler->Calls();
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ("Open", calls[0]);
  EXPECT_EQ("Headers", calls[1]);
  EXPECT_TRUE(handler->OnlyIOThread());
}

TEST_F(ResourcePipelineTest, ByteRangeIsSkippedBeforeTheHeaders) {
  // The unit in any letter case and blanks around the numbers, as the
  // browser reads them.
  for (const char* range : {"bytes=3-6", "BYTES=3-6", " Bytes= 3 - 6 , "}) {
    SCOPED_TRACE(range);
    CefRefPtr<TestHandler> handler =
        new TestHandler("0123456789", OpenMode::kNow, ReadMode::kNow, &helpers_);
    handler->status_ = 206;
    handler->length_ = 4;
    auto result = FetchResource(handler, MakeRequest("http://host/f", "GET", range));
    ASSERT_TRUE(result.completed);
    EXPECT_EQ(ERR_NONE, result.error);
    EXPECT_EQ(206, result.status);
    EXPECT_EQ("3456", result.body);
    // Skip covered three bytes in two steps (one now, two through the
    // callback); reads never asked past the declared length.
    EXPECT_EQ((std::vector<std::string>{"Open", "Skip:3", "Skip:2", "Headers", "Read:4"}),
              handler->Calls());
  }
}

TEST_F(ResourcePipelineTest, MalformedByteRangeFailsBeforeTheHandlerOpens) {
  // A handler with a laxer parser of its own would answer these with a
  // range it never skipped to.
  for (const char* range : {"bytes=5-10abc", "bytes 5-", "bytes:5-", "bytes = 5-", "bytes=5-10-20",
                            "bytes=5-3", "bytes=x-", "bytes=-0", "bytes=",
                            "bytes=99999999999999999999-"}) {
    SCOPED_TRACE(range);
    CefRefPtr<TestHandler> handler =
        new TestHandler("0123456789", OpenMode::kNow, ReadMode::kNow, &helpers_);
    auto result = FetchResource(handler, MakeRequest("http://host/f", "GET", range));
    ASSERT_TRUE(result.completed);
    EXPECT_EQ(ERR_REQUEST_RANGE_NOT_SATISFIABLE, result.error);
    EXPECT_FALSE(result.started);
    EXPECT_TRUE(handler->Calls().empty());
  }
}

TEST_F(ResourcePipelineTest, RangesThePipelineCannotReadAreLeftToTheHandler) {
  for (const char* range : {"bytes=0-4", "bytes=-3", "bytes=1-2,4-5", "items=1-2"}) {
    SCOPED_TRACE(range);
    CefRefPtr<TestHandler> handler =
        new TestHandler("0123456789", OpenMode::kNow, ReadMode::kNow, &helpers_);
    auto result = FetchResource(handler, MakeRequest("http://host/f", "GET", range));
    EXPECT_EQ(ERR_NONE, result.error);
    EXPECT_EQ("0123456789", result.body);
  }
}

TEST_F(ResourcePipelineTest, FailuresEndTheLoadWithTheirCodes) {
  struct Case {
    const char* name;
    OpenMode open;
    cef_errorcode_t header_error;
    int read_error;
    const char* range;
    cef_errorcode_t expected;
    bool started;
    bool read_returns_true;
  };
  const Case cases[] = {
      {"open refused", OpenMode::kRefuse, ERR_NONE, ERR_NONE, "", ERR_ABORTED, false, false},
      {"response error", OpenMode::kNow, ERR_FILE_NOT_FOUND, ERR_NONE, "", ERR_FILE_NOT_FOUND,
       false, false},
      {"read error", OpenMode::kNow, ERR_NONE, ERR_FAILED, "", ERR_FAILED, true, false},
      // A negative count with true is still an error, never a length.
      {"read error reported as success", OpenMode::kNow, ERR_NONE, -5, "",
       static_cast<cef_errorcode_t>(-5), true, true},
      {"code beyond the error type", OpenMode::kNow, ERR_NONE, -100000, "", ERR_FAILED, true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CefRefPtr<TestHandler> handler =
        new TestHandler("body", c.open, ReadMode::kNow, &helpers_);
    handler->error_ = c.header_error;
    handler->read_error_ = c.read_error;
    handler->read_error_returns_true_ = c.read_returns_true;
    auto result = FetchResource(handler, MakeRequest("http://host/f", "GET", c.range));
    ASSERT_TRUE(result.completed);
    EXPECT_EQ(c.expected, result.error);
    EXPECT_EQ(c.started, result.started);
    EXPECT_EQ("", result.body);
    EXPECT_EQ("Cancel", handler->Calls().back());
  }
}

// A handler without Skip cannot serve a range: the request fails.
class NoSkipHandler : public CefResourceHandler {
 public:
  bool Open(CefRefPtr<CefRequest>, bool& handle_request, CefRefPtr<CefCallback>) override {
    handle_request = true;
    return true;
  }
  void GetResponseHeaders(CefRefPtr<CefResponse>, int64_t&, CefString&) override {
    ADD_FAILURE() << "headers asked for after a failed skip";
  }
  void Cancel() override {}
  IMPLEMENT_REFCOUNTING(NoSkipHandler);
};

TEST_F(ResourcePipelineTest, RefusedSkipFailsTheRange) {
  auto result = FetchResource(new NoSkipHandler, MakeRequest("http://host/f", "GET", "bytes=5-"));
  EXPECT_EQ(ERR_REQUEST_RANGE_NOT_SATISFIABLE, result.error);
  EXPECT_FALSE(result.started);
}

TEST_F(ResourcePipelineTest, RedirectEndsWithoutBodyAndEmptyBodyNeedsNoRead) {
  CefRefPtr<TestHandler> redirect =
      new TestHandler("ignored", OpenMode::kNow, ReadMode::kNow, &helpers_);
  redirect->status_ = 302;
  redirect->redirect_ = "http://elsewhere/";
  auto result = FetchResource(redirect, MakeRequest("http://host/old"));
  EXPECT_EQ(ERR_NONE, result.error);
  EXPECT_EQ("http://elsewhere/", result.redirect_url);
  EXPECT_EQ("", result.body);

  CefRefPtr<TestHandler> empty = new TestHandler("", OpenMode::kNow, ReadMode::kNow, &helpers_);
  result = FetchResource(empty, MakeRequest("http://host/empty"));
  EXPECT_EQ(ERR_NONE, result.error);
  EXPECT_EQ(0, result.response_length);
  EXPECT_EQ((std::vector<std::string>{"Open", "Headers"}), empty->Calls());
}

TEST_F(ResourcePipelineTest, CancelMidwayWhileAReadIsPending) {
  CefRefPtr<TestHandler> handler = new TestHandler(std::string(100 * 1024, 'x'), OpenMode::kNow,
                                                   ReadMode::kHoldSecond, &helpers_);
  CefRefPtr<lwv_test::ResourceCollector> collector = new lwv_test::ResourceCollector;
  CefRefPtr<cef_runtime::ResourceLoad> load =
      cef_runtime::ResourceLoad::Start(handler, MakeRequest("http://host/slow"), collector);
  ASSERT_TRUE(load);
  ASSERT_TRUE(collector->WaitForBodySize(64 * 1024));
  // Let the second read reach the handler, then cancel.
  FlushIO();
  load->Cancel();
  ASSERT_TRUE(collector->WaitForCompletion());
  EXPECT_EQ(ERR_ABORTED, collector->Get().error);
  EXPECT_EQ("Cancel", handler->Calls().back());

  // The handler may still finish its read into the buffer it was given;
  // the result is ignored.
  handler->ReleaseHeldRead();
  FlushIO();
  EXPECT_EQ(64u * 1024, collector->Get().body.size());
  load->Cancel();  // a second cancel does nothing
  FlushIO();
  const std::vector<std::string> calls = handler->Calls();
  EXPECT_EQ(1, std::count(calls.begin(), calls.end(), "Cancel"));
}

// Lends `body` from one scratch piece it rewrites at every Lend, so bytes
// read after the next Lend would arrive wrong; every second Lend is
// answered later, from another thread, with `deferred_result` once the body
// has been lent (0: the end).
class LendingHandler : public CefResourceHandler, public cef_runtime::BodyLender {
 public:
  LendingHandler(std::string body, int deferred_result, Helpers* helpers)
      : body_(std::move(body)), deferred_result_(deferred_result), helpers_(helpers) {}

  bool Open(CefRefPtr<CefRequest>, bool& handle_request, CefRefPtr<CefCallback>) override {
    handle_request = true;
    return true;
  }
  void GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& response_length,
                          CefString&) override {
    response->SetStatus(200);
    response_length = -1;
  }
  bool Read(void*, int, int& bytes_read, CefRefPtr<CefResourceReadCallback>) override {
    ADD_FAILURE() << "a lender was asked to copy";
    bytes_read = ERR_FAILED;
    return false;
  }
  bool Lend(const char** data, int max_bytes, int& bytes_read,
            CefRefPtr<CefResourceReadCallback> callback) override {
    std::fill(scratch_.begin(), scratch_.end(), '?');
    const size_t count = std::min(static_cast<size_t>(max_bytes), body_.size() - offset_);
    if (++lends_ % 2 == 0) {
      const int result = count > 0 ? static_cast<int>(count) : deferred_result_;
      helpers_->Run([callback, result] { callback->Continue(result); });
      bytes_read = 0;
      return true;
    }
    if (count == 0) {
      bytes_read = 0;
      return false;
    }
    scratch_.assign(body_.begin() + offset_, body_.begin() + offset_ + count);
    offset_ += count;
    *data = scratch_.data();
    bytes_read = static_cast<int>(count);
    return true;
  }
  void Cancel() override {}

 private:
  const std::string body_;
  const int deferred_result_;
  Helpers* const helpers_;
  size_t offset_ = 0;
  int lends_ = 0;
  std::vector<char> scratch_;
  IMPLEMENT_REFCOUNTING(LendingHandler);
};

TEST_F(ResourcePipelineTest, LendersHandOutTheirOwnBytes) {
  std::string body(150 * 1024, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  struct Case {
    const char* name;
    int deferred_result;  // of the Lend that finds the body lent
    cef_errorcode_t expected;
  };
  const Case cases[] = {
      {"the end after a wait", 0, ERR_NONE},
      {"an error after a wait", ERR_CONNECTION_RESET, ERR_CONNECTION_RESET},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CefRefPtr<LendingHandler> handler = new LendingHandler(body, c.deferred_result, &helpers_);
    auto result = FetchResource(handler, MakeRequest("http://host/lent"));
    ASSERT_TRUE(result.completed);
    EXPECT_EQ(c.expected, result.error);
    EXPECT_EQ(body, result.body);
  }
}

}  // namespace

namespace {

// Opens and never answers; counts what happens to it.
class StuckHandler : public CefResourceHandler {
 public:
  explicit StuckHandler(std::atomic<int>* cancels, std::atomic<int>* deletions)
      : cancels_(cancels), deletions_(deletions) {}
  ~StuckHandler() override { ++*deletions_; }
  bool Open(CefRefPtr<CefRequest>, bool& handle_request, CefRefPtr<CefCallback> callback) override {
    handle_request = false;
    callback_ = callback;  // the cycle handler -> callback -> load -> handler
    return true;
  }
  void GetResponseHeaders(CefRefPtr<CefResponse>, int64_t&, CefString&) override {}
  void Cancel() override {
    ++*cancels_;
    callback_ = nullptr;
  }

 private:
  std::atomic<int>* cancels_;
  std::atomic<int>* deletions_;
  CefRefPtr<CefCallback> callback_;
  IMPLEMENT_REFCOUNTING(StuckHandler);
};

class CountingClient : public cef_runtime::ResourceLoadClient {
 public:
  explicit CountingClient(std::atomic<int>* aborted) : aborted_(aborted) {}
  void OnResponseStarted(CefRefPtr<CefResponse>, int64_t, const CefString&) override {}
  void OnData(const void*, size_t) override {}
  void OnComplete(cef_errorcode_t error) override {
    if (error == ERR_ABORTED) ++*aborted_;
  }

 private:
  std::atomic<int>* aborted_;
  IMPLEMENT_REFCOUNTING(CountingClient);
};

}  // namespace

// Loads still waiting at shutdown (one waiting on its handler, one whose
// cancel was posted just before, one whose start never ran) end as
// cancelled: the handler hears Cancel, the client OnComplete, nothing leaks.
TEST(ResourcePipelineShutdownTest, LoadsLeftAtShutdownAreCancelled) {
  std::atomic<int> cancels(0), deletions(0), aborted(0);
  {
    lwv_test::ScopedCefRuntime runtime;
    ASSERT_TRUE(runtime.initialized());
    auto start = [&] {
      return cef_runtime::ResourceLoad::Start(new StuckHandler(&cancels, &deletions),
                                              MakeRequest("http://x/"),
                                              new CountingClient(&aborted));
    };
    CefRefPtr<cef_runtime::ResourceLoad> waiting = start();
    CefRefPtr<cef_runtime::ResourceLoad> cancelled = start();
    FlushIO();
    cancelled->Cancel();
    // TID_IO is held up until its queue closes, so this load's start is
    // still queued at shutdown.
    CefPostTask(TID_IO, CefCreateClosureTask(base::BindOnce([] {
                  while (CefPostTask(TID_IO, CefCreateClosureTask(base::BindOnce([] {})))) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  }
                })));
    CefRefPtr<cef_runtime::ResourceLoad> unstarted = start();
  }
  EXPECT_EQ(3, aborted.load());
  EXPECT_EQ(2, cancels.load());  // the unstarted one was never opened
  EXPECT_EQ(3, deletions.load());
}
