/*
 * Hands captured frames from storing threads to encoder writer threads through a fixed pool of
 * buffers shared by every video, each buffer tagged with a video id and a frame index. A video is
 * registered with StartVideo, and StoreFrame copies frames in. Its writer takes them strictly in
 * index order with GetFrame and then RemoveNextFrame, blocking until the next index arrives or the
 * video is finished. One recursive lock guards the pool, the stack of free buffer indexes and the
 * queued byte count, and a condition wakes the writers. While one video is receiving, stores for
 * every other video are refused as busy.
 */
#include "shell/audio_video/encoding_frame_queue.h"

#include <cstdlib>
#include <cstring>

#include "shell/core/logging.h"
#include "shell/core/synchronization.h"

namespace lwv_shell {
namespace audio_video {
namespace {

using core::ScopedLock;

// How long the writer sleeps between looks when no store or finish wakes
// it.
constexpr int kGetFrameWaitMs = 500;

}  // namespace

EncodingFrameQueue::EncodingFrameQueue(int num_buffers, size_t max_queued_bytes)
    : max_queued_bytes_(max_queued_bytes) {
  if (num_buffers < 1 || num_buffers > kMaxBuffers) {
    LOG(WARNING) << "Specified number of frame buffers is outside of the allowed range. "
                    "num_buffers="
                 << num_buffers;
    // Clamped to the nearest bound, so 0 buffers become 1.
    num_buffers = num_buffers < 1 ? 1 : kMaxBuffers;
  }
  core::InitRecursiveMutex(&lock_);
  core::InitCondition(&condition_);
  buffers_.resize(static_cast<size_t>(num_buffers));
  // The free stack starts full, and the highest index is handed out first.
  for (int i = 0; i < num_buffers; ++i) free_stack_.push_back(i);
}

EncodingFrameQueue::~EncodingFrameQueue() {
  if (free_stack_.size() < buffers_.size()) {
    LOG(ERROR) << "EncodingFrameQueue destroyed with buffers still in the queue";
  }
  // Blocks are freed only here; releasing a buffer keeps its block.
  for (FrameBuffer& buffer : buffers_) free(buffer.data);
  pthread_cond_destroy(&condition_);
  core::DestroyMutex(&lock_);
}

bool EncodingFrameQueue::StartVideo(int video_id) {
  ScopedLock lock(&lock_);
  // False for an id already started, whose state is kept.
  return videos_.emplace(video_id, QueuedVideo()).second;
}

StoreFrameResult EncodingFrameQueue::StoreFrame(int video_id, int frame_index,
                                                const uint8_t* data, int length) {
  ScopedLock lock(&lock_);
  if (!data || length <= 0) {
    LOG(ERROR) << "Invalid parameters passed to StoreFrame";
    return STORE_FRAME_INVALID;
  }
  auto video = videos_.find(video_id);
  if (video == videos_.end()) {
    LOG(ERROR) << "Unknown video ID passed to StoreFrame: " << video_id;
    return STORE_FRAME_INVALID;
  }
  const StoreFrameResult refusal = CheckStore(video_id, video->second, frame_index, length);
  if (refusal != STORE_FRAME_STORED) return refusal;
  // The writer takes the first copy of an index and releases every copy
  // with it: a repeat is stored already. Copied again, repeats of the next
  // index, which the byte budget always lets in, would fill every buffer
  // with copies of one frame.
  for (const FrameBuffer& buffer : buffers_) {
    if (buffer.video_id == video_id && buffer.frame_index == frame_index) {
      return STORE_FRAME_STORED;
    }
  }

  // CheckStore has already refused the store when no buffer is free, so back() never reads an
  // empty stack.
  const int index = free_stack_.back();
  free_stack_.pop_back();
  FrameBuffer& buffer = buffers_[static_cast<size_t>(index)];
  if (!ReserveBlock(&buffer, length)) {
    LOG(ERROR) << "EncodingFrameQueue failed to create a buffer of length " << length;
    free_stack_.push_back(index);
    return STORE_FRAME_ALLOCATION_FAILED;
  }
  memcpy(buffer.data, data, static_cast<size_t>(length));
  buffer.video_id = video_id;
  buffer.frame_index = frame_index;
  buffer.length = length;
  queued_bytes_ += static_cast<size_t>(length);
  // The first frame stored marks the video as receiving, which makes CheckStore refuse every other
  // video until this one is finished.
  if (video->second.status == QUEUED_VIDEO_STARTED) {
    video->second.status = QUEUED_VIDEO_RECEIVING;
  }
  pthread_cond_broadcast(&condition_);
  return STORE_FRAME_STORED;
}

StoreFrameResult EncodingFrameQueue::CheckStore(int video_id, const QueuedVideo& video,
                                                int frame_index, int length) const {
  if (free_stack_.empty()) return STORE_FRAME_BUSY;
  if (video.status == QUEUED_VIDEO_FINISHED) return STORE_FRAME_FINISHED;
  for (const auto& other : videos_) {
    if (other.first != video_id && other.second.status == QUEUED_VIDEO_RECEIVING) {
      return STORE_FRAME_BUSY;
    }
  }
  // Indexes the writer has already taken are refused. From the next index on, only a window of
  // num_buffers is open: with next index 10 and 20 buffers, indexes 10 to 29 are accepted and 30
  // is busy.
  if (frame_index < video.next_frame_index) return STORE_FRAME_ALREADY_PASSED;
  // In 64 bits: the sum overflows int for indexes near INT_MAX.
  if (static_cast<int64_t>(frame_index) >=
      static_cast<int64_t>(video.next_frame_index) + num_buffers()) {
    return STORE_FRAME_BUSY;
  }
  // The byte budget spares the index the writer is waiting for, so a full budget cannot stall it.
  // With 100 bytes allowed and 80 queued, a 30-byte frame is taken only if it is the next index.
  if (frame_index != video.next_frame_index &&
      queued_bytes_ + static_cast<size_t>(length) > max_queued_bytes_) {
    return STORE_FRAME_BUSY;
  }
  return STORE_FRAME_STORED;
}

bool EncodingFrameQueue::ReserveBlock(FrameBuffer* buffer, int length) {
  // A larger block is kept as it is: a 1200-byte block takes an 800-byte frame, while a 1500-byte
  // frame grows it to exactly 1500 bytes.
  if (buffer->data && buffer->capacity >= length) return true;
  // Exactly the length: frames of one capture have one size, so a block
  // grows once and is then reused.
  void* block = buffer->data ? ReallocateBuffer(buffer->data, static_cast<size_t>(length))
                             : AllocateBuffer(static_cast<size_t>(length));
  if (!block) {
    // A failed realloc leaves the old block in place, so it is freed here and the buffer is left
    // with no block.
    free(buffer->data);
    buffer->data = nullptr;
    buffer->capacity = 0;
    buffer->length = 0;
    return false;
  }
  buffer->data = static_cast<uint8_t*>(block);
  buffer->capacity = length;
  return true;
}

QueuedFrame EncodingFrameQueue::GetFrame(int video_id) {
  ScopedLock lock(&lock_);
  while (true) {
    auto video = videos_.find(video_id);
    if (video == videos_.end()) {
      LOG(ERROR) << "GetFrame called for a video that was not started.";
      return QueuedFrame();
    }
    for (const FrameBuffer& buffer : buffers_) {
      if (buffer.video_id == video_id &&
          buffer.frame_index == video->second.next_frame_index) {
        QueuedFrame frame;
        // The frame points into the buffer without a copy. Its bytes stay in place until
        // RemoveNextFrame or RemoveAllFrames releases the buffer, so the writer must be done with
        // them before then.
        frame.data = buffer.data;
        frame.length = buffer.length;
        return frame;
      }
    }
    // A finished video's queued frames are still handed out in order; only a missing next index
    // ends it with an empty frame.
    if (video->second.status == QUEUED_VIDEO_FINISHED) return QueuedFrame();
    core::TimedWait(&condition_, &lock_, kGetFrameWaitMs);
  }
}

bool EncodingFrameQueue::RemoveNextFrame(int video_id) {
  ScopedLock lock(&lock_);
  auto video = videos_.find(video_id);
  if (video == videos_.end()) {
    LOG(ERROR) << "Attempted to remove next frame for video " << video_id
               << " which is unknown.";
    return false;
  }
  bool removed = false;
  for (size_t i = 0; i < buffers_.size(); ++i) {
    if (buffers_[i].video_id == video_id &&
        buffers_[i].frame_index == video->second.next_frame_index) {
      ReleaseBuffer(static_cast<int>(i));
      removed = true;
    }
  }
  // Advances only when the next frame was queued; false tells the caller that nothing was removed.
  if (removed) ++video->second.next_frame_index;
  return removed;
}

void EncodingFrameQueue::RemoveAllFrames(int video_id) {
  ScopedLock lock(&lock_);
  auto video = videos_.find(video_id);
  if (video == videos_.end()) return;
  // An unfinished video keeps its frames, and the call only logs.
  if (video->second.status != QUEUED_VIDEO_FINISHED) {
    LOG(ERROR) << "RemoveAllFrames called on encoding buffer queue for an unfinished video. "
                  "No frames were removed.";
    return;
  }
  for (size_t i = 0; i < buffers_.size(); ++i) {
    if (buffers_[i].video_id == video_id) ReleaseBuffer(static_cast<int>(i));
  }
  // Wakes waiting writers, which find the finished video's frames gone and return an empty frame.
  pthread_cond_broadcast(&condition_);
}

void EncodingFrameQueue::SetVideoFinished(int video_id) {
  ScopedLock lock(&lock_);
  auto video = videos_.find(video_id);
  if (video == videos_.end()) return;
  video->second.status = QUEUED_VIDEO_FINISHED;
  pthread_cond_broadcast(&condition_);
}

void EncodingFrameQueue::DropVideo(int video_id) {
  // The lock is recursive: held across both, nobody sees the video finished
  // with its frames still in the buffers.
  ScopedLock lock(&lock_);
  SetVideoFinished(video_id);
  RemoveAllFrames(video_id);
}

void EncodingFrameQueue::ReleaseBuffer(int index) {
  FrameBuffer& buffer = buffers_[static_cast<size_t>(index)];
  // Called under the lock; the block and its capacity are kept for the next store.
  buffer.video_id = -1;
  buffer.frame_index = -1;
  queued_bytes_ -= static_cast<size_t>(buffer.length);
  buffer.length = 0;
  free_stack_.push_back(index);
}

// ReserveBlock's only allocation paths, which are plain malloc and realloc.
void* EncodingFrameQueue::AllocateBuffer(size_t size) { return malloc(size); }

void* EncodingFrameQueue::ReallocateBuffer(void* data, size_t size) {
  return realloc(data, size);
}

}  // namespace audio_video
}  // namespace lwv_shell
