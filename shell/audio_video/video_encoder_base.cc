#include "shell/audio_video/video_encoder_base.h"

#include <pthread.h>

#include <atomic>
#include <string>
#include <utility>

#include "shell/core/logging.h"
#include "shell/core/synchronization.h"

namespace lwv_shell {
namespace audio_video {

using core::ScopedLock;

// Takes the video's frames out of the queue in index order and hands them
// to the encoder, until the video is finished and its next frame missing,
// a frame cannot be written, or Finish asks it to stop.
class VideoEncoderBase::FrameWriterThread : public core::Thread {
 public:
  FrameWriterThread(int video_id, EncodingFrameQueue* frame_queue, VideoEncoderBase* encoder)
      : core::Thread(true), video_id_(video_id), frame_queue_(frame_queue), encoder_(encoder) {}

  // Makes the thread end before the next frame it takes; the caller then
  // finishes the video in the queue so a waiting thread wakes up.
  void StopWriting() { stop_writing_ = true; }

 protected:
  void Run() override {
    pthread_setname_np(pthread_self(), "lwv-encoder");
    encoder_->SetState(ENCODER_WRITING);
    LOG(INFO) << "Encoder frame writer started for id " << video_id_;
    while (true) {
      const QueuedFrame frame = frame_queue_->GetFrame(video_id_);
      if (!frame.data || stop_writing_) return;
      if (!encoder_->WriteFrame(frame.data, frame.length)) {
        encoder_->OnWriteFailed();
        return;
      }
      frame_queue_->RemoveNextFrame(video_id_);
      encoder_->OnFrameWritten();
    }
  }

 private:
  const int video_id_;
  EncodingFrameQueue* const frame_queue_;
  VideoEncoderBase* const encoder_;
  std::atomic<bool> stop_writing_{false};
};

VideoEncoderBase::VideoEncoderBase(CefRefPtr<file_io::FileIOManagerBase> file_manager,
                                   EncodingFrameQueue* frame_queue, int video_id)
    : file_manager_(std::move(file_manager)), video_id_(video_id), frame_queue_(frame_queue) {
  core::InitRecursiveMutex(&state_lock_);
  core::InitRecursiveMutex(&writer_lock_);
}

VideoEncoderBase::~VideoEncoderBase() {
  CancelIfWriterRunning();
  options_.reset();
  file_manager_ = nullptr;
  core::DestroyMutex(&writer_lock_);
  core::DestroyMutex(&state_lock_);
}

void VideoEncoderBase::CancelIfWriterRunning() {
  bool running;
  {
    ScopedLock lock(&writer_lock_);
    running = writer_thread_ != nullptr;
  }
  if (!running) return;
  LOG(ERROR) << "Video encoder frame writer for video " << video_id_
             << " still running at encoder destruction time. Forcing cancellation.";
  Finish(FINISH_CANCEL);
}

bool VideoEncoderBase::Initialize(EncoderOptionsBase* options) {
  std::unique_ptr<EncoderOptionsBase> owned(options);
  const EncoderState state = GetState();
  if (!owned || !owned->IsValid()) {
    LOG(ERROR) << "VideoEncoder Initialize passed invalid parameters";
    // A bad second call must not turn a working encoder into a failed one.
    if (state == ENCODER_UNINITIALIZED) {
      SetFailure("Invalid capture options for " + (owned ? owned->output_path : std::string()));
      SetState(ENCODER_ERROR);
    }
    return false;
  }
  if (state != ENCODER_UNINITIALIZED) {
    LOG(ERROR) << "VideoEncoder already initialized.";
    return false;
  }
  if (video_id_ < kMinEncoderVideoId) {
    LOG(ERROR) << "VideoEncoder passed invalid video ID " << video_id_;
    return FailInitialize(owned->output_path, false);
  }
  if (!file_manager_) {
    LOG(ERROR) << "VideoEncoder Initialize failed, file IO manager is null";
    return FailInitialize(owned->output_path, false);
  }
  if (!frame_queue_) {
    LOG(ERROR) << "VideoEncoder Initialize failed, frame queue is null";
    return FailInitialize(owned->output_path, false);
  }
  // Refused when the id is known: another encoder may own that video.
  if (!frame_queue_->StartVideo(video_id_)) {
    LOG(ERROR) << "Failed to start encoding for video id " << video_id_;
    return FailInitialize(owned->output_path, false);
  }

  options_ = std::move(owned);
  if (!InitializeInternal()) {
    LOG(ERROR) << "Encoder InitializeInternal failed for video id " << video_id_;
    return FailInitialize(options_->output_path, true);
  }

  SetState(ENCODER_INITIALIZED);
  {
    ScopedLock lock(&writer_lock_);
    writer_thread_.reset(new FrameWriterThread(video_id_, frame_queue_, this));
    if (!writer_thread_->Start()) {
      writer_thread_.reset();
      LOG(ERROR) << "Failed to start the frame writer for video id " << video_id_;
      return FailInitialize(options_->output_path, true);
    }
  }
  LOG(INFO) << "Encoder initialized for video ID " << video_id_ << " and file "
            << options_->output_path;
  return true;
}

bool VideoEncoderBase::FailInitialize(const std::string& output_path, bool video_started) {
  // A concrete encoder's own reason, recorded first, is the better one.
  SetFailure("The encoder for " + output_path + " could not be started");
  SetState(ENCODER_ERROR);
  // A video this encoder started must not hold the queue: finished videos
  // take no frames and block no other video.
  if (video_started) frame_queue_->SetVideoFinished(video_id_);
  return false;
}

EncoderState VideoEncoderBase::GetState() {
  ScopedLock lock(&state_lock_);
  return state_;
}

bool VideoEncoderBase::HoldsResources() {
  ScopedLock lock(&writer_lock_);
  return writer_thread_ != nullptr;
}

int VideoEncoderBase::GetFramesWritten() {
  ScopedLock lock(&state_lock_);
  return frames_written_;
}

std::string VideoEncoderBase::GetFailure() {
  ScopedLock lock(&state_lock_);
  return failure_;
}

void VideoEncoderBase::SetFailure(const std::string& why) {
  ScopedLock lock(&state_lock_);
  if (failure_.empty()) failure_ = why;
}

void VideoEncoderBase::SetState(EncoderState state) {
  ScopedLock lock(&state_lock_);
  state_ = state;
}

void VideoEncoderBase::OnFrameWritten() {
  ScopedLock lock(&state_lock_);
  ++frames_written_;
}

void VideoEncoderBase::OnWriteFailed() {
  LOG(ERROR) << "Failed to write video frame to video " << video_id_;
  // Only the writer thread runs this, while the options are set.
  SetFailure("Failed to write frame " + std::to_string(GetFramesWritten()) + " to " +
             options_->output_path);
  SetState(ENCODER_ERROR);
  // Nobody takes this video's frames any more: finishing it answers
  // producers "finished" instead of "busy" for ever, and dropping its frames
  // frees the buffers for the next video. Only this thread reads them.
  frame_queue_->DropVideo(video_id_);
}

StoreFrameResult VideoEncoderBase::StoreFrame(int frame_index, const uint8_t* data,
                                              int length) {
  switch (GetState()) {
    case ENCODER_UNINITIALIZED:
      LOG(ERROR) << "VideoEncoder StoreFrame called without the encoder being properly "
                    "initialized";
      return STORE_FRAME_NOT_INITIALIZED;
    case ENCODER_ERROR:
      return STORE_FRAME_ENCODER_ERROR;
    case ENCODER_CANCELLED:
    case ENCODER_FINISHED:
      return STORE_FRAME_FINISHED;
    case ENCODER_INITIALIZED:
    case ENCODER_WRITING:
      break;
  }
  return frame_queue_->StoreFrame(video_id_, frame_index, data, length);
}

void VideoEncoderBase::Finish(FinishMode mode) {
  if (GetState() == ENCODER_UNINITIALIZED) {
    LOG(ERROR) << "VideoEncoder Finish() called for uninitialized encoder.";
    return;
  }
  ScopedLock lock(&writer_lock_);
  if (!writer_thread_) {
    LOG(WARNING) << "Finish already called for video encoding id " << video_id_;
    return;
  }
  if (mode != FINISH_COMPLETE) writer_thread_->StopWriting();
  frame_queue_->SetVideoFinished(video_id_);
  writer_thread_->Join();
  writer_thread_.reset();
  // Only now that the writer has ended: it may have been reading a buffer.
  // In complete mode this drops the frames stored behind a missing index,
  // which would otherwise hold their buffers for the life of the queue.
  frame_queue_->RemoveAllFrames(video_id_);

  const bool finished_internally = FinishInternal(mode);
  if (!finished_internally) SetFailure("Failed to finish writing " + options_->output_path);
  ScopedLock state_lock(&state_lock_);
  if (!finished_internally) state_ = ENCODER_ERROR;
  if (state_ == ENCODER_ERROR) return;
  if (mode == FINISH_COMPLETE) {
    state_ = ENCODER_FINISHED;
  } else if (mode == FINISH_CANCEL) {
    state_ = ENCODER_CANCELLED;
  } else {
    state_ = ENCODER_ERROR;
  }
}

}  // namespace audio_video
}  // namespace lwv_shell
