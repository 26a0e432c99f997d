// The parallel resampler against one speexdsp resampler fed the same audio
// in one go: the kept output frames, a whole output or a part cut across
// chunks, in planes made in advance, made here, or grown while chunks are
// being resampled on other threads.

#include "shell/audio_video/parallel_resampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace lwv_shell {
namespace audio_video {
namespace {

constexpr uint32_t kResampledRate = 48000;
constexpr int kQuality = 10;

ParallelResampler::Library SpeexLibrary() {
  ParallelResampler::Library library;
  library.init = speex_resampler_init;
  library.process = speex_resampler_process_interleaved_int;
  return library;
}

// Two tones and a little noise, interleaved stereo; the right channel
// differs from the left so that a swapped or repeated channel shows.
std::vector<int16_t> TwoToneSignal(uint64_t frames, uint32_t rate) {
  std::vector<int16_t> samples(frames * 2);
  uint32_t noise = 12345;
  for (uint64_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    noise = noise * 1103515245 + 12345;
    const double jitter = static_cast<double>(noise >> 16) / 65536.0 - 0.5;
    samples[2 * i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 440 * t) + 300 * jitter);
    samples[2 * i + 1] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 1250 * t) - 300 * jitter);
  }
  return samples;
}

// One resampler fed all of `stereo` (its left samples for mono) and then
// the filter's latency of silence, as interleaved stereo.
std::vector<int16_t> ResampleAllAtOnce(const std::vector<int16_t>& stereo, int channels,
                                       uint32_t in_rate) {
  int error = 0;
  SpeexResamplerState* state = speex_resampler_init(static_cast<spx_uint32_t>(channels), in_rate,
                                                    kResampledRate, kQuality, &error);
  EXPECT_EQ(error, 0);
  speex_resampler_skip_zeros(state);
  const uint64_t frames = stereo.size() / 2;
  std::vector<int16_t> input;
  if (channels == 1) {
    for (uint64_t i = 0; i < frames; ++i) input.push_back(stereo[2 * i]);
  } else {
    input = stereo;
  }
  const uint64_t wanted = (frames * kResampledRate + in_rate - 1) / in_rate;
  std::vector<int16_t> output(wanted * static_cast<uint64_t>(channels));
  spx_uint32_t in_frames = static_cast<spx_uint32_t>(frames);
  spx_uint32_t produced = static_cast<spx_uint32_t>(wanted);
  EXPECT_EQ(speex_resampler_process_interleaved_int(state, input.data(), &in_frames,
                                                    output.data(), &produced),
            0);
  EXPECT_EQ(in_frames, frames);
  spx_uint32_t silence = static_cast<spx_uint32_t>(speex_resampler_get_input_latency(state));
  spx_uint32_t rest = static_cast<spx_uint32_t>(wanted) - produced;
  EXPECT_EQ(speex_resampler_process_interleaved_int(
                state, nullptr, &silence, output.data() + produced * channels, &rest),
            0);
  speex_resampler_destroy(state);
  output.resize((produced + rest) * static_cast<uint64_t>(channels));
  if (channels == 2) return output;
  std::vector<int16_t> both;
  for (int16_t sample : output) both.insert(both.end(), {sample, sample});
  return both;
}

TEST(ParallelResamplerTest, KeepsTheBytesOfOneResamplerWhateverRoomWasMade) {
  enum class Room { kGiven, kMade, kGrown };
  struct Case {
    const char* name;
    int channels;
    uint32_t in_rate;
    uint64_t frames;
    uint64_t first;  // the first output frame kept
    int64_t count;   // kept frames asked for, relative to what the output holds after `first`
    Room room;
  };
  // Chunks of 40000 input frames give about 43500 output frames at
  // 44.1 kHz, 20000 at 96 kHz. A room of one second grows twice: past a
  // million frames, and to the whole output.
  const Case cases[] = {
      {"stereo 44.1 kHz, all kept in given planes", 2, 44100, 300000, 0, 0, Room::kGiven},
      {"stereo 96 kHz, a part across chunks", 2, 96000, 300000, 30001, -40000, Room::kMade},
      {"mono 44.1 kHz, more asked than given, grown", 1, 44100, 1300000, 12000, 5000,
       Room::kGrown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<int16_t> signal = TwoToneSignal(c.frames, c.in_rate);
    const std::vector<int16_t> reference = ResampleAllAtOnce(signal, c.channels, c.in_rate);
    const uint64_t output_frames = reference.size() / 2;
    const uint64_t count = output_frames - c.first + c.count;
    const uint64_t kept = std::min<uint64_t>(count, output_frames - c.first);

    int error = 0;
    SpeexResamplerState* first = speex_resampler_init(static_cast<spx_uint32_t>(c.channels),
                                                      c.in_rate, kResampledRate, kQuality, &error);
    ASSERT_EQ(error, 0);
    speex_resampler_skip_zeros(first);
    {
      ParallelResampler::Options options;
      options.channels = c.channels;
      options.in_rate = c.in_rate;
      options.out_rate = kResampledRate;
      options.quality = kQuality;
      options.chunk_frames = 40000;
      options.threads = 3;
      if (c.room == Room::kGrown) options.max_room_seconds = 1;
      ParallelResampler resampler(SpeexLibrary(), first, options);
      SampleVector<int16_t> left;
      SampleVector<int16_t> right;
      if (c.room == Room::kGiven) {
        left.reserve(count);
        right.reserve(count);
      }
      const int16_t* given = left.data();
      resampler.KeepOutput(c.first, count, std::move(left), std::move(right));
      // Pieces of a decoded Vorbis packet's size, the last one shorter.
      constexpr uint64_t kPiece = 1024;
      for (uint64_t at = 0; at < c.frames; at += kPiece) {
        const uint64_t pieces = std::min(kPiece, c.frames - at);
        ASSERT_TRUE(resampler.Append(signal.data() + 2 * at, pieces));
      }
      ASSERT_TRUE(resampler.Finish(&error));
      EXPECT_EQ(resampler.output_frames(), output_frames);
      resampler.TakeOutput(&left, &right);
      ASSERT_EQ(left.size(), kept);
      ASSERT_EQ(right.size(), kept);
      if (c.room == Room::kGiven) EXPECT_EQ(left.data(), given);
      std::vector<int16_t> output;
      for (uint64_t i = 0; i < kept; ++i) output.insert(output.end(), {left[i], right[i]});
      EXPECT_TRUE(std::equal(output.begin(), output.end(), reference.begin() + 2 * c.first));
    }
    speex_resampler_destroy(first);
  }
}

}  // namespace
}  // namespace audio_video
}  // namespace lwv_shell
