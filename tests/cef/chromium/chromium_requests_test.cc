// A page's request bodies through the Chromium engine, both ways: what the
// page posts reaches the handler byte for byte (text, every byte value, a
// body of several parts, one of many protocol-sized pieces), read through
// the read-only request the handler is given, and the handler's whole
// answer comes back to the page unchanged; a body DevTools does not carry
// reaches the handler marked unreadable, not empty.

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>

#include "include/cef_browser.h"
#include "include/cef_request.h"
#include "include/cef_resource_handler.h"
#include "tests/cef/chromium/chromium_fixture.h"
#include "tests/support/html_body_handler.h"

namespace {

using lwv_chromium_test::ChromiumTest;
using lwv_chromium_test::Html;
using lwv_test::RecordingClient;

// The request's whole body, read as a handler reads it; "<element N>" for
// an element that holds no bytes.
std::string BodyOf(CefRefPtr<CefRequest> request) {
  std::string body;
  CefRefPtr<CefPostData> post = request->GetPostData();
  if (!post) return body;
  CefPostData::ElementVector elements;
  post->GetElements(elements);
  for (const auto& element : elements) {
    if (element->GetType() != PDE_TYPE_BYTES) {
      body += "<element " + std::to_string(element->GetType()) + ">";
      continue;
    }
    std::string bytes(element->GetBytesCount(), '\0');
    bytes.resize(element->GetBytes(bytes.size(), bytes.data()));
    body += bytes;
  }
  return body;
}

// Answers with the body it was posted, after noting it under the page's
// case name (the address's query).
class EchoHandler : public CefResourceHandler {
 public:
  EchoHandler(std::mutex* mutex, std::map<std::string, std::string>* seen)
      : mutex_(mutex), seen_(seen) {}
  bool Open(CefRefPtr<CefRequest> request, bool& handle_request,
            CefRefPtr<CefCallback> callback) override {
    EXPECT_TRUE(request->IsReadOnly());
    const std::string body = BodyOf(request);
    const std::string url = request->GetURL().ToString();
    {
      std::lock_guard<std::mutex> lock(*mutex_);
      (*seen_)[url.substr(url.find('?') + 1)] = body;
    }
    answer_ = new lwv_test::HtmlBodyHandler(body);
    return answer_->Open(request, handle_request, callback);
  }
  void GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& length,
                          CefString& redirect) override {
    answer_->GetResponseHeaders(response, length, redirect);
  }
  bool Read(void* data_out, int bytes_to_read, int& bytes_read,
            CefRefPtr<CefResourceReadCallback> callback) override {
    return answer_->Read(data_out, bytes_to_read, bytes_read, callback);
  }
  void Cancel() override {}

 private:
  std::mutex* const mutex_;
  std::map<std::string, std::string>* const seen_;
  CefRefPtr<lwv_test::HtmlBodyHandler> answer_;
  IMPLEMENT_REFCOUNTING(EchoHandler);
};

class EchoClient : public RecordingClient {
 public:
  CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser> browser,
                                                   CefRefPtr<CefFrame> frame,
                                                   CefRefPtr<CefRequest> request) override {
    if (request->GetURL().ToString().rfind("https://app.example/echo?", 0) == 0) {
      return new EchoHandler(&mutex_, &seen_);
    }
    return RecordingClient::GetResourceHandler(browser, frame, request);
  }
  std::string Seen(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = seen_.find(name);
    return found == seen_.end() ? "<none>" : found->second;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> seen_;
};

// Byte i of the large body; the page makes the same.
char LargeByte(size_t i) { return static_cast<char>(i * 7 % 256); }
constexpr size_t kLargeSize = 600 * 1024;

// Each case is posted on its own, in turn; the page says whether the
// answer is what it sent.
constexpr char kPoster[] = R"JS(
  (async () => {
    const cases = {
      text: 'plain text, \u00fcn\u00efcode',
      bytes: Uint8Array.from({length: 256}, (_, i) => i),
      parts: new Blob(['ab', new Uint8Array([0, 255]), 'cd']),
      large: Uint8Array.from({length: %LARGE%}, (_, i) => i * 7 % 256),
    };
    for (const [name, body] of Object.entries(cases)) {
      const sent = new Uint8Array(await new Response(body).arrayBuffer());
      const response = await fetch('/echo?' + name, {method: 'POST', body});
      const answer = new Uint8Array(await response.arrayBuffer());
      const same = answer.length === sent.length && answer.every((b, i) => b === sent[i]);
      console.log(name + ' ' + sent.length + (same ? ' echoed' : ' changed'));
    }
  })();
)JS";

class ChromiumRequestsTest : public ChromiumTest {
 protected:
  void SetUp() override {
    ChromiumTest::SetUp();
    if (IsSkipped()) return;
    StartLayer();
  }
};

TEST_F(ChromiumRequestsTest, PostedBodiesReachTheHandlerAndItsAnswersThePageUnchanged) {
  std::string script = kPoster;
  script.replace(script.find("%LARGE%"), 7, std::to_string(kLargeSize));
  CefRefPtr<EchoClient> client = new EchoClient;
  client->Serve("https://app.example/", Html("<script>" + script + "</script>"));
  CefRefPtr<CefBrowser> browser = Create(client, "https://app.example/");

  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  std::string large(kLargeSize, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = LargeByte(i);
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"text", "plain text, \xC3\xBCn\xC3\xAF" "code"},
      {"bytes", bytes},
      {"parts", std::string("ab\0\xFF" "cd", 6)},
      {"large", large},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(WaitFor(client, "OnConsoleMessage " + std::string(c.name) + " " +
                                    std::to_string(c.body.size()) + " echoed"))
        << c.name;
    EXPECT_TRUE(client->Seen(c.name) == c.body) << c.name << ": the handler saw "
                                                << client->Seen(c.name).size() << " bytes";
  }
  CloseAndWait(client, browser);
}

// Bodies DevTools may not carry as bytes (a stream's never are): each
// reaches the handler whole, or as a body with a part it cannot read (an
// empty element), never as fewer bytes, or none, that a handler would take
// for the body and save.
constexpr char kBlobPoster[] = R"JS(
  (async () => {
    const pattern = (n) => Uint8Array.from({length: n}, (_, i) => i * 7 % 256);
    const cases = {
      blob: new Blob([pattern(%LARGE%)]),
      'large-blob': new Blob([pattern(%HUGE%)]),
      file: new File(['file ', 'words'], 'words.txt'),
      'blob-slice': new Blob(['ab', pattern(%LARGE%)]).slice(2),
      stream: new Blob(['stream words']).stream(),
    };
    for (const [name, body] of Object.entries(cases)) {
      await fetch('/echo?' + name, {method: 'POST', body, duplex: 'half'}).catch(() => {});
      console.log(name + ' posted');
    }
  })();
)JS";

TEST_F(ChromiumRequestsTest, BlobBodiesArriveWholeOrMarkedUnreadable) {
  constexpr size_t kHugeSize = 3 * 1024 * 1024;
  std::string script = kBlobPoster;
  script.replace(script.find("%LARGE%"), 7, std::to_string(kLargeSize));
  script.replace(script.find("%HUGE%"), 6, std::to_string(kHugeSize));
  script.replace(script.find("%LARGE%"), 7, std::to_string(kLargeSize));
  CefRefPtr<EchoClient> client = new EchoClient;
  client->Serve("https://app.example/", Html("<script>" + script + "</script>"));
  CefRefPtr<CefBrowser> browser = Create(client, "https://app.example/");

  const auto pattern = [](size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = LargeByte(i);
    return bytes;
  };
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"blob", pattern(kLargeSize)},
      {"large-blob", pattern(kHugeSize)},
      {"file", "file words"},
      {"blob-slice", pattern(kLargeSize)},
      {"stream", "stream words"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(WaitFor(client, "OnConsoleMessage " + std::string(c.name) + " posted")) << c.name;
    const std::string seen = client->Seen(c.name);
    EXPECT_TRUE(seen == c.body || seen == "<element 0>")
        << c.name << ": the handler saw " << seen.size() << " bytes: " << seen.substr(0, 40);
  }
  CloseAndWait(client, browser);
}

}  // namespace
