/*
 * Drives ServerManager end to end: GetServerForFile hands back a localhost URL for a file, and the
 * tests read that URL with curl or raw HTTP requests to check what the server behind it serves.
 * Files of one folder share one server and port, while another folder gets its own. Malformed
 * paths and bad arguments are refused, logged, and leave the output string untouched. A folder
 * whose server failed to start is tried again, and destroying the manager closes every port it
 * opened.
 */
#include "shell/http_server/server_manager.h"

#include <sys/stat.h>

#include <string>

#include "gtest/gtest.h"
#include "tests/shell/http_server/raw_http.h"
#include "tests/support/log_capture.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace lwv_shell {
namespace http_server {
namespace {

using lwv_test::ScopedLogCapture;
using lwv_test::ScopedTempDir;
using lwv_test::WriteTextFile;

// What curl reads at the address; "<failed>" when it reads nothing.
std::string CurlBody(const std::string& url) {
  std::string output;
  // With -f, curl exits nonzero on an HTTP error status, so a 404 reads as "<failed>" and not as
  // the server's error page.
  if (lwv_test::RunProgram({"curl", "-s", "-f", url}, "", &output) != 0) return "<failed>";
  return output;
}

TEST(ServerManagerTest, OneServerPerFolder) {
  ScopedTempDir dir;
  ASSERT_EQ(0, mkdir(dir.Join("a").c_str(), 0700));
  ASSERT_EQ(0, mkdir(dir.Join("b").c_str(), 0700));
  ASSERT_TRUE(WriteTextFile(dir.Join("a/one.html"), "a one"));
  ASSERT_TRUE(WriteTextFile(dir.Join("a/two.css"), "a two"));
  ASSERT_TRUE(WriteTextFile(dir.Join("b/one.html"), "b one"));

  // Declared outside the block so the ports can still be probed after the manager inside it is
  // destroyed.
  int port_a = 0;
  int port_b = 0;
  {
    ServerManager manager;
    std::string one, two, other;
    ASSERT_TRUE(manager.GetServerForFile(dir.Join("a/one.html").c_str(), &one));
    ASSERT_TRUE(manager.GetServerForFile(dir.Join("a/two.css").c_str(), &two));
    ASSERT_TRUE(manager.GetServerForFile(dir.Join("b/one.html").c_str(), &other));
    port_a = lwv_test::PortOfLocalhostUrl(one);
    port_b = lwv_test::PortOfLocalhostUrl(other);
    ASSERT_GT(port_a, 0);
    ASSERT_GT(port_b, 0);
    // Both files of folder a come back on port_a, while b's file gets a different port.
    EXPECT_EQ("http://localhost:" + std::to_string(port_a) + "/one.html", one);
    EXPECT_EQ("http://localhost:" + std::to_string(port_a) + "/two.css", two);
    EXPECT_NE(port_a, port_b);

    EXPECT_EQ("a one", CurlBody(one));
    EXPECT_EQ("a two", CurlBody(two));
    EXPECT_EQ("b one", CurlBody(other));

    // The file name is handed back as it is; a missing file is asked for
    // like any other and answered 404 by its server.
    std::string odd;
    ASSERT_TRUE(manager.GetServerForFile(dir.Join("a/new file.v2.html").c_str(), &odd));
    EXPECT_EQ("http://localhost:" + std::to_string(port_a) + "/new file.v2.html", odd);
    // The raw request line is sent exactly as written, so the space has to be percent-encoded
    // here; the file does not exist, so its server answers 404.
    EXPECT_EQ(404, lwv_test::Fetch(port_a, "/new%20file.v2.html").status);
  }
  // Destroying the manager stops every server.
  EXPECT_FALSE(lwv_test::CanConnect(port_a));
  EXPECT_FALSE(lwv_test::CanConnect(port_b));
}

TEST(ServerManagerTest, InvalidPathsAreRefused) {
  ScopedLogCapture log;
  ServerManager manager;
  std::string url = "untouched";
  // Each path lacks a leading slash, a file name, or a dot in the file name, or names a file
  // directly under the root; in "/a.b/c" the dot sits in the folder and not in the file name.
  for (const char* path : {"no-slash.html", "/folder/", "/folder/no-dot", "/top-level.html",
                           "/a.b/c"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(manager.GetServerForFile(path, &url));
    EXPECT_TRUE(log.Contains(std::string("Invalid file path in GetServerForFile() - ") + path));
  }
  // A refused call must not write the output string, whatever the reason it was refused.
  EXPECT_EQ("untouched", url);

  EXPECT_FALSE(manager.GetServerForFile("", &url));
  EXPECT_FALSE(manager.GetServerForFile(nullptr, &url));
  EXPECT_FALSE(manager.GetServerForFile("/tmp/x.html", nullptr));
  EXPECT_TRUE(log.Contains("Invalid parameters in GetServerForFile()"));
  EXPECT_EQ("untouched", url);
}

// Hands out servers that cannot start (no wrapper) until told otherwise.
class FailingServerManager : public ServerManager {
 public:
  // Read by CreatePreviewServer on every call, so a test can switch from failing servers to
  // working ones between calls.
  bool fail = true;
  // Counts every server asked for, failing ones included.
  int created = 0;

 protected:
  PreviewServer* CreatePreviewServer() override {
    ++created;
    return fail ? new PreviewServer(nullptr) : ServerManager::CreatePreviewServer();
  }
};

TEST(ServerManagerTest, FolderWhoseServerFailedIsTriedAgain) {
  ScopedTempDir dir;
  ASSERT_TRUE(WriteTextFile(dir.Join("page.html"), "page"));
  const std::string path = dir.Join("page.html");
  FailingServerManager manager;
  std::string url;
  EXPECT_FALSE(manager.GetServerForFile(path.c_str(), &url));
  EXPECT_TRUE(url.empty());

  manager.fail = false;
  ASSERT_TRUE(manager.GetServerForFile(path.c_str(), &url));
  EXPECT_EQ("page", CurlBody(url));
  ASSERT_TRUE(manager.GetServerForFile(path.c_str(), &url));
  // One failed attempt plus one working server make two; the third call reuses the server from the
  // second, so no third server is created.
  EXPECT_EQ(2, manager.created);
}

}  // namespace
}  // namespace http_server
}  // namespace lwv_shell
