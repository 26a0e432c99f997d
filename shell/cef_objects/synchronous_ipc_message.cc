#include "shell/cef_objects/synchronous_ipc_message.h"

#include <atomic>
#include <cstdint>

#include "shell/core/synchronization.h"

namespace lwv_shell {
namespace cef_objects {
namespace {

// Request ids of the process; the first one handed out is 1.
std::atomic<int> g_last_request_id{0};

}  // namespace

SynchronousIPCMessage::SynchronousIPCMessage(CefRefPtr<CefProcessMessage> request)
    : request_(request), request_id_(g_last_request_id.fetch_add(1) + 1) {
  core::InitRecursiveMutex(&mutex_);
  core::InitCondition(&condition_);
}

SynchronousIPCMessage::~SynchronousIPCMessage() {
  pthread_cond_destroy(&condition_);
  core::DestroyMutex(&mutex_);
}

void SynchronousIPCMessage::Wait() {
  core::ScopedLock lock(&mutex_);
  // One deadline for the whole wait: a wake-up without the reply must not
  // grant the time limit again.
  const int64_t deadline = core::GetMonotonicTimeMs() + timeout_ms_;
  while (!replied_ && !timed_out_) {
    const int64_t remaining = deadline - core::GetMonotonicTimeMs();
    if (remaining <= 0) {
      timed_out_ = true;
    } else {
      core::TimedWait(&condition_, &mutex_, static_cast<int>(remaining));
    }
  }
}

void SynchronousIPCMessage::SetReply(CefRefPtr<CefProcessMessage> message) {
  core::ScopedLock lock(&mutex_);
  if (message && message->IsValid()) reply_ = message->Copy();
  replied_ = true;
  pthread_cond_broadcast(&condition_);
}

void SynchronousIPCMessage::Fail() {
  core::ScopedLock lock(&mutex_);
  timed_out_ = true;
  pthread_cond_broadcast(&condition_);
}

bool SynchronousIPCMessage::replied() {
  core::ScopedLock lock(&mutex_);
  return replied_;
}

bool SynchronousIPCMessage::timed_out() {
  core::ScopedLock lock(&mutex_);
  return timed_out_;
}

CefRefPtr<CefProcessMessage> SynchronousIPCMessage::reply() {
  core::ScopedLock lock(&mutex_);
  return reply_;
}

}  // namespace cef_objects
}  // namespace lwv_shell
