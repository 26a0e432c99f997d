/*
 * Checks the fixed host names and the static-content address. Each shell host must come back
 * unchanged from the address parser with an https scheme. The content address is taken from an
 * environment variable when that holds an http or https address; otherwise it falls back, with one
 * log line, to the built-in domain.
 */
#include "shell/core/host_names.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "shell/core/url_utils.h"
#include "shell/linux/platform_utils.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace lwv_shell {
namespace core {
namespace {

// Routing compares the hosts it is handed by the address parser exactly,
// so each fixed host must already be in the parser's canonical form.
TEST(HostNamesTest, ShellHostsAreCanonicalHttpsHosts) {
  for (const char* host : {kShellRequestHost, kCapturePageHost, kCaptureRequestHost}) {
    SCOPED_TRACE(host);
    const std::string url = std::string("https://") + host + "/api/file?method=read";
    // Getting the same string back shows the parser left the host unchanged.
    EXPECT_EQ(host, GetUrlHost(url.c_str()));
    EXPECT_EQ("https", GetUrlScheme(url.c_str()));
  }
  const std::string success_host = GetUrlHost(kSignInSuccessPage);
  EXPECT_TRUE(HostMatchesDomain(success_host.c_str(), kSignInHost));
}

TEST(HostNamesTest, StaticContentAddressCanBeReplacedByTheEnvironment) {
  std::unique_ptr<PlatformUtilsBase> platform(PlatformUtils::Create());
  const std::string service = std::string("https://") + kStaticContentDomain;
  lwv_test::ScopedLogCapture log;
  struct Case {
    const char* value;  // null: unset
    std::string expected;
    bool logged;
  };
  // An unset variable falls back silently, and an accepted value loses its trailing slashes
  // ("content//" becomes "content"). Empty, file-scheme and scheme-less values fall back and log
  // exactly one line each.
  const Case cases[] = {
      {nullptr, service, false},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080", false},
      {"https://mirror.example.net/content//", "https://mirror.example.net/content", false},
      {"", service, true},
      {"file:///srv/content", service, true},
      {"127.0.0.1:8080", service, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    lwv_test::ScopedEnv env(kStaticContentUrlVariable, c.value);
    // The capture keeps lines from earlier cases, so only lines added by this call are counted.
    const size_t lines_before = log.Lines().size();
    EXPECT_EQ(c.expected, GetStaticContentBaseUrl(platform.get()));
    EXPECT_EQ(c.logged ? lines_before + 1 : lines_before, log.Lines().size());
  }
  lwv_test::ScopedEnv env(kStaticContentUrlVariable, "http://127.0.0.1:8080");
  // Without a platform the variable is not consulted, so the default comes back even though an
  // override is set.
  EXPECT_EQ(service, GetStaticContentBaseUrl(nullptr));
}

}  // namespace
}  // namespace core
}  // namespace lwv_shell
