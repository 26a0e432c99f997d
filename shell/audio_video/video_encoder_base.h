// The life cycle every encoder of captured frames shares, and the writer
// thread that feeds it from the capture process's frame queue.
//
// A capture process creates one encoder per output file (through the
// concrete class's constructor), calls Initialize once, stores frames with
// StoreFrame from capture request workers, calls Finish once when the
// capture completes, fails or is stopped, and then deletes the encoder.
//
// Initialize starts a FrameWriterThread that takes this video's frames out
// of the queue in frame-index order and hands each to WriteFrame. Finish
// ends the video in the queue, joins the writer, drops the frames the
// writer left behind and only then calls FinishInternal, so a concrete
// encoder never sees WriteFrame and FinishInternal at the same time, and no
// buffer is reused while the writer may still read it.
//
// States: uninitialized -> initialized (writer started) or error;
// initialized -> writing (the writer runs) -> error (a frame could not be
// written); Finish ends in cancelled, error or finished, which are final.
//
// Threads: StoreFrame, GetState and GetFramesWritten from any thread;
// Finish from the thread driving the capture or the one deleting the
// encoder (concurrent calls wait for each other); WriteFrame on the writer
// thread only. All locks are recursive. The encoder holds none of its locks
// while it calls into the queue, except that Finish holds the writer lock
// through the queue calls, the join and FinishInternal.

#ifndef SHELL_AUDIO_VIDEO_VIDEO_ENCODER_BASE_H_
#define SHELL_AUDIO_VIDEO_VIDEO_ENCODER_BASE_H_

#include <pthread.h>

#include <cstdint>
#include <memory>
#include <string>

#include "include/cef_base.h"
#include "shell/audio_video/encoder_options.h"
#include "shell/audio_video/encoding_frame_queue.h"
#include "shell/core/file_io_manager_base.h"

namespace lwv_shell {
namespace audio_video {

enum EncoderState {
  ENCODER_UNINITIALIZED = 0,
  ENCODER_INITIALIZED = 1,
  ENCODER_WRITING = 2,
  ENCODER_ERROR = 3,
  ENCODER_CANCELLED = 4,
  ENCODER_FINISHED = 5,
};

enum FinishMode {
  FINISH_COMPLETE = 0,  // write every frame that arrived in order, then the file
  FINISH_ERROR = 1,     // the capture failed: drop the frames, write nothing
  FINISH_CANCEL = 2,    // the capture was stopped: drop the frames, write nothing
};

// Ids below this are refused: the capture process numbers its encoders
// from here.
constexpr int kMinEncoderVideoId = 500000;

class VideoEncoderBase {
 public:
  VideoEncoderBase(CefRefPtr<file_io::FileIOManagerBase> file_manager,
                   EncodingFrameQueue* frame_queue, int video_id);
  VideoEncoderBase(const VideoEncoderBase&) = delete;
  VideoEncoderBase& operator=(const VideoEncoderBase&) = delete;
  // Cancels first when the writer still runs (logged as an error).
  virtual ~VideoEncoderBase();

  // Takes ownership of `options`, also when it fails. Checks them, starts
  // the video in the queue, runs InitializeInternal and starts the writer.
  // False (and the error state, unless the encoder was initialised before)
  // on any failure.
  bool Initialize(EncoderOptionsBase* options);

  EncoderState GetState();
  // Whether the encode holds its writer thread and what the concrete
  // encoder made for it (threads, the open output file): from a successful
  // Initialize until Finish, also after a write failed.
  bool HoldsResources();
  // Frames handed to WriteFrame successfully so far: the index of the
  // frame being written.
  int GetFramesWritten();
  // Why the encoder failed, in words a capture page can pass on to the
  // user: the file and, where the system refused something, its reason.
  // "" while nothing has failed.
  std::string GetFailure();

  // Forwards to the queue in the initialized and writing states; otherwise
  // NOT_INITIALIZED, ENCODER_ERROR or FINISHED by the state. Never waits.
  virtual StoreFrameResult StoreFrame(int frame_index, const uint8_t* data, int length);

  // Ends the video. COMPLETE lets the writer write every queued frame up to
  // the first missing index; ERROR and CANCEL stop it after the frame it is
  // writing. A second call logs a warning and does nothing.
  void Finish(FinishMode mode);

  int video_id() const { return video_id_; }

 protected:
  // Runs inside Initialize once the options are stored.
  virtual bool InitializeInternal() = 0;
  // Runs inside Finish after the writer thread has ended; false turns the
  // encoder to the error state. Must produce no output when GetState() is
  // ENCODER_ERROR.
  virtual bool FinishInternal(FinishMode mode) = 0;
  // Runs on the writer thread, once per frame in frame-index order. The
  // data stays valid for the call only.
  virtual bool WriteFrame(const uint8_t* data, int length) = 0;

  // A concrete encoder's destructor calls this first, so that its own
  // FinishInternal still runs when the capture process never finished it.
  void CancelIfWriterRunning();

  // Records why the encoder failed; the first reason is kept, since what
  // fails after it is most often its consequence. Any thread.
  void SetFailure(const std::string& why);

  const EncoderOptionsBase* options() const { return options_.get(); }
  file_io::FileIOManagerBase* file_manager() const { return file_manager_.get(); }

 private:
  class FrameWriterThread;

  // Fails Initialize of the capture into `output_path`: the error state, a
  // reason unless one was recorded, and the video finished in the queue
  // when this encoder started it.
  bool FailInitialize(const std::string& output_path, bool video_started);
  void SetState(EncoderState state);
  void OnFrameWritten();
  // The writer's end after a failed WriteFrame.
  void OnWriteFailed();

  CefRefPtr<file_io::FileIOManagerBase> file_manager_;
  pthread_mutex_t state_lock_;
  int frames_written_ = 0;
  EncoderState state_ = ENCODER_UNINITIALIZED;
  std::string failure_;  // under state_lock_
  const int video_id_;
  EncodingFrameQueue* const frame_queue_;
  pthread_mutex_t writer_lock_;
  std::unique_ptr<FrameWriterThread> writer_thread_;
  std::unique_ptr<EncoderOptionsBase> options_;
};

}  // namespace audio_video
}  // namespace lwv_shell

#endif  // SHELL_AUDIO_VIDEO_VIDEO_ENCODER_BASE_H_
