// Pieces the benchmarks share: a receiver that counts what a load through
// the layer's request pipeline delivers, the best of several timed runs,
// and the peak resident memory of this process.

#ifndef BENCH_BENCH_SUPPORT_H_
#define BENCH_BENCH_SUPPORT_H_

#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "include/cef_app.h"
#include "runtime/resource_pipeline.h"

namespace lwv_bench {

// Counts the body and discards it, as a page consuming it would.
class CountingClient : public cef_runtime::ResourceLoadClient {
 public:
  void OnResponseStarted(CefRefPtr<CefResponse> response, int64_t /*response_length*/,
                         const CefString& /*redirect_url*/) override {
    status_ = response->GetStatus();
  }
  void OnData(const void* /*data*/, size_t length) override { bytes_ += length; }
  void OnComplete(cef_errorcode_t error) override {
    std::lock_guard<std::mutex> lock(mutex_);
    error_ = error;
    done_ = true;
    completed_.notify_all();
  }

  // The body's size, or -1 when the load failed or did not answer 200.
  int64_t Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    completed_.wait(lock, [this] { return done_; });
    return error_ == ERR_NONE && status_ == 200 ? static_cast<int64_t>(bytes_) : -1;
  }

 private:
  std::mutex mutex_;
  std::condition_variable completed_;
  bool done_ = false;
  cef_errorcode_t error_ = ERR_NONE;
  int status_ = 0;      // written and read on TID_IO, then after Wait
  uint64_t bytes_ = 0;  // likewise

  IMPLEMENT_REFCOUNTING(CountingClient);
};

// The best of `runs` timings of work in seconds; -1 when a run failed.
inline double BestSeconds(int runs, const std::function<bool()>& work) {
  double best = -1;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    if (!work()) return -1;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (best < 0 || took.count() < best) best = took.count();
  }
  return best;
}

inline long PeakRssKib() {
  rusage usage = {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A new folder for the benchmark's files inside argv[1], else $TMPDIR, else
// /tmp; "" (and the reason printed) when it cannot be made.
inline std::string MakeWorkFolder(int argc, char** argv) {
  const char* base = argc > 1 ? argv[1] : getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/lwv_bench_XXXXXX";
  if (!mkdtemp(&pattern[0])) {
    perror("mkdtemp");
    return "";
  }
  return pattern;
}

// Starts the browser layer on this thread; false (and said) when it fails.
inline bool StartBrowserLayer(int argc, char** argv) {
  CefMainArgs main_args(argc, argv);
  CefSettings settings;
  if (CefInitialize(main_args, settings, nullptr, nullptr)) return true;
  fprintf(stderr, "the browser layer did not start\n");
  return false;
}

}  // namespace lwv_bench

#endif  // BENCH_BENCH_SUPPORT_H_
