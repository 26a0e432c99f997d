// One worker of a GifFrameQuantizerThreadPool: reduces one BGRA frame at a
// time to a palette and palette indexes with its own ImageQuantWrapper and
// stores the result into the frame's saved image through the pool.
//
// Life: created and started by the pool; idle once running (and on the
// pool's available stack); SetFrame, called by the encoder's writer thread
// on a thread it just took from the pool, makes it frame-waiting; the
// thread then quantizes (busy) and goes back to idle and the stack. A
// failed quantization marks the pool failed and ends the thread. RequestStop
// ends it once any frame it holds is quantized; the pool then joins and
// deletes it.
//
// The frame buffer is written by SetFrame only while the thread is idle and
// read by the thread only after it has seen the frame-waiting state, both
// under the state lock, so the buffer itself needs no lock.

#ifndef SHELL_AUDIO_VIDEO_GIF_FRAME_QUANTIZER_THREAD_H_
#define SHELL_AUDIO_VIDEO_GIF_FRAME_QUANTIZER_THREAD_H_

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "shell/audio_video/image_quant_wrapper.h"
#include "shell/core/synchronization.h"

namespace lwv_shell {
namespace audio_video {

class GifFrameQuantizerThreadPool;

class GifFrameQuantizerThread : public core::Thread {
 public:
  enum State {
    NOT_RUNNING = 0,
    IDLE = 1,
    FRAME_WAITING = 2,
    BUSY = 3,
  };

  // `pool` is not owned and outlives the thread. The frame buffer of
  // width * height * 4 bytes is taken here; when the heap refuses it the
  // thread fails its pool as soon as it runs. dither is in percent.
  GifFrameQuantizerThread(GifFrameQuantizerThreadPool* pool, int width, int height,
                          int max_colors, int dither);
  ~GifFrameQuantizerThread() override;

  // Copies one BGRA frame of width * height * 4 bytes for quantization.
  // False (and logged) when the thread is not idle or the length is wrong.
  bool SetFrame(const uint8_t* data, int length, int frame_index);

  // Makes the thread end once it holds no frame; does not join.
  void RequestStop();

  State GetState();

 protected:
  void Run() override;

  // Seams for tests. CreateQuantizer returns a new wrapper over
  // frame_data(); Quantize turns the frame into its saved image's palette
  // and raster and reports whether that worked.
  virtual std::unique_ptr<ImageQuantWrapper> CreateQuantizer(int width, int height,
                                                             int max_colors);
  virtual bool Quantize();

  uint8_t* frame_data() { return frame_.get(); }
  int frame_index() const { return frame_index_; }

 private:
  void SetState(State state);
  bool IsStopRequested();

  GifFrameQuantizerThreadPool* const pool_;
  const int width_;
  const int height_;
  const size_t frame_size_;
  ZeroedBytes frame_;
  int frame_index_ = -1;
  const int max_colors_;
  const float dithering_level_;
  std::unique_ptr<ImageQuantWrapper> quantizer_;
  pthread_mutex_t stop_lock_;
  bool stop_ = false;
  pthread_mutex_t state_lock_;
  State state_ = NOT_RUNNING;
};

}  // namespace audio_video
}  // namespace lwv_shell

#endif  // SHELL_AUDIO_VIDEO_GIF_FRAME_QUANTIZER_THREAD_H_
