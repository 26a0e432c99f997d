// The engine's loopback server against local clients that pile up idle
// connections, in a process of its own with a descriptor limit: it keeps
// serving Chromium's streams while they idle (more of them than it may
// hold) and after it ran out of descriptors.

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/chromium/loopback_server.h"
#include "runtime/chromium/stream_body.h"
#include "tests/support/held_connections.h"
#include "tests/support/unprivileged.h"
#include "tests/support/wait_until.h"

namespace {

using cef_runtime::LoopbackServer;
using cef_runtime::StreamBody;

// What the probe used: more idle connections than the descriptors a
// process gets by default.
constexpr int kIdleConnections = 1100;
constexpr int kStreams = 2;
constexpr int kFetchDeadlineMs = 20000;
// Far longer than a server that accepts needs to take a connection in.
constexpr int kConnectWaitMs = 2000;

std::string StreamText(int index) { return "stream body " + std::to_string(index); }

// A server in a child process whose descriptor limit is `limit`, serving
// kStreams one-time streams; killed when this goes.
class ServerProcess {
 public:
  explicit ServerProcess(rlim_t limit) {
    int addresses[2];
    if (pipe(addresses) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(addresses[0]);
      RunChild(limit, addresses[1]);
    }
    close(addresses[1]);
    std::string text;
    char buffer[1024];
    for (ssize_t got; (got = read(addresses[0], buffer, sizeof(buffer))) > 0;) {
      text.append(buffer, static_cast<size_t>(got));
    }
    close(addresses[0]);
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
      addresses_.push_back(text.substr(start, end - start));
    }
  }
  ~ServerProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // "http://127.0.0.1:PORT/..." of stream `index`; empty when the server
  // did not start.
  std::string Address(int index) const {
    return index < static_cast<int>(addresses_.size()) ? addresses_[index] : std::string();
  }
  int Port() const { return atoi(Address(0).c_str() + strlen("http://127.0.0.1:")); }
  pid_t pid() const { return pid_; }

  // The descriptors the server's process holds.
  int OpenDescriptors() const {
    DIR* folder = opendir(("/proc/" + std::to_string(pid_) + "/fd").c_str());
    if (!folder) return -1;
    int count = 0;
    while (dirent* entry = readdir(folder)) count += entry->d_name[0] != '.';
    closedir(folder);
    return count;
  }

 private:
  [[noreturn]] static void RunChild(rlim_t limit, int report) {
    const rlimit descriptors{limit, limit};
    if (setrlimit(RLIMIT_NOFILE, &descriptors) != 0) _exit(1);
    auto* server = new LoopbackServer();  // lives until the process is killed
    if (!server->Start()) _exit(1);
    std::string text;
    for (int i = 0; i < kStreams; ++i) {
      auto body = std::make_shared<StreamBody>(200, "OK", std::vector<StreamBody::Header>(),
                                               static_cast<int64_t>(StreamText(i).size()));
      body->Append(StreamText(i).data(), StreamText(i).size(), nullptr);
      body->Finish(true);
      text += server->AddStream(body) + "\n";
    }
    if (write(report, text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(1);
    close(report);
    for (;;) pause();
  }

  pid_t pid_ = -1;
  std::vector<std::string> addresses_;
};

// Connections that never send anything, until this goes, opened one after
// another as a client script would: each waits (a while) to be taken in
// before the next; a server that takes no more in ends the series.
class IdleClients {
 public:
  IdleClients(int port, int count) {
    for (int i = 0; i < count; ++i) {
      const int fd = lwv_test::StartLoopbackConnection(port);
      if (fd < 0) break;
      fds_.push_back(fd);
      pollfd connected{fd, POLLOUT, 0};
      if (poll(&connected, 1, kConnectWaitMs) <= 0) break;
    }
  }
  ~IdleClients() { CloseAll(); }
  void CloseAll() {
    for (int fd : fds_) close(fd);
    fds_.clear();
  }
  size_t size() const { return fds_.size(); }


 private:
  std::vector<int> fds_;
};

// GET of `address`; the whole answer, or what came before the deadline.
std::string Fetch(int port, const std::string& address) {
  const int fd = lwv_test::StartLoopbackConnection(port);
  if (fd < 0) return "(no connection)";
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kFetchDeadlineMs);
  auto wait_for = [&](short events) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{fd, events, 0};
    return left.count() > 0 && poll(&ready, 1, static_cast<int>(left.count())) > 0;
  };
  const std::string path = address.substr(address.find('/', strlen("http://")));
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  if (!wait_for(POLLOUT) || !cef_runtime::SendAll(fd, request.data(), request.size())) {
    close(fd);
    return "(not connected in time)";
  }
  std::string answer;
  for (;;) {
    if (!wait_for(POLLIN)) break;
    char buffer[4096];
    const ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
    if (got <= 0) break;
    answer.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return answer;
}

bool Served(const std::string& answer, int index) {
  return answer.rfind("HTTP/1.1 200", 0) == 0 &&
         answer.size() >= StreamText(index).size() &&
         answer.compare(answer.size() - StreamText(index).size(), std::string::npos,
                        StreamText(index)) == 0;
}

TEST(LoopbackServerTest, ServesWhileMoreIdleConnectionsThanItsDescriptorsPileUp) {
  ServerProcess server(1024);
  ASSERT_FALSE(server.Address(kStreams - 1).empty()) << "the server did not start";
  IdleClients idle(server.Port(), kIdleConnections);
  EXPECT_EQ(static_cast<size_t>(kIdleConnections), idle.size())
      << "the server stopped taking connections in at " << server.OpenDescriptors()
      << " descriptors";
  const std::string during = Fetch(server.Port(), server.Address(0));
  EXPECT_TRUE(Served(during, 0)) << during;
  idle.CloseAll();
  const std::string after = Fetch(server.Port(), server.Address(1));
  EXPECT_TRUE(Served(after, 1)) << after;
}

TEST(LoopbackServerTest, ServesAgainOnceDescriptorsItRanOutOfComeBack) {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer's own thread start-up does not hold when the process
  // has no descriptors left: a thread whose creation was reported failed
  // starts anyway, on state the failure already freed (UBSan's report is in
  // std::thread's start, before any of the server's code). The other builds
  // check the server here.
  GTEST_SKIP() << "thread creation out of descriptors breaks under AddressSanitizer";
#endif
  // Fewer descriptors than the connections it would hold: accepting runs
  // out of them.
  constexpr int kLimit = 64;
  ServerProcess server(kLimit);
  ASSERT_FALSE(server.Address(kStreams - 1).empty()) << "the server did not start";
  {
    IdleClients idle(server.Port(), 200);
    // Its last descriptor only ever comes and goes: a connection accepted
    // into it cannot have its peer checked (that takes one more), and is
    // closed at once.
    int held = 0;
    ASSERT_TRUE(lwv_test::WaitUntil(
        [&] {
          held = server.OpenDescriptors();
          return held >= kLimit - 1;
        },
        20000, 5))
        << "the server never ran out: " << held << " descriptors";
  }
  // The server learns of the closed connections as it gets to them: until
  // then it may still have no descriptor for a new one.
  std::string after;
  EXPECT_TRUE(lwv_test::WaitUntil(
      [&] {
        after = Fetch(server.Port(), server.Address(0));
        return Served(after, 0);
      },
      20000, 50))
      << "never served again; last answer: " << after;
}

// The attack as a local client ran it: more connections than the server's
// process has descriptors, each with a whole request head announcing a
// large body and then nothing. Bodies used to be awaited without end, on a
// thread per connection, until the process had no descriptor left for
// Chromium's own streams.
TEST(LoopbackServerTest, HeadsAnnouncingBodiesThatNeverComeHoldNeitherThreadsNorDescriptors) {
  ServerProcess server(1024);
  ASSERT_FALSE(server.Address(kStreams - 1).empty()) << "the server did not start";
  const int threads_before = lwv_test::ThreadCount(server.pid());
  const int connections = lwv_test::HoldableConnections(1100);
  lwv_test::HeldConnections holders(server.Port(), connections, lwv_test::kHeadAnnouncingABody);
  EXPECT_EQ(connections, holders.opened());
  const std::string during = Fetch(server.Port(), server.Address(0));
  EXPECT_TRUE(Served(during, 0)) << during;
  // A small pool of senders at most, and the descriptors of a few hundred
  // connections: far from one of each per connection held.
  EXPECT_LE(lwv_test::ThreadCount(server.pid()), threads_before + 40);
  EXPECT_LT(lwv_test::OpenDescriptors(server.pid()), 400);
}

// Another account's client is closed before its request is read, even one
// that knows a stream's address; the stream stays for its own user.
TEST(LoopbackServerTest, AnotherUsersClientGetsNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  ServerProcess server(1024);
  ASSERT_FALSE(server.Address(kStreams - 1).empty()) << "the server did not start";
  const int port = server.Port();
  const std::string address = server.Address(0);
  EXPECT_TRUE(lwv_test::RunUnprivileged([&] { return Fetch(port, address).empty(); }))
      << "the other user's request was answered";
  const std::string own = Fetch(port, address);
  EXPECT_TRUE(Served(own, 0)) << own;
}

}  // namespace
