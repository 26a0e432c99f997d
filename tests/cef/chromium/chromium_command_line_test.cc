// The command line a Chromium of the engine starts with: a DevTools port
// only on the loopback address and only inside the allowed range, and
// none of the embedder's switches that would open one elsewhere.

#include <gtest/gtest.h>

#include <string>

#include "include/cef_command_line.h"
#include "runtime/chromium/chromium_process.h"

namespace {

using cef_runtime::ChromiumOptions;
using cef_runtime::MakeChromiumCommandLine;

TEST(ChromiumCommandLineTest, ADebuggingPortOpensOnlyInRangeAndNeverOnAnAddress) {
  // The embedder's own line asks for a public address and another port.
  CefRefPtr<CefCommandLine> embedder = CefCommandLine::CreateCommandLine();
  embedder->AppendSwitchWithValue("remote-debugging-address", "0.0.0.0");
  embedder->AppendSwitchWithValue("remote-debugging-port", "80");
  embedder->AppendSwitchWithValue("proxy-server", "http://proxy.example:3128");
  const struct {
    int port;
    const char* expected;  // the switch's value, "" when absent
  } kCases[] = {
      {0, ""},         {-1, ""},          {80, ""},          {1023, ""},
      {1024, "1024"},  {9222, "9222"},    {65535, "65535"}, {65536, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.port);
    for (bool headless : {false, true}) {
      ChromiumOptions options;
      options.program = "/usr/bin/chromium";
      options.headless = headless;
      options.user_data_dir = "/tmp/profile";
      options.remote_debugging_port = c.port;
      options.embedder = embedder;
      CefRefPtr<CefCommandLine> line = MakeChromiumCommandLine(options);
      EXPECT_TRUE(line->HasSwitch("remote-debugging-pipe"));
      EXPECT_EQ(*c.expected != 0, line->HasSwitch("remote-debugging-port"));
      EXPECT_EQ(c.expected, line->GetSwitchValue("remote-debugging-port").ToString());
      EXPECT_FALSE(line->HasSwitch("remote-debugging-address"));
      // What the embedder may pass on still goes.
      EXPECT_EQ("http://proxy.example:3128", line->GetSwitchValue("proxy-server").ToString());
    }
  }
}

}  // namespace
