// The file read handler driven through the layer's request pipeline, as a
// page reads a file: whole files, byte ranges (also beyond 2 GiB), missing
// and unreadable files, HEAD, and a cancel while a read is on its way.

#include "shell/cef_objects/file_read_resource_handler.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "include/base/cef_callback.h"
#include "include/wrapper/cef_closure_task.h"
#include "shell/linux/file_io_manager.h"
#include "tests/support/cef_runtime.h"
#include "tests/support/held_call.h"
#include "tests/support/log_capture.h"
#include "tests/support/resource_fetch.h"
#include "tests/support/temp_dir.h"

namespace lwv_shell {
namespace {

using lwv_test::FetchedResource;
using lwv_test::Gate;

// Sun, 06 Nov 1994 08:49:37 GMT
constexpr time_t kNow = 784111777;
// What Date and Expires must say, since the test handler's clock always returns kNow.
constexpr char kNowText[] = "Sun, 06 Nov 1994 08:49:37 GMT";
// The files' modification time.
constexpr time_t kModified = 1000000000;
// What Last-Modified must say for files whose modification time is set to kModified.
constexpr char kModifiedText[] = "Sun, 09 Sep 2001 01:46:40 GMT";

// The file, with its Nth read held at a gate, and its Mth read failing as
// a disk error does (nothing read, not at the end).
class TestReader : public CefStreamReader {
 public:
  TestReader(CefRefPtr<CefStreamReader> file, int gated_read, Gate* gate, int failing_read)
      : file_(file), gated_read_(gated_read), gate_(gate), failing_read_(failing_read) {}
  // Calls are counted from 1. The gated call waits at the gate before reading. The failing call
  // and every later one return 0 without touching the file, while Eof still asks the real file, so
  // the handler sees nothing read before the end. For example, with failing_read_ at 2, the first
  // read passes and all later ones return 0.
  size_t Read(void* ptr, size_t size, size_t n) override {
    const int read = ++reads_;
    if (read == gated_read_) gate_->Wait("read");
    if (read >= failing_read_ && failing_read_ > 0) return 0;
    return file_->Read(ptr, size, n);
  }
  int Seek(int64_t offset, int whence) override { return file_->Seek(offset, whence); }
  int64_t Tell() override { return file_->Tell(); }
  int Eof() override { return file_->Eof(); }
  // Reads may block at the gate, so the handler must not call them on a thread that cannot wait.
  bool MayBlock() override { return true; }

 private:
  CefRefPtr<CefStreamReader> file_;
  std::atomic<int> reads_{0};
  const int gated_read_;
  Gate* const gate_;
  const int failing_read_;
  IMPLEMENT_REFCOUNTING(TestReader);
};

// The handler with a fixed clock, and its two seams: a reader that cannot
// be opened, stops at a gate or fails, and the first file task held back.
class TestFileReadHandler : public FileReadResourceHandler {
 public:
  TestFileReadHandler(CefRefPtr<file_io::FileIOManagerBase> files, const std::string& path)
      : FileReadResourceHandler(files, path.c_str()) {}

  time_t GetCurrentTime() override { return kNow; }

  // A failed open returns null; the tests expect a 500 from it. The real reader is wrapped only
  // when it opened and a gate or failure was asked for, so plain cases read the file directly.
  CefRefPtr<CefStreamReader> OpenStreamReader() override {
    if (fail_open_) return nullptr;
    CefRefPtr<CefStreamReader> file = FileReadResourceHandler::OpenStreamReader();
    if (!file || (gated_read_ == 0 && failing_read_ == 0)) return file;
    return new TestReader(file, gated_read_, &read_gate_, failing_read_);
  }

  // Only when hold_first_post_ is set does the counter move, so the first task is kept back and
  // each later one is passed on. Without the flag every task goes straight to the base, and posts_
  // stays at 0.
  void PostFileTask(CefRefPtr<CefTask> task) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!hold_first_post_ || posts_++ > 0) {
      FileReadResourceHandler::PostFileTask(task);
      return;
    }
    held_task_ = task;
    held_.notify_all();
  }

  // Waits at most ten seconds and returns null if nothing was held by then. The swap empties
  // held_task_, so the handler keeps no reference to the task it gave up.
  CefRefPtr<CefTask> WaitForHeldTask() {
    std::unique_lock<std::mutex> lock(mutex_);
    held_.wait_for(lock, std::chrono::seconds(10), [this] { return held_task_ != nullptr; });
    CefRefPtr<CefTask> task;
    task.swap(held_task_);
    return task;
  }

  // These switches are set before the load starts and are not changed afterwards.
  bool fail_open_ = false;
  int gated_read_ = 0;  // 0: none
  int failing_read_ = 0;  // 0: none
  Gate read_gate_;
  bool hold_first_post_ = false;

 private:
  std::mutex mutex_;
  std::condition_variable held_;
  int posts_ = 0;
  CefRefPtr<CefTask> held_task_;
};

// The handler as a browser that does not borrow bytes drives it: Read
// copies into the browser's buffer.
class CopyingBrowserView : public CefResourceHandler {
 public:
  // Each call is forwarded unchanged; the view holds its own reference, so the handler can go only
  // after the pipeline has released this view too.
  explicit CopyingBrowserView(CefRefPtr<FileReadResourceHandler> handler) : handler_(handler) {}
  bool Open(CefRefPtr<CefRequest> request, bool& handle_request,
            CefRefPtr<CefCallback> callback) override {
    return handler_->Open(request, handle_request, callback);
  }
  bool Skip(int64_t bytes_to_skip, int64_t& bytes_skipped,
            CefRefPtr<CefResourceSkipCallback> callback) override {
    return handler_->Skip(bytes_to_skip, bytes_skipped, callback);
  }
  void GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& response_length,
                          CefString& redirect_url) override {
    handler_->GetResponseHeaders(response, response_length, redirect_url);
  }
  bool Read(void* data_out, int bytes_to_read, int& bytes_read,
            CefRefPtr<CefResourceReadCallback> callback) override {
    return handler_->Read(data_out, bytes_to_read, bytes_read, callback);
  }
  void Cancel() override { handler_->Cancel(); }

 private:
  CefRefPtr<FileReadResourceHandler> handler_;
  IMPLEMENT_REFCOUNTING(CopyingBrowserView);
};

// The handler as the pipeline drives it, borrowing or copying.
CefRefPtr<CefResourceHandler> AsDriven(CefRefPtr<FileReadResourceHandler> handler, bool copying) {
  if (copying) return new CopyingBrowserView(handler);
  return handler.get();
}

// Runs `task` on the file thread and waits until it has run.
void RunOnFileThread(CefRefPtr<CefTask> task) {
  std::promise<void> done;
  CefPostTask(TID_FILE_USER_BLOCKING,
              CefCreateClosureTask(base::BindOnce(
                  [](CefRefPtr<CefTask> t, std::promise<void>* d) {
                    t->Execute();
                    t = nullptr;  // gone before the waiter goes on
                    d->set_value();
                  },
                  task, &done)));
  done.get_future().wait();
}

// Printable bytes from '!' through 'y' that repeat every 89 positions, so a body taken from the
// wrong offset differs unless the offset is off by a multiple of 89; for example, positions 0 and
// 89 both hold '!'.
std::string Pattern(size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('!' + i % 89);
  return text;
}

// Sets both the access and the modification time to `seconds`; false means utimes failed.
bool SetModified(const std::string& path, time_t seconds) {
  const timeval times[2] = {{seconds, 0}, {seconds, 0}};
  return utimes(path.c_str(), times) == 0;
}

class FileReadResourceHandlerTest : public ::testing::Test {
 protected:
  // content_ is initialised before SetUp runs, so data.txt holds the 1000 pattern bytes and the
  // fixed Last-Modified time.
  void SetUp() override {
    ASSERT_TRUE(runtime_.initialized());
    ASSERT_TRUE(lwv_test::WriteTextFile(Path("data.txt"), content_));
    ASSERT_TRUE(SetModified(Path("data.txt"), kModified));
  }

  std::string Path(const std::string& name) const { return dir_.Join(name); }

  // A request for `path` with `method` and, when given, the header
  // `range_name`: `range`.
  FetchedResource Fetch(CefRefPtr<CefResourceHandler> handler, const std::string& method,
                        const std::string& range = "", const std::string& range_name = "Range") {
    CefRefPtr<CefRequest> request =
        lwv_test::MakeRequest("https://shell.lumenweave.example/api/file?method=read", method);
    if (!range.empty()) {
      CefRequest::HeaderMap headers = {{range_name, range}};
      request->SetHeaderMap(headers);
    }
    return lwv_test::FetchResource(handler, request);
  }
  // Builds a TestFileReadHandler, so answers carry the fixed clock.
  FetchedResource Fetch(const std::string& name, const std::string& method = "GET",
                        const std::string& range = "", const std::string& range_name = "Range") {
    return Fetch(new TestFileReadHandler(files_, Path(name)), method, range, range_name);
  }

  // The headers every answer carries, with the given length.
  static CefResponse::HeaderMap StandardHeaders(const std::string& content_length) {
    return {{"Accept-Ranges", "bytes"},
            {"Access-Control-Allow-Origin", ""},
            {"Cache-Control", "max-age=0, no-cache, no-store"},
            {"Date", kNowText},
            {"Expires", kNowText},
            {"Content-Length", content_length}};
  }

  lwv_test::ScopedCefRuntime runtime_;
  lwv_test::ScopedTempDir dir_;
  CefRefPtr<file_io::FileIOManagerBase> files_ = new file_io::FileIOManager();
  const std::string content_ = Pattern(1000);
};

TEST_F(FileReadResourceHandlerTest, ServesTheFileOrOneRangeOfIt) {
  struct Case {
    const char* name;
    const char* method;
    const char* range_name;
    const char* range;
    int status;
    const char* content_range;  // null: none
    int64_t length;
    size_t body_start;
    size_t body_size;
  };
  const Case cases[] = {
      {"whole file", "GET", "Range", "", 200, nullptr, 1000, 0, 1000},
      {"first hundred", "GET", "Range", "bytes=0-99", 206, "bytes 0-99/1000", 100, 0, 100},
      {"open end", "GET", "Range", "bytes=500-", 206, "bytes 500-999/1000", 500, 500, 500},
      {"end clamped", "GET", "Range", "bytes=900-5000", 206, "bytes 900-999/1000", 100, 900, 100},
      {"one byte", "GET", "Range", "bytes=0-0", 206, "bytes 0-0/1000", 1, 0, 1},
      {"header and unit in other letter cases", "GET", "rAnGe", "BYTES=500-", 206,
       "bytes 500-999/1000", 500, 500, 500},
      {"start at the end", "GET", "Range", "bytes=1000-", 416, "bytes */1000", 0, 0, 0},
      {"two ranges", "GET", "Range", "bytes=0-10,20-30", 416, "bytes */1000", 0, 0, 0},
      {"suffix range", "GET", "Range", "bytes=-100", 416, "bytes */1000", 0, 0, 0},
      {"other unit", "GET", "Range", "items=0-10", 416, "bytes */1000", 0, 0, 0},
      {"head", "HEAD", "Range", "", 200, nullptr, 0, 0, 0},
      {"head of a range", "HEAD", "Range", "bytes=0-99", 206, "bytes 0-99/1000", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FetchedResource result = Fetch("data.txt", c.method, c.range, c.range_name);
    ASSERT_TRUE(result.completed);
    EXPECT_EQ(ERR_NONE, result.error);
    EXPECT_EQ(c.status, result.status);
    EXPECT_EQ("text/plain", result.mime_type);
    // HEAD declares a length of 0 and sends no body, yet a ranged HEAD still answers 206 with its
    // Content-Range.
    EXPECT_EQ(c.length, result.response_length);
    EXPECT_EQ(content_.substr(c.body_start, c.body_size), result.body);
    CefResponse::HeaderMap expected = StandardHeaders(std::to_string(c.length));
    expected.insert({"Last-Modified", kModifiedText});
    if (c.content_range) expected.insert({"Content-Range", c.content_range});
    EXPECT_EQ(expected, result.headers);
  }
}

// A missing file answers 404 with a type taken from its extension, a zero length and no
// Last-Modified. An empty file answers 200 and keeps Last-Modified. An unknown extension gives an
// empty type.
TEST_F(FileReadResourceHandlerTest, MissingEmptyAndUntypedFiles) {
  FetchedResource missing = Fetch("missing.html");
  EXPECT_EQ(404, missing.status);
  EXPECT_EQ("text/html", missing.mime_type);
  EXPECT_EQ(StandardHeaders("0"), missing.headers);
  EXPECT_EQ("", missing.body);

  ASSERT_TRUE(lwv_test::WriteTextFile(Path("empty.txt"), ""));
  ASSERT_TRUE(SetModified(Path("empty.txt"), kModified));
  FetchedResource empty = Fetch("empty.txt");
  EXPECT_EQ(ERR_NONE, empty.error);
  EXPECT_EQ(200, empty.status);
  CefResponse::HeaderMap expected = StandardHeaders("0");
  expected.insert({"Last-Modified", kModifiedText});
  EXPECT_EQ(expected, empty.headers);
  EXPECT_EQ("", empty.body);

  ASSERT_TRUE(lwv_test::WriteTextFile(Path("data.qqq"), "abc"));
  FetchedResource untyped = Fetch("data.qqq");
  EXPECT_EQ(200, untyped.status);
  EXPECT_EQ("", untyped.mime_type);
  EXPECT_EQ("abc", untyped.body);
}

// A null manager and a reader that cannot open both answer 500, each with its own log line naming
// the path.
TEST_F(FileReadResourceHandlerTest, FilesThatCannotBeServedAnswer500) {
  lwv_test::ScopedLogCapture log;
  FetchedResource no_services = Fetch(new TestFileReadHandler(nullptr, Path("data.txt")), "GET");
  EXPECT_EQ(500, no_services.status);
  EXPECT_EQ("", no_services.body);
  EXPECT_TRUE(log.Contains("Null file manager pointer in read request for " + Path("data.txt")));

  CefRefPtr<TestFileReadHandler> unopened = new TestFileReadHandler(files_, Path("data.txt"));
  unopened->fail_open_ = true;
  FetchedResource result = Fetch(unopened, "GET");
  EXPECT_EQ(500, result.status);
  EXPECT_EQ(0, result.response_length);
  EXPECT_EQ("", result.body);
  EXPECT_TRUE(
      log.Contains("Unable to open stream reader in read request for " + Path("data.txt")));
}

// A page asking for a range of a file it cannot have learns why (not a
// network failure), and a burst of such requests leaves one log line.
TEST_F(FileReadResourceHandlerTest, RangesOfMissingAndUnreadableFilesAnswer404And500) {
  ASSERT_TRUE(lwv_test::WriteTextFile(Path("unreadable.txt"), content_));
  lwv_test::ScopedLogCapture log;
  // The empty string makes the last round a plain GET, and "bytes=5000-" lies beyond the file, yet
  // the answers stay 404 and 500, never 416.
  for (const char* range : {"bytes=100-199", "bytes=0-99", "bytes=5000-", ""}) {
    SCOPED_TRACE(range);
    FetchedResource missing = Fetch("missing.txt", "GET", range);
    EXPECT_EQ(ERR_NONE, missing.error);
    EXPECT_EQ(404, missing.status);
    EXPECT_EQ("", missing.body);

    CefRefPtr<TestFileReadHandler> unreadable =
        new TestFileReadHandler(files_, Path("unreadable.txt"));
    unreadable->fail_open_ = true;
    FetchedResource failed = Fetch(unreadable, "GET", range);
    EXPECT_EQ(ERR_NONE, failed.error);
    EXPECT_EQ(500, failed.status);
    EXPECT_EQ("", failed.body);
  }
  // Lines starting with 'E' are counted. Across all eight requests exactly one such line is
  // logged: the missing file adds none, and the unreadable file's message appears once over its
  // four requests.
  size_t error_lines = 0;
  for (const std::string& line : log.Lines()) error_lines += line[0] == 'E' ? 1 : 0;
  EXPECT_EQ(1u, error_lines);
  EXPECT_TRUE(
      log.Contains("Unable to open stream reader in read request for " + Path("unreadable.txt")));
}

// A preflight echoes the request's Origin, lists the allowed methods and a one-hour max age, and
// carries only a Date among the usual headers, with no body.
TEST_F(FileReadResourceHandlerTest, AnswersCorsPreflights) {
  CefRefPtr<CefRequest> request =
      lwv_test::MakeRequest("https://shell.lumenweave.example/api/file", "OPTIONS");
  request->SetHeaderByName("Origin", "https://app.lumenweave.example", true);
  FetchedResource result =
      lwv_test::FetchResource(new TestFileReadHandler(files_, Path("data.txt")), request);
  EXPECT_EQ(200, result.status);
  EXPECT_EQ("", result.body);
  const CefResponse::HeaderMap expected = {
      {"Access-Control-Allow-Origin", "https://app.lumenweave.example"},
      {"Access-Control-Allow-Methods", "POST,PUT,GET,DELETE,OPTIONS"},
      {"Access-Control-Max-Age", "3600"},
      {"Date", kNowText}};
  EXPECT_EQ(expected, result.headers);
}

TEST_F(FileReadResourceHandlerTest, RangesBeyondTwoGibibytes) {
  // 5 GiB is 5368709120 bytes, so offsets past both 2^31 and 2^32 are exercised.
  constexpr int64_t kSize = 5LL << 30;  // sparse: only the marked bytes take room
  constexpr int64_t kMarker = 4831838208LL;  // 4.5 GiB
  const std::string path = Path("big.bin");
  {
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, ftruncate(fd, kSize));
    ASSERT_EQ(6, pwrite(fd, "MARKER", 6, kMarker));
    // The last three bytes sit at 5368709117 through 5368709119.
    ASSERT_EQ(3, pwrite(fd, "END", 3, kSize - 3));
    close(fd);
  }
  ASSERT_TRUE(SetModified(path, kModified));
  struct Case {
    const char* method;
    std::string range;
    int status;
    std::string content_range;
    int64_t length;
    std::string body;
  };
  const std::string size = std::to_string(kSize);
  // An open range from 5368709117 is cut at the file's end, giving 3 bytes, and a start equal to
  // the size, 5368709120, is refused with 416.
  const Case cases[] = {
      {"GET", "bytes=4831838208-4831838213", 206, "bytes 4831838208-4831838213/" + size, 6,
       "MARKER"},
      {"GET", "bytes=5368709117-", 206, "bytes 5368709117-5368709119/" + size, 3, "END"},
      {"GET", "bytes=5368709120-", 416, "bytes */" + size, 0, ""},
      // The declared lengths only: streaming gigabytes is the benchmark's job.
      {"HEAD", "", 200, "", 0, ""},
      {"HEAD", "bytes=1-", 206, "bytes 1-5368709119/" + size, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + (" " + c.range));
    FetchedResource result = Fetch("big.bin", c.method, c.range);
    ASSERT_TRUE(result.completed);
    EXPECT_EQ(ERR_NONE, result.error);
    EXPECT_EQ(c.status, result.status);
    EXPECT_EQ(c.length, result.response_length);
    EXPECT_EQ(c.body, result.body);
    // An empty content_range means the header must be absent.
    if (c.content_range.empty()) {
      EXPECT_EQ(0u, result.headers.count("Content-Range"));
    } else {
      EXPECT_EQ(c.content_range, result.headers.find("Content-Range")->second.ToString());
    }
  }
}

// A read the browser gave up on still runs, whether it was only posted or
// already under way when the cancel came: it must write nowhere it should
// not, end, and let the handler go.
TEST_F(FileReadResourceHandlerTest, CancelWhileAReadIsOnItsWay) {
  const std::string big = Pattern(4 << 20);
  ASSERT_TRUE(lwv_test::WriteTextFile(Path("big.txt"), big));
  struct Case {
    const char* name;
    bool hold_first_post;
    int gated_read;
    bool copying;
  };
  // Holding the first post stops the cancel from arriving before any file work runs. Gating read 1
  // stops it mid-read, and gating read 2 stops it after the first piece, while the handler reads
  // ahead.
  const Case cases[] = {
      {"posted, not yet run", true, 0, false},
      {"reading while the browser waits to borrow", false, 1, false},
      {"reading into the browser's buffer", false, 1, true},
      {"reading ahead", false, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CefRefPtr<TestFileReadHandler> handler = new TestFileReadHandler(files_, Path("big.txt"));
    handler->hold_first_post_ = c.hold_first_post;
    handler->gated_read_ = c.gated_read;
    CefRefPtr<lwv_test::ResourceCollector> collector = new lwv_test::ResourceCollector;
    CefRefPtr<cef_runtime::ResourceLoad> load = cef_runtime::ResourceLoad::Start(
        AsDriven(handler, c.copying),
        lwv_test::MakeRequest("https://shell.lumenweave.example/api/file"), collector);
    ASSERT_TRUE(load);
    CefRefPtr<CefTask> held;
    if (c.hold_first_post) {
      held = handler->WaitForHeldTask();
      ASSERT_TRUE(held);
    } else {
      // The gate reports the label passed to Wait, proving the file thread is parked inside a
      // read.
      ASSERT_EQ("read", handler->read_gate_.WaitForArrival());
    }
    load->Cancel();
    ASSERT_TRUE(collector->WaitForCompletion());
    EXPECT_EQ(ERR_ABORTED, collector->Get().error);

    // The held task or the released read runs only after the load has ended, so it runs for a
    // request the browser has already dropped.
    if (held) {
      RunOnFileThread(held);
      held = nullptr;
    } else {
      handler->read_gate_.Release();
      RunOnFileThread(CefCreateClosureTask(base::BindOnce([] {})));  // after the read
    }
    FetchedResource result = collector->Get();
    // Whatever arrived before the cancel must be an unbroken prefix of the file.
    EXPECT_EQ(big.substr(0, result.body.size()), result.body);
    EXPECT_LT(result.body.size(), big.size());
    load = nullptr;
    collector = nullptr;
    // The pipeline lets go of the handler when its last step on TID_IO
    // returns, just after the collector heard of the end.
    lwv_test::RunOnThreadAndWait(TID_IO, [] {});
    // Nothing else holds the handler any more.
    EXPECT_TRUE(handler->HasOneRef());
  }
}

// Long files cross the pieces the handler reads ahead; every byte must
// arrive once and in order, borrowed or copied.
TEST_F(FileReadResourceHandlerTest, LongFilesArriveWhole) {
  // 5 MiB plus 123 bytes, so the end falls inside a piece rather than on a boundary; the range
  // 1000001-4000000 is 3000000 bytes from an odd offset.
  const std::string big = Pattern((5 << 20) + 123);
  ASSERT_TRUE(lwv_test::WriteTextFile(Path("long.txt"), big));
  for (bool copying : {false, true}) {
    SCOPED_TRACE(copying ? "copied" : "borrowed");
    FetchedResource whole =
        Fetch(AsDriven(new TestFileReadHandler(files_, Path("long.txt")), copying), "GET");
    EXPECT_EQ(ERR_NONE, whole.error);
    EXPECT_EQ(200, whole.status);
    // Comparing with == inside EXPECT_TRUE keeps a mismatch from printing megabytes of body.
    EXPECT_TRUE(whole.body == big);
    FetchedResource range =
        Fetch(AsDriven(new TestFileReadHandler(files_, Path("long.txt")), copying), "GET",
              "bytes=1000001-4000000");
    EXPECT_EQ(ERR_NONE, range.error);
    EXPECT_EQ(206, range.status);
    EXPECT_TRUE(range.body == big.substr(1000001, 3000000));
  }
}

// A disk error is an error of the load, never a body cut short that looks
// complete.
TEST_F(FileReadResourceHandlerTest, FailedReadsFailTheLoad) {
  const std::string big = Pattern(1 << 20);
  ASSERT_TRUE(lwv_test::WriteTextFile(Path("big.txt"), big));
  lwv_test::ScopedLogCapture log;
  for (bool copying : {false, true}) {
    // Failing the first, second or third read puts the error before any bytes, after one piece, or
    // later. Each time the 200 is already sent, so only ERR_FAILED marks the body as cut short.
    for (int failing_read : {1, 2, 3}) {
      SCOPED_TRACE(std::string(copying ? "copied, " : "borrowed, ") + "read " +
                   std::to_string(failing_read));
      CefRefPtr<TestFileReadHandler> handler = new TestFileReadHandler(files_, Path("big.txt"));
      handler->failing_read_ = failing_read;
      FetchedResource result = Fetch(AsDriven(handler, copying), "GET");
      EXPECT_EQ(ERR_FAILED, result.error);
      EXPECT_EQ(200, result.status);
      EXPECT_LT(result.body.size(), big.size());
      EXPECT_EQ(big.substr(0, result.body.size()), result.body);
    }
  }
  EXPECT_TRUE(log.Contains("FileReadResourceHandler::ReadFile failed to read " + Path("big.txt")));
}

// Each instance serves one asynchronous read, because its promise can be fulfilled only once; Wait
// blocks until Continue has been called.
class ReadResult : public CefResourceReadCallback {
 public:
  void Continue(int bytes_read) override { result_.set_value(bytes_read); }
  int Wait() { return result_.get_future().get(); }

 private:
  std::promise<int> result_;
  IMPLEMENT_REFCOUNTING(ReadResult);
};

// Open needs a callback; the file read handler answers at once and never
// calls it.
class UnusedCallback : public CefCallback {
 public:
  void Continue() override {}
  void Cancel() override {}
  IMPLEMENT_REFCOUNTING(UnusedCallback);
};

// The layer never asks for more than the declared length, so a handler's
// own limit shows only when it is asked directly, as another browser might.
TEST_F(FileReadResourceHandlerTest, ReadsStopAtTheEndOfTheRange) {
  // Here the handler is driven directly, with no pipeline or test subclass, so its own bounds are
  // the only ones in force.
  CefRefPtr<FileReadResourceHandler> handler =
      new FileReadResourceHandler(files_, Path("data.txt").c_str());
  CefRefPtr<CefRequest> request =
      lwv_test::MakeRequest("https://h/api/file", "GET", "bytes=10-19");
  bool handle_request = false;
  ASSERT_TRUE(handler->Open(request, handle_request, new UnusedCallback));
  EXPECT_TRUE(handle_request);
  int64_t skipped = 0;
  // The skip of 10 matches the range's start; the bytes read afterwards are still offsets 10 to
  // 19.
  ASSERT_TRUE(handler->Skip(10, skipped, nullptr));
  CefRefPtr<CefResponse> response = CefResponse::Create();
  int64_t length = 0;
  CefString redirect;
  handler->GetResponseHeaders(response, length, redirect);
  ASSERT_EQ(206, response->GetStatus());
  ASSERT_EQ(10, length);

  std::string buffer(4096, '\0');
  CefRefPtr<ReadResult> first = new ReadResult;
  int bytes_read = -1;
  // A true return with bytes_read at 0 means the read is pending; the count arrives through the
  // callback instead.
  ASSERT_TRUE(handler->Read(&buffer[0], static_cast<int>(buffer.size()), bytes_read, first));
  EXPECT_EQ(0, bytes_read);
  ASSERT_EQ(10, first->Wait());
  EXPECT_EQ(content_.substr(10, 10), buffer.substr(0, 10));
  // Only the 10 bytes of the range are written; the rest of the 4096-byte buffer stays zero.
  EXPECT_EQ(std::string(4096 - 10, '\0'), buffer.substr(10));
  // Once the range is used up, Read returns false with nothing read, which ends the response.
  EXPECT_FALSE(handler->Read(&buffer[0], static_cast<int>(buffer.size()), bytes_read,
                             new ReadResult));
  EXPECT_EQ(0, bytes_read);
}

}  // namespace
}  // namespace lwv_shell
