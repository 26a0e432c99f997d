// The stand-in for the static-content service (tools/static_content_service.py),
// read with curl: the shell configuration, the proxy auto-config script,
// files through the proxy route for the static-content host only, nothing
// outside its folders, and the settings file it points at itself.

#include <gtest/gtest.h>

#include "tests/e2e/shell_session.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace lwv_e2e {
namespace {

class StaticContentServiceTest : public testing::Test {
 protected:
  // A new service (the one before stops).
  void Start(const std::string& settings_file = "") {
    StandInService::Options options = ExamplesAndTestPages(LWV_SOURCE_DIR, kExampleAppUrl);
    options.settings_file = settings_file;
    service_.reset();
    service_.reset(new StandInService());
    ASSERT_TRUE(service_->Start(LWV_SOURCE_DIR, dir_.path(), options)) << service_->Log();
  }

  // curl's status code and body for `target`, sent as it is (no path
  // clean-up), through the service as a proxy when `proxy` is set.
  std::pair<int, std::string> Get(const std::string& target, bool proxy) {
    std::vector<std::string> argv = {"curl", "-s", "--path-as-is", "-o", dir_.Join("body"),
                                     "-w", "%{http_code}", "--max-time", "120"};
    if (proxy) {
      argv.push_back("-x");
      argv.push_back(service_->BaseUrl());
    }
    argv.push_back(proxy ? target : service_->BaseUrl() + target);
    std::string status;
    lwv_test::RunProgram(argv, "", &status);
    return {atoi(status.c_str()), ReadWholeFile(dir_.Join("body"))};
  }

  lwv_test::ScopedTempDir dir_;
  std::unique_ptr<StandInService> service_;
};

TEST_F(StaticContentServiceTest, ServesTheConfigurationTheRouteAndItsFoldersOnly) {
  Start();
  struct Case {
    const char* target;
    bool proxy;
    int status;
    std::string body_has;
  };
  const Case cases[] = {
      {"/skarn/config/shell_config.xml", false, 200,
       std::string("<Url>") + kExampleAppUrl + "</Url>"},
      {"/proxy.pac", false, 200, "\"PROXY 127.0.0.1:" + std::to_string(service_->port()) + "\""},
      {kExampleAppUrl, true, 200, "<title>Lumen Weave"},
      {"http://fernhub.lumenweave.example/webapp/", true, 200, "<title>Lumen Weave"},
      {"http://fernhub.lumenweave.example/e2e/capture.html", true, 200, "capture"},
      {"/webapp/app.js", false, 200, "webAppHasLoaded"},
      // Not a host of the service: no open proxy.
      {"http://example.com/webapp/index.html", true, 502, ""},
      {"http://127.0.0.2/", true, 502, ""},
      // Nothing outside the mounted folders (examples/ holds no README.md;
      // the repository's root does).
      {"/../README.md", false, 404, ""},
      {"/webapp/../../README.md", false, 404, ""},
      {"/webapp/%2e%2e/%2e%2e/README.md", false, 404, ""},
      {"/webapp/..%2f..%2fREADME.md", false, 404, ""},
      {"/webapp/..%5c..%5cREADME.md", false, 404, ""},
      {"/e2e/../../e2e_fixture.h", false, 404, ""},
      {"/missing.html", false, 404, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const auto [status, body] = Get(c.target, c.proxy);
    EXPECT_EQ(c.status, status);
    EXPECT_NE(std::string::npos, body.find(c.body_has)) << body;
  }
  // https through the route is refused rather than tunnelled: curl tells
  // the answer to its CONNECT.
  std::string connect;
  lwv_test::RunProgram({"curl", "-s", "-o", "/dev/null", "-w", "%{http_connect}", "--max-time",
                        "20", "-x", service_->BaseUrl(), "https://fernhub.lumenweave.example/"},
                       "", &connect);
  EXPECT_EQ("405", connect);
}

TEST_F(StaticContentServiceTest, PointsTheSettingsAtItselfAndKeepsTheRest) {
  struct Case {
    const char* label;
    std::string before;
  };
  const Case cases[] = {
      {"no file", ""},
      {"other sections only", "[ExampleApp]\nnote=kept\n"},
      {"an older address", "[ExampleApp]\nnote=kept\n\n[Settings]\nproxy-pac-url=http://old/\n"
                           "verbose-logging=true\n\n[WindowInfo]\nwidth=1100\n"},
      // Bytes that are no UTF-8 and lines that are no settings stay as
      // they are, carriage returns included.
      {"any bytes", "stray line\n[ExampleApp]\nnote=caf\xe9 \xff\xfe\r\n\x01garbage\x80\n"
                    "[Settings]\nverbose-logging=true\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string settings = dir_.Join(std::string(c.label) + "/settings.conf");
    ASSERT_TRUE(MakeFolders(dir_.Join(c.label)));
    if (!c.before.empty()) {
      ASSERT_TRUE(WriteWholeFile(settings, c.before));
    }
    Start(settings);
    const std::string after = ReadWholeFile(settings);
    EXPECT_EQ(service_->PacUrl(), SettingValue(after, "Settings", "proxy-pac-url")) << after;
    EXPECT_EQ(after.find("[Settings]"), after.rfind("[Settings]")) << after;
    EXPECT_EQ(after.find("proxy-pac-url="), after.rfind("proxy-pac-url=")) << after;
    // Every other line stays.
    std::istringstream lines(c.before);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind("proxy-pac-url=", 0) == 0) continue;
      EXPECT_NE(std::string::npos, after.find(line + "\n")) << line << " is gone:\n" << after;
    }
  }
}

}  // namespace
}  // namespace lwv_e2e
