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
      channels_(options.channels == 1 ? 1 : 2),
      step_(RatioOf(first).input),
      step_output_(RatioOf(first).output),
      latency_(LatencyOf(first)),
      warm_up_(RoundUp(LatencyOf(first), RatioOf(first).input)),
      chunk_frames_(RoundUp(std::max<uint64_t>(options.chunk_frames, 1), RatioOf(first).input)) {}

ParallelResampler::~ParallelResampler() { StopWorkers(); }

bool ParallelResampler::Append(const int16_t* stereo, size_t frames) {
  try {
    if (channels_ == 1) {
      const size_t old_size = pending_.size();
      pending_.resize(old_size + frames);
      int16_t* to = pending_.data() + old_size;
      for (size_t i = 0; i < frames; ++i) to[i] = stereo[2 * i];
    } else {
      pending_.insert(pending_.end(), stereo, stereo + 2 * frames);
    }
    appended_ += frames;
    if (Dispatch(false) > 0 && workers_.size() < static_cast<size_t>(options_.threads)) {
      StartWorker();
    }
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

void ParallelResampler::QueueChunk(uint64_t begin, uint64_t end, bool input_ended) {
  auto chunk = std::make_unique<Chunk>();
  const bool last = input_ended && end >= appended_;
  const uint64_t warm_up = std::min(warm_up_, begin);
  const uint64_t from = begin - warm_up;
  const uint64_t to = std::min(end + warm_up_, appended_);
  // The audio's end is followed by silence, which brings out the frames the
  // filter holds back; one resampler fed everything would see it there too.
  const uint64_t silence = to == appended_ && input_ended ? latency_ : 0;
  const int16_t* source = pending_.data() + (from - pending_begin_) * channels_;
  chunk->input.reserve((to - from + silence) * channels_);
  chunk->input.assign(source, source + (to - from) * channels_);
  chunk->input.resize((to - from + silence) * channels_, 0);
  chunk->skip = warm_up / step_ * step_output_;
  const uint64_t output_begin = begin / step_ * step_output_;
  const uint64_t output_end =
      last ? (appended_ * options_.out_rate + options_.in_rate - 1) / options_.in_rate
           : end / step_ * step_output_;
  chunk->wanted = output_end - output_begin;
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
    // Without the thread its chunks wait for the owner, in Finish.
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
  while (Chunk* chunk = TakeQueued(/*wait=*/true)) {
    Run(chunk);
    MarkDone();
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

void ParallelResampler::MarkDone() {
  cef_runtime::MutexLock lock(&mutex_);
  ++done_;
  changed_.SignalAll();
}

void ParallelResampler::Run(Chunk* chunk) const {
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
  std::vector<int16_t> warm_up_output;
  try {
    warm_up_output.resize(chunk->skip * channels_);
    chunk->output.resize(chunk->wanted * channels_);
  } catch (const std::bad_alloc&) {
    chunk->code = RESAMPLER_ERR_ALLOC_FAILED;
    return;
  }
  const uint64_t input_frames = chunk->input.size() / channels_;
  const uint64_t all = chunk->skip + chunk->wanted;
  uint64_t fed = 0;
  uint64_t produced = 0;  // the warm-up's outputs first
  while (produced < all && fed < input_frames) {
    const bool warming_up = produced < chunk->skip;
    int16_t* out = warming_up ? warm_up_output.data() + produced * channels_
                              : chunk->output.data() + (produced - chunk->skip) * channels_;
    const uint64_t room = (warming_up ? chunk->skip : all) - produced;
    spx_uint32_t in_frames =
        static_cast<spx_uint32_t>(std::min(input_frames - fed, kMaxFramesPerCall));
    spx_uint32_t out_frames = static_cast<spx_uint32_t>(std::min(room, kMaxFramesPerCall));
    const int code = library_.process(state, chunk->input.data() + fed * channels_, &in_frames,
                                      out, &out_frames);
    if (code != RESAMPLER_ERR_SUCCESS) {
      chunk->code = code;
      return;
    }
    if (in_frames == 0 && out_frames == 0) break;
    fed += in_frames;
    produced += out_frames;
  }
  chunk->output.resize((produced > chunk->skip ? produced - chunk->skip : 0) * channels_);
  SampleVector<int16_t>().swap(chunk->input);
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
  while (Chunk* chunk = TakeQueued(/*wait=*/false)) {
    Run(chunk);
    MarkDone();
  }
  {
    cef_runtime::MutexLock lock(&mutex_);
    while (done_ < chunks_.size()) changed_.Wait(&mutex_);
  }
  StopWorkers();

  output_frames_ = 0;
  for (const std::unique_ptr<Chunk>& chunk : chunks_) {
    if (chunk->code != RESAMPLER_ERR_SUCCESS) {
      *error = chunk->code;
      return false;
    }
  }
  for (const std::unique_ptr<Chunk>& chunk : chunks_) {
    const uint64_t frames = chunk->output.size() / channels_;
    output_frames_ += frames;
    if (frames < chunk->wanted) break;
  }
  return true;
}

void ParallelResampler::TakeStereo(uint64_t from, uint64_t count, int16_t* stereo) {
  const uint64_t until = from + count;
  uint64_t position = 0;  // of the chunk's first output frame
  for (std::unique_ptr<Chunk>& chunk : chunks_) {
    if (position >= until) break;
    const uint64_t frames = chunk->output.size() / channels_;
    const uint64_t first = std::max(from, position);
    const uint64_t last = std::min(until, position + frames);
    if (first < last) {
      const int16_t* in = chunk->output.data() + (first - position) * channels_;
      int16_t* out = stereo + (first - from) * 2;
      if (channels_ == 1) {
        for (uint64_t i = 0; i < last - first; ++i) out[2 * i] = out[2 * i + 1] = in[i];
      } else {
        memcpy(out, in, static_cast<size_t>(last - first) * 2 * sizeof(int16_t));
      }
    }
    position += frames;
    SampleVector<int16_t>().swap(chunk->output);
  }
}

}  // namespace audio_video
}  // namespace lwv_shell
