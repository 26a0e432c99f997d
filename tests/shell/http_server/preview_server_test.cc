#include "shell/http_server/preview_server.h"

#include <dirent.h>
#include <poll.h>

#include <chrono>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/shell/http_server/raw_http.h"
#include "tests/support/held_connections.h"
#include "tests/support/log_capture.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unprivileged.h"

namespace lwv_shell {
namespace http_server {
namespace {

using lwv_test::Fetch;
using lwv_test::HttpAnswer;
using lwv_test::ScopedLogCapture;
using lwv_test::ScopedTempDir;
using lwv_test::WriteTextFile;

TEST(PreviewServerTest, StartsOnASystemChosenPortAndStops) {
  ScopedLogCapture log;
  ScopedTempDir dir;
  ASSERT_TRUE(WriteTextFile(dir.Join("index.html"), "<h1>preview</h1>"));

  PreviewServer server(new MongooseWrapper());
  EXPECT_EQ("", server.base_url());
  ASSERT_TRUE(server.StartServer(dir.path().c_str()));
  const int port = lwv_test::PortOfLocalhostUrl(server.base_url());
  ASSERT_GT(port, 0);
  EXPECT_TRUE(log.Contains("Started preview server on port " + std::to_string(port) +
                           " with url " + server.base_url()));

  // A browser reaches it under the name localhost.
  std::string output;
  ASSERT_EQ(0, lwv_test::RunProgram({"curl", "-s", server.base_url() + "index.html"}, "", &output));
  EXPECT_EQ("<h1>preview</h1>", output);

  server.Stop();
  EXPECT_FALSE(lwv_test::CanConnect(port));
}

TEST(PreviewServerTest, RefusesToStartWithoutFolderOrWrapper) {
  ScopedLogCapture log;
  PreviewServer without_folder(new MongooseWrapper());
  EXPECT_FALSE(without_folder.StartServer(""));
  EXPECT_FALSE(without_folder.StartServer(nullptr));
  EXPECT_TRUE(log.Contains("Invalid document root passed to StartServer()"));
  EXPECT_EQ("", without_folder.base_url());

  PreviewServer without_wrapper(nullptr);
  EXPECT_FALSE(without_wrapper.StartServer("/tmp"));
  // Neither thread ever ran, so both are destroyed without a stop.
}

// The threads of this process.
int CountThreads() {
  int count = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return -1;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(tasks);
  return count;
}

TEST(PreviewServerTest, ServerWhoseThreadCannotStartIsStoppedAndReported) {
  ScopedLogCapture log;
  ScopedTempDir dir;
  PreviewServer server(new MongooseWrapper());
  ASSERT_TRUE(server.StartServer(dir.path().c_str()));
  const std::string first_url = server.base_url();
  server.Stop();

  // A thread runs only once, so starting again gets the embedded server
  // going but not the thread: the embedded server must be stopped again
  // rather than serve on with nobody to stop it.
  const int threads = CountThreads();
  EXPECT_FALSE(server.StartServer(dir.path().c_str()));
  EXPECT_TRUE(log.Contains("Failed to start preview server thread"));
  EXPECT_EQ(threads, CountThreads());
  EXPECT_EQ(first_url, server.base_url());
}

TEST(PreviewServerTest, CrossSiteRequestsGetNotFound) {
  ScopedTempDir dir;
  ASSERT_TRUE(WriteTextFile(dir.Join("page.html"), "project page"));
  PreviewServer server(new MongooseWrapper());
  ASSERT_TRUE(server.StartServer(dir.path().c_str()));
  const int port = lwv_test::PortOfLocalhostUrl(server.base_url());

  const std::string not_found =
      "HTTP/1.1 404 NOT_FOUND\r\nContent-Type: text/plain\r\nContent-Length: 20\r\n\r\n"
      "ERROR: 404 NOT_FOUND";
  const struct {
    std::vector<std::string> headers;
    bool served;
  } kCases[] = {
      {{"Sec-Fetch-Site: cross-site"}, false},
      {{"sec-fetch-site: CROSS-SITE"}, false},
      {{"Sec-Fetch-Site: cross-site", "Range: bytes=0-3"}, false},
      {{"Sec-Fetch-Site: same-site"}, true},
      {{"Sec-Fetch-Site: same-origin"}, true},
      {{"Sec-Fetch-Site: none"}, true},
      {{}, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.headers.empty() ? "(none)" : c.headers[0]);
    const HttpAnswer answer = Fetch(port, "/page.html", c.headers);
    if (c.served) {
      EXPECT_EQ(200, answer.status);
      EXPECT_EQ("project page", answer.body);
    } else {
      EXPECT_EQ(not_found, answer.raw);
    }
  }
  // Also for what does not exist.
  EXPECT_EQ(not_found, Fetch(port, "/missing.html", {"Sec-Fetch-Site: cross-site"}).raw);
  EXPECT_EQ(404, Fetch(port, "/missing.html").status);
}

// A page on another site whose name was made to lead to 127.0.0.1 sends its
// own name as Host: it must not read the folder (nor its listing).
TEST(PreviewServerTest, AnswersOnlyUnderItsOwnNamesAndRefusesEncodedNul) {
  ScopedTempDir dir;
  ASSERT_TRUE(WriteTextFile(dir.Join("a.txt"), "text a"));
  PreviewServer server(new MongooseWrapper());
  ASSERT_TRUE(server.StartServer(dir.path().c_str()));
  const int port = lwv_test::PortOfLocalhostUrl(server.base_url());
  const std::string own_port = ":" + std::to_string(port);

  const struct {
    std::string host_line;
    int status;
  } kCases[] = {
      {"Host: localhost" + own_port, 200},
      {"Host: 127.0.0.1" + own_port, 200},
      {"Host: [::1]" + own_port, 200},
      {"Host: LocalHost" + own_port, 200},
      {"Host: evil.example" + own_port, 421},
      {"Host: localhost.evil.example" + own_port, 421},
      {"Host: localhost", 421},
      {"Host: 127.0.0.1", 421},
      {"Host: localhost:" + std::to_string(port + 1), 421},
      {"Host: ", 421},
      {"", 421},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.host_line);
    for (const char* target : {"/a.txt", "/"}) {
      const std::string head = c.host_line.empty() ? "" : c.host_line + "\r\n";
      const HttpAnswer answer = lwv_test::SendRawRequest(
          port, std::string("GET ") + target + " HTTP/1.1\r\n" + head + "Connection: close\r\n\r\n");
      EXPECT_EQ(c.status, answer.status) << target;
      if (c.status != 200) {
        EXPECT_EQ(std::string::npos, answer.raw.find("a.txt"));
      }
    }
  }

  // An encoded NUL would end the decoded path early.
  EXPECT_EQ(400, Fetch(port, "/a.txt%00.html").status);
  EXPECT_EQ(400, Fetch(port, "/a.txt%00").status);
  EXPECT_EQ(200, Fetch(port, "/a.txt?v=%00").status);  // the query names no file
}

// Clients that open connections and never finish their request heads hold
// no one else up, and lose their connections after the head deadline.
TEST(PreviewServerTest, UnfinishedRequestHeadsNeitherStallOthersNorStay) {
  ScopedTempDir dir;
  ASSERT_TRUE(WriteTextFile(dir.Join("a.txt"), "text a"));
  PreviewServer server(new MongooseWrapper());
  ASSERT_TRUE(server.StartServer(dir.path().c_str()));
  const int port = lwv_test::PortOfLocalhostUrl(server.base_url());

  constexpr int kSlowClients = 40;
  std::vector<int> slow;
  const std::string partial = "GET /a.txt HTTP/1.1\r\n" + lwv_test::HostLine(port);
  for (int i = 0; i < kSlowClients; ++i) {
    const int fd = lwv_test::ConnectToLoopback(port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(static_cast<ssize_t>(partial.size()),
              send(fd, partial.data(), partial.size(), MSG_NOSIGNAL));
    slow.push_back(fd);
  }

  // Well within the head deadline, so only a free thread can answer.
  const HttpAnswer answer = lwv_test::FetchWithin(port, "/a.txt", /*deadline_s=*/3);
  EXPECT_EQ(200, answer.status);
  EXPECT_EQ("text a", answer.body);

  // Every slow connection is closed by the server well before the deadline
  // below; one keeps trickling bytes all the while, which buys it nothing.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::vector<bool> closed(slow.size(), false);
  size_t open_count = slow.size();
  while (open_count > 0 && std::chrono::steady_clock::now() < deadline) {
    send(slow[0], "X", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    std::vector<pollfd> fds;
    for (int fd : slow) fds.push_back({fd, POLLIN, 0});
    poll(fds.data(), fds.size(), 500);
    for (size_t i = 0; i < slow.size(); ++i) {
      char byte;
      if (!closed[i] && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) &&
          recv(slow[i], &byte, 1, MSG_DONTWAIT) <= 0) {
        closed[i] = true;
        --open_count;
      }
    }
  }
  EXPECT_EQ(0u, open_count);
  for (int fd : slow) close(fd);
}

// One local process holding more idle connections than the server has
// threads slows no one else down: an ordinary request is still answered
// while they are held, well before the head deadline (10 s) would free
// threads for it.
TEST(PreviewServerTest, ManyIdleConnectionsFromOneProcessDoNotStallOthers) {
  ScopedTempDir dir;
  ASSERT_TRUE(WriteTextFile(dir.Join("a.txt"), "text a"));
  PreviewServer server(new MongooseWrapper());
  ASSERT_TRUE(server.StartServer(dir.path().c_str()));
  const int port = lwv_test::PortOfLocalhostUrl(server.base_url());

  const HttpAnswer answer = lwv_test::FetchWhileIdleConnectionsAreHeld(
      port, "/a.txt", /*idle_count=*/400, lwv_test::kIdleAttackAnswerDeadlineS);
  EXPECT_EQ(200, answer.status);
  EXPECT_EQ("text a", answer.body);
}

// Links inside the folder lead nowhere outside it: a link to a file or a
// folder elsewhere is 404 (listing included); one within the folder works.
TEST(PreviewServerTest, LinksOutOfTheFolderAreNotFollowed) {
  ScopedTempDir dir;
  ScopedTempDir outside;
  ASSERT_TRUE(WriteTextFile(dir.Join("a.txt"), "text a"));
  ASSERT_TRUE(WriteTextFile(outside.Join("secret.txt"), "secret"));
  ASSERT_EQ(0, symlink(outside.Join("secret.txt").c_str(), dir.Join("secret_link").c_str()));
  ASSERT_EQ(0, symlink(outside.path().c_str(), dir.Join("outside_link").c_str()));
  ASSERT_EQ(0, symlink("/etc/passwd", dir.Join("passwd").c_str()));
  ASSERT_EQ(0, symlink("a.txt", dir.Join("inside_link").c_str()));
  PreviewServer server(new MongooseWrapper());
  ASSERT_TRUE(server.StartServer(dir.path().c_str()));
  const int port = lwv_test::PortOfLocalhostUrl(server.base_url());

  for (const char* path :
       {"/secret_link", "/outside_link/", "/outside_link", "/outside_link/secret.txt", "/passwd"}) {
    const HttpAnswer answer = Fetch(port, path);
    EXPECT_EQ(404, answer.status) << path;
    EXPECT_EQ(std::string::npos, answer.raw.find("secret")) << path;
    EXPECT_EQ(std::string::npos, answer.raw.find("root:")) << path;
  }
  const HttpAnswer inside = Fetch(port, "/inside_link");
  EXPECT_EQ(200, inside.status);
  EXPECT_EQ("text a", inside.body);
}

// Another local account gets nothing: its connections are cut before their
// requests are read, so even many of them held open do not stop the owner
// being served. How fast the owner is answered meanwhile is the preview
// benchmark's to measure; the limit here only fails a server that stalls.
TEST(PreviewServerTest, AnotherAccountIsNotServedNorStopsTheOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  ScopedTempDir dir;
  ASSERT_TRUE(WriteTextFile(dir.Join("private.txt"), "private"));
  PreviewServer server(new MongooseWrapper());
  ASSERT_TRUE(server.StartServer(dir.path().c_str()));
  const int port = lwv_test::PortOfLocalhostUrl(server.base_url());

  EXPECT_TRUE(lwv_test::RunUnprivileged([port] {
    const HttpAnswer answer = lwv_test::FetchWithin(port, "/private.txt", /*deadline_s=*/5);
    return answer.status == 0 && answer.raw.empty();
  })) << "the other account was answered";

  // More idle connections than the server has threads.
  lwv_test::HeldConnections idle(port, lwv_test::HoldableConnections(400), "",
                                 /*unprivileged=*/true);
  EXPECT_EQ(lwv_test::HoldableConnections(400), idle.opened());
  constexpr int kStalledServerDeadlineS = 60;
  const HttpAnswer answer = lwv_test::FetchWithin(port, "/private.txt", kStalledServerDeadlineS);
  EXPECT_EQ(200, answer.status);
  EXPECT_EQ("private", answer.body);
}

}  // namespace
}  // namespace http_server
}  // namespace lwv_shell
