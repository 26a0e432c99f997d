#include "shell/audio_video/gif_frame_quantizer_thread.h"

#include <pthread.h>

#include <cstring>
#include <utility>

#include "shell/audio_video/gif_frame_quantizer_thread_pool.h"
#include "shell/core/logging.h"

namespace lwv_shell {
namespace audio_video {
namespace {

using core::ScopedLock;

// How often an idle thread looks for a frame or a stop request.
constexpr int kIdlePollMs = 10;

size_t FrameSize(int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  return static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
}

}  // namespace

GifFrameQuantizerThread::GifFrameQuantizerThread(GifFrameQuantizerThreadPool* pool, int width,
                                                 int height, int max_colors, int dither)
    : core::Thread(true),
      pool_(pool),
      width_(width),
      height_(height),
      frame_size_(FrameSize(width, height)),
      max_colors_(max_colors),
      dithering_level_(static_cast<float>(dither) / 100.0f) {
  frame_ = AllocateZeroedBytes(frame_size_);
  core::InitRecursiveMutex(&stop_lock_);
  core::InitRecursiveMutex(&state_lock_);
}

GifFrameQuantizerThread::~GifFrameQuantizerThread() {
  quantizer_.reset();
  core::DestroyMutex(&stop_lock_);
  core::DestroyMutex(&state_lock_);
}

bool GifFrameQuantizerThread::SetFrame(const uint8_t* data, int length, int frame_index) {
  if (GetState() != IDLE) {
    LOG(ERROR) << "Could not quantize GIF frame: thread not available whennew data was sent.";
    return false;
  }
  if (!data || length < 0 || static_cast<size_t>(length) != frame_size_) {
    LOG(ERROR) << "Could not quantize GIF frame: the length of the framebuffer is different "
                  "from the frame resolution.";
    return false;
  }
  memcpy(frame_.get(), data, frame_size_);
  frame_index_ = frame_index;
  SetState(FRAME_WAITING);
  return true;
}

void GifFrameQuantizerThread::RequestStop() {
  ScopedLock lock(&stop_lock_);
  stop_ = true;
}

bool GifFrameQuantizerThread::IsStopRequested() {
  ScopedLock lock(&stop_lock_);
  return stop_;
}

GifFrameQuantizerThread::State GifFrameQuantizerThread::GetState() {
  ScopedLock lock(&state_lock_);
  return state_;
}

void GifFrameQuantizerThread::SetState(State state) {
  ScopedLock lock(&state_lock_);
  state_ = state;
}

void GifFrameQuantizerThread::Run() {
  pthread_setname_np(pthread_self(), "lwv-gif-quant");
  if (!frame_) {
    LOG(ERROR) << "Could not quantize GIF frames: no memory for a frame of " << width_ << "x"
               << height_;
    pool_->SetFailed();
    return;
  }
  quantizer_ = CreateQuantizer(width_, height_, max_colors_);
  SetState(IDLE);
  pool_->MakeThreadAvailable(this);
  while (true) {
    // The stop request is read before the state: the pool hands over a
    // frame before it asks for the stop, so a stop seen here comes with
    // every frame handed over before it, and stopping never loses one (read
    // the other way round, a frame set between the two reads was dropped).
    const bool stop_requested = IsStopRequested();
    if (GetState() == FRAME_WAITING) {
      SetState(BUSY);
      if (!Quantize()) break;
      SetState(IDLE);
      pool_->MakeThreadAvailable(this);
    } else if (stop_requested) {
      return;
    }
    core::SleepMs(kIdlePollMs);
  }
  pool_->SetFailed();
}

std::unique_ptr<ImageQuantWrapper> GifFrameQuantizerThread::CreateQuantizer(int width,
                                                                            int height,
                                                                            int max_colors) {
  return std::unique_ptr<ImageQuantWrapper>(
      new ImageQuantWrapper(frame_.get(), width, height, max_colors));
}

bool GifFrameQuantizerThread::Quantize() {
  // Painted frames are BGRA; the library reads RGBA.
  uint8_t* pixel = frame_.get();
  for (size_t i = 0; i < frame_size_; i += 4) std::swap(pixel[i], pixel[i + 2]);

  if (!quantizer_ || !quantizer_->Quantize()) {
    LOG(ERROR) << "ImageQuant Error: Could not quantize image.";
    return false;
  }
  if (!quantizer_->SetDitheringLevel(dithering_level_)) {
    LOG(ERROR) << "ImageQuant Error: Could not set dithering level.";
    return false;
  }
  if (!quantizer_->WriteRemappedImage()) {
    LOG(ERROR) << "ImageQuant Error: Could not write remapped image.";
    return false;
  }
  const Palette palette = quantizer_->GetPalette();
  // The library's state for this frame (its image and result) goes: an
  // idle thread keeps none.
  quantizer_->ReleaseFrame();
  if (palette.empty()) {
    LOG(ERROR) << "ImageQuant Error: Could not get color palette.";
    return false;
  }
  return pool_->StoreQuantizedFrame(frame_index_, palette, quantizer_->indexes(),
                                    quantizer_->index_count());
}

}  // namespace audio_video
}  // namespace lwv_shell
