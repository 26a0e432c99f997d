#include "shell/http_server/mongoose_wrapper.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "shell/core/url_utils.h"

#include "gtest/gtest.h"
#include "tests/shell/http_server/raw_http.h"
#include "tests/support/log_capture.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace lwv_shell {
namespace http_server {
namespace {

using lwv_test::Fetch;
using lwv_test::HttpAnswer;
using lwv_test::ReadTextFile;
using lwv_test::ScopedTempDir;
using lwv_test::SendRawRequest;
using lwv_test::WriteTextFile;

constexpr char kSecret[] = "outside-the-folder";

int ServeEverything(MongooseWrapper* wrapper, mg_connection* connection,
                    const mg_request_info* request, void* /*user_data*/) {
  return wrapper->ServeDirectory(connection, request);
}

// A project folder "site" served by a started wrapper, with files beside
// it that must never be served.
class MongooseWrapperTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, mkdir(Site().c_str(), 0700));
    ASSERT_EQ(0, mkdir(dir_.Join("site/sub").c_str(), 0700));
    ASSERT_EQ(0, mkdir(dir_.Join("site/bare").c_str(), 0700));
    ASSERT_EQ(0, mkdir(dir_.Join("site2").c_str(), 0700));
    ASSERT_TRUE(WriteTextFile(dir_.Join("secret.txt"), kSecret));
    ASSERT_TRUE(WriteTextFile(dir_.Join("site2/secret.txt"), kSecret));
    ASSERT_TRUE(WriteTextFile(dir_.Join("site/hello.txt"), "hello, preview"));
    ASSERT_TRUE(WriteTextFile(dir_.Join("site/sub/index.html"), "<p>index</p>"));
    ASSERT_TRUE(WriteTextFile(dir_.Join("site/bare/listed.css"), "b{}"));
    ASSERT_TRUE(wrapper_.Start(Site().c_str(), nullptr, "127.0.0.1:0", &ServeEverything));
  }

  std::string Site() const { return dir_.Join("site"); }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(wrapper_.port()) + path;
  }
  HttpAnswer Get(const std::string& target, const std::vector<std::string>& headers = {}) {
    return Fetch(wrapper_.port(), target, headers);
  }
  // The answer as curl reads it (headers and body through -D -).
  HttpAnswer Curl(const std::vector<std::string>& options, const std::string& path) {
    std::vector<std::string> argv = {"curl", "-s", "-D", "-"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(Url(path));
    std::string output;
    EXPECT_EQ(0, lwv_test::RunProgram(argv, "", &output));
    return lwv_test::ParseHttpAnswer(output);
  }

  ScopedTempDir dir_;
  MongooseWrapper wrapper_;
};

TEST_F(MongooseWrapperTest, ServesFilesWithTheirTypes) {
  const struct {
    const char* name;
    const char* type;
  } kCases[] = {
      {"page.html", "text/html"},           {"STYLE.CSS", "text/css"},
      {"app.js", "application/javascript"}, {"module.mjs", "text/javascript"},
      {"code.wasm", "application/wasm"},    {"image.png", "image/png"},
      {"photo.webp", "image/webp"},         {"data.json", "application/json"},
      {"clip.webm", "video/webm"},          {"notes.unknownext", "text/plain"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string content = std::string("content of ") + c.name;
    ASSERT_TRUE(WriteTextFile(dir_.Join("site/") + c.name, content));
    const HttpAnswer answer = Get(std::string("/") + c.name);
    EXPECT_EQ(200, answer.status);
    EXPECT_EQ(c.type, answer.Header("content-type"));
    EXPECT_EQ(content, answer.body);
    EXPECT_EQ("no-cache, no-store, must-revalidate", answer.Header("cache-control"));
    EXPECT_EQ(0u, answer.headers.count("access-control-allow-origin"));
  }

  // The same through curl, with a name that has to be escaped.
  ASSERT_TRUE(WriteTextFile(dir_.Join("site/with space & 100%.txt"), "escaped name"));
  const HttpAnswer curled = Curl({}, "/with%20space%20%26%20100%25.txt");
  EXPECT_EQ(200, curled.status);
  EXPECT_EQ("escaped name", curled.body);

  const HttpAnswer head = Fetch(wrapper_.port(), "/hello.txt", {}, "HEAD");
  EXPECT_EQ(200, head.status);
  EXPECT_EQ("14", head.Header("content-length"));
  EXPECT_EQ("", head.body);
}

TEST_F(MongooseWrapperTest, FoldersMissingFilesAndOtherMethods) {
  const HttpAnswer index = Get("/sub/");
  EXPECT_EQ(200, index.status);
  EXPECT_EQ("<p>index</p>", index.body);
  EXPECT_EQ("text/html", index.Header("content-type"));

  const HttpAnswer redirect = Get("/sub");
  EXPECT_EQ(301, redirect.status);
  EXPECT_EQ("/sub/", redirect.Header("location"));

  const HttpAnswer listing = Get("/bare/");
  EXPECT_EQ(200, listing.status);
  EXPECT_NE(std::string::npos, listing.body.find("listed.css"));

  for (const char* missing : {"/missing.html", "/sub/missing.js", "/hello.txt/", "/bare/x/"}) {
    SCOPED_TRACE(missing);
    EXPECT_EQ(404, Get(missing).status);
  }
  EXPECT_EQ(404, Curl({}, "/missing.html").status);

  // Nothing in the folder is changed or run on a request's behalf.
  ASSERT_TRUE(WriteTextFile(dir_.Join("site/run.cgi"), "#!/bin/sh\ntouch ../ran-cgi\n"));
  ASSERT_EQ(0, chmod(dir_.Join("site/run.cgi").c_str(), 0700));
  const std::string include =
      "<!--#exec \"touch ../ran-ssi\" --><!--#include abspath=\"" + dir_.Join("secret.txt") + "\" -->";
  ASSERT_TRUE(WriteTextFile(dir_.Join("site/page.shtml"), include));
  EXPECT_EQ("#!/bin/sh\ntouch ../ran-cgi\n", Get("/run.cgi").body);
  EXPECT_EQ(include, Get("/page.shtml").body);
  EXPECT_NE(0, access(dir_.Join("ran-cgi").c_str(), F_OK));
  EXPECT_NE(0, access(dir_.Join("ran-ssi").c_str(), F_OK));
  for (const char* method : {"PUT", "DELETE", "POST", "MKCOL"}) {
    SCOPED_TRACE(method);
    const HttpAnswer answer = SendRawRequest(
        wrapper_.port(), std::string(method) + " /hello.txt HTTP/1.1\r\n" +
                             lwv_test::HostLine(wrapper_.port()) +
                             "Content-Length: 3\r\nConnection: close\r\n\r\nnew");
    EXPECT_GE(answer.status, 400);
    EXPECT_EQ("hello, preview", ReadTextFile(dir_.Join("site/hello.txt")));
  }
}

TEST_F(MongooseWrapperTest, NothingOutsideTheFolderIsServed) {
  const char* kProbes[] = {
      "/../secret.txt",
      "/%2e%2e/secret.txt",
      "/%2E%2E/secret.txt",
      "/..%2fsecret.txt",
      "/%2e%2e%2fsecret.txt",
      "/sub/..%2f..%2fsecret.txt",
      "/sub/%2e%2e/%2e%2e/secret.txt",
      "/sub/../../secret.txt",
      "/./.././secret.txt",
      "//../secret.txt",
      "/..\\secret.txt",
      "/%2e%2e%5csecret.txt",
      "/sub\\..\\..\\secret.txt",
      "/%252e%252e/secret.txt",
      "/../site2/secret.txt",
      "/..%2fsite2%2fsecret.txt",
      "/%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e/etc/hostname",
      "http://localhost/../secret.txt",
  };
  for (const char* probe : kProbes) {
    SCOPED_TRACE(probe);
    const HttpAnswer answer = Get(probe);
    // CivetWeb refuses some of them without any answer at all (status 0).
    EXPECT_NE(200, answer.status) << answer.status_line;
    EXPECT_EQ(std::string::npos, answer.raw.find(kSecret));
  }
  // curl sends the path as written when told to.
  EXPECT_EQ(404, Curl({"--path-as-is"}, "/../secret.txt").status);
  EXPECT_EQ(404, Curl({"--path-as-is"}, "/%2e%2e/%2e%2e/secret.txt").status);

  // Dot segments that stay inside the folder still reach their file.
  EXPECT_EQ("hello, preview", Get("/sub/../hello.txt").body);
  EXPECT_EQ("hello, preview", Get("/sub/%2e%2e/hello.txt").body);

  // Links that the request's path does not name but its answer would open:
  // a folder's index page, and the ".gz" twin sent in place of a missing
  // file to a client that takes gzip.
  ASSERT_EQ(0, mkdir(dir_.Join("site/linked_index").c_str(), 0700));
  ASSERT_EQ(0, mkdir(dir_.Join("site/linked_listing").c_str(), 0700));
  const struct {
    const char* link;  // in the folder
    std::string target;
    const char* request;
  } kLinks[] = {
      {"linked_index/index.html", dir_.Join("secret.txt"), "/linked_index/"},
      {"linked_listing/index.html", dir_.Join("site2"), "/linked_listing/"},
      {"missing.txt.gz", dir_.Join("secret.txt"), "/missing.txt"},
  };
  for (const auto& c : kLinks) {
    SCOPED_TRACE(c.link);
    ASSERT_EQ(0, symlink(c.target.c_str(), (Site() + "/" + c.link).c_str()));
    const HttpAnswer answer = Get(c.request, {"Accept-Encoding: gzip"});
    EXPECT_NE(200, answer.status) << answer.status_line;
    EXPECT_EQ(std::string::npos, answer.raw.find(kSecret));
    EXPECT_EQ(std::string::npos, answer.raw.find("secret.txt"));
  }
}

// A FIFO in the folder (or any file that is neither a regular file nor a
// folder) is never opened: opening one for reading waits for a writer,
// holding a server thread for good and, at the end, the server's stop.
TEST_F(MongooseWrapperTest, FifosAreNotOpened) {
  ASSERT_EQ(0, mkdir(dir_.Join("site/d").c_str(), 0700));
  ASSERT_EQ(0, mkdir(dir_.Join("site/e").c_str(), 0700));
  ASSERT_EQ(0, mkdir(dir_.Join("outside").c_str(), 0700));
  ASSERT_EQ(0, symlink(dir_.Join("outside").c_str(), dir_.Join("site/out").c_str()));
  // Password files, which CivetWeb reads before answering for itself (a
  // missing file, a listing, a folder's redirect); "out/.htpasswd" is
  // outside the folder, behind a link.
  const std::string kFifos[] = {"pipe", "d/index.html", "zipped.txt.gz", "e/.htpasswd",
                                "out/.htpasswd"};
  for (const std::string& fifo : kFifos) ASSERT_EQ(0, mkfifo((Site() + "/" + fifo).c_str(), 0600));
  // Long enough for any answer; a thread stuck in open() never answers.
  constexpr int kAnswerDeadlineS = 20;
  for (const char* target :
       {"/pipe", "/d/", "/zipped.txt", "/e/missing.txt", "/e/", "/e", "/out/missing.txt"}) {
    SCOPED_TRACE(target);
    const HttpAnswer answer = lwv_test::SendRawRequest(
        wrapper_.port(),
        std::string("GET ") + target + " HTTP/1.1\r\n" + lwv_test::HostLine(wrapper_.port()) +
            "Accept-Encoding: gzip\r\nConnection: close\r\n\r\n",
        kAnswerDeadlineS);
    EXPECT_EQ(404, answer.status) << answer.status_line;
  }

  constexpr auto kStopDeadline = std::chrono::seconds(30);
  std::future<void> stopped = std::async(std::launch::async, [this] { wrapper_.Stop(); });
  if (stopped.wait_for(kStopDeadline) != std::future_status::ready) {
    ADD_FAILURE() << "Stop() did not return";
    // A writer lets the stuck threads go, so the test ends.
    for (const std::string& fifo : kFifos) {
      const int writer = open((Site() + "/" + fifo).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) close(writer);
    }
  }
  stopped.get();
}

TEST_F(MongooseWrapperTest, ByteRanges) {
  std::string big(1 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  ASSERT_TRUE(WriteTextFile(dir_.Join("site/big.bin"), big));
  const std::string size = std::to_string(big.size());

  const struct {
    const char* range;
    int status;
    const char* content_range;  // "" for none
    size_t first;
    size_t length;  // of the body
  } kCases[] = {
      {"bytes=0-4", 206, "bytes 0-4/1048576", 0, 5},
      {"bytes=1000-", 206, "bytes 1000-1048575/1048576", 1000, (1 << 20) - 1000},
      {"bytes=100000-300000", 206, "bytes 100000-300000/1048576", 100000, 200001},
      {"bytes=1048570-2000000", 206, "bytes 1048570-1048575/1048576", 1048570, 6},
      {"BYTES=7-7", 206, "bytes 7-7/1048576", 7, 1},
      {"bytes=1048576-", 416, "bytes */1048576", 0, 0},
      {"bytes=2000000-2000001", 416, "bytes */1048576", 0, 0},
      // Ignored: the whole file.
      {"bytes=9-3", 200, "", 0, 1 << 20},
      {"bytes=-10", 200, "", 0, 1 << 20},
      {"bytes=0-0,5-6", 200, "", 0, 1 << 20},
      {"lines=1-2", 200, "", 0, 1 << 20},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.range);
    const HttpAnswer answer = Get("/big.bin", {std::string("Range: ") + c.range});
    EXPECT_EQ(c.status, answer.status);
    EXPECT_EQ(c.content_range, answer.Header("content-range"));
    EXPECT_EQ(std::to_string(c.length), answer.Header("content-length"));
    EXPECT_TRUE(answer.body == big.substr(c.first, c.length)) << answer.body.size();
    if (c.status != 416) {
      EXPECT_EQ("no-cache, no-store, must-revalidate", answer.Header("cache-control"));
      EXPECT_EQ("application/octet-stream", answer.Header("content-type"));
    }
  }

  // Without a Range header, in one piece.
  const HttpAnswer whole = Get("/big.bin");
  EXPECT_EQ(200, whole.status);
  EXPECT_TRUE(whole.body == big);
  EXPECT_EQ("no-cache, no-store, must-revalidate", whole.Header("cache-control"));
  EXPECT_EQ(0u, whole.headers.count("content-range"));

  // An empty file has no byte to give.
  ASSERT_TRUE(WriteTextFile(dir_.Join("site/empty.txt"), ""));
  EXPECT_EQ(416, Get("/empty.txt", {"Range: bytes=0-"}).status);

  // A range of a HEAD request: its headers only.
  const HttpAnswer head = Fetch(wrapper_.port(), "/big.bin", {"Range: bytes=10-19"}, "HEAD");
  EXPECT_EQ(206, head.status);
  EXPECT_EQ("10", head.Header("content-length"));
  EXPECT_EQ("", head.body);

  const HttpAnswer curled = Curl({"-r", "5-9"}, "/hello.txt");
  EXPECT_EQ(206, curled.status);
  EXPECT_EQ(", pre", curled.body);
  EXPECT_EQ("bytes 5-9/14", curled.Header("content-range"));
}

TEST_F(MongooseWrapperTest, StaticContentOriginMayReadFiles) {
  const std::string domain = core::kStaticContentDomain;
  std::string upper = "HTTPS://" + domain;
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  const struct {
    std::string header;  // the whole header line sent
    std::string allowed;  // the allow-origin value expected, "" for none
  } kCases[] = {
      {"Origin: https://" + domain, "https://" + domain},
      {"Origin: http://" + domain, "http://" + domain},
      {"origin: https://" + domain, "https://" + domain},
      {"Origin: " + upper, upper},
      {"Origin: https://" + domain + ".evil.example", ""},
      {"Origin: https://" + domain + ":8443", ""},
      {"Origin: https://" + domain + "/", ""},
      {"Origin: https://evil.example", ""},
      {"Origin: null", ""},
      {"X-Other: https://" + domain, ""},
  };
  // A small file, a large one (which CivetWeb sends itself) and a range.
  ASSERT_TRUE(WriteTextFile(dir_.Join("site/large.txt"), std::string(200000, 'x')));
  const struct {
    const char* path;
    const char* range;  // "" for none
    int status;
  } kRequests[] = {
      {"/hello.txt", "", 200}, {"/large.txt", "", 200}, {"/large.txt", "bytes=0-1", 206}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.header);
    for (const auto& r : kRequests) {
      SCOPED_TRACE(std::string(r.path) + " " + r.range);
      std::vector<std::string> headers = {c.header};
      if (r.range[0] != '\0') headers.push_back(std::string("Range: ") + r.range);
      const HttpAnswer answer = Get(r.path, headers);
      EXPECT_EQ(r.status, answer.status);
      if (c.allowed.empty()) {
        EXPECT_EQ(0u, answer.headers.count("access-control-allow-origin"));
      } else {
        EXPECT_EQ(c.allowed, answer.Header("access-control-allow-origin"));
      }
    }
  }
}

// Records what the sign-in redirect handed back, per request.
struct RedirectRecorder {
  std::mutex mutex;
  std::vector<std::string> queries;
};

int HandleSignIn(MongooseWrapper* wrapper, mg_connection* connection,
                 const mg_request_info* request, void* user_data) {
  RedirectRecorder* recorder = static_cast<RedirectRecorder*>(user_data);
  if (wrapper->MatchUri(request, "/oauthRedirect_1234567")) {
    std::string query;
    if (wrapper->SendOAuthRedirect(connection, request, &query)) {
      std::lock_guard<std::mutex> lock(recorder->mutex);
      recorder->queries.push_back(query);
      return 302;
    }
  }
  wrapper->SendNotFound(connection);
  return 404;
}

TEST(MongooseWrapperSignInTest, RedirectAndNotFoundAnswers) {
  RedirectRecorder recorder;
  MongooseWrapper wrapper;
  ASSERT_TRUE(wrapper.Start(nullptr, &recorder, "127.0.0.1:0", &HandleSignIn));

  const HttpAnswer redirect = Fetch(wrapper.port(), "/OAUTHredirect_1234567?code=a%2Fb&state=x+y");
  const std::string success_page =
      std::string("https://") + core::kSignInHost + "/oauth/success.html";
  const std::string body =
      "<!DOCTYPE html><html lang='en'><head><title>Redirect</title></head><body><p>Moved to "
      "<a href='" + success_page + "'>here</a>.</p></body></html>";
  EXPECT_EQ(302, redirect.status);
  EXPECT_EQ(success_page, redirect.Header("location"));
  EXPECT_EQ("text/html", redirect.Header("content-type"));
  EXPECT_EQ("no-cache", redirect.Header("cache-control"));
  EXPECT_EQ(std::to_string(body.size()), redirect.Header("content-length"));
  EXPECT_EQ(body, redirect.body);

  // Without a query string, or with an empty one, nothing is redirected.
  const std::string not_found =
      "HTTP/1.1 404 NOT_FOUND\r\nContent-Type: text/plain\r\nContent-Length: 20\r\n\r\n"
      "ERROR: 404 NOT_FOUND";
  for (const char* target : {"/oauthRedirect_1234567", "/oauthRedirect_1234567?", "/",
                             "/oauthRedirect_12345678?code=1"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(not_found, Fetch(wrapper.port(), target).raw);
  }

  std::lock_guard<std::mutex> lock(recorder.mutex);
  EXPECT_EQ(std::vector<std::string>{"code=a%2Fb&state=x+y"}, recorder.queries);
}

TEST(MongooseWrapperLifecycleTest, PortsStartFailuresAndStop) {
  ScopedTempDir dir;
  MongooseWrapper first;
  MongooseWrapper second;
  ASSERT_TRUE(first.Start(dir.path().c_str(), nullptr, "127.0.0.1:0", &ServeEverything));
  ASSERT_TRUE(second.Start(dir.path().c_str(), nullptr, "127.0.0.1:0", &ServeEverything));
  EXPECT_GT(first.port(), 0);
  EXPECT_GT(second.port(), 0);
  EXPECT_NE(first.port(), second.port());
  EXPECT_EQ(dir.path(), first.document_root());

  // A running wrapper does not start again; a taken address is refused,
  // and the log says which.
  EXPECT_FALSE(first.Start(dir.path().c_str(), nullptr, "127.0.0.1:0", &ServeEverything));
  MongooseWrapper third;
  const std::string taken = "127.0.0.1:" + std::to_string(first.port());
  {
    lwv_test::ScopedLogCapture log;
    EXPECT_FALSE(third.Start(dir.path().c_str(), nullptr, taken.c_str(), &ServeEverything));
    EXPECT_TRUE(log.Contains(taken));
  }
  EXPECT_FALSE(third.Start(dir.path().c_str(), nullptr, nullptr, &ServeEverything));
  EXPECT_FALSE(third.Start(dir.path().c_str(), nullptr, "127.0.0.1:0", nullptr));
  EXPECT_EQ(0, third.port());
  // A folder that is gone is refused, and the log says which and why.
  {
    lwv_test::ScopedLogCapture log;
    const std::string missing = dir.Join("gone");
    EXPECT_FALSE(third.Start(missing.c_str(), nullptr, "127.0.0.1:0", &ServeEverything));
    EXPECT_TRUE(log.Contains(missing)) << "no log line names " << missing;
    EXPECT_TRUE(log.Contains(strerror(ENOENT)));
  }

  // Stopped while a client holds a kept-alive connection open.
  const int port = first.port();
  const int idle = lwv_test::ConnectToLoopback(port);
  ASSERT_GE(idle, 0);
  first.Stop();
  EXPECT_EQ(0, first.port());
  EXPECT_FALSE(lwv_test::CanConnect(port));
  close(idle);
  first.Stop();

  // Started again after a stop.
  ASSERT_TRUE(first.Start(dir.path().c_str(), nullptr, "127.0.0.1:0", &ServeEverything));
  EXPECT_TRUE(lwv_test::CanConnect(first.port()));
}

// Binds a new TCP socket to [::1]:port, with SO_REUSEADDR and SO_REUSEPORT
// when `share` (as another account's process would try); 0 or errno.
int BindIpv6Loopback(int port, bool share, int* bound_fd = nullptr) {
  const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  const int on = 1;
  if (share) {
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on));
  }
  sockaddr_in6 address = {};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  address.sin6_port = htons(static_cast<uint16_t>(port));
  const int result =
      bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 ? 0 : errno;
  if (result == 0 && bound_fd) {
    *bound_fd = fd;
  } else {
    close(fd);
  }
  return result;
}

// Browsers try [::1] first for the "localhost" addresses the servers hand
// out: while a server runs, nothing else can take its port there.
TEST(MongooseWrapperLifecycleTest, TheIpv6LoopbackTwinOfThePortIsHeld) {
  const int probe = BindIpv6Loopback(0, false);
  if (probe == EADDRNOTAVAIL || probe == EAFNOSUPPORT) GTEST_SKIP() << "no IPv6 loopback";
  ASSERT_EQ(0, probe) << strerror(probe);

  MongooseWrapper wrapper;
  ASSERT_TRUE(wrapper.Start(nullptr, nullptr, "127.0.0.1:0", &ServeEverything));
  const int port = wrapper.port();
  for (const bool share : {false, true}) {
    SCOPED_TRACE(share ? "shared" : "plain");
    EXPECT_EQ(EADDRINUSE, BindIpv6Loopback(port, share));
  }
  wrapper.Stop();
  EXPECT_EQ(0, BindIpv6Loopback(port, false));

  // A fixed port whose twin is already taken is refused, with the reason.
  int taken_fd = -1;
  ASSERT_EQ(0, BindIpv6Loopback(0, false, &taken_fd));
  sockaddr_in6 taken = {};
  socklen_t size = sizeof(taken);
  ASSERT_EQ(0, getsockname(taken_fd, reinterpret_cast<sockaddr*>(&taken), &size));
  lwv_test::ScopedLogCapture log;
  const std::string address = "127.0.0.1:" + std::to_string(ntohs(taken.sin6_port));
  EXPECT_FALSE(wrapper.Start(nullptr, nullptr, address.c_str(), &ServeEverything));
  EXPECT_EQ(0, wrapper.port());
  EXPECT_TRUE(log.Contains(strerror(EADDRINUSE)));
  close(taken_fd);
}

}  // namespace
}  // namespace http_server
}  // namespace lwv_shell
