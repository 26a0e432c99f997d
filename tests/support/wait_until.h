// Waiting on a condition that has no event to wait on: another process,
// another thread's progress counter. A wait that is never met ends at its
// limit, so the test fails there and says so instead of hanging.

#ifndef TESTS_SUPPORT_WAIT_UNTIL_H_
#define TESTS_SUPPORT_WAIT_UNTIL_H_

#include <chrono>
#include <functional>
#include <thread>

namespace lwv_test {

// Polls `done` every `poll_ms` until it holds or `limit_ms` have passed; its
// last answer.
inline bool WaitUntil(const std::function<bool()>& done, int limit_ms, int poll_ms = 50) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
  }
}

}  // namespace lwv_test

#endif  // TESTS_SUPPORT_WAIT_UNTIL_H_
