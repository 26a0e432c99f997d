// The command line a Chromium of the engine starts with: a DevTools port
// only on the loopback address and only inside the allowed range, and
// none of the embedder's switches that would open one elsewhere; the
// process's pipe, and how its end is read.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "include/cef_command_line.h"
#include "runtime/chromium/chromium_process.h"
#include "tests/support/temp_dir.h"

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

// The child reads and writes the pipe on descriptors 3 and 4, whichever
// descriptor the launching process holds its end on: a process with few
// descriptors open may hold it on 3 or 4 itself.
TEST(ChromiumProcessTest, TheChildHasThePipeOn3And4WhereverItsEndWas) {
  // A program of its own: a command line reads "-c" as a switch.
  lwv_test::ScopedTempDir folder;
  const std::string script_path = folder.Join("probe");
  ASSERT_TRUE(lwv_test::WriteTextFile(script_path, "#!/bin/sh\nprintf 3 >&3 && printf 4 >&4\n"));
  ASSERT_EQ(chmod(script_path.c_str(), 0755), 0);
  for (int held_on : {3, 4, 20}) {
    SCOPED_TRACE(held_on);
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    // Out of the way of `held_on` first: the pair may have come on it.
    for (int& end : ends) {
      const int moved = fcntl(end, F_DUPFD_CLOEXEC, 50);
      close(end);
      end = moved;
    }
    // Whatever this process has on `held_on` is kept aside and put back.
    const int saved = fcntl(held_on, F_DUPFD_CLOEXEC, 100);
    ASSERT_EQ(dup3(ends[1], held_on, O_CLOEXEC), held_on);
    close(ends[1]);
    CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
    line->SetProgram(script_path);
    std::unique_ptr<cef_runtime::ChromiumProcess> child =
        cef_runtime::ChromiumProcess::Launch(line, held_on, std::string());
    ASSERT_TRUE(child);
    if (saved >= 0) {
      dup3(saved, held_on, O_CLOEXEC);
      close(saved);
    }
    // The launch closed this process's copy: the reads end with the child.
    std::string got;
    char buffer[8];
    ssize_t n;
    while ((n = read(ends[0], buffer, sizeof buffer)) > 0) got.append(buffer, n);
    close(ends[0]);
    EXPECT_EQ(got, "34");
    EXPECT_TRUE(child->WaitForExit(30000));
  }
}

// How a process ended, as the engine reports a Chromium that went away
// under open pages: an exit code that is a crash signal's number is still
// an exit, and one that has not ended when the wait is over is not taken
// for one that has.
TEST(ChromiumProcessTest, ItsEndIsAKillACrashOrAnAbnormalTermination) {
  lwv_test::ScopedTempDir folder;
  const struct {
    const char* name;
    const char* script;  // after "#!/bin/sh\nulimit -c 0\n"
    int wait_ms;
    cef_termination_status_t status;
    const char* how;
  } kCases[] = {
      {"kill", "kill -KILL $$\n", 30000, TS_PROCESS_WAS_KILLED, "killed by SIGKILL"},
      {"hangup", "kill -HUP $$\n", 30000, TS_PROCESS_WAS_KILLED, "killed by SIGHUP"},
      {"segv", "kill -SEGV $$\n", 30000, TS_PROCESS_CRASHED, "crashed with SIGSEGV"},
      {"abort", "kill -ABRT $$\n", 30000, TS_PROCESS_CRASHED, "crashed with SIGABRT"},
      {"exit11", "exit 11\n", 30000, TS_ABNORMAL_TERMINATION, "exit code 11"},
      {"exit0", "exit 0\n", 30000, TS_ABNORMAL_TERMINATION, "exit code 0"},
      {"runs", "exec sleep 600\n", 0, TS_ABNORMAL_TERMINATION, "still running"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string script_path = folder.Join(c.name);
    ASSERT_TRUE(lwv_test::WriteTextFile(script_path,
                                        std::string("#!/bin/sh\nulimit -c 0\n") + c.script));
    ASSERT_EQ(chmod(script_path.c_str(), 0755), 0);
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
    line->SetProgram(script_path);
    std::unique_ptr<cef_runtime::ChromiumProcess> child =
        cef_runtime::ChromiumProcess::Launch(line, ends[1], std::string());
    close(ends[0]);
    ASSERT_TRUE(child);
    const cef_runtime::ProcessEnd end = child->End(c.wait_ms);
    EXPECT_EQ(c.status, end.status);
    EXPECT_EQ(c.how, end.how);
    // Read, not reaped: it is still there to be waited for.
    if (c.wait_ms > 0) EXPECT_TRUE(child->WaitForExit(0));
  }
}

}  // namespace
