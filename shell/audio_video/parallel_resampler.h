// Resamples 16-bit audio, delivered as stereo, while the audio is still being
// decoded, on several threads, and gives the bytes that one resampler fed
// all of it in one go would give.
//
// Every `step` input frames give exactly `step_output` output frames (the
// rate ratio in lowest terms), and a resampler started at a multiple of
// `step` is in the phase that one started at 0 is in there. The input is
// cut into chunks at such multiples. Each chunk but the first gets a fresh
// resampler started the filter's input latency (rounded up to whole steps)
// before it, whose outputs for that warm-up are dropped: it then holds the
// same input as one that ran from the start. A chunk's last outputs also
// depend on the input one latency past its end, so a chunk is handed to a
// thread once that much more audio has come, or when the audio ends. The
// last chunk is followed by as many frames of silence as the latency,
// which bring out what the filter holds back.
//
// Memory: the caller says which output frames it keeps (a range's own,
// without the pre-roll before it), and they are written in place into two
// planes, left and right, each chunk's part at its own offset, so that the
// receiver can take the planes whole: nothing is copied between the
// resampler and the receiver, and the threads that resample are the ones
// that first touch (and so fault in) the planes' pages. A chunk's resampler
// writes to a small buffer of its thread's, which stays in the cache, and
// the kept frames go from there to the planes (mono ones to both). The
// planes are sized once for the kept frames (up to max_room_seconds of
// them; a longer output grows them in large steps, once every chunk
// queued so far is done, as nothing writes them then); the caller may hand
// in planes whose room it made already. The input is kept only until its
// chunks are queued; each chunk's input is a copy in a buffer that is used
// again by later chunks. Fresh memory is what costs most here (the kernel
// clears every new page), so the decoding waits, resampling a chunk on its
// own thread, while many chunks are queued, rather than holding their input
// in new buffers.
//
// Threads: one thread, the owner's, calls every method. Chunks run on up to
// `threads` worker threads, started as chunks become ready, and on the
// owner's thread: in Append while the queue is long, in Finish, and before
// the planes grow. A chunk, its input and the part of the planes it
// writes belong to the thread that took it from the queue until it is
// marked done. The destructor stops the workers (a chunk being resampled is
// finished first) and waits for them.

#ifndef SHELL_AUDIO_VIDEO_PARALLEL_RESAMPLER_H_
#define SHELL_AUDIO_VIDEO_PARALLEL_RESAMPLER_H_

#include <speex/speex_resampler.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "runtime/mutex.h"
#include "shell/audio_video/pcm_audio_samples.h"

namespace lwv_shell {
namespace audio_video {

class ParallelResampler {
 public:
  // The speexdsp calls that can fail, so that the caller's seams are used.
  // `process` is called from several threads at once, each with a state of
  // its own; a null input stands for that many frames of silence, as in
  // speexdsp.
  struct Library {
    std::function<SpeexResamplerState*(spx_uint32_t channels, spx_uint32_t in_rate,
                                       spx_uint32_t out_rate, int quality, int* error)>
        init;
    std::function<int(SpeexResamplerState* state, const spx_int16_t* in,
                      spx_uint32_t* in_frames, spx_int16_t* out, spx_uint32_t* out_frames)>
        process;
  };

  struct Options {
    int channels = 2;     // resampled: 1 (then delivered on both) or 2
    uint32_t in_rate = 0;
    uint32_t out_rate = 0;
    int quality = 10;
    uint64_t chunk_frames = 0;  // input frames per chunk, rounded up to whole steps
    int threads = 1;            // worker threads at most
    // The kept frames made room for at once at most, in seconds of output:
    // a header that overstates the length costs address space only up to
    // this, and a longer output grows the planes as it comes.
    uint64_t max_room_seconds = 3600;
  };

  // `first` resamples the first chunk and is not owned: a state from
  // `library.init` for the options' channels, rates and quality, whose
  // leading zeros are skipped. Other chunks' states are made alike.
  ParallelResampler(Library library, SpeexResamplerState* first, const Options& options);
  ~ParallelResampler();
  ParallelResampler(const ParallelResampler&) = delete;
  ParallelResampler& operator=(const ParallelResampler&) = delete;

  // Keeps the output frames [first, first + count) and no others, before
  // the first Append (without it nothing is kept). `left` and `right` become
  // the planes, their room used where it suffices. Room that cannot be had
  // now is made as the output comes.
  void KeepOutput(uint64_t first, uint64_t count, SampleVector<int16_t> left,
                  SampleVector<int16_t> right);

  // Appends `frames` frames of interleaved stereo; a mono resampling takes
  // the left sample of each. False when there was no memory for them.
  bool Append(const int16_t* stereo, size_t frames);

  // Ends the input and waits until every chunk is resampled. False, with
  // the resampler's error code in *error, when a chunk failed.
  bool Finish(int* error);

  // After a successful Finish: the output frames, up to the first chunk
  // that gave fewer than its share (only the last one may).
  uint64_t output_frames() const { return output_frames_; }
  // After a successful Finish: moves the planes of the kept frames that
  // were given (all of them unless the output ended first) to the caller.
  void TakeOutput(SampleVector<int16_t>* left, SampleVector<int16_t>* right);

 private:
  struct Chunk {
    // Input frames [from, to): the warm-up, then the chunk's own frames,
    // then its look-ahead; followed by `silence` frames of silence.
    SampleVector<int16_t> input;  // `channels` samples a frame
    uint64_t silence = 0;
    uint64_t skip = 0;          // output frames of the warm-up, dropped
    uint64_t output_begin = 0;  // the first output frame it gives
    uint64_t wanted = 0;        // output frames it is to give
    // Its kept output frames [kept_from, kept_to), and where the first of
    // them goes in the planes: set when it is queued, while the planes
    // cannot move.
    uint64_t kept_from = 0;
    uint64_t kept_to = 0;
    int16_t* left = nullptr;
    int16_t* right = nullptr;
    SpeexResamplerState* first_state = nullptr;  // the first chunk's, not owned
    uint64_t produced = 0;  // output frames it gave
    int code = RESAMPLER_ERR_SUCCESS;
  };

  // The output frames that `input_frames` input frames give at most.
  uint64_t OutputFramesFor(uint64_t input_frames) const;
  // Makes room in the planes for `frames` kept frames at least, after
  // every queued chunk is done. Throws std::bad_alloc.
  void Grow(uint64_t frames);
  // Queues the chunks whose input is complete, and with `input_ended`
  // every chunk left; returns how many. Throws std::bad_alloc.
  size_t Dispatch(bool input_ended);
  void QueueChunk(uint64_t begin, uint64_t end, bool input_ended);
  // A used chunk input buffer, or a new one.
  SampleVector<int16_t> TakeSpareInput();
  // Starts one more worker; without one, the owner runs the chunks itself.
  void StartWorker();
  void StopWorkers();
  void WorkerLoop();
  // A queued chunk, waiting for one when `wait`; null when none is left
  // (without `wait`) or the workers are stopping.
  Chunk* TakeQueued(bool wait);
  // A chunk taken from the queue is done: its input buffer is kept for
  // later chunks.
  void MarkDone(Chunk* chunk);
  // Runs queued chunks on the owner's thread while more than `keep` wait.
  void RunQueued(size_t keep);
  // RunQueued(0), then waits until every chunk queued so far is done.
  void RunQueuedAndWait();
  // Resamples one chunk, on whichever thread took it; `scratch` is that
  // thread's buffer for the resampler's output.
  void Run(Chunk* chunk, SampleVector<int16_t>* scratch) const;
  // Copies the chunk's kept frames among `frames` outputs of its resampler
  // (`channels_` samples each), the first of which is its `produced`-th,
  // to the planes.
  void Keep(const Chunk& chunk, const int16_t* samples, uint64_t produced,
            uint64_t frames) const;

  // Set once by the constructor.
  const Library library_;
  SpeexResamplerState* const first_state_;
  const Options options_;
  const uint64_t channels_;
  const uint64_t step_;         // input frames of one whole step of the ratio
  const uint64_t step_output_;  // output frames of one whole step
  const uint64_t latency_;      // input frames the filter holds back
  const uint64_t warm_up_;      // the latency in whole steps
  const uint64_t chunk_frames_;

  // The owner's alone.
  SampleVector<int16_t> pending_;  // input frames from pending_begin_ on
  uint64_t pending_begin_ = 0;
  uint64_t appended_ = 0;    // input frames in all
  uint64_t next_chunk_ = 0;  // the first input frame of the next chunk
  // The kept output frames [kept_first_, kept_first_ + kept_count_); the
  // planes have room for kept_room_ of them, and the queued chunks cover
  // the first kept_queued_. The queued chunks' parts are theirs (see above).
  uint64_t kept_first_ = 0;
  uint64_t kept_count_ = 0;
  uint64_t kept_room_ = 0;
  uint64_t kept_queued_ = 0;
  SampleVector<int16_t> left_;
  SampleVector<int16_t> right_;
  // In order; a worker touches only the chunk it took from the queue.
  std::vector<std::unique_ptr<Chunk>> chunks_;
  std::vector<std::thread> workers_;
  uint64_t output_frames_ = 0;

  cef_runtime::Mutex mutex_;
  cef_runtime::CondVar changed_;
  std::deque<Chunk*> queue_ ABSL_GUARDED_BY(mutex_);
  size_t done_ ABSL_GUARDED_BY(mutex_) = 0;
  bool stopping_ ABSL_GUARDED_BY(mutex_) = false;
  std::vector<SampleVector<int16_t>> spare_inputs_ ABSL_GUARDED_BY(mutex_);
};

}  // namespace audio_video
}  // namespace lwv_shell

#endif  // SHELL_AUDIO_VIDEO_PARALLEL_RESAMPLER_H_
