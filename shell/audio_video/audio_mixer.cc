/*
 * Mixes the clips that a JSON description lists into stereo float chunks at 48000 frames per
 * second. Initialize parses and checks the whole description and stores it only on success. Each
 * Mix call then covers the next span up to the mix end: it loads every clip that overlaps that
 * span, applies the clip's share of its fades, its volume and its decibel envelope, sums the clips
 * and scales the sum by the mix volume. current_time_ is the position shared between calls.
 */
#include "shell/audio_video/audio_mixer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <new>

#include "shell/audio_video/pcm_audio_buffer.h"
#include "shell/core/json_utils.h"
#include "shell/core/logging.h"
#include "shell/core/url_utils.h"

namespace lwv_shell {
namespace audio_video {

namespace {

using core::json;
using core::RationalNumber;

constexpr int64_t kFramesPerSecond = 48000;
// Mix returns this on any error: a negative length, unlike the zero that ends the mix and the
// positive lengths of mixed chunks.
const RationalNumber kFailed(-1, 1);

// The whole frames in `time` seconds (0 for a negative time), computed
// without overflow; INT64_MAX when they do not fit.
int64_t FramesIn(const RationalNumber& time) {
  if (!time.IsValid() || time.numerator() <= 0) return 0;
  // The 128-bit product cannot overflow, and the division truncates: 7/96000 s gives 7 * 48000 /
  // 96000 = 3 frames, not 3.5.
  const __int128 frames =
      static_cast<__int128>(time.numerator()) * kFramesPerSecond / time.denominator();
  return frames > INT64_MAX ? INT64_MAX : static_cast<int64_t>(frames);
}

RationalNumber Max(const RationalNumber& a, const RationalNumber& b) { return a < b ? b : a; }

// 1 - part / whole in milliseconds, in single precision; 1 when there is no
// fade (whole is zero), where the gain is never used.
float GainLeft(const RationalNumber& part, const RationalNumber& whole) {
  const double whole_ms = whole.GetTimeInMS();
  if (whole_ms == 0) return 1.0f;
  // For an 8 s fade with 3 s of it left, this gives 1 - 3000 / 8000 = 0.625.
  return 1.0f - static_cast<float>(part.GetTimeInMS()) / static_cast<float>(whole_ms);
}

bool GetEnvelopePoint(const json& segment, const char* key, EnvelopePoint* point) {
  if (!segment.is_object() || !segment.contains(key)) return false;
  const json& value = segment[key];
  return core::GetJsonFloat(value, "time", &point->time) &&
         core::GetJsonFloat(value, "decibels", &point->decibels);
}

bool ParseEnvelope(const json& envelope, std::vector<VolumeEnvelopeSegment>* segments) {
  if (!envelope.is_array()) return false;
  for (const json& entry : envelope) {
    // Every segment needs all four points, c0 to c3, each with a time and a decibel value; one
    // incomplete entry fails the whole envelope.
    EnvelopePoint c[4];
    if (!GetEnvelopePoint(entry, "c0", &c[0]) || !GetEnvelopePoint(entry, "c1", &c[1]) ||
        !GetEnvelopePoint(entry, "c2", &c[2]) || !GetEnvelopePoint(entry, "c3", &c[3])) {
      return false;
    }
    segments->emplace_back(c[0], c[1], c[2], c[3]);
  }
  return true;
}

}  // namespace

AudioMixer::AudioMixer() = default;

AudioMixer::~AudioMixer() = default;

bool AudioMixer::Initialize(const char* mix_json) {
  if (mix_json == nullptr || mix_json[0] == '\0') {
    LOG(ERROR) << "Null or empty mix JSON received in audio mixer";
    return false;
  }
  if (initialized_) {
    LOG(ERROR) << "Audio mixer reinitialization attempted.";
    return false;
  }
  // Parsing into a local and copying only after success leaves a refused mixer with none of the
  // new values and still uninitialised.
  ParsedMix mix;
  if (!ParseMixJson(mix_json, &mix)) return false;
  output_file_ = std::move(mix.output_file);
  volume_ = mix.volume;
  mix_start_ = mix.start;
  mix_end_ = mix.end;
  clips_ = std::move(mix.clips);
  current_time_ = mix_start_;
  initialized_ = true;
  return true;
}

std::string AudioMixer::ParseSourcePath(const std::string& text) const {
  if (text.empty()) {
    LOG(ERROR) << "Failed to parse file path: " << text;
    return std::string();
  }
  return core::UrlDecode(text);
}

bool AudioMixer::ParseMixJson(const char* text, ParsedMix* mix) const {
  json root;
  if (!core::ParseJsonString(text, &root)) {
    LOG(ERROR) << "Audio mixer failed to parse mix JSON.\n" << text;
    return false;
  }
  std::string output_file;
  if (!core::GetJsonString(root, "outputFile", &output_file)) {
    LOG(ERROR) << "Audio mix JSON contains invalid output file.\n" << text;
    return false;
  }
  mix->output_file = core::UrlDecode(output_file);
  if (mix->output_file.empty()) {
    LOG(ERROR) << "Audio mix JSON contains empty output file.\n" << text;
    return false;
  }
  LOG(INFO) << "Parsing audio mix JSON for file " << mix->output_file;
  // Written as !(volume >= 0) so that NaN is refused along with negative values.
  if (!core::GetJsonFloat(root, "volumeMultiplier", &mix->volume) || !(mix->volume >= 0)) {
    LOG(ERROR) << "Audio mix JSON contains invalid volume multiplier.\n" << text;
    return false;
  }
  if (!core::GetJsonRationalNumber(root, "mixStartTime", &mix->start) ||
      !core::GetJsonRationalNumber(root, "mixEndTime", &mix->end) || !mix->start.IsValid() ||
      !mix->end.IsValid()) {
    LOG(ERROR) << "Audio mix JSON contains invalid mix start or end time.\n" << text;
    return false;
  }
  if (mix->start < core::kZeroTime) {
    LOG(ERROR) << "Negative mix start time for file " << mix->output_file;
    return false;
  }
  if (mix->start >= mix->end) {
    LOG(ERROR) << "Mix duration is less than or equal to zero for file " << mix->output_file;
    return false;
  }
  if (!root.contains("clips") || !root["clips"].is_array() ||
      !ParseClips(root["clips"], &mix->clips)) {
    LOG(ERROR) << "Audio mix JSON contains unparseable clips array.\n" << text;
    return false;
  }
  return true;
}

bool AudioMixer::ParseClips(const json& clips, std::vector<AudioClip>* out) const {
  for (const json& element : clips) {
    AudioClip clip;
    if (!ParseClip(element, &clip)) return false;
    out->push_back(std::move(clip));
  }
  return true;
}

bool AudioMixer::ParseClip(const json& element, AudioClip* clip) const {
  std::string source;
  // A missing source leaves the string empty; ParseSourcePath then logs and returns empty, and
  // ValidateClip refuses the clip.
  core::GetJsonString(element, "source", &source);
  clip->source = ParseSourcePath(source);
  RationalNumber duration;
  // Every time and the volume are required; the volume envelope is optional, but when present it
  // must parse completely.
  const bool complete =
      core::GetJsonRationalNumber(element, "startTime", &clip->start) &&
      core::GetJsonRationalNumber(element, "inTime", &clip->in) &&
      core::GetJsonRationalNumber(element, "duration", &duration) &&
      core::GetJsonRationalNumber(element, "fadeInDuration", &clip->fade_in) &&
      core::GetJsonRationalNumber(element, "fadeOutDuration", &clip->fade_out) &&
      core::GetJsonFloat(element, "volumeMultiplier", &clip->volume) &&
      (!element.contains("volumeEnvelope") ||
       ParseEnvelope(element["volumeEnvelope"], &clip->envelope));
  if (!complete) {
    LOG(ERROR) << "Audio mix clip for file " << clip->source << " is malformed.\n"
               << core::JsonToString(element);
    return false;
  }
  // The duration becomes an end on both time lines: end on the mix's, out on the source's.
  clip->end = clip->start + duration;
  clip->out = clip->in + duration;
  if (!ValidateClip(*clip)) {
    LOG(ERROR) << "Audio mix clip JSON definition is invalid.\n" << core::JsonToString(element);
    return false;
  }
  return true;
}

bool AudioMixer::ValidateClip(const AudioClip& clip) const {
  if (clip.source.empty()) return false;
  for (const RationalNumber* time :
       {&clip.start, &clip.in, &clip.out, &clip.fade_in, &clip.fade_out}) {
    if (!time->IsValid()) return false;
  }
  for (const RationalNumber* time : {&clip.start, &clip.in, &clip.fade_in, &clip.fade_out}) {
    if (*time < core::kZeroTime) return false;
  }
  // A NaN volume fails the >= test; out must lie after in, so clips of zero length are refused.
  if (!(clip.volume >= 0) || clip.out <= clip.in) return false;
  const RationalNumber duration = clip.out - clip.in;
  // The two fades may overlap.
  return clip.fade_in <= duration && clip.fade_out <= duration;
}

RationalNumber AudioMixer::Mix(RationalNumber chunk, PCMAudioBuffer* out) {
  if (!initialized_) {
    LOG(ERROR) << "Audio mix failed because it was not initialized.";
    return kFailed;
  }
  // An undefined chunk means the rest of the mix; any other chunk must be positive.
  if (!chunk.IsValid() || (chunk != core::kUndefinedTime && chunk <= core::kZeroTime)) {
    LOG(ERROR) << "Invalid audio mix chunk duration " << chunk << " for file " << output_file_;
    return kFailed;
  }
  // Zero, not kFailed, reports that the whole mix is done.
  if (current_time_ >= mix_end_) return core::kZeroTime;
  const RationalNumber rest = mix_end_ - current_time_;
  // With 30 s chunks and 45 s to mix, the first call covers 30 s (1440000 frames), the second the
  // remaining 15 s (720000 frames), and the third returns zero.
  const RationalNumber length = (chunk == core::kUndefinedTime || rest < chunk) ? rest : chunk;
  const int64_t frames = FramesIn(length);
  const RationalNumber chunk_end = current_time_ + length;

  std::vector<float> left;
  std::vector<float> right;
  // Chunks longer than INT_MAX frames, about 44739 s, are refused before any allocation; a failed
  // allocation is reported the same way.
  bool allocated = frames <= INT_MAX;
  if (allocated) {
    try {
      left.assign(static_cast<size_t>(frames), 0.0f);
      right.assign(static_cast<size_t>(frames), 0.0f);
    } catch (const std::bad_alloc&) {
      allocated = false;
    }
  }
  if (!allocated) {
    LOG(ERROR) << "Audio mix chunk of " << frames << " frames is too long for file "
               << output_file_;
    return kFailed;
  }

  std::unique_ptr<PCMAudioBuffer> clip_buffer(CreatePCMAudioBuffer());
  for (const AudioClip& clip : clips_) {
    // A clip that ends where the chunk begins, or begins where it ends, is
    // not part of it.
    if (!(clip.start < chunk_end && clip.end > current_time_)) continue;
    if (!MixClip(clip, current_time_, chunk_end, clip_buffer.get(), &left, &right)) {
      return kFailed;
    }
  }
  if (!clips_.empty()) {
    // Without clips the buffers hold silence, so the scaling is skipped.
    for (float& value : left) value *= volume_;
    for (float& value : right) value *= volume_;
  }
  if (out == nullptr || !out->SetSamples(left, right)) {
    LOG(ERROR) << "Failed to set the final mix samples for file " << output_file_;
    return kFailed;
  }
  // Only this line moves the position, after the samples are handed over, so a failed call leaves
  // it where it was.
  current_time_ += length;
  return length;
}

bool AudioMixer::MixClip(const AudioClip& clip, const RationalNumber& chunk_start,
                         const RationalNumber& chunk_end, PCMAudioBuffer* clip_buffer,
                         std::vector<float>* left, std::vector<float>* right) const {
  // Copies of the clip's bounds and fades are trimmed below to the part of the clip inside this
  // chunk.
  RationalNumber fade_in = clip.fade_in;
  RationalNumber fade_out = clip.fade_out;
  RationalNumber in = clip.in;
  RationalNumber out = clip.out;
  RationalNumber offset = clip.start - chunk_start;
  // Gains where this chunk's part of the fades starts and ends: a fade that
  // began in an earlier chunk goes on from where it was.
  float in_start_gain = 0.0f;
  float out_end_gain = 0.0f;
  // A clip at 25 s with an 8 s fade-in, in a chunk starting at 30 s, skips 5 s of source, keeps 3
  // s of fade and starts it at gain 1 - 3000 / 8000 = 0.625.
  if (clip.start < chunk_start) {
    const RationalNumber skip = chunk_start - clip.start;
    in += skip;
    offset = core::kZeroTime;
    fade_in = Max(core::kZeroTime, fade_in - skip);
    in_start_gain = GainLeft(fade_in, clip.fade_in);
  }
  // The clip runs past the chunk: its end and the part of its fade-out beyond the chunk are cut,
  // and the end gain is the level the fade reaches at the chunk's end.
  if (clip.end > chunk_end) {
    const RationalNumber cut = clip.end - chunk_end;
    out -= cut;
    fade_out = Max(core::kZeroTime, fade_out - cut);
    out_end_gain = GainLeft(fade_out, clip.fade_out);
  }
  const RationalNumber span = out - in;
  float in_end_gain = 1.0f;
  // A fade longer than this chunk's part of the clip is cut to that part. For the same 8 s fade-in
  // in a chunk ending 5 s into the clip, the fade stops at 1 - 3000 / 8000 = 0.625, the gain at
  // which the next chunk resumes it.
  if (fade_in > span) {
    in_end_gain = GainLeft(fade_in - span, clip.fade_in);
    fade_in = span;
  }
  float out_start_gain = 1.0f;
  if (fade_out > span) {
    out_start_gain = GainLeft(fade_out - span, clip.fade_out);
    fade_out = span;
  }

  // Load gets in and out by address, and in is read again below, so whatever Load leaves there
  // sets the envelope positions.
  if (clip_buffer == nullptr || !clip_buffer->Load(clip.source.c_str(), &in, &out)) {
    LOG(ERROR) << "Failed to load clip for audio mix. file=" << clip.source;
    return false;
  }
  // The fades are at most the clip's length, which is far below 2^32 frames
  // for any clip a buffer can hold.
  if (!clip_buffer->CreateFades(static_cast<unsigned int>(FramesIn(fade_in)),
                                static_cast<unsigned int>(FramesIn(fade_out)), in_start_gain,
                                in_end_gain, out_start_gain, out_end_gain)) {
    LOG(ERROR) << "Failed to apply fade transitions to clip. source  file=" << clip.source;
    return false;
  }

  const int64_t chunk_frames = static_cast<int64_t>(left->size());
  // The clip's first frame within the chunk; zero when the clip began in an earlier chunk.
  const int64_t first = FramesIn(offset);
  // Rounding of the offset and of the loaded range may leave a frame more
  // than the chunk has room for; it is dropped.
  const int64_t count =
      std::max<int64_t>(0, std::min<int64_t>(clip_buffer->GetSampleCount(), chunk_frames - first));
  const int16_t* source_left = clip_buffer->left_samples();
  const int16_t* source_right = clip_buffer->right_samples();
  float* mixed_left = left->data() + first;
  float* mixed_right = right->data() + first;
  const std::vector<VolumeEnvelopeSegment>& envelope = clip.envelope;
  const double in_ms = in.GetTimeInMS();
  // Envelope positions only grow with j, so the segment index only moves forward and each segment
  // is passed once per clip.
  size_t segment = 0;
  for (int64_t j = 0; j < count; ++j) {
    float gain = clip.volume;
    if (!envelope.empty()) {
      // Position in source milliseconds: frame j lies j * 1000 / 48000 ms after in.
      const float position =
          static_cast<float>(in_ms + static_cast<double>(j) * 1000.0 / kFramesPerSecond);
      while (segment < envelope.size() && envelope[segment].c3().time < position) ++segment;
      const float decibels = segment < envelope.size()
                                 ? envelope[segment].PeekDecibelsAt(position)
                                 : envelope.back().PeekDecibelsAt(envelope.back().c3().time);
      // Decibels to amplitude: -6 dB gives 10^(-0.3), about 0.501.
      gain *= std::pow(10.0f, decibels / 20.0f);
    }
    mixed_left[j] += source_left[j] * gain;
    mixed_right[j] += source_right[j] * gain;
  }
  return true;
}

PCMAudioBuffer* AudioMixer::CreatePCMAudioBuffer() { return new PCMAudioBuffer(); }

}  // namespace audio_video
}  // namespace lwv_shell
