#include "runtime/chromium/paint_decoder.h"

#include <utility>

#include "runtime/paint_limits.h"
#include "runtime/png_decode.h"

namespace cef_runtime {

PaintDecoder::PaintDecoder() : thread_(&PaintDecoder::Run, this) {}

PaintDecoder::~PaintDecoder() { Stop(); }

void PaintDecoder::Decode(std::string png, Done done) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) return;
  jobs_.emplace_back(std::move(png), std::move(done));
  wake_.notify_one();
}

void PaintDecoder::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    jobs_.clear();
    wake_.notify_one();
  }
  if (thread_.joinable()) thread_.join();
}

void PaintDecoder::Run() {
  for (;;) {
    std::pair<std::string, Done> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    auto frame = std::make_shared<PaintFrame>();
    const bool ok = DecodePng(job.first.data(), job.first.size(), PixelOrder::kBgra, kMaxPaintSide,
                              &frame->width, &frame->height, &frame->pixels);
    job.second(ok ? std::shared_ptr<const PaintFrame>(std::move(frame)) : nullptr);
  }
}

}  // namespace cef_runtime
