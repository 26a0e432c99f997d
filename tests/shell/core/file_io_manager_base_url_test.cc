// Downloads against a real HTTP server on 127.0.0.1, task posting, and the
// processor-time limit test.

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "shell/core/file_io_manager_base.h"
#include "shell/core/synchronization.h"
#include "shell/core/url_request_delegate.h"
#include "shell/linux/file_io_manager.h"
#include "tests/support/cef_runtime.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_http_server.h"
#include "tests/support/wait_until.h"

namespace lwv_shell {
namespace file_io {
namespace {

using lwv_test::TestHttpServer;

// For the tests of everything but the size limit.
constexpr int kNoLimit = INT_MAX;

// What the download callback received.
class Download {
 public:
  // Plain-function callback handed to ReadDataFromURL with the Download as user_data. It counts
  // calls so a double report shows up, copies the body into a std::string, records whether it ran
  // on the CEF IO thread, and wakes Wait.
  static void OnDone(bool success, const char* data, int length, void* user_data) {
    Download* self = static_cast<Download*>(user_data);
    std::lock_guard<std::mutex> lock(self->mutex_);
    ++self->calls;
    self->success = success;
    self->data_was_null = data == nullptr;
    self->length = length;
    // A null pointer leaves body empty, so data_was_null tells a null body apart from an empty but
    // non-null one.
    if (data) self->body.assign(data, static_cast<size_t>(length));
    self->on_io = CefCurrentlyOn(TID_IO);
    self->done_.notify_all();
  }

  // Waits up to 15 s for the first callback; false means the download never reported.
  bool Wait(int timeout_ms = 15000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return done_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                          [this] { return calls > 0; });
  }

  // Read by the test after Wait returns; the mutex taken in both OnDone and Wait orders the
  // callback's writes before those reads.
  int calls = 0;
  bool success = false;
  bool data_was_null = false;
  int length = -1;
  std::string body;
  bool on_io = false;

 private:
  std::mutex mutex_;
  std::condition_variable done_;
};

// Each test gets its own log capture, CEF runtime, local HTTP server and manager. Members are
// destroyed in reverse order, so the manager goes first and the log capture last.
class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Handle("/config.xml", [](const TestHttpServer::Request&) {
      return TestHttpServer::Reply{200, "text/xml", "<config version=\"1\"/>", {}};
    });
    server_.Handle("/large", [](const TestHttpServer::Request&) {
      std::string body(300000, '\0');
      // Byte i is (i * 31 + 7) cut to a char, so every position can be checked; index 1 holds 38.
      for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 31 + 7);
      return TestHttpServer::Reply{200, "application/octet-stream", body, {}};
    });
    server_.Handle("/empty", [](const TestHttpServer::Request&) {
      return TestHttpServer::Reply{200, "text/plain", "", {}};
    });
    // No handler exists for /missing; the later log check expects that request to come back as
    // 404.
    for (int status : {201, 299, 300, 403, 500}) {
      server_.Handle("/status" + std::to_string(status), [status](const TestHttpServer::Request&) {
        return TestHttpServer::Reply{status, "text/plain", "status body", {}};
      });
    }
    // The case table expects this redirect to end in success.
    server_.Handle("/moved", [](const TestHttpServer::Request&) {
      return TestHttpServer::Reply{302, "text/plain", "", {{"Location", "/config.xml"}}};
    });
    // Accepts the request but never answers, for the timeout and shutdown tests.
    server_.HoldWithoutAnswer("/silent");
    ASSERT_TRUE(server_.Start());
  }

  // Returns false only when ReadDataFromURL refuses to start. Otherwise it waits for the callback
  // and records a timeout as a test failure while still returning true, so callers go on to check
  // the Download fields.
  bool Fetch(const std::string& url, Download* download, int max_body_bytes = kNoLimit) {
    if (!manager_->ReadDataFromURL(url.c_str(), max_body_bytes, &Download::OnDone, download)) {
      return false;
    }
    EXPECT_TRUE(download->Wait()) << url;
    return true;
  }

  // The error line follows the callback on the IO thread.
  bool LoggedSoon(const std::string& text) {
    // Polls up to 500 times at 10 ms, giving the IO thread about 5 s to write the line.
    for (int i = 0; i < 500 && !log_.Contains(text); ++i) core::SleepMs(10);
    return log_.Contains(text);
  }

  lwv_test::ScopedLogCapture log_;
  lwv_test::ScopedCefRuntime runtime_;
  TestHttpServer server_;
  // Declared last, so it is created after the runtime and server and destroyed before them.
  CefRefPtr<FileIOManager> manager_ = new FileIOManager();
};

TEST_F(DownloadTest, BodyArrivesWholeOnTheIOThread) {
  Download small, large;
  ASSERT_TRUE(Fetch(server_.Url("/config.xml"), &small));
  EXPECT_TRUE(small.success);
  EXPECT_EQ(small.body, "<config version=\"1\"/>");
  EXPECT_EQ(small.length, static_cast<int>(small.body.size()));
  EXPECT_TRUE(small.on_io);
  ASSERT_FALSE(server_.requests().empty());
  EXPECT_EQ(server_.requests().back().method, "GET");

  ASSERT_TRUE(Fetch(server_.Url("/large"), &large));
  EXPECT_TRUE(large.success);
  ASSERT_EQ(large.length, 300000);
  for (size_t i = 0; i < large.body.size(); ++i) {
    ASSERT_EQ(large.body[i], static_cast<char>(i * 31 + 7)) << i;
  }
  // Each download reported exactly once.
  EXPECT_EQ(small.calls + large.calls, 2);
}

TEST_F(DownloadTest, EmptyBodySucceedsWithoutData) {
  Download download;
  ASSERT_TRUE(Fetch(server_.Url("/empty"), &download));
  EXPECT_TRUE(download.success);
  // An empty body succeeds with a null pointer and length 0.
  EXPECT_TRUE(download.data_was_null);
  EXPECT_EQ(download.length, 0);
}

TEST_F(DownloadTest, OnlyTwoHundredStatusesSucceed) {
  // 201 and 299 succeed while 300 fails, so only the 200–299 range counts as success.
  const struct {
    const char* path;
    bool success;
  } cases[] = {
      {"/status201", true}, {"/status299", true},  {"/moved", true},
      {"/status300", false}, {"/missing", false}, {"/status403", false},
      {"/status500", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Download download;
    ASSERT_TRUE(Fetch(server_.Url(c.path), &download));
    EXPECT_EQ(download.success, c.success);
    EXPECT_EQ(download.calls, 1);
  }
  // A refused answer still hands over its body.
  Download missing;
  // A 404 still passes a non-null body to the callback, even though success is false.
  ASSERT_TRUE(Fetch(server_.Url("/missing"), &missing));
  EXPECT_FALSE(missing.data_was_null);
  EXPECT_TRUE(LoggedSoon("CefRequest failed with HTTP status 404"));
  EXPECT_TRUE(LoggedSoon("CefRequest failed with HTTP status 300"));
}

TEST_F(DownloadTest, UnreachableServerFails) {
  Download download;
  // Nothing listens on a port found unused, so the connection is refused rather than left hanging.
  const int port = lwv_test::FindUnusedLocalPort();
  ASSERT_TRUE(Fetch("http://127.0.0.1:" + std::to_string(port) + "/config.xml", &download));
  EXPECT_FALSE(download.success);
  EXPECT_TRUE(download.data_was_null);
  EXPECT_EQ(download.length, 0);
  EXPECT_TRUE(LoggedSoon("CefRequest failed with error " +
                            std::to_string(static_cast<int>(ERR_CONNECTION_REFUSED))));
}

// A body is kept up to the caller's limit; one past it, announced or not,
// is refused without handing over any of it.
TEST_F(DownloadTest, ABodyPastTheLimitFails) {
  // Trace: /large is 300000 bytes, so a limit of 300000 succeeds and 299999 fails by one byte.
  // /empty succeeds with limit 0, while the 21-byte /config.xml body fails with that same limit.
  const struct {
    const char* path;
    int limit;
    bool success;
  } cases[] = {
      {"/large", 300000, true},  // exactly the limit
      {"/large", 299999, false},
      {"/empty", 0, true},
      {"/config.xml", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.limit));
    Download download;
    ASSERT_TRUE(Fetch(server_.Url(c.path), &download, c.limit));
    EXPECT_EQ(download.calls, 1);
    EXPECT_EQ(download.success, c.success);
    if (c.success) {
      // Each succeeding case sets its limit to exactly the body size, so the length must equal it.
      EXPECT_EQ(download.length, c.limit);
    } else {
      EXPECT_TRUE(download.data_was_null);
      EXPECT_EQ(download.length, 0);
      EXPECT_TRUE(LoggedSoon("CefRequest failed: the response body is larger than the limit of " +
                             std::to_string(c.limit) + " bytes"));
    }
  }
}

// Answers one request with a body of unannounced length and goes on sending
// until the connection is closed or kEverything bytes went out.
class EndlessBodyServer {
 public:
  // A 256 MiB cap, so a client that never stops reading still lets the thread finish.
  static constexpr int64_t kEverything = int64_t{256} << 20;

  EndlessBodyServer() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // Binding port 0 on loopback lets the kernel pick a port, which getsockname reads back. Any
    // failure returns with port_ still 0, so started() is false and no thread runs.
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 1) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    // The thread starts only after port_ is set, so Url() is valid once the constructor returns.
    thread_ = std::thread([this] { Serve(); });
  }
  ~EndlessBodyServer() {
    // Waits for Serve, which ends after its own deadlines, when the client closes, or once
    // kEverything bytes have gone out.
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
  }

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/endless"; }
  bool started() const { return port_ > 0; }
  // Once the answer has ended.
  bool done() const { return done_; }
  bool closed_by_client() const { return closed_by_client_; }
  int64_t sent() const { return sent_; }

 private:
  void Serve() {
    // Deadlines that end a broken test instead of hanging it.
    pollfd waiting = {listener_, POLLIN, 0};
    const int connection = poll(&waiting, 1, 15000) == 1 ? accept(listener_, nullptr, nullptr) : -1;
    if (connection >= 0) {
      timeval limit = {20, 0};
      setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
      setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
      std::string head;
      char buffer[4096];
      ssize_t n = 0;
      // Reads until the blank line that ends the request headers; the request itself is not
      // parsed.
      while (head.find("\r\n\r\n") == std::string::npos &&
             (n = recv(connection, buffer, sizeof(buffer), 0)) > 0) {
        head.append(buffer, static_cast<size_t>(n));
      }
      const std::string answer =
          "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
      send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
      const std::string piece(64 * 1024, 'e');
      while (sent_ < kEverything) {
        n = send(connection, piece.data(), piece.size(), MSG_NOSIGNAL);
        if (n <= 0) {
          // EPIPE or ECONNRESET means the client closed the connection. A send timeout sets
          // another errno and leaves closed_by_client_ false.
          closed_by_client_ = errno == EPIPE || errno == ECONNRESET;
          break;
        }
        sent_ += n;
      }
      close(connection);
    }
    // Set even when no connection arrived, so the test's wait ends and the failure shows up in the
    // later checks.
    done_ = true;
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  // Atomic because the test thread reads these while Serve writes them.
  std::atomic<bool> done_{false};
  std::atomic<bool> closed_by_client_{false};
  std::atomic<int64_t> sent_{0};
};

TEST_F(DownloadTest, ABodyWithoutALengthIsCutOffAtTheLimit) {
  EndlessBodyServer endless;
  ASSERT_TRUE(endless.started());
  Download download;
  // The 64 KiB limit equals exactly one piece sent by the server, hence 65536 in the expected log
  // line.
  ASSERT_TRUE(Fetch(endless.Url(), &download, 64 * 1024));
  EXPECT_FALSE(download.success);
  EXPECT_TRUE(download.data_was_null);
  EXPECT_TRUE(LoggedSoon("larger than the limit of 65536 bytes"));
  // The transfer stopped: the server's sending ended with the connection
  // closed, not with the whole body gone out.
  ASSERT_TRUE(lwv_test::WaitUntil([&] { return endless.done(); }, 30000));
  EXPECT_TRUE(endless.closed_by_client());
  // Fewer than 256 MiB went out, so the client stopped reading instead of buffering everything.
  EXPECT_LT(endless.sent(), EndlessBodyServer::kEverything);
}

TEST_F(DownloadTest, InvalidArgumentsStartNothing) {
  Download download;
  const std::string url = server_.Url("/config.xml");
  // A null URL, an empty URL, a null callback and a negative limit are each refused before
  // anything starts.
  EXPECT_FALSE(manager_->ReadDataFromURL(nullptr, kNoLimit, &Download::OnDone, &download));
  EXPECT_FALSE(manager_->ReadDataFromURL("", kNoLimit, &Download::OnDone, &download));
  EXPECT_FALSE(manager_->ReadDataFromURL(url.c_str(), kNoLimit, nullptr, &download));
  EXPECT_FALSE(manager_->ReadDataFromURL(url.c_str(), -1, &Download::OnDone, &download));
  // A download started afterwards is the only one that reports.
  ASSERT_TRUE(Fetch(server_.Url("/config.xml"), &download));
  EXPECT_EQ(download.calls, 1);
  // Only one request reached the server, so none of the refused calls sent anything or later
  // called OnDone.
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(DownloadTest, SilentServerEndsAsFailedAtTheTimeLimit) {
  // The shell's limit is 30 s; the same path with a short one.
  Download download;
  // The delegate is built directly so StartURLRequest can be posted to the IO thread with a 300 ms
  // limit instead of the shell's.
  CefRefPtr<URLRequestDelegate> delegate =
      new URLRequestDelegate(kNoLimit, &Download::OnDone, &download);
  ASSERT_TRUE(CefPostTask(
      TID_IO, CefCreateClosureTask(base::BindOnce(&StartURLRequest,
                                                  CefRefPtr<FileIOManagerBase>(manager_.get()),
                                                  CefString(server_.Url("/silent")), delegate,
                                                  int64_t{300}))));
  ASSERT_TRUE(download.Wait());
  EXPECT_FALSE(download.success);
  EXPECT_EQ(download.calls, 1);
  EXPECT_TRUE(LoggedSoon("URL request did not complete within 300 ms; cancelled"));
  EXPECT_TRUE(LoggedSoon("CefRequest failed with error " +
                            std::to_string(static_cast<int>(ERR_ABORTED))));
  // Pins the shell's own limit at 30 s.
  EXPECT_EQ(kDownloadTimeLimitMs, 30000);
}

// The layer tells URL-request clients nothing once it shuts down. A
// download cut short there still reports, once and as failed, so a caller
// that passed a reference as its user data gets it back (the browser client
// was kept alive past the shell's end that way).
TEST(DownloadShutdownTest, ADownloadCutShortByTheShutDownReportsOnceAsFailed) {
  // The server is declared outside the runtime block so the held request stays open while CEF
  // shuts down.
  TestHttpServer server;
  server.HoldWithoutAnswer("/silent");
  ASSERT_TRUE(server.Start());
  Download download;
  {
    lwv_test::ScopedCefRuntime runtime;
    CefRefPtr<FileIOManager> manager = new FileIOManager();
    ASSERT_TRUE(
        manager->ReadDataFromURL(server.Url("/silent").c_str(), kNoLimit, &Download::OnDone,
                                 &download));
    // Waits until the request reaches the server, so shutdown cuts off a download that is in
    // flight.
    ASSERT_TRUE(lwv_test::WaitUntil([&] { return !server.requests().empty(); }, 10000));
  }
  // Once the runtime's scope has ended, the callback has run exactly once.
  EXPECT_EQ(download.calls, 1);
  EXPECT_FALSE(download.success);
}

// A request the layer refuses to create still reports once, as failed.
class NoRequestManager : public FileIOManager {
 public:
  // Returning null makes the layer refuse to create any request.
  CefRefPtr<CefURLRequest> CreateURLRequest(CefRefPtr<CefRequest>,
                                            CefRefPtr<CefURLRequestClient>) override {
    return nullptr;
  }
};

TEST_F(DownloadTest, RequestThatCannotStartFails) {
  CefRefPtr<NoRequestManager> manager(new NoRequestManager());
  Download download;
  // ReadDataFromURL still returns true; the failure arrives only through the callback.
  ASSERT_TRUE(manager->ReadDataFromURL(server_.Url("/config.xml").c_str(), kNoLimit,
                                       &Download::OnDone, &download));
  ASSERT_TRUE(download.Wait());
  EXPECT_FALSE(download.success);
  EXPECT_EQ(download.calls, 1);
}

TEST_F(DownloadTest, PostTaskRunsOnTheNamedThread) {
  for (cef_thread_id_t thread : {TID_IO, TID_FILE_USER_BLOCKING}) {
    std::mutex mutex;
    std::condition_variable ran;
    bool done = false, on_thread = false;
    // A captureless lambda, so BindOnce takes it with plain pointer arguments; it records whether
    // it ran on the named thread.
    auto record = [](cef_thread_id_t id, std::mutex* m, std::condition_variable* cv, bool* d,
                     bool* on) {
      std::lock_guard<std::mutex> lock(*m);
      *on = CefCurrentlyOn(id);
      *d = true;
      cv->notify_all();
    };
    manager_->PostTask(thread, CefCreateClosureTask(base::BindOnce(
                                   record, thread, &mutex, &ran, &done, &on_thread)));
    std::unique_lock<std::mutex> lock(mutex);
    // Fails the test instead of hanging if the task never runs within 10 s.
    ASSERT_TRUE(ran.wait_for(lock, std::chrono::seconds(10), [&] { return done; }));
    EXPECT_TRUE(on_thread);
  }
}

// Burns processor time until at least `ms` of it have been used since start.
void BurnProcessorTime(clock_t start, int ms) {
  // volatile keeps the compiler from dropping the busy loop.
  volatile unsigned sink = 0;
  // clock() counts processor time used by the process, and ticks are converted to ms through
  // CLOCKS_PER_SEC. Because the test is <=, the loop stops only after strictly more than ms have
  // been used.
  while ((clock() - start) * 1000 / CLOCKS_PER_SEC <= ms) {
    for (int i = 0; i < 10000; ++i) sink += i;
  }
  (void)sink;
}

TEST(HasTimedOutTest, CountsProcessorTimeNotWaiting) {
  CefRefPtr<FileIOManager> manager(new FileIOManager());
  const clock_t start = clock();
  // Sleeping 200 ms uses almost no processor time, so the 50 ms limit is not yet reached even
  // though more than 50 ms of wall time has passed.
  core::SleepMs(200);  // waiting uses no processor time
  EXPECT_FALSE(manager->HasTimedOut(50, start));
  BurnProcessorTime(start, 60);
  // More than 60 ms of processor time has now been used, which exceeds the 50 ms limit.
  EXPECT_TRUE(manager->HasTimedOut(50, start));
  // Zero and negative limits are expected never to report a timeout, even after 60 ms of use.
  EXPECT_FALSE(manager->HasTimedOut(0, start));
  EXPECT_FALSE(manager->HasTimedOut(-5, start));
}

}  // namespace
}  // namespace file_io
}  // namespace lwv_shell
