// One response body handed from the layer's resource pipeline (the
// producer, on TID_IO) to a connection of the loopback server (the
// consumer, on its own thread), with flow control: the producer is told to
// wait while more than a few MiB are queued, and is resumed once the
// consumer has drained the queue below one MiB. Memory stays flat whatever
// the body's size. Thread-safe.

#ifndef CEF_RUNTIME_CHROMIUM_STREAM_BODY_H_
#define CEF_RUNTIME_CHROMIUM_STREAM_BODY_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/mutex.h"

namespace cef_runtime {

class StreamBody {
 public:
  using Header = std::pair<std::string, std::string>;

  // The producer is told to wait once more than this is queued.
  static constexpr size_t kQueueLimit = 4 * 1024 * 1024;

  // Process-wide: the most bytes one body has had queued since the last
  // ResetPeakQueued (what the test of flow control checks).
  static size_t PeakQueued();
  static void ResetPeakQueued();

  // `length` -1 when unknown (the body is then sent in chunks).
  StreamBody(int status, std::string status_text, std::vector<Header> headers, int64_t length);

  int status() const { return status_; }
  const std::string& status_text() const { return status_text_; }
  const std::vector<Header>& headers() const { return headers_; }
  int64_t length() const { return length_; }

  // ---- Producer ----
  // Queues a piece. False when the queue is full: the producer should wait
  // until `resume` runs (once, on the consumer's thread, or at once here
  // when the consumer is gone). Pieces after Finish or Abandon are dropped.
  bool Append(const void* data, size_t length, std::function<void()> resume);
  // The body is complete (`ok`) or broken off (the page sees a network
  // error).
  void Finish(bool ok);
  // Runs `on_abandoned` (once, on the caller's thread) when the consumer
  // gives up before the end; at once when it already has.
  void OnAbandoned(std::function<void()> on_abandoned);

  // ---- Consumer ----
  // Waits for the next piece. True with `piece` filled; false at the end,
  // with `*ok` telling whether the body was complete.
  bool Take(std::string* piece, bool* ok);
  // The consumer stops reading (its peer went away, or the server stops).
  void Abandon();

 private:
  // Set at construction and never changed.
  const int status_;
  const std::string status_text_;
  const std::vector<Header> headers_;
  const int64_t length_;

  Mutex mutex_;
  CondVar ready_;
  std::deque<std::string> queue_ ABSL_GUARDED_BY(mutex_);
  size_t queued_ ABSL_GUARDED_BY(mutex_) = 0;
  bool finished_ ABSL_GUARDED_BY(mutex_) = false;
  bool ok_ ABSL_GUARDED_BY(mutex_) = false;
  bool abandoned_ ABSL_GUARDED_BY(mutex_) = false;
  std::function<void()> resume_ ABSL_GUARDED_BY(mutex_);
  std::function<void()> on_abandoned_ ABSL_GUARDED_BY(mutex_);
};

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_CHROMIUM_STREAM_BODY_H_
