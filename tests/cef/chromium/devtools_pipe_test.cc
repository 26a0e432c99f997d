// The DevTools pipe stopped while other threads write to it (the engine's
// paint and input threads do): no write may reach the descriptor once Stop
// closed it, since the number is handed to the next file opened at once.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "runtime/chromium/devtools_pipe.h"

namespace {

using cef_runtime::DevToolsPipe;
using cef_runtime::Json;

TEST(DevToolsPipeTest, StopWhileOthersWriteNeverWritesIntoTheNextFileOfThatNumber) {
  // Each round is a fresh chance for a writer to be caught between its
  // check and its send; a race detector sees it on the first.
  constexpr int kRounds = 50;
  constexpr int kWriters = 3;
  for (int round = 0; round < kRounds; ++round) {
    int ends[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends));
    const int pipe_fd = ends[0];
    std::thread drain([peer = ends[1]] {
      char buffer[4096];
      while (read(peer, buffer, sizeof(buffer)) > 0) {
      }
      close(peer);
    });
    auto pipe = std::make_unique<DevToolsPipe>(pipe_fd, nullptr, nullptr);
    std::atomic<int> sent{0};
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i) {
      writers.emplace_back([&] {
        while (!pipe->closed()) {
          pipe->Send("Runtime.evaluate", Json{{"expression", "1"}});
          sent++;
        }
      });
    }
    while (sent.load() < 10 * kWriters) std::this_thread::yield();
    pipe->Stop();
    // The lowest free number is the one the pipe just closed.
    int next[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, next));
    for (auto& writer : writers) writer.join();
    pipe.reset();
    drain.join();
    ASSERT_EQ(0, fcntl(next[1], F_SETFL, O_NONBLOCK));
    char byte;
    const ssize_t got = read(next[1], &byte, 1);
    EXPECT_EQ(-1, got) << "a write reached file " << next[0] << " (round " << round << ")";
    close(next[0]);
    close(next[1]);
    if (got >= 0) break;
  }
}

}  // namespace
