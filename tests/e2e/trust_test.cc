// What the shell trusts, attacked end to end: servers the application
// loads from redirect its requests into the local API; a cross-origin frame
// sends the main frame to a blob: document of its own after the user
// clicked in it. The local API and window.skarnShell stay the
// application's.

#include <sys/stat.h>

#include <chrono>

#include "runtime/chromium/base64.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/support/test_http_server.h"

namespace lwv_e2e {
namespace {

using lwv_test::TestHttpServer;

constexpr char kApi[] = "https://shell.lumenweave.example/api/";

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The first request the server received for `path` ("" and false when none).
bool Received(TestHttpServer* server, const std::string& path, TestHttpServer::Request* found) {
  for (const TestHttpServer::Request& request : server->requests()) {
    if (request.path != path) continue;
    if (found) *found = request;
    return true;
  }
  return false;
}

std::string Escape(const std::string& text) {
  std::string escaped;
  for (unsigned char c : text) {
    if (isalnum(c) || c == '-' || c == '_' || c == '.') {
      escaped += static_cast<char>(c);
    } else {
      char code[4];
      snprintf(code, sizeof(code), "%%%02X", c);
      escaped += code;
    }
  }
  return escaped;
}

TEST_F(EndToEndTest, RedirectsFromAServerTheApplicationLoadsFromNeverReachTheLocalApi) {
  // A 1x1 PNG and a text for the application's own reads.
  std::string pixel;
  ASSERT_TRUE(cef_runtime::Base64Decode(
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=",
      &pixel));
  ASSERT_TRUE(WriteWholeFile(Documents() + "/pixel.png", pixel));
  ASSERT_TRUE(WriteWholeFile(Documents() + "/note.txt", "the application's note"));
  ASSERT_TRUE(WriteWholeFile(Documents() + "/keep.txt", "not to be deleted"));

  // Each resource answers with a redirect to the API: a folder made, a file
  // deleted for good, a setting changed, a file written with the body a 307
  // keeps.
  const std::string folder = Documents() + "/made-through-";
  const std::vector<std::pair<std::string, std::string>> attacks = {
      {"/background", "directory?method=create&path=" + Escape(folder + "background")},
      {"/image", "directory?method=create&path=" + Escape(folder + "image")},
      {"/sheet", "file?method=delete&file=" + Escape(Documents() + "/keep.txt")},
      {"/prefetch", "directory?method=create&path=" + Escape(folder + "prefetch")},
      {"/video", "preference?method=set&type=string&section=Settings&key=proxy-pac-url"},
      {"/fetch", "directory?method=create&path=" + Escape(folder + "fetch")},
      {"/post", "file?method=create&file=" + Escape(folder + "post.txt")},
  };
  // The application is served from a loopback address, as the server of
  // the redirects is (Chromium would ask the user before a page from
  // elsewhere reached a loopback address).
  TestHttpServer application;
  auto serve = [&](const std::string& path, const std::string& file, const char* type) {
    const std::string content = ReadWholeFile(SourceFolder() + file);
    application.Handle(path, [content, type](const TestHttpServer::Request&) {
      return TestHttpServer::Reply{200, type, content, {}};
    });
  };
  serve("/redirects.html", "/tests/e2e/pages/redirects.html", "text/html");
  serve("/webapp/api.js", "/examples/webapp/api.js", "text/javascript");
  serve("/webapp/shell.js", "/examples/webapp/shell.js", "text/javascript");
  ASSERT_TRUE(application.Start());
  TestHttpServer server;
  for (const auto& attack : attacks) {
    const int status = attack.first == "/post" ? 307 : 302;
    const std::string location = kApi + attack.second;
    server.Handle(attack.first, [status, location](const TestHttpServer::Request&) {
      TestHttpServer::Reply reply;
      reply.status = status;
      reply.headers = {{"Location", location}};
      return reply;
    });
  }
  server.Handle("/report", [](const TestHttpServer::Request&) { return TestHttpServer::Reply(); });
  ASSERT_TRUE(server.Start());

  StartStandIn(application.Url("/redirects.html?port=" + std::to_string(server.port())));
  namespace keys = lwv_shell::preferences;
  // Developer mode lets the main browser show an application of any host.
  StartShell({{keys::kSettingsSection, {{keys::kEnableDevModeKey, "true"}}}});
  TestHttpServer::Request report;
  ASSERT_TRUE(WaitUntil([&] { return Received(&server, "/report", &report); }, 60000))
      << "the page did not report";
  // Every attack reached the server and ended in the page.
  for (const auto& attack : attacks) {
    EXPECT_TRUE(Received(&server, attack.first, nullptr)) << attack.first;
  }
  // Nothing was done through them.
  for (const char* made : {"background", "image", "prefetch", "fetch", "post.txt"}) {
    EXPECT_FALSE(Exists(folder + made)) << made;
  }
  EXPECT_EQ("not to be deleted", ReadWholeFile(Documents() + "/keep.txt"));
  EXPECT_EQ(stand_in_.PacUrl(),
            SettingValue(ReadWholeFile(SettingsFile()), "Settings", "proxy-pac-url"));
  // The application's own requests are answered.
  EXPECT_NE(std::string::npos,
            report.body.find("create 200; image 1; text the application's note"))
      << report.body;
  EXPECT_TRUE(Exists(Documents() + "/made-by-the-application"));
  EXPECT_EQ(0, CloseWindowAndWait());
}

// A frame of another host covers the application's window; the user's
// click in it sends the main frame to a blob: document the frame made
// (with the frame's origin), which reports what it got to the frame's
// server.
TEST_F(EndToEndTest, ABlobDocumentAFrameSendsTheMainFrameToGetsNeitherTheBridgeNorTheApi) {
  TestHttpServer server;
  const std::string target = Documents() + "/made-by-a-blob-document";
  const std::string blob_script =
      "let log = 'none';"
      "try { log = String(window.skarnShell.log('info', 'Blob document: log')); }"
      "catch (e) { log = 'threw'; }"
      "fetch('" + std::string(kApi) + "directory?method=create&path=" + Escape(target) +
      "', {mode: 'no-cors'})"
      ".then(() => 'answered', () => 'failed')"
      ".then((api) => fetch(location.origin + '/report?shell=' + typeof window.skarnShell + '&log=' + log +"
      "                     '&api=' + api + '&url=' + location.protocol));";
  const std::string frame =
      "<!doctype html><html><body style='margin: 0; height: 100vh; background: #c03'>"
      "<script>"
      "document.addEventListener('click', () => {"
      "  const html = '<!doctype html><script>' + atob('" +
      cef_runtime::Base64Encode(blob_script.data(), blob_script.size()) +
      "') + '<\\/script>';"
      "  top.location = URL.createObjectURL(new Blob([html], {type: 'text/html'}));"
      "});"
      "fetch('/ready');"
      "</script></body></html>";
  server.Handle("/frame.html", [frame](const TestHttpServer::Request&) {
    return TestHttpServer::Reply{200, "text/html", frame, {}};
  });
  server.Handle("/ready", [](const TestHttpServer::Request&) { return TestHttpServer::Reply(); });
  server.Handle("/report", [](const TestHttpServer::Request&) { return TestHttpServer::Reply(); });
  ASSERT_TRUE(server.Start());

  StartStandIn(std::string(kTestPagesUrl) + "framed.html?port=" + std::to_string(server.port()));
  namespace keys = lwv_shell::preferences;
  // Developer mode lets the main browser show a frame of any host.
  StartShell({{keys::kSettingsSection, {{keys::kEnableDevModeKey, "true"}}}});
  ASSERT_TRUE(WaitUntil([&] { return Received(&server, "/ready", nullptr); }, 60000))
      << "the frame did not load";
  XSession::Rect area = x_.RootGeometry(window_);
  // Clicked again while nothing reports: the frame's page may have loaded
  // before Chromium's window takes input there, and a click lost then is
  // no user's click at all.
  TestHttpServer::Request report;
  auto last_click = std::chrono::steady_clock::time_point{};
  ASSERT_TRUE(WaitUntil(
      [&] {
        if (Received(&server, "/report", &report)) return true;
        if (std::chrono::steady_clock::now() - last_click > std::chrono::seconds(3)) {
          input_.Click(area.x + area.width / 2, area.y + area.height / 2, 1);
          last_click = std::chrono::steady_clock::now();
        }
        return false;
      },
      60000))
      << "the blob document did not report";
  EXPECT_EQ("shell=undefined&log=threw&api=answered&url=blob:", report.query);
  EXPECT_FALSE(Exists(target));
  EXPECT_TRUE(LogLines("Blob document: log").empty());
}

}  // namespace
}  // namespace lwv_e2e
