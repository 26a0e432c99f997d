// A first start while the static-content service cannot give the shell its
// configuration (nothing listens, it answers an error, it sends a document
// that names no application, it never answers), or gives it but then not
// the application's document (nothing listens there, it answers an error):
// the window shows the shell's own page saying what failed and what to do,
// standard error and the log say it too, and the page's retry loads the
// application once the service answers.

#include <X11/keysym.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>

#include <nlohmann/json.hpp>

#include "shell/core/url_utils.h"
#include "shell/core/utils.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/support/test_http_server.h"

namespace lwv_e2e {
namespace {

using lwv_test::TestHttpServer;

constexpr char kConfigPath[] = "/skarn/config/shell_config.xml";
constexpr char kFailureTitle[] = "Vorlax Lumen Weave could not start";
constexpr char kLoadingTitle[] = "Vorlax Lumen Weave is starting";
// The failure page's background (the application's own colour), which the
// window shows from its first frame, and its text and button colour.
constexpr uint32_t kStartPageBackground = 0xf3eee4;
constexpr uint32_t kStartPageInk = 0x1f2a44;
// The retry button is a block of the ink this wide and more in each of its
// rows above and below its label; text, and the loading page's spinner,
// never make a run of one exact colour so long.
constexpr int kRetryButtonRun = 48;

// Whether `image` shows the failure page's retry button.
bool ShowsRetryButton(const WindowImage& image) {
  for (int y = 0; y < image.height; ++y) {
    int run = 0;
    for (int x = 0; x < image.width; ++x) {
      run = image.At(x, y) == kStartPageInk ? run + 1 : 0;
      if (run >= kRetryButtonRun) return true;
    }
  }
  return false;
}

// A loopback port nothing listens on: bound by the system's choice, then
// let go.
int ClosedLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

// The body of a GET to 127.0.0.1:port; "" when there was none. The answer
// ends at its Content-Length: Chromium's DevTools server keeps the
// connection open (and does not answer HTTP/1.0 at all).
std::string LoopbackGet(int port, const std::string& path) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const timeval limit = {5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  std::string answer;
  size_t body = std::string::npos;
  size_t length = std::string::npos;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
    const std::string request =
        "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      ssize_t got = 0;
      while ((length == std::string::npos || answer.size() < body + length) &&
             (got = recv(fd, buffer, sizeof(buffer), 0)) > 0) {
        answer.append(buffer, got);
        if (body != std::string::npos || (body = answer.find("\r\n\r\n")) == std::string::npos) {
          continue;
        }
        body += 4;
        const std::string head = lwv_shell::core::ToLowerAscii(answer.substr(0, body).c_str());
        const size_t field = head.find("content-length:");
        if (field != std::string::npos) length = strtoul(head.c_str() + field + 15, nullptr, 10);
      }
    }
  }
  close(fd);
  return body == std::string::npos ? "" : answer.substr(body);
}

// What the main window shows, from Chromium's DevTools list: the page's
// address (a data: address decoded, so its text can be read) and title.
struct ShownPage {
  std::string url;
  std::string title;
};

ShownPage MainWindowPage(int devtools_port) {
  const nlohmann::json list =
      nlohmann::json::parse(LoopbackGet(devtools_port, "/json/list"), nullptr, false);
  if (!list.is_array()) return {};
  for (const nlohmann::json& target : list) {
    if (target.value("type", "") != "page") continue;
    std::string url = target.value("url", "");
    if (url.rfind("data:", 0) == 0) url = lwv_shell::core::UrlDecode(url);
    return {url, target.value("title", "")};
  }
  return {};
}

// A configuration that names `app` for every shell version, as the
// stand-in's does.
std::string ConfigurationNaming(const std::string& app) {
  return "<SkarnConfig><UrlSpec><Url>" + app + "</Url><Version>release</Version>"
         "<OldestShellVersion>0.0.0.0</OldestShellVersion></UrlSpec></SkarnConfig>";
}

void ServeConfigurationNaming(TestHttpServer* server, const std::string& app) {
  server->Handle(kConfigPath, [app](const TestHttpServer::Request&) {
    return TestHttpServer::Reply{200, "text/xml", ConfigurationNaming(app), {}};
  });
}

struct FailedStart {
  const char* name;
  // Sets the service up; the part of the message that names the cause.
  std::string (*prepare)(TestHttpServer* server, const std::string& config_url);
  // The loading page shows first, for long enough to be seen (unless the
  // window itself takes longer than the wait limit).
  bool loading_page_seen;
};

const FailedStart kFailedStarts[] = {
    {"NothingListens",
     [](TestHttpServer*, const std::string& config_url) {
       return "The configuration could not be downloaded from " + config_url + ".";
     },
     false},
    {"ServerError",
     [](TestHttpServer* server, const std::string& config_url) {
       server->Handle(kConfigPath, [](const TestHttpServer::Request&) {
         return TestHttpServer::Reply{500, "text/plain", "internal error", {}};
       });
       return "The configuration could not be downloaded from " + config_url + ".";
     },
     false},
    {"MalformedConfiguration",
     [](TestHttpServer* server, const std::string& config_url) {
       server->Handle(kConfigPath, [](const TestHttpServer::Request&) {
         return TestHttpServer::Reply{200, "text/xml", "<SkarnConfig><UrlSpec><Url>", {}};
       });
       return "The configuration downloaded from " + config_url +
              " gives no address of the application for shell version ";
     },
     false},
    {"NoAnswer",
     [](TestHttpServer* server, const std::string& config_url) {
       server->HoldWithoutAnswer(kConfigPath);
       return "The configuration download from " + config_url + " got no answer within 12 s.";
     },
     true},
    // The service gave the configuration and went away.
    {"ApplicationNothingListens",
     [](TestHttpServer* server, const std::string&) {
       const std::string app =
           "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + "/app/index.html";
       ServeConfigurationNaming(server, app);
       return "The application could not be loaded from " + app +
              " (net::ERR_CONNECTION_REFUSED).";
     },
     false},
    {"ApplicationAnswersAnError",
     [](TestHttpServer* server, const std::string&) {
       const std::string app = server->Url("/app/index.html");
       ServeConfigurationNaming(server, app);
       server->Handle("/app/index.html", [](const TestHttpServer::Request&) {
         return TestHttpServer::Reply{503, "text/html", "<p>Down for maintenance</p>", {}};
       });
       return "The application at " + app + " answered HTTP 503.";
     },
     false},
};

class StartFailureTest : public EndToEndTest,
                         public testing::WithParamInterface<FailedStart> {};

INSTANTIATE_TEST_SUITE_P(Services, StartFailureTest, testing::ValuesIn(kFailedStarts),
                         [](const testing::TestParamInfo<FailedStart>& info) {
                           return std::string(info.param.name);
                         });

TEST_P(StartFailureTest, TheWindowStdErrAndLogSayWhatFailedAndWhatToDo) {
  StartStandIn();
  TestHttpServer server;
  // Only the configuration's service: the application's may be down too.
  const bool listens = std::string(GetParam().name) != "NothingListens";
  if (listens) {
    ASSERT_TRUE(server.Start());
  }
  service_url_ = "http://127.0.0.1:" + std::to_string(listens ? server.port()
                                                               : ClosedLoopbackPort());
  const std::string cause = GetParam().prepare(&server, service_url_ + kConfigPath);
  const int devtools_port = ClosedLoopbackPort();
  namespace keys = lwv_shell::preferences;
  // Developer mode opens Chromium's DevTools list, which tells what the
  // window shows.
  StartShell({{keys::kSettingsSection,
               {{keys::kEnableDevModeKey, "true"},
                {keys::kDevToolsPortKey, std::to_string(devtools_port)}}}});

  ShownPage page;
  if (GetParam().loading_page_seen) {
    ASSERT_TRUE(WaitUntil([&] {
      page = MainWindowPage(devtools_port);
      // The list may name the title of a page whose address it does not
      // give yet.
      return (page.title == kLoadingTitle && !page.url.empty()) || page.title == kFailureTitle;
    }, 40000)) << "neither the loading nor the failure page showed; last: " << page.title;
    // A machine slow enough to show the window only after the wait limit
    // goes straight to the failure, as it should.
    if (page.title == kLoadingTitle) {
      EXPECT_NE(std::string::npos,
                page.url.find("Fetching the configuration from " + service_url_ + kConfigPath))
          << page.url;
    } else {
      RecordProperty("loading_page", "replaced before it was seen");
    }
  }
  ASSERT_TRUE(WaitUntil([&] { return (page = MainWindowPage(devtools_port)).title ==
                                     kFailureTitle; }, 40000))
      << "the failure page did not show; last: " << page.title << " " << page.url
      << "\nDevTools list: " << LoopbackGet(devtools_port, "/json/list");
  EXPECT_NE(std::string::npos, page.url.find(cause)) << page.url;
  EXPECT_NE(std::string::npos, page.url.find(">Retry</button>")) << page.url;
  EXPECT_NE(std::string::npos, page.url.find("Details are in the log: " + Path("appdata/logs/browser.log")))
      << page.url;
  // The page is painted, not a blank window.
  EXPECT_TRUE(WaitUntil([&] { return !x_.Grab(window_).Blank(); }, 60000));
  EXPECT_EQ(0, CloseWindowAndWait());
  EXPECT_TRUE(LogHas(cause));
  EXPECT_NE(std::string::npos,
            ReadWholeFile(Path("shell-output.txt")).find("lumenweave: " + cause));
}

// In normal mode, as a user meets it: the failure page is painted, the
// service comes back, the user presses the page's retry button.
class StartFailureRetryTest : public EndToEndTest {
 protected:
  // Waits until the log tells `cause` and the failure page is painted
  // (Chromium's first paint, which a busy machine delays by tens of
  // seconds; the window has the page's background long before).
  ::testing::AssertionResult WaitForTheFailurePage(const std::string& cause) {
    if (!WaitUntil([&] { return LogHas(cause); }, 60000)) return LogHas(cause);
    uint32_t color = 0;
    if (WaitUntil([&] {
          return x_.ReadPixel(window_, 5, 5, &color) && color == kStartPageBackground &&
                 ShowsRetryButton(x_.Grab(window_));
        }, 60000, 100)) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "the failure page was not painted; colour " << std::hex << color;
  }

  // The retry button has the focus: Return presses it. Pressed again while
  // nothing changes, should the window not have had the focus yet, until
  // the example application shows.
  ::testing::AssertionResult RetryUntilTheApplicationShows() {
    uint32_t color = 0;
    auto last_press = std::chrono::steady_clock::time_point{};
    if (WaitUntil([&] {
          if (x_.ReadPixel(window_, 5, 5, &color) && color == kExampleHeaderColor) return true;
          if (std::chrono::steady_clock::now() - last_press > std::chrono::seconds(5) &&
              color == kStartPageBackground) {
            input_.Focus(window_);
            input_.Type(XK_Return);
            last_press = std::chrono::steady_clock::now();
          }
          return false;
        }, 60000)) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "the application did not show; colour " << std::hex << color;
  }
};

// The service answers an error first.
TEST_F(StartFailureRetryTest, TheRetryLoadsTheApplicationOnceTheConfigurationComes) {
  StartStandIn();
  const std::string config = LoopbackGet(stand_in_.port(), kConfigPath);
  ASSERT_NE(std::string::npos, config.find("SkarnConfig")) << config;
  std::atomic<bool> working{false};
  TestHttpServer server;
  server.Handle(kConfigPath, [&](const TestHttpServer::Request&) {
    if (!working) return TestHttpServer::Reply{500, "text/plain", "internal error", {}};
    return TestHttpServer::Reply{200, "text/xml", config, {}};
  });
  ASSERT_TRUE(server.Start());
  service_url_ = server.Url("");
  StartShell({});
  ASSERT_TRUE(WaitForTheFailurePage("The configuration could not be downloaded from " +
                                    server.Url(kConfigPath) + "."));
  working = true;
  ASSERT_TRUE(RetryUntilTheApplicationShows());
  EXPECT_EQ(0, CloseWindowAndWait());
  // The log is complete once the shell has ended.
  EXPECT_TRUE(LogHas("Retrying the configuration download"));
  EXPECT_TRUE(LogHas("URL obtained from shell configuration: " + std::string(kExampleAppUrl)));
}

// The configuration comes, the application's document does not (its files
// are not there yet): the failure page says so, and its retry loads the
// application once they are.
TEST_F(StartFailureRetryTest, TheRetryLoadsTheApplicationOnceItsDocumentIsThere) {
  const std::string folder = Path("later");
  ASSERT_TRUE(MakeFolders(folder));
  StandInService::Options options = ExamplesAndTestPages(SourceFolder(), "");
  options.mounts.push_back("/later=" + folder);
  options.web_app = "http://fernhub.lumenweave.example/later/index.html";
  ASSERT_TRUE(stand_in_.Start(SourceFolder(), dir_.path(), options)) << stand_in_.Log();
  StartShell({});
  const std::string cause = "The application at " + options.web_app + " answered HTTP 404.";
  ASSERT_TRUE(WaitForTheFailurePage(cause));
  const std::string app = SourceFolder() + "/examples/webapp";
  for (const std::string& name : lwv_test::ListFolder(app)) {
    ASSERT_TRUE(WriteWholeFile(folder + "/" + name, ReadWholeFile(app + "/" + name))) << name;
  }
  ASSERT_TRUE(RetryUntilTheApplicationShows());
  EXPECT_EQ(0, CloseWindowAndWait());
  EXPECT_TRUE(LogHas("Retrying the configuration download"));
  EXPECT_NE(std::string::npos,
            ReadWholeFile(Path("shell-output.txt")).find("lumenweave: " + cause));
  // Told once: the application's load after the retry is no failure.
  EXPECT_EQ(1u, LogLines(cause).size());
}

}  // namespace
}  // namespace lwv_e2e
