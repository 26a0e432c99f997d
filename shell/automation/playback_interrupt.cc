/*
 * Holds one script's interrupt flag behind a mutex and a condition variable. Interrupt sets the
 * flag, fails any message in flight and wakes every sleeper, while SleepMs and Exchange read the
 * flag under the same mutex. A thread-local pointer, installed and restored by Scope, sends the
 * static OnThisThread helpers to the installed interrupt, or to plain waits when none is
 * installed.
 */
#include "shell/automation/playback_interrupt.h"

#include <chrono>

#include "shell/cef_objects/skarn_cef_client.h"
#include "shell/cef_objects/synchronous_ipc_message.h"
#include "shell/core/synchronization.h"

namespace lwv_shell {
namespace automation {
namespace {

// There is one pointer per thread, so installing an interrupt on a script's thread leaves the
// waits of other threads plain.
thread_local PlaybackInterrupt* g_thread_interrupt = nullptr;

}  // namespace

void PlaybackInterrupt::Interrupt() {
  cef_runtime::MutexLock lock(&mutex_);
  interrupted_ = true;
  // This is done under the mutex, so Exchange cannot clear exchanging_ and let the message go
  // between the check and Fail.
  if (exchanging_) exchanging_->Fail();
  changed_.SignalAll();
}

bool PlaybackInterrupt::interrupted() {
  cef_runtime::MutexLock lock(&mutex_);
  return interrupted_;
}

bool PlaybackInterrupt::SleepMs(int ms) {
  cef_runtime::MutexLock lock(&mutex_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  return !changed_.WaitUntil(&mutex_, deadline, [this]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    return interrupted_;
  });
}

void PlaybackInterrupt::Exchange(CefRefPtr<cef_objects::SkarnCefClient> client,
                                 cef_objects::SynchronousIPCMessage* message) {
  {
    cef_runtime::MutexLock lock(&mutex_);
    if (interrupted_) {
      message->Fail();
      return;
    }
    // From here on an interrupt fails the message: its wait ends, or does
    // not begin.
    exchanging_ = message;
  }
  // Called without the mutex, so Interrupt can take the mutex and fail the message while this call
  // waits.
  client->ExchangeSynchronousMessage(message);
  cef_runtime::MutexLock lock(&mutex_);
  exchanging_ = nullptr;
}

PlaybackInterrupt* PlaybackInterrupt::ForThisThread() { return g_thread_interrupt; }

bool PlaybackInterrupt::SleepOnThisThread(int ms) {
  if (g_thread_interrupt) return g_thread_interrupt->SleepMs(ms);
  core::SleepMs(ms);
  return true;
}

void PlaybackInterrupt::ExchangeOnThisThread(CefRefPtr<cef_objects::SkarnCefClient> client,
                                             cef_objects::SynchronousIPCMessage* message) {
  if (g_thread_interrupt) {
    g_thread_interrupt->Exchange(client, message);
  } else {
    client->ExchangeSynchronousMessage(message);
  }
}

bool PlaybackInterrupt::InterruptedOnThisThread() {
  return g_thread_interrupt && g_thread_interrupt->interrupted();
}

PlaybackInterrupt::Scope::Scope(PlaybackInterrupt* interrupt) : previous_(g_thread_interrupt) {
  g_thread_interrupt = interrupt;
}

PlaybackInterrupt::Scope::~Scope() { g_thread_interrupt = previous_; }

}  // namespace automation
}  // namespace lwv_shell
