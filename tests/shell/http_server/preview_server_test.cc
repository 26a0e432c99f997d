#include "shell/http_server/preview_server.h"

#include <dirent.h>

#include <string>
#include <vector>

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

}  // namespace
}  // namespace http_server
}  // namespace lwv_shell
