/*
 * A bounded queue of string pieces under one mutex: Append adds and reports back-pressure, Take
 * removes and, on draining below the low mark, hands back the stored resume callback. Finish ends
 * the body from the producer's side, Abandon from the consumer's. Callbacks are moved out under
 * the lock and run after it is released, so they may call back into the body. A process-wide
 * atomic keeps the highest queued total for tests.
 */
#include "runtime/chromium/stream_body.h"

#include <atomic>

namespace cef_runtime {

namespace {

// The producer goes on once the queue is below this again.
constexpr size_t kLowMark = 1024 * 1024;

// Only ever raised, through the compare-exchange loop in Append, so concurrent appenders never
// lower it.
std::atomic<size_t> g_peak_queued{0};

}  // namespace

size_t StreamBody::PeakQueued() { return g_peak_queued.load(); }

void StreamBody::ResetPeakQueued() { g_peak_queued = 0; }

StreamBody::StreamBody(int status, std::string status_text, std::vector<Header> headers,
                       int64_t length)
    : status_(status),
      status_text_(std::move(status_text)),
      headers_(std::move(headers)),
      length_(length) {}

bool StreamBody::Append(const void* data, size_t length, std::function<void()> resume) {
  {
    MutexLock lock(&mutex_);
    if (!finished_ && !abandoned_) {
      queue_.emplace_back(static_cast<const char*>(data), length);
      queued_ += length;
      size_t peak = g_peak_queued.load();
      // On failure compare_exchange_weak reloads peak; the loop ends once peak is at least queued_
      // or the store wins. With peak 3 MiB and queued_ 5 MiB it stores 5 MiB unless another thread
      // already stored more.
      while (queued_ > peak && !g_peak_queued.compare_exchange_weak(peak, queued_)) {
      }
      ready_.SignalAll();
      // The piece is kept even past the limit: with 3.5 MiB queued a 1 MiB piece makes 4.5 MiB, is
      // accepted, and the producer is told to wait.
      if (queued_ <= kQueueLimit) return true;
      resume_ = std::move(resume);
      return false;
    }
  }
  // Nobody reads any more: the producer must not wait for that.
  return true;
}

void StreamBody::Finish(bool ok) {
  MutexLock lock(&mutex_);
  // Only the first Finish counts; a later call cannot change ok_.
  if (finished_) return;
  finished_ = true;
  ok_ = ok;
  ready_.SignalAll();
}

void StreamBody::OnAbandoned(std::function<void()> on_abandoned) {
  {
    MutexLock lock(&mutex_);
    if (!abandoned_) {
      on_abandoned_ = std::move(on_abandoned);
      return;
    }
  }
  if (on_abandoned) on_abandoned();
}

bool StreamBody::Take(std::string* piece, bool* ok) {
  std::function<void()> resume;
  bool got = false;
  {
    MutexLock lock(&mutex_);
    while (queue_.empty() && !finished_ && !abandoned_) ready_.Wait(&mutex_);
    // Pieces still queued after Finish are delivered before the end is reported.
    if (!queue_.empty() && !abandoned_) {
      *piece = std::move(queue_.front());
      queue_.pop_front();
      queued_ -= piece->size();
      got = true;
      // Resume runs only once the queue falls below 1 MiB, so between 1 and 4 MiB a paused
      // producer stays paused while a running one keeps going.
      if (queued_ < kLowMark && resume_) resume = std::move(resume_);
    } else {
      *ok = ok_ && !abandoned_;
    }
  }
  if (resume) resume();
  return got;
}

void StreamBody::Abandon() {
  std::function<void()> resume;
  std::function<void()> on_abandoned;
  {
    MutexLock lock(&mutex_);
    // Abandon is idempotent; only the first call runs the callbacks.
    if (abandoned_) return;
    abandoned_ = true;
    queue_.clear();
    queued_ = 0;
    // A paused producer is resumed so it is not left waiting; its later Appends are dropped and
    // return true.
    resume = std::move(resume_);
    // Abandoning a body the producer already finished is not reported to it.
    if (!finished_) on_abandoned = std::move(on_abandoned_);
    on_abandoned_ = nullptr;
    ready_.SignalAll();
  }
  if (resume) resume();
  if (on_abandoned) on_abandoned();
}

}  // namespace cef_runtime
