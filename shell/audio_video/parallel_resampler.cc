#include "shell/audio_video/parallel_resampler.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

namespace lwv_shell {
namespace audio_video {

namespace {

// Frames given to the resampler per call at most: its counts are 32-bit.
constexpr uint64_t kMaxFramesPerCall = 1 << 24;
// Growth past the room: by half of it, and by at least this many output
// frames (about 20 s at 48 kHz), so that a long output regrows the planes a
// few times only, each time waiting for the running chunks.
constexpr uint64_t kMinGrowthFrames = uint64_t{1} << 20;
// Output frames a resampler call writes to its thread's buffer at most:
// the buffer then stays in the cache while its kept frames are copied.
constexpr uint64_t kScratchFrames = 4096;
// Input frames at most, so that sample counts and byte sizes stay far
// within 64 bits.
constexpr uint64_t kMaxInputFrames = uint64_t{1} << 40;
// Chunks queued per worker thread before the decoding stops to resample
// one: enough that no worker runs dry while the owner does, few enough
// that the input buffers in use stay a handful per thread.
constexpr size_t kQueuedChunksPerThread = 2;
constexpr uint64_t kStereo = 2;

// The rate ratio in lowest terms: `input` frames give `output` frames.
struct Ratio {
  uint64_t input = 1;
  uint64_t output = 1;
};

Ratio RatioOf(SpeexResamplerState* state) {
  spx_uint32_t input = 1;
  spx_uint32_t output = 1;
  speex_resampler_get_ratio(state, &input, &output);
  return {std::max<uint64_t>(input, 1), std::max<uint64_t>(output, 1)};
}

uint64_t LatencyOf(SpeexResamplerState* state) {
  return static_cast<uint64_t>(std::max(speex_resampler_get_input_latency(state), 0));
}

uint64_t RoundUp(uint64_t value, uint64_t multiple) {
  return (value + multiple - 1) / multiple * multiple;
}

struct StateDestroyer {
  void operator()(SpeexResamplerState* state) const { speex_resampler_destroy(state); }
};

}  // namespace

ParallelResampler::ParallelResampler(Library library, SpeexResamplerState* first,
                                     const Options& options)
    : library_(std::move(library)),
      first_state_(first),
      options_(options),
      channels_(options.channels == 1 ? 1 : kStereo),
      step_(RatioOf(first).input),
      step_output_(RatioOf(first).output),
      latency_(LatencyOf(first)),
      warm_up_(RoundUp(LatencyOf(first), RatioOf(first).input)),
      chunk_frames_(RoundUp(std::max<uint64_t>(options.chunk_frames, 1), RatioOf(first).input)) {}

ParallelResampler::~ParallelResampler() { StopWorkers(); }

uint64_t ParallelResampler::OutputFramesFor(uint64_t input_frames) const {
  const unsigned __int128 product =
      static_cast<unsigned __int128>(input_frames) * options_.out_rate;
  const uint64_t in_rate = std::max<uint64_t>(options_.in_rate, 1);
  return static_cast<uint64_t>((product + in_rate - 1) / in_rate);
}

void ParallelResampler::KeepOutput(uint64_t first, uint64_t count, SampleVector<int16_t> left,
                                   SampleVector<int16_t> right) {
  kept_first_ = first;
  kept_count_ = count;
  uint64_t room =
      std::min(count, options_.max_room_seconds * std::max<uint64_t>(options_.out_rate, 1));
  try {
    // Left unwritten: the chunks write each kept frame.
    left.resize(room);
    right.resize(room);
  } catch (const std::bad_alloc&) {
    // QueueChunk grows the planes as the output comes.
    room = 0;
    left.clear();
    right.clear();
  }
  left_.swap(left);
  right_.swap(right);
  kept_room_ = room;
}

void ParallelResampler::Grow(uint64_t frames) {
  const uint64_t room =
      std::min(kept_count_, std::max({frames, kept_room_ + kept_room_ / 2, kMinGrowthFrames}));
  // Nothing writes the planes from here on.
  RunQueuedAndWait();
  SampleVector<int16_t> left(room);
  SampleVector<int16_t> right(room);
  const size_t written = static_cast<size_t>(kept_queued_) * sizeof(int16_t);
  if (written > 0) {
    memcpy(left.data(), left_.data(), written);
    memcpy(right.data(), right_.data(), written);
  }
  left_.swap(left);
  right_.swap(right);
  kept_room_ = room;
}

bool ParallelResampler::Append(const int16_t* stereo, size_t frames) {
  try {
    const uint64_t appended = appended_ + frames;
    if (appended > kMaxInputFrames) return false;
    const size_t old_size = pending_.size();
    pending_.resize(old_size + frames * channels_);
    int16_t* to = pending_.data() + old_size;
    if (channels_ == 1) {
      for (size_t i = 0; i < frames; ++i) to[i] = stereo[kStereo * i];
    } else if (frames > 0) {
      memcpy(to, stereo, frames * kStereo * sizeof(int16_t));
    }
    appended_ = appended;
    if (Dispatch(false) > 0 && workers_.size() < static_cast<size_t>(options_.threads)) {
      StartWorker();
    }
    RunQueued(kQueuedChunksPerThread * std::max<size_t>(workers_.size(), 1));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

size_t ParallelResampler::Dispatch(bool input_ended) {
  size_t queued = 0;
  for (;;) {
    const uint64_t begin = next_chunk_;
    const uint64_t end = begin + chunk_frames_;
    // Complete once the look-ahead past its end has come too.
    const bool complete = input_ended ? begin < appended_ : end + warm_up_ <= appended_;
    if (!complete) break;
    QueueChunk(begin, end, input_ended);
    next_chunk_ = end;
    ++queued;
  }
  return queued;
}

SampleVector<int16_t> ParallelResampler::TakeSpareInput() {
  cef_runtime::MutexLock lock(&mutex_);
  if (spare_inputs_.empty()) return SampleVector<int16_t>();
  SampleVector<int16_t> input;
  input.swap(spare_inputs_.back());
  spare_inputs_.pop_back();
  return input;
}

void ParallelResampler::QueueChunk(uint64_t begin, uint64_t end, bool input_ended) {
  auto chunk = std::make_unique<Chunk>();
  const bool last = input_ended && end >= appended_;
  const uint64_t warm_up = std::min(warm_up_, begin);
  const uint64_t from = begin - warm_up;
  const uint64_t to = std::min(end + warm_up_, appended_);
  const int16_t* source = pending_.data() + (from - pending_begin_) * channels_;
  const size_t samples = static_cast<size_t>((to - from) * channels_);
  chunk->input = TakeSpareInput();
  // Left unwritten by the resize, and copied over in one go.
  chunk->input.resize(samples);
  if (samples > 0) memcpy(chunk->input.data(), source, samples * sizeof(int16_t));
  // The audio's end is followed by silence, which brings out the frames the
  // filter holds back; one resampler fed everything would see it there too.
  chunk->silence = to == appended_ && input_ended ? latency_ : 0;
  chunk->skip = warm_up / step_ * step_output_;
  chunk->output_begin = begin / step_ * step_output_;
  const uint64_t output_end = last ? OutputFramesFor(appended_) : end / step_ * step_output_;
  chunk->wanted = output_end - chunk->output_begin;
  // Its part of the kept frames, and that part's end in the planes.
  const uint64_t kept_end = kept_first_ + kept_count_;
  chunk->kept_from = std::min(std::max(chunk->output_begin, kept_first_), kept_end);
  chunk->kept_to = std::min(std::max(output_end, kept_first_), kept_end);
  const uint64_t planes_end = chunk->kept_to - kept_first_;
  if (planes_end > kept_room_) Grow(planes_end);
  chunk->left = left_.data() + (chunk->kept_from - kept_first_);
  chunk->right = right_.data() + (chunk->kept_from - kept_first_);
  kept_queued_ = std::max(kept_queued_, planes_end);
  if (begin == 0) chunk->first_state = first_state_;

  // The next chunk's warm-up is the oldest input still needed.
  const uint64_t keep_from = std::min(end - std::min(warm_up_, end), appended_);
  if (keep_from > pending_begin_) {
    const auto passed = static_cast<ptrdiff_t>((keep_from - pending_begin_) * channels_);
    pending_.erase(pending_.begin(), pending_.begin() + passed);
    pending_begin_ = keep_from;
  }

  chunks_.push_back(std::move(chunk));
  cef_runtime::MutexLock lock(&mutex_);
  queue_.push_back(chunks_.back().get());
  changed_.Signal();
}

void ParallelResampler::StartWorker() {
  try {
    workers_.emplace_back([this] { WorkerLoop(); });
    pthread_setname_np(workers_.back().native_handle(), "lwv-resample");
  } catch (const std::system_error&) {
    // Without the thread its chunks are left to the owner (Append, Finish).
  }
}

void ParallelResampler::StopWorkers() {
  {
    cef_runtime::MutexLock lock(&mutex_);
    stopping_ = true;
    changed_.SignalAll();
  }
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
}

void ParallelResampler::WorkerLoop() {
  SampleVector<int16_t> scratch;
  while (Chunk* chunk = TakeQueued(/*wait=*/true)) {
    Run(chunk, &scratch);
    MarkDone(chunk);
  }
}

ParallelResampler::Chunk* ParallelResampler::TakeQueued(bool wait) {
  cef_runtime::MutexLock lock(&mutex_);
  while (wait && queue_.empty() && !stopping_) changed_.Wait(&mutex_);
  if (stopping_ || queue_.empty()) return nullptr;
  Chunk* chunk = queue_.front();
  queue_.pop_front();
  return chunk;
}

void ParallelResampler::MarkDone(Chunk* chunk) {
  cef_runtime::MutexLock lock(&mutex_);
  ++done_;
  // A buffer that cannot be kept is freed instead.
  try {
    spare_inputs_.emplace_back();
    spare_inputs_.back().swap(chunk->input);
  } catch (const std::bad_alloc&) {
  }
  changed_.SignalAll();
}

void ParallelResampler::RunQueued(size_t keep) {
  SampleVector<int16_t> scratch;
  for (;;) {
    {
      cef_runtime::MutexLock lock(&mutex_);
      if (queue_.size() <= keep) return;
    }
    Chunk* chunk = TakeQueued(/*wait=*/false);
    if (chunk == nullptr) return;
    Run(chunk, &scratch);
    MarkDone(chunk);
  }
}

void ParallelResampler::RunQueuedAndWait() {
  RunQueued(0);
  cef_runtime::MutexLock lock(&mutex_);
  while (done_ < chunks_.size()) changed_.Wait(&mutex_);
}

void ParallelResampler::Run(Chunk* chunk, SampleVector<int16_t>* scratch) const {
  std::unique_ptr<SpeexResamplerState, StateDestroyer> owned;
  SpeexResamplerState* state = chunk->first_state;
  if (state == nullptr) {
    int error = RESAMPLER_ERR_SUCCESS;
    owned.reset(library_.init(static_cast<spx_uint32_t>(channels_), options_.in_rate,
                              options_.out_rate, options_.quality, &error));
    if (error != RESAMPLER_ERR_SUCCESS || !owned) {
      chunk->code = error != RESAMPLER_ERR_SUCCESS ? error : RESAMPLER_ERR_ALLOC_FAILED;
      return;
    }
    speex_resampler_skip_zeros(owned.get());
    state = owned.get();
  }
  try {
    if (scratch->size() < kScratchFrames * channels_) scratch->resize(kScratchFrames * channels_);
  } catch (const std::bad_alloc&) {
    chunk->code = RESAMPLER_ERR_ALLOC_FAILED;
    return;
  }
  struct Part {
    const int16_t* samples;  // null: silence
    uint64_t frames;
  };
  const Part parts[] = {{chunk->input.data(), chunk->input.size() / channels_},
                        {nullptr, chunk->silence}};
  // The warm-up's outputs first; all go through the thread's buffer.
  const uint64_t all = chunk->skip + chunk->wanted;
  uint64_t produced = 0;
  bool stalled = false;
  for (const Part& part : parts) {
    uint64_t fed = 0;
    while (!stalled && produced < all && fed < part.frames) {
      spx_uint32_t in_frames =
          static_cast<spx_uint32_t>(std::min(part.frames - fed, kMaxFramesPerCall));
      spx_uint32_t out_frames =
          static_cast<spx_uint32_t>(std::min(all - produced, kScratchFrames));
      const int16_t* in = part.samples != nullptr ? part.samples + fed * channels_ : nullptr;
      const int code = library_.process(state, in, &in_frames, scratch->data(), &out_frames);
      if (code != RESAMPLER_ERR_SUCCESS) {
        chunk->code = code;
        return;
      }
      Keep(*chunk, scratch->data(), produced, out_frames);
      stalled = in_frames == 0 && out_frames == 0;
      fed += in_frames;
      produced += out_frames;
    }
  }
  chunk->produced = produced > chunk->skip ? produced - chunk->skip : 0;
}

void ParallelResampler::Keep(const Chunk& chunk, const int16_t* samples, uint64_t produced,
                             uint64_t frames) const {
  // The outputs' kept frames: the chunk's own outputs start after the
  // warm-up's, at output_begin.
  const uint64_t own_from = std::max(produced, chunk.skip);
  const uint64_t own_to = std::max(produced + frames, chunk.skip);
  // The output frame the resampler's first output would be, had the
  // warm-up's outputs been kept too.
  const uint64_t base = chunk.output_begin - chunk.skip;
  const uint64_t from = std::max(base + own_from, chunk.kept_from);
  const uint64_t to = std::min(base + own_to, chunk.kept_to);
  if (from >= to) return;
  const int16_t* in = samples + (from - base - produced) * channels_;
  int16_t* left = chunk.left + (from - chunk.kept_from);
  int16_t* right = chunk.right + (from - chunk.kept_from);
  const size_t count = static_cast<size_t>(to - from);
  if (channels_ == 1) {
    memcpy(left, in, count * sizeof(int16_t));
    memcpy(right, in, count * sizeof(int16_t));
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    left[i] = in[kStereo * i];
    right[i] = in[kStereo * i + 1];
  }
}

bool ParallelResampler::Finish(int* error) {
  try {
    Dispatch(true);
  } catch (const std::bad_alloc&) {
    *error = RESAMPLER_ERR_ALLOC_FAILED;
    return false;
  }
  // The owner takes a share of what is left.
  size_t queued = 0;
  {
    cef_runtime::MutexLock lock(&mutex_);
    queued = queue_.size();
  }
  while (workers_.size() < static_cast<size_t>(options_.threads) && workers_.size() + 1 < queued) {
    StartWorker();
  }
  RunQueuedAndWait();
  StopWorkers();
  // Only the output is needed from here on.
  SampleVector<int16_t>().swap(pending_);
  {
    cef_runtime::MutexLock lock(&mutex_);
    spare_inputs_.clear();
  }

  output_frames_ = 0;
  for (const std::unique_ptr<Chunk>& chunk : chunks_) {
    if (chunk->code != RESAMPLER_ERR_SUCCESS) {
      *error = chunk->code;
      return false;
    }
  }
  for (const std::unique_ptr<Chunk>& chunk : chunks_) {
    output_frames_ += chunk->produced;
    if (chunk->produced < chunk->wanted) break;
  }
  return true;
}

void ParallelResampler::TakeOutput(SampleVector<int16_t>* left, SampleVector<int16_t>* right) {
  const uint64_t given = output_frames_ > kept_first_ ? output_frames_ - kept_first_ : 0;
  const uint64_t kept = std::min({given, kept_count_, kept_queued_});
  left_.resize(kept);
  right_.resize(kept);
  left->swap(left_);
  right->swap(right_);
  SampleVector<int16_t>().swap(left_);
  SampleVector<int16_t>().swap(right_);
}

}  // namespace audio_video
}  // namespace lwv_shell
