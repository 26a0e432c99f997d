/*
 * One worker thread, started by the constructor, takes PNG jobs from a mutex-guarded queue in
 * arrival order, decodes each outside the lock and runs its callback on that thread. Stop sets
 * stopping_, drops queued jobs and joins; a job already decoding still finishes and its callback
 * still runs.
 */
#include "runtime/chromium/paint_decoder.h"

#include <pthread.h>

#include <utility>

#include "runtime/paint_limits.h"
#include "runtime/png_decode.h"

namespace cef_runtime {

PaintDecoder::PaintDecoder() : thread_(&PaintDecoder::Run, this) {
  pthread_setname_np(thread_.native_handle(), "lwv-paint");
}

PaintDecoder::~PaintDecoder() { Stop(); }

void PaintDecoder::Decode(std::string png, Done done) {
  MutexLock lock(&mutex_);
  // A job given after Stop is dropped without its callback ever running.
  if (stopping_) return;
  jobs_.emplace_back(std::move(png), std::move(done));
  wake_.Signal();
}

void PaintDecoder::Stop() {
  {
    MutexLock lock(&mutex_);
    stopping_ = true;
    jobs_.clear();
    wake_.Signal();
  }
  // The joinable check lets the destructor call Stop again after an explicit Stop without a second
  // join.
  if (thread_.joinable()) thread_.join();
}

void PaintDecoder::Run() {
  for (;;) {
    std::pair<std::string, Done> job;
    {
      MutexLock lock(&mutex_);
      while (!stopping_ && jobs_.empty()) wake_.Wait(&mutex_);
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    auto frame = std::make_shared<PaintFrame>();
    const bool ok = DecodePng(job.first.data(), job.first.size(), PixelOrder::kBgra, kMaxPaintSide,
                              &frame->width, &frame->height, &frame->pixels);
    // The decode runs without the lock, so Decode callers never wait for it; a failed decode
    // passes null.
    job.second(ok ? std::shared_ptr<const PaintFrame>(std::move(frame)) : nullptr);
  }
}

}  // namespace cef_runtime
