// Holding a thread at a known point, and seeing a request's callback go
// on: how a test lets a request's owner go while its worker is still using
// what it was given.

#ifndef TESTS_SUPPORT_HELD_CALL_H_
#define TESTS_SUPPORT_HELD_CALL_H_

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "include/cef_callback.h"

namespace lwv_test {

// Holds whoever passes Wait until Release, and tells who is waiting.
class Gate {
 public:
  explicit Gate(bool open = false) : open_(open) {}
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  // `what` names the caller for WaitForArrival; it must not be empty.
  void Wait(const std::string& what) {
    std::unique_lock<std::mutex> lock(mutex_);
    waiting_ = what;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  // What waits at the gate; "" when nothing came within 10 s.
  std::string WaitForArrival() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [this] { return !waiting_.empty(); });
    return waiting_;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string waiting_;
  bool open_;
};

// A request's callback that records whether it was told to go on.
class ContinueRecorder : public CefCallback {
 public:
  void Continue() override {
    std::lock_guard<std::mutex> lock(mutex_);
    continued_ = true;
    changed_.notify_all();
  }
  void Cancel() override {}
  bool HasContinued() {
    std::lock_guard<std::mutex> lock(mutex_);
    return continued_;
  }
  // False when it was not told within 10 s.
  bool WaitForContinue() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return continued_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool continued_ = false;
  IMPLEMENT_REFCOUNTING(ContinueRecorder);
};

}  // namespace lwv_test

#endif  // TESTS_SUPPORT_HELD_CALL_H_
