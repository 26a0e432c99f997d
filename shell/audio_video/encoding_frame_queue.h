// The frame queue of one capture process: a fixed set of reusable frame
// buffers between the threads that capture frames and the writer thread of
// each encoder.
//
// Producers (capture request workers) call StoreFrame and never wait: when
// the queue cannot take a frame it says why at once, and the capture page
// sends the frame again later. Each video's writer thread takes the frames
// out strictly in frame-index order with GetFrame and RemoveNextFrame; it is
// the only caller of those two for its video, and the pointer GetFrame
// hands out stays valid until its RemoveNextFrame, or until the video's
// frames are dropped with RemoveAllFrames (which the encoder does only once
// its writer has ended) or DropVideo (which only the writer itself calls).
//
// One video streams into the queue at a time: another video may start
// receiving frames once the receiving one is finished. A video id can be
// started once per queue; videos stay known after they finish.
//
// Every method is thread-safe (one recursive mutex guards all fields).

#ifndef SHELL_AUDIO_VIDEO_ENCODING_FRAME_QUEUE_H_
#define SHELL_AUDIO_VIDEO_ENCODING_FRAME_QUEUE_H_

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace lwv_shell {
namespace audio_video {

// The answer of every store along the frame path; the capture page protocol
// turns STORED into HTTP 200, INVALID into 404, BUSY into 429 (the page
// retries) and the rest into 500.
enum StoreFrameResult {
  STORE_FRAME_STORED = 0,
  STORE_FRAME_INVALID = 1,             // bad arguments or unknown video id
  STORE_FRAME_BUSY = 2,                // no free buffer, another video is
                                       // receiving, or the frame is too far ahead
  STORE_FRAME_ALLOCATION_FAILED = 3,
  STORE_FRAME_FINISHED = 4,            // the video (or its encoder) is finished
  STORE_FRAME_ALREADY_PASSED = 5,      // the writer is past this frame index
  STORE_FRAME_NOT_INITIALIZED = 6,     // the encoder was never initialised
  STORE_FRAME_ENCODER_ERROR = 7,       // the encoder failed (or the frame's
                                       // marker was not painted in time)
};

// A frame handed to a writer; data is null when there is none.
struct QueuedFrame {
  const uint8_t* data = nullptr;
  int length = 0;
};

class EncodingFrameQueue {
 public:
  static constexpr int kMaxBuffers = 20;
  // The bytes of frames held for the writers, besides each writer's next
  // frame. Frames wait here only while the encoder is busy, and more of
  // them make no encode faster: they only let producers run further ahead,
  // at the size of a frame each. Four 1280x720 frames, enough for several
  // producers' frames to arrive out of order; smaller frames fill every
  // buffer first.
  static constexpr size_t kMaxQueuedBytes = 4 * 1280 * 720 * 4;

  // num_buffers outside 1..kMaxBuffers is logged and clamped into it. No
  // memory is taken for frames until they arrive.
  explicit EncodingFrameQueue(int num_buffers, size_t max_queued_bytes = kMaxQueuedBytes);
  EncodingFrameQueue(const EncodingFrameQueue&) = delete;
  EncodingFrameQueue& operator=(const EncodingFrameQueue&) = delete;
  // Logs an error when buffers still hold frames; frees every block.
  virtual ~EncodingFrameQueue();

  // False when the id is already known.
  bool StartVideo(int video_id);

  // Copies the frame into a free buffer; never waits. A frame may run ahead
  // of the video's next frame index by less than the number of buffers and
  // may arrive in any order within that window; an index stored again is
  // answered as stored and not copied (the writer takes the first copy). A
  // frame that would take the queue past its byte budget is refused as
  // busy, unless it is the video's next frame, which nothing else can
  // replace.
  StoreFrameResult StoreFrame(int video_id, int frame_index, const uint8_t* data, int length);

  // The video's next frame in index order. Waits until it is stored (woken
  // by every store and finish, looking again at least every 500 ms); no
  // frame when the video is finished and the frame is not there, or when
  // the video was never started.
  QueuedFrame GetFrame(int video_id);

  // Releases every buffer holding the video's next frame index and moves
  // the index on by one; false, without moving, when none holds it.
  bool RemoveNextFrame(int video_id);

  // Releases every buffer of a finished video (their blocks are kept for
  // reuse) and wakes waiters. Refused, with an error logged, for a video
  // that is not finished.
  void RemoveAllFrames(int video_id);

  // The video takes no more frames; wakes its writer.
  void SetVideoFinished(int video_id);

  // SetVideoFinished and RemoveAllFrames in one step, so that a producer
  // told "finished" already finds the buffers free for the next video. Only
  // for a video whose frames no writer holds: its own writer, giving up.
  void DropVideo(int video_id);

  int num_buffers() const { return static_cast<int>(buffers_.size()); }

 protected:
  // The heap calls behind the buffers (malloc and realloc), replaceable by
  // tests. Blocks they return are released with free(); null is a failed
  // allocation (and for ReallocateBuffer leaves `data` allocated).
  virtual void* AllocateBuffer(size_t size);
  virtual void* ReallocateBuffer(void* data, size_t size);

 private:
  enum QueuedVideoStatus {
    QUEUED_VIDEO_STARTED = 1,
    QUEUED_VIDEO_RECEIVING = 2,
    QUEUED_VIDEO_FINISHED = 3,
  };

  struct FrameBuffer {
    int video_id = -1;     // -1 when free
    int frame_index = -1;  // -1 when free
    uint8_t* data = nullptr;  // kept when the buffer is freed
    int capacity = 0;
    int length = 0;
  };

  struct QueuedVideo {
    int next_frame_index = 0;
    QueuedVideoStatus status = QUEUED_VIDEO_STARTED;
  };

  // The first refusal StoreFrame finds for a known video, or STORED when
  // the frame may go in. Called under the lock.
  StoreFrameResult CheckStore(int video_id, const QueuedVideo& video, int frame_index,
                              int length) const;
  // Gives the buffer a block of at least `length` bytes; false when the
  // heap refuses. Called under the lock.
  bool ReserveBlock(FrameBuffer* buffer, int length);
  // Marks the buffer free and pushes it on the free stack. Called under
  // the lock.
  void ReleaseBuffer(int index);

  pthread_mutex_t lock_;
  pthread_cond_t condition_;
  std::vector<FrameBuffer> buffers_;
  std::vector<int> free_stack_;  // last in, first out
  std::map<int, QueuedVideo> videos_;
  const size_t max_queued_bytes_;
  size_t queued_bytes_ = 0;  // the lengths of the frames held
};

}  // namespace audio_video
}  // namespace lwv_shell

#endif  // SHELL_AUDIO_VIDEO_ENCODING_FRAME_QUEUE_H_
