// A response body far larger than one protocol message, streamed to a
// Chromium page through the engine's loopback server: the page reads it
// whole and intact, and while the page does not read, the handler is held
// back so the engine never queues more than its limit; a range of it is
// read from its offset. A body the page gives up on before Chromium came
// for it does not stay in the loopback server.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <memory>
#include <utility>
#include <vector>

#include <unistd.h>

#include "include/cef_browser.h"
#include "include/cef_resource_handler.h"
#include "runtime/chromium/loopback_server.h"
#include "runtime/chromium/stream_body.h"
#include "tests/cef/chromium/chromium_fixture.h"
#include "tests/support/held_connections.h"

namespace {

using cef_runtime::LoopbackServer;
using cef_runtime::StreamBody;
using lwv_chromium_test::ChromiumTest;
using lwv_chromium_test::Html;
using lwv_test::RecordingClient;

// Far more than Chromium takes in, and holds for a page that does not read,
// before it stops (up to some 70 MiB seen on a loaded machine).
constexpr int64_t kBodySize = 128 * 1024 * 1024;

// Byte `offset` of the body: a pattern the page checks.
uint8_t BodyByte(int64_t offset) { return static_cast<uint8_t>(offset % 251); }

// Makes the body as it is read, never holding it; a request for one range
// of bytes ("bytes=FIRST-LAST") gets only those, as a 206 answer, once the
// layer had it skip to the range's start.
class PatternHandler : public CefResourceHandler {
 public:
  // `produced` is shared: a handler may be read after its client went.
  PatternHandler(bool length_known, std::shared_ptr<std::atomic<int64_t>> produced)
      : length_known_(length_known), produced_(std::move(produced)) {}
  bool Open(CefRefPtr<CefRequest> request, bool& handle_request,
            CefRefPtr<CefCallback>) override {
    long long first = 0, last = 0;
    const std::string range = request->GetHeaderByName("Range").ToString();
    if (sscanf(range.c_str(), "bytes=%lld-%lld", &first, &last) == 2 && first <= last &&
        last < kBodySize) {
      range_first_ = first;
      end_ = last + 1;
    }
    handle_request = true;
    return true;
  }
  bool Skip(int64_t bytes_to_skip, int64_t& bytes_skipped,
            CefRefPtr<CefResourceSkipCallback>) override {
    offset_ += bytes_to_skip;
    bytes_skipped = bytes_to_skip;
    return true;
  }
  void GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& length,
                          CefString&) override {
    response->SetMimeType("application/octet-stream");
    if (range_first_ < 0) {
      response->SetStatus(200);
    } else if (offset_ != range_first_) {
      response->SetError(ERR_REQUEST_RANGE_NOT_SATISFIABLE);
    } else {
      response->SetStatus(206);
      response->SetHeaderByName("Content-Range",
                                "bytes " + std::to_string(offset_) + "-" +
                                    std::to_string(end_ - 1) + "/" + std::to_string(kBodySize),
                                true);
    }
    length = length_known_ ? end_ - offset_ : -1;
  }
  bool Read(void* data_out, int bytes_to_read, int& bytes_read,
            CefRefPtr<CefResourceReadCallback>) override {
    const int64_t n = std::min<int64_t>(bytes_to_read, end_ - offset_);
    uint8_t* out = static_cast<uint8_t*>(data_out);
    for (int64_t i = 0; i < n; ++i) out[i] = BodyByte(offset_ + i);
    offset_ += n;
    *produced_ += n;
    bytes_read = static_cast<int>(n);
    return n > 0;
  }
  void Cancel() override {}

 private:
  const bool length_known_;
  const std::shared_ptr<std::atomic<int64_t>> produced_;
  int64_t range_first_ = -1;  // -1: the whole body
  int64_t offset_ = 0;
  int64_t end_ = kBodySize;
  IMPLEMENT_REFCOUNTING(PatternHandler);
};

class StreamingClient : public RecordingClient {
 public:
  explicit StreamingClient(bool length_known) : length_known_(length_known) {}
  CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser> browser,
                                                   CefRefPtr<CefFrame> frame,
                                                   CefRefPtr<CefRequest> request) override {
    if (request->GetURL() == "https://app.example/big") {
      return new PatternHandler(length_known_, produced);
    }
    return RecordingClient::GetResourceHandler(browser, frame, request);
  }
  const std::shared_ptr<std::atomic<int64_t>> produced =
      std::make_shared<std::atomic<int64_t>>(0);

 private:
  const bool length_known_;
};

// The page reads one piece, waits for window.go(), then reads the rest,
// checking every byte.
constexpr char kReader[] = R"JS(
  let go;
  const gate = new Promise(resolve => go = resolve);
  window.go = go;
  (async () => {
    const reader = (await fetch('/big')).body.getReader();
    let total = 0, intact = true, first = true;
    for (;;) {
      const {done, value} = await reader.read();
      if (done) break;
      for (let i = 0; i < value.length; i++) {
        if (value[i] !== (total + i) % 251) { intact = false; break; }
      }
      total += value.length;
      if (first) { first = false; console.log('reading'); await gate; }
    }
    console.log('read ' + total + (intact ? ' intact' : ' broken'));
  })();
)JS";

class ChromiumStreamTest : public ChromiumTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    ChromiumTest::SetUp();
    if (IsSkipped()) return;
    StartLayer();
  }
};

TEST_P(ChromiumStreamTest, ALargeBodyIsReadWholeWithTheQueueBounded) {
  StreamBody::ResetPeakQueued();
  CefRefPtr<StreamingClient> client = new StreamingClient(GetParam());
  client->Serve("https://app.example/", Html(std::string("<script>") + kReader + "</script>"));
  CefRefPtr<CefBrowser> browser = Create(client, "https://app.example/");
  ASSERT_TRUE(WaitFor(client, "OnConsoleMessage reading"));

  // The page holds the body: once Chromium stops taking it, the queue
  // fills up to its limit and the handler is told to wait.
  ASSERT_TRUE(WaitUntil([] { return StreamBody::PeakQueued() >= StreamBody::kQueueLimit; }))
      << StreamBody::PeakQueued();
  EXPECT_LT(client->produced->load(), kBodySize);

  Run(browser, "window.go()");
  // The page reads the whole body through Chromium: on two loaded cores
  // under a sanitizer that takes longer than the usual wait, so this one
  // waits up to most of the test's time limit.
  constexpr int kWholeBodyWaitMs = 240000;
  const std::string whole = "OnConsoleMessage read " + std::to_string(kBodySize) + " intact";
  EXPECT_TRUE(runtime_->RunUntil([&] { return client->Saw(whole); }, kWholeBodyWaitMs))
      << "no \"" << whole << "\" among:" << Recorded(client);
  EXPECT_EQ(kBodySize, client->produced->load());
  // One piece of the pipeline may land on a full queue.
  EXPECT_LE(StreamBody::PeakQueued(), StreamBody::kQueueLimit + 64 * 1024);
  CloseAndWait(client, browser);
}

// A seek, as a video element makes one: a range far into the body, larger
// than one protocol message, reaches the page as the handler's 206 answer.
TEST_P(ChromiumStreamTest, ARangeOfTheBodyIsReadFromItsOffset) {
  constexpr int64_t kFirst = 40 * 1024 * 1024 + 7;
  constexpr int64_t kSize = 3 * 1024 * 1024;
  StreamBody::ResetPeakQueued();
  CefRefPtr<StreamingClient> client = new StreamingClient(GetParam());
  client->Serve("https://app.example/", Html(R"(<script>
    (async () => {
      const first = )" + std::to_string(kFirst) + R"(, last = )" + std::to_string(kFirst + kSize - 1) + R"(;
      const response = await fetch('/big', {headers: {Range: `bytes=${first}-${last}`}});
      const bytes = new Uint8Array(await response.arrayBuffer());
      let intact = true;
      for (let i = 0; i < bytes.length && intact; i++) intact = bytes[i] === (first + i) % 251;
      console.log(response.status + ' ' + response.headers.get('Content-Range') + ' ' +
                  bytes.length + (intact ? ' intact' : ' broken'));
    })();
  </script>)"));
  CefRefPtr<CefBrowser> browser = Create(client, "https://app.example/");
  EXPECT_TRUE(WaitFor(client, "OnConsoleMessage 206 bytes " + std::to_string(kFirst) + "-" +
                                  std::to_string(kFirst + kSize - 1) + "/" +
                                  std::to_string(kBodySize) + " " + std::to_string(kSize) +
                                  " intact"));
  // Only the range was made, and it came through the loopback server.
  EXPECT_EQ(kSize, client->produced->load());
  EXPECT_GT(StreamBody::PeakQueued(), 0u);
  CloseAndWait(client, browser);
}

class ChromiumStreamUnderAttackTest : public ChromiumTest {
 protected:
  void SetUp() override {
    ChromiumTest::SetUp();
    if (IsSkipped()) return;
    StartLayer();
  }
};

// A local process holds more connections to the engine's loopback servers
// than the process may have descriptors, each with a request head that
// announces a large body and then nothing; meanwhile the page's large reads
// (each beyond one protocol message, so streamed through the loopback
// server) go on working, and the held connections cost no thread each.
TEST_F(ChromiumStreamUnderAttackTest, LargeReadsWorkWhileALocalClientHoldsConnections) {
  constexpr int64_t kReadSize = 2 * 1024 * 1024;
  constexpr int kReads = 6;
  CefRefPtr<StreamingClient> client = new StreamingClient(true);
  client->Serve("https://app.example/", Html(R"(<script>
    window.readAll = async (count, size) => {
      let intact = 0;
      for (let n = 0; n < count; n++) {
        try {
          const response = await fetch('/big', {headers: {Range: `bytes=0-${size - 1}`}});
          const bytes = new Uint8Array(await response.arrayBuffer());
          let ok = response.status === 206 && bytes.length === size;
          for (let i = 0; i < bytes.length && ok; i += 4099) ok = bytes[i] === i % 251;
          if (ok) intact++;
        } catch (e) {}
      }
      console.log('reads ' + intact + ' of ' + count + ' intact');
    };
    console.log('ready');
  </script>)"));
  CefRefPtr<CefBrowser> browser = Create(client, "https://app.example/");
  ASSERT_TRUE(WaitFor(client, "OnConsoleMessage ready"));
  // One read first, so every server the engine runs is up.
  Run(browser, "readAll(1, " + std::to_string(kReadSize) + ")");
  ASSERT_TRUE(WaitFor(client, "OnConsoleMessage reads 1 of 1 intact"));

  const std::vector<int> ports = lwv_test::OwnLoopbackListeningPorts();
  ASSERT_FALSE(ports.empty()) << "no loopback server found";
  const int threads_before = lwv_test::ThreadCount(getpid());
  const int connections = lwv_test::HoldableConnections(1100);
  auto attackers =
      lwv_test::HoldOnEveryPort(ports, connections, lwv_test::kHeadAnnouncingABody);
  Run(browser, "readAll(" + std::to_string(kReads) + ", " + std::to_string(kReadSize) + ")");
  EXPECT_TRUE(WaitFor(client, "OnConsoleMessage reads " + std::to_string(kReads) + " of " +
                                  std::to_string(kReads) + " intact"));
  // Chromium's own threads come and go; a thread per held connection would
  // be hundreds more.
  EXPECT_LT(lwv_test::ThreadCount(getpid()), threads_before + 200);
  attackers.clear();
  CloseAndWait(client, browser);
}

// Serves a frame's six held bodies ("/hold"), which the frame never reads,
// and the ranged body "/last", counting what the last made.
class HoldingClient : public RecordingClient {
 public:
  CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser> browser,
                                                   CefRefPtr<CefFrame> frame,
                                                   CefRefPtr<CefRequest> request) override {
    const std::string url = request->GetURL().ToString();
    if (url.find("/hold?") != std::string::npos) return new PatternHandler(true, held_);
    if (url.find("/last") != std::string::npos) return new PatternHandler(true, last);
    return RecordingClient::GetResourceHandler(browser, frame, request);
  }
  const std::shared_ptr<std::atomic<int64_t>> last = std::make_shared<std::atomic<int64_t>>(0);

 private:
  const std::shared_ptr<std::atomic<int64_t>> held_ = std::make_shared<std::atomic<int64_t>>(0);
};

// A frame holds all six of Chromium's connections to the loopback server
// with bodies it does not read, so its next streamed body waits in the
// server for a connection; then the page gives that request up: the frame
// aborts it, or the page removes the frame (a cross-site one, whose session
// ends with it). Whether the handler had answered it whole or was held
// back by the full queue, the body leaves the server.
TEST_F(ChromiumStreamUnderAttackTest, ABodyGivenUpBeforeChromiumFetchedItLeavesTheServer) {
  struct Case {
    const char* frame_origin;
    int64_t size;
    const char* give_up;  // run in the main frame
  };
  const std::string abort = "frames[0].postMessage('abort', '*')";
  const std::string remove = "document.querySelector('iframe').remove()";
  const Case kCases[] = {
      {"https://app.example", 2 * 1024 * 1024, abort.c_str()},
      {"https://other.example", 2 * 1024 * 1024, remove.c_str()},
      {"https://other.example", 6 * 1024 * 1024, remove.c_str()},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.frame_origin) + ", " + std::to_string(c.size) + " bytes, " +
                 c.give_up);
    // What an earlier case left is not this one's.
    const size_t before = LoopbackServer::LiveStreams();
    CefRefPtr<HoldingClient> client = new HoldingClient();
    client->Serve("https://app.example/",
                  Html(std::string("<iframe src='") + c.frame_origin + "/frame'></iframe>"));
    client->Serve(std::string(c.frame_origin) + "/frame", Html(R"(<script>
      const holds = [];
      (async () => {
        for (let i = 0; i < 6; i++) holds.push(await fetch('/hold?' + i, {cache: 'no-store'}));
        const controller = new AbortController();
        addEventListener('message', () => controller.abort());
        fetch('/last', {cache: 'no-store', signal: controller.signal,
                        headers: {Range: 'bytes=0-)" + std::to_string(c.size - 1) + R"('}})
            .then(response => response.arrayBuffer())
            .then(() => console.log('last read'), e => console.log('last ' + e.name));
        console.log('waiting');
      })();
    </script>)"));
    CefRefPtr<CefBrowser> browser = Create(client, "https://app.example/");
    ASSERT_TRUE(WaitFor(client, "OnConsoleMessage waiting"));
    // The handler answered whole, or was held back by the full queue; the
    // body waits in the server, Chromium having no connection for it.
    const int64_t made = std::min<int64_t>(c.size, StreamBody::kQueueLimit);
    ASSERT_TRUE(WaitUntil([&] { return client->last->load() >= made; })) << client->last->load();
    ASSERT_EQ(before + 1, LoopbackServer::LiveStreams());

    Run(browser, c.give_up);
    EXPECT_TRUE(WaitUntil([&] { return LoopbackServer::LiveStreams() == before; }))
        << LoopbackServer::LiveStreams() - before << " streams left";
    EXPECT_FALSE(client->Saw("OnConsoleMessage last read"));
    CloseAndWait(client, browser);
  }
}

INSTANTIATE_TEST_SUITE_P(Length, ChromiumStreamTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Known" : "Unknown");
                         });

}  // namespace
