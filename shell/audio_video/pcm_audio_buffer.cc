#include "shell/audio_video/pcm_audio_buffer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "shell/audio_video/av_factory_webm.h"
#include "shell/core/logging.h"
#include "shell/core/utils.h"

namespace lwv_shell {
namespace audio_video {

namespace {

using core::RationalNumber;

constexpr int64_t kFramesPerSecond = 48000;
// Room made in advance when the range has no end, at most: the loader
// announces the media's length, which a file may overstate; room that is
// never filled is address space, not memory.
constexpr int64_t kOpenEndRoomFrames = 3600 * kFramesPerSecond;
// Frame counts are ints for the buffer's users.
constexpr int64_t kMaxFrames = INT_MAX;
// The most frames a load keeps: three hours, longer than any audio the
// application shows a waveform for or mixes, already 2 GB in the two
// 16-bit planes. A file may claim any duration, and a few bytes of packets
// decode to long silence, so what the media says bounds nothing.
constexpr int64_t kMaxLoadFrames = 3 * 3600 * kFramesPerSecond;

// The whole frames in `duration` seconds; 0 for a negative duration.
int64_t FramesIn(const RationalNumber& duration) {
  if (!duration.IsValid() || duration.numerator() <= 0) return 0;
  const __int128 frames = static_cast<__int128>(duration.numerator()) * kFramesPerSecond /
                          duration.denominator();
  return frames > kMaxFrames ? kMaxFrames : static_cast<int64_t>(frames);
}

int16_t FloatToSample(float value) {
  if (std::isnan(value)) return 0;
  if (value >= 32767.0f) return 32767;
  if (value <= -32768.0f) return -32768;
  return static_cast<int16_t>(value);
}

// The 8-bit waveform value of a sample: negative samples scaled by 1/256,
// others by 127/32767, in single precision, cut toward zero; so -32768 gives
// -128 and 32767 gives 127.
int8_t WaveformValue(int16_t sample) {
  constexpr float kNegativeScale = 1.0f / 256;
  constexpr float kPositiveScale = 127.0f / 32767;
  return static_cast<int8_t>(sample < 0 ? sample * kNegativeScale : sample * kPositiveScale);
}

// Each bucket's (minimum, maximum) pair is found on the samples and only
// then reduced to 8 bits: WaveformValue never decreases as the sample
// grows, so the values of the extremes are the extremes of the values, and
// the pass over every sample of a long file stays a plain minimum and
// maximum the compiler vectorizes.
void AppendWaveform(const SampleVector<int16_t>& samples, int points, std::vector<int8_t>* out) {
  const uint64_t count = samples.size();
  const uint64_t buckets = static_cast<uint64_t>(points);
  const int16_t* data = samples.data();
  for (uint64_t i = 0; i < buckets; ++i) {
    const uint64_t first = i * count / buckets;
    const uint64_t end = std::min((i + 1) * count / buckets, count);
    int16_t minimum = INT16_MAX;
    int16_t maximum = INT16_MIN;
    for (uint64_t j = first; j < end; ++j) {
      minimum = std::min(minimum, data[j]);
      maximum = std::max(maximum, data[j]);
    }
    out->push_back(WaveformValue(minimum));
    out->push_back(WaveformValue(maximum));
  }
}

float ClampGain(float gain) {
  if (!(gain > 0.0f)) return 0.0f;  // also not-a-number
  return gain > 1.0f ? 1.0f : gain;
}

void ApplyGain(int16_t* sample, float gain) { *sample = static_cast<int16_t>(*sample * gain); }

}  // namespace

PCMAudioBuffer::PCMAudioBuffer() : frame_limit_(kMaxLoadFrames) {}

PCMAudioBuffer::~PCMAudioBuffer() = default;

void PCMAudioBuffer::Clear() {
  SampleVector<int16_t>().swap(left_);
  SampleVector<int16_t>().swap(right_);
}

void PCMAudioBuffer::LogLoadError(const char* message, const char* path,
                                  const RationalNumber* start,
                                  const RationalNumber* end) const {
  LOG(ERROR) << message << ": file=" << path << ", start_time=" << TimeOrNullText(start)
             << ", end_time=" << TimeOrNullText(end);
}

bool PCMAudioBuffer::Load(const char* path, const RationalNumber* start,
                          const RationalNumber* end) {
  if (path == nullptr || path[0] == '\0') {
    LogLoadError("Invalid file path", path == nullptr ? "null" : path, start, end);
    return false;
  }
  source_path_ = path;
  std::unique_ptr<PCMAudioLoaderInterface> loader(CreatePCMAudioLoader());
  if (!loader) {
    LogLoadError("Failed to create PCM audio loader", path, start, end);
    return false;
  }
  Clear();
  frame_limit_ = kMaxLoadFrames;
  room_limit_ = kOpenEndRoomFrames;
  if (start != nullptr && end != nullptr && *end != core::kUndefinedTime) {
    room_limit_ = FramesIn(*end - *start);
  }
  const bool loaded = loader->LoadAudioFile(path, start, end, this);
  if (!loaded) {
    LogLoadError("Failed to load PCM audio data", path, start, end);
    Clear();
  }
  return loaded;
}

bool PCMAudioBuffer::ReserveFrames(int64_t frames) {
  if (frames > kMaxLoadFrames) {
    LOG(ERROR) << "PCMAudioBuffer refuses to load " << frames << " frames, more than the "
               << kMaxLoadFrames << " frames it holds at most, for file: " << source_path_;
    return false;
  }
  // The loader keeps at most the frames it announces.
  frame_limit_ = std::max<int64_t>(frames, 0);
  const int64_t room = std::max<int64_t>(0, std::min({frames, room_limit_, kMaxFrames}));
  try {
    left_.reserve(static_cast<size_t>(room));
    right_.reserve(static_cast<size_t>(room));
  } catch (const std::bad_alloc&) {
    // The room only spares copies as the planes grow; without it they grow
    // as the samples come, and a real shortage fails there.
    LOG(WARNING) << "PCMAudioBuffer could not make room in advance for " << room
                 << " frames for file: " << source_path_;
  }
  return true;
}

bool PCMAudioBuffer::SwapPlanes(SampleVector<int16_t>* left, SampleVector<int16_t>* right) {
  if (left == nullptr || right == nullptr || left->size() != right->size() ||
      left->size() > static_cast<size_t>(frame_limit_)) {
    LOG(ERROR) << "PCMAudioBuffer::SwapPlanes passed planes it cannot hold for file: "
               << source_path_;
    return false;
  }
  left_.swap(*left);
  right_.swap(*right);
  return true;
}

bool PCMAudioBuffer::AddSamples(const uint8_t* data, int byte_length) {
  if (data == nullptr || byte_length <= 0 || byte_length % 4 != 0) {
    LOG(ERROR) << "PCMAudioBuffer::AddSamples passed invalid buffer data parameters for file: "
               << source_path_;
    return false;
  }
  const size_t frames = static_cast<size_t>(byte_length / 4);
  const size_t old_size = left_.size();
  if (old_size + frames > static_cast<size_t>(frame_limit_)) {
    LOG(ERROR) << "PCMAudioBuffer refuses " << old_size + frames << " frames, more than the "
               << frame_limit_ << " frames the load announced or holds at most, for file: "
               << source_path_;
    return false;
  }
  bool stored = true;
  try {
    left_.resize(old_size + frames);
    right_.resize(old_size + frames);
  } catch (const std::bad_alloc&) {
    left_.resize(old_size);
    right_.resize(old_size);
    stored = false;
  }
  if (!stored) {
    LOG(ERROR) << "PCMAudioBuffer could not make room for " << old_size + frames
               << " frames for file: " << source_path_;
    return false;
  }
  const bool swap = !core::IsLittleEndian();
  int16_t* left = left_.data() + old_size;
  int16_t* right = right_.data() + old_size;
  for (size_t i = 0; i < frames; ++i) {
    uint16_t values[2];
    memcpy(values, data + 4 * i, sizeof(values));
    if (swap) {
      values[0] = static_cast<uint16_t>((values[0] >> 8) | (values[0] << 8));
      values[1] = static_cast<uint16_t>((values[1] >> 8) | (values[1] << 8));
    }
    left[i] = static_cast<int16_t>(values[0]);
    right[i] = static_cast<int16_t>(values[1]);
  }
  return true;
}

bool PCMAudioBuffer::SetSamples(const std::vector<float>& left,
                                const std::vector<float>& right) {
  if (left.size() != right.size()) {
    LOG(ERROR) << "Audio buffer SetSamples failed. Invalid vector sizes: left sample count="
               << left.size() << " right sample count=" << right.size();
    return false;
  }
  SampleVector<int16_t> new_left;
  SampleVector<int16_t> new_right;
  bool stored = left.size() <= static_cast<size_t>(kMaxFrames);
  if (stored) {
    try {
      new_left.resize(left.size());
      new_right.resize(right.size());
    } catch (const std::bad_alloc&) {
      stored = false;
    }
  }
  if (!stored) {
    LOG(ERROR) << "PCMAudioBuffer could not make room for " << left.size()
               << " frames for file: " << source_path_;
    return false;
  }
  std::transform(left.begin(), left.end(), new_left.begin(), FloatToSample);
  std::transform(right.begin(), right.end(), new_right.begin(), FloatToSample);
  left_.swap(new_left);
  right_.swap(new_right);
  return true;
}

bool PCMAudioBuffer::CreateFades(unsigned int fade_in_frames, unsigned int fade_out_frames,
                                 float in_start_gain, float in_end_gain, float out_start_gain,
                                 float out_end_gain) {
  const size_t frames = left_.size();
  if (frames < 1) {
    LOG(ERROR) << "CreateFades failed: buffer has no samples";
    return false;
  }
  if (fade_in_frames > frames) {
    LOG(ERROR) << "Invalid fade in sample count " << fade_in_frames;
    return false;
  }
  if (fade_out_frames > frames) {
    LOG(ERROR) << "Invalid fade out sample count " << fade_out_frames;
    return false;
  }
  const float a = ClampGain(in_start_gain);
  const float b = ClampGain(in_end_gain);
  const float c = ClampGain(out_start_gain);
  const float d = ClampGain(out_end_gain);
  for (unsigned int i = 0; i < fade_in_frames; ++i) {
    const float gain = a + static_cast<float>(i) * (b - a) / static_cast<float>(fade_in_frames);
    ApplyGain(&left_[i], gain);
    ApplyGain(&right_[i], gain);
  }
  const size_t fade_out_start = frames - fade_out_frames;
  for (unsigned int j = 0; j < fade_out_frames; ++j) {
    const float gain = d + static_cast<float>(fade_out_frames - 1 - j) * (c - d) /
                               static_cast<float>(fade_out_frames);
    ApplyGain(&left_[fade_out_start + j], gain);
    ApplyGain(&right_[fade_out_start + j], gain);
  }
  return true;
}

int PCMAudioBuffer::GetSampleCount() const { return static_cast<int>(left_.size()); }

bool PCMAudioBuffer::GetWaveformData(int points, std::vector<int8_t>* left_out,
                                     std::vector<int8_t>* right_out) const {
  const int frames = GetSampleCount();
  if (frames == 0) {
    LOG(ERROR) << "GetWaveformData called with no samples loaded for file " << source_path_;
    return false;
  }
  if (points < 1 || points > frames) {
    LOG(ERROR) << "GetWaveformData called with invalid number of samples: "
               << "num_samples=" << points << " samples loaded=" << frames
               << " file=" << source_path_;
    return false;
  }
  if (left_out == nullptr || right_out == nullptr) return false;
  left_out->reserve(left_out->size() + 2 * static_cast<size_t>(points));
  right_out->reserve(right_out->size() + 2 * static_cast<size_t>(points));
  AppendWaveform(left_, points, left_out);
  AppendWaveform(right_, points, right_out);
  return true;
}

bool PCMAudioBuffer::GetWaveformData(int points, std::vector<int8_t>* out) const {
  std::vector<int8_t> right;
  if (!GetWaveformData(points, out, &right)) return false;
  out->insert(out->end(), right.begin(), right.end());
  return true;
}

PCMAudioLoaderInterface* PCMAudioBuffer::CreatePCMAudioLoader() {
  return CreatePCMAudioLoaderForFile(source_path_.c_str());
}

}  // namespace audio_video
}  // namespace lwv_shell
