#include "runtime/chromium/paint_decoder.h"

#include <png.h>

#include <cstring>
#include <utility>

namespace cef_runtime {

namespace {

constexpr png_uint_32 kMaxSide = 16384;

}  // namespace

bool DecodePngToBgra(const std::string& png, PaintFrame* frame) {
  png_image image;
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return false;
  if (image.width == 0 || image.height == 0 || image.width > kMaxSide ||
      image.height > kMaxSide) {
    png_image_free(&image);
    return false;
  }
  image.format = PNG_FORMAT_BGRA;
  frame->width = static_cast<int>(image.width);
  frame->height = static_cast<int>(image.height);
  frame->pixels.resize(static_cast<size_t>(frame->width) * frame->height * 4);
  if (!png_image_finish_read(&image, nullptr, frame->pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  return true;
}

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
    const bool ok = DecodePngToBgra(job.first, frame.get());
    job.second(ok ? std::shared_ptr<const PaintFrame>(std::move(frame)) : nullptr);
  }
}

}  // namespace cef_runtime
