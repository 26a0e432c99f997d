// The parallel resampler against one speexdsp resampler fed the same audio
// in one go, with its buffers made in advance, too small, or not at all
// (then grown while chunks are being resampled on other threads).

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

TEST(ParallelResamplerTest, GivesTheBytesOfOneResamplerWhateverRoomWasMade) {
  enum class Room { kExact, kTooSmall, kNone };
  struct Case {
    const char* name;
    int channels;
    uint32_t in_rate;
    uint64_t frames;
    Room room;
  };
  // Without room made, the buffers grow first on the first append and
  // again past a million frames, with chunks queued and running.
  const Case cases[] = {
      {"stereo 44.1 kHz, room made", 2, 44100, 300000, Room::kExact},
      {"stereo 96 kHz, too little room", 2, 96000, 300000, Room::kTooSmall},
      {"mono 44.1 kHz, no room made", 1, 44100, 1300000, Room::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<int16_t> signal = TwoToneSignal(c.frames, c.in_rate);
    const std::vector<int16_t> reference = ResampleAllAtOnce(signal, c.channels, c.in_rate);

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
      ParallelResampler resampler(SpeexLibrary(), first, options);
      if (c.room == Room::kExact) resampler.Reserve(c.frames);
      if (c.room == Room::kTooSmall) resampler.Reserve(c.frames / 3);
      // Pieces of a decoded Vorbis packet's size, the last one shorter.
      constexpr uint64_t kPiece = 1024;
      for (uint64_t at = 0; at < c.frames; at += kPiece) {
        const uint64_t count = std::min(kPiece, c.frames - at);
        ASSERT_TRUE(resampler.Append(signal.data() + 2 * at, count));
      }
      ASSERT_TRUE(resampler.Finish(&error));
      ASSERT_EQ(resampler.output_frames() * 2, reference.size());
      const std::vector<int16_t> output(resampler.stereo_output(),
                                        resampler.stereo_output() + reference.size());
      EXPECT_TRUE(output == reference);
    }
    speex_resampler_destroy(first);
  }
}

}  // namespace
}  // namespace audio_video
}  // namespace lwv_shell
