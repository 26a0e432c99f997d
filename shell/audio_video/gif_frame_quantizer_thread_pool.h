// The quantizer threads of one GifEncoder and the shared state they write
// into: the encoder's in-memory GIF, whose saved image N receives the
// palette and raster of frame N whichever thread finishes it and whenever.
//
// Threads: the encoder's writer thread takes idle threads
// (GetAvailableThread), appends saved images (MakeSavedImage) and hands
// frames over; the quantizer threads put themselves back
// (MakeThreadAvailable) and store their results (StoreQuantizedFrame); the
// thread that finishes the encoder stops them all (StopAllThreads).
//
// Locks: the available lock guards the thread list and the stack of idle
// threads, the failed lock the failed flag, the GIF lock every access the
// pool makes to the GIF's saved images (appending may move giflib's array
// while other threads store into it). The available lock may be held while
// the failed lock is taken; no other lock is nested.
//
// Once a quantization has failed the pool stays failed and hands out no
// more threads, so the encoder's next frame fails.

#ifndef SHELL_AUDIO_VIDEO_GIF_FRAME_QUANTIZER_THREAD_POOL_H_
#define SHELL_AUDIO_VIDEO_GIF_FRAME_QUANTIZER_THREAD_POOL_H_

#include <gif_lib.h>
#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "shell/audio_video/gif_frame_quantizer_thread.h"
#include "shell/audio_video/image_quant_wrapper.h"

namespace lwv_shell {
namespace audio_video {

// The largest width or height a GIF can describe.
constexpr int kMaxGifDimension = 65535;

class GifFrameQuantizerThreadPool {
 public:
  // `gif` is not owned and outlives the pool.
  explicit GifFrameQuantizerThreadPool(GifFileType* gif);
  GifFrameQuantizerThreadPool(const GifFrameQuantizerThreadPool&) = delete;
  GifFrameQuantizerThreadPool& operator=(const GifFrameQuantizerThreadPool&) = delete;
  // Stops and deletes the threads.
  virtual ~GifFrameQuantizerThreadPool();

  // Creates and starts `count` threads for frames of width x height (each
  // 1..kMaxGifDimension), `max_colors` palette entries and `dither` percent
  // (0..100). Once per pool; false (and logged) for bad arguments.
  bool CreateThreads(int count, int width, int height, int max_colors, int dither);

  // An idle thread, taken off the stack; null when none is idle or the
  // pool has failed.
  virtual GifFrameQuantizerThread* GetAvailableThread();
  // Puts a thread of this pool back on the stack (refused, and logged, for
  // a stranger or a thread already there).
  virtual void MakeThreadAvailable(GifFrameQuantizerThread* thread);

  // Appends a new, empty saved image to the GIF; null when giflib cannot.
  virtual SavedImage* MakeSavedImage();
  // A giflib colour map of the palette's entries (a power of two); null
  // when giflib cannot make one.
  virtual ColorMapObject* MakeColorMap(const Palette& palette);
  // Gives saved image `frame_index` a copy of the indexes as its raster and
  // the palette as its local colour map. False without a log line for an
  // index that is not a saved image; false with one when the map or the
  // copy cannot be made.
  bool StoreQuantizedFrame(int frame_index, const Palette& palette, const uint8_t* indexes,
                           size_t index_count);

  // True once saved image `frame_index` holds its quantized raster.
  bool IsQuantized(int frame_index);

  virtual bool HasFailed();
  // Called by a thread whose quantization failed.
  void SetFailed();

  // Asks every thread to stop, joins them in creation order (each first
  // quantizes the frame it holds) and deletes them. False when any
  // quantization failed.
  virtual bool StopAllThreads();

 protected:
  // Seam for tests: a new, not yet started thread.
  virtual std::unique_ptr<GifFrameQuantizerThread> CreateThread(int width, int height,
                                                                int max_colors, int dither);

 private:
  std::vector<std::unique_ptr<GifFrameQuantizerThread>> threads_;
  pthread_mutex_t available_lock_;
  std::vector<GifFrameQuantizerThread*> available_;  // last in, first out
  pthread_mutex_t failed_lock_;
  bool failed_ = false;
  GifFileType* const gif_;
  pthread_mutex_t gif_lock_;
};

}  // namespace audio_video
}  // namespace lwv_shell

#endif  // SHELL_AUDIO_VIDEO_GIF_FRAME_QUANTIZER_THREAD_POOL_H_
