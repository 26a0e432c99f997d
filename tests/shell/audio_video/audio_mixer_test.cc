// The audio mixer reads mix descriptions, refuses broken ones with their
// message, and mixes real WebM clips chunk by chunk: the result is checked
// against the sum computed here from the same clips.

#include "shell/audio_video/audio_mixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "shell/audio_video/pcm_audio_buffer.h"
#include "shell/core/json.h"
#include "tests/shell/audio_video/webm_test_data.h"
#include "tests/support/log_capture.h"

namespace lwv_shell {
namespace audio_video {
namespace {

using core::json;
using core::RationalNumber;
using lwv_test::ScopedLogCapture;
using lwv_test::TestDataPath;

json Time(int64_t numerator, int64_t denominator) {
  return json{{"numerator", numerator}, {"denominator", denominator}};
}

json Clip(const std::string& source, json start, json in, json duration, float volume,
          json fade_in = Time(0, 1), json fade_out = Time(0, 1)) {
  return json{{"source", source},         {"startTime", start},         {"inTime", in},
              {"duration", duration},     {"fadeInDuration", fade_in},  {"fadeOutDuration", fade_out},
              {"volumeMultiplier", volume}};
}

json Mix(json end, json clips, float volume = 1.0f) {
  return json{{"outputFile", "%2Ftmp%2Fmix%20out.m4a"},
              {"volumeMultiplier", volume},
              {"mixStartTime", Time(0, 1)},
              {"mixEndTime", end},
              {"clips", clips}};
}

struct Planes {
  std::vector<int16_t> left;
  std::vector<int16_t> right;
};

Planes Contents(const PCMAudioBuffer& buffer) {
  const int count = buffer.GetSampleCount();
  return {std::vector<int16_t>(buffer.left_samples(), buffer.left_samples() + count),
          std::vector<int16_t>(buffer.right_samples(), buffer.right_samples() + count)};
}

// Mixes the whole mix in chunks of `chunk`, appending every chunk.
Planes MixAll(AudioMixer* mixer, const RationalNumber& chunk, std::vector<RationalNumber>* lengths) {
  Planes all;
  PCMAudioBuffer buffer;
  for (;;) {
    const RationalNumber mixed = mixer->Mix(chunk, &buffer);
    if (lengths) lengths->push_back(mixed);
    if (mixed <= core::kZeroTime) break;
    const Planes part = Contents(buffer);
    all.left.insert(all.left.end(), part.left.begin(), part.left.end());
    all.right.insert(all.right.end(), part.right.begin(), part.right.end());
  }
  return all;
}

Planes LoadClip(const std::string& path, const RationalNumber& in, const RationalNumber& out) {
  PCMAudioBuffer buffer;
  EXPECT_TRUE(buffer.Load(path.c_str(), &in, &out));
  return Contents(buffer);
}

TEST(AudioMixerTest, BrokenDescriptionsAreRefused) {
  const std::string opus = TestDataPath("opus_48k_stereo.webm");
  const json good_clip = Clip(opus, Time(0, 1), Time(0, 1), Time(1, 1), 1.0f);
  auto without = [](json object, const char* key) {
    object.erase(key);
    return object;
  };
  auto with = [](json object, const char* key, json value) {
    object[key] = value;
    return object;
  };
  json envelope_without_c2 = json::array(
      {json{{"c0", {{"time", 0}, {"decibels", 0}}}, {"c1", {{"time", 1}, {"decibels", 0}}},
            {"c3", {{"time", 3}, {"decibels", 0}}}}});
  // Messages that end a line are followed by the JSON text on the next.
  struct Case {
    std::string text;
    std::string message;
  };
  const json mix = Mix(Time(2, 1), json::array({good_clip}));
  const Case cases[] = {
      {"", "Null or empty mix JSON received in audio mixer"},
      {"{\"outputFile\": ", "Audio mixer failed to parse mix JSON."},
      {without(mix, "outputFile").dump(), "Audio mix JSON contains invalid output file."},
      {with(mix, "outputFile", "").dump(), "Audio mix JSON contains empty output file."},
      {with(mix, "volumeMultiplier", -0.5).dump(),
       "Audio mix JSON contains invalid volume multiplier."},
      {without(mix, "mixEndTime").dump(),
       "Audio mix JSON contains invalid mix start or end time."},
      {with(mix, "mixStartTime", Time(-1, 2)).dump(),
       "Negative mix start time for file /tmp/mix out.m4a"},
      {with(mix, "mixStartTime", Time(2, 1)).dump(),
       "Mix duration is less than or equal to zero for file /tmp/mix out.m4a"},
      {without(mix, "clips").dump(), "Audio mix JSON contains unparseable clips array."},
      {with(mix, "clips", json::object()).dump(), "Audio mix JSON contains unparseable clips"},
      {with(mix, "clips", json::array({without(good_clip, "volumeMultiplier")})).dump(),
       "Audio mix clip for file " + opus + " is malformed."},
      {with(mix, "clips", json::array({with(good_clip, "volumeEnvelope", envelope_without_c2)}))
           .dump(),
       "is malformed."},
      {with(mix, "clips", json::array({with(good_clip, "duration", Time(0, 1))})).dump(),
       "Audio mix clip JSON definition is invalid."},
      {with(mix, "clips", json::array({with(good_clip, "fadeInDuration", Time(3, 2))})).dump(),
       "Audio mix clip JSON definition is invalid."},
      {with(mix, "clips", json::array({with(good_clip, "source", "")})).dump(),
       "Failed to parse file path: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ScopedLogCapture log;
    AudioMixer mixer;
    EXPECT_FALSE(mixer.Initialize(c.text.c_str()));
    EXPECT_TRUE(log.Contains(c.message));
    PCMAudioBuffer buffer;
    EXPECT_EQ(mixer.Mix(RationalNumber(30, 1), &buffer), core::kUndefinedTime);
    EXPECT_TRUE(log.Contains("Audio mix failed because it was not initialized."));
    // A failed description may be followed by a good one.
    EXPECT_TRUE(mixer.Initialize(mix.dump().c_str()));
  }
}

TEST(AudioMixerTest, InitializesOnce) {
  AudioMixer mixer;
  ASSERT_TRUE(mixer.Initialize(Mix(Time(1, 1), json::array()).dump().c_str()));
  ScopedLogCapture log;
  EXPECT_FALSE(mixer.Initialize(Mix(Time(5, 1), json::array()).dump().c_str()));
  EXPECT_TRUE(log.Contains("Audio mixer reinitialization attempted."));
  PCMAudioBuffer buffer;
  EXPECT_EQ(mixer.Mix(core::kUndefinedTime, &buffer), RationalNumber(1, 1));
  EXPECT_EQ(buffer.GetSampleCount(), 48000);
}

TEST(AudioMixerTest, MixesInChunksUntilTheEnd) {
  AudioMixer mixer;
  ASSERT_TRUE(mixer.Initialize(Mix(Time(70, 1), json::array()).dump().c_str()));
  std::vector<RationalNumber> lengths;
  const Planes all = MixAll(&mixer, RationalNumber(30, 1), &lengths);
  const std::vector<RationalNumber> expected = {RationalNumber(30, 1), RationalNumber(30, 1),
                                                RationalNumber(10, 1), core::kZeroTime};
  EXPECT_EQ(lengths, expected);
  EXPECT_EQ(all.left.size(), 70u * 48000);
  EXPECT_TRUE(std::all_of(all.left.begin(), all.left.end(), [](int16_t v) { return v == 0; }));
  PCMAudioBuffer buffer;
  EXPECT_EQ(mixer.Mix(RationalNumber(30, 1), &buffer), core::kZeroTime);
}

TEST(AudioMixerTest, SumOfTwoClipsAtTheirOffsetsAndGains) {
  // An Opus clip and a resampled Vorbis clip, overlapping, mixed in one
  // chunk so that each is decoded once, as the test decodes it.
  const std::string opus = TestDataPath("opus_48k_stereo.webm");
  const std::string vorbis = TestDataPath("vorbis_44k_mono.webm");
  const json clips = json::array({Clip(opus, Time(1, 4), Time(1, 2), Time(3, 2), 0.5f),
                                  Clip(vorbis, Time(1, 1), Time(0, 1), Time(2, 1), 0.8f)});
  AudioMixer mixer;
  ASSERT_TRUE(mixer.Initialize(Mix(Time(7, 2), clips, 0.9f).dump().c_str()));
  const Planes mixed = MixAll(&mixer, core::kUndefinedTime, nullptr);
  ASSERT_EQ(mixed.left.size(), 168000u);

  std::vector<float> left(168000, 0.0f);
  std::vector<float> right(168000, 0.0f);
  struct Placed {
    Planes planes;
    size_t offset;
    float volume;
  };
  const Placed placed[] = {
      {LoadClip(opus, RationalNumber(1, 2), RationalNumber(2, 1)), 12000, 0.5f},
      {LoadClip(vorbis, RationalNumber(0, 1), RationalNumber(2, 1)), 48000, 0.8f},
  };
  for (const Placed& clip : placed) {
    ASSERT_FALSE(clip.planes.left.empty());
    for (size_t j = 0; j < clip.planes.left.size(); ++j) {
      left[clip.offset + j] += clip.planes.left[j] * clip.volume;
      right[clip.offset + j] += clip.planes.right[j] * clip.volume;
    }
  }
  for (size_t i = 0; i < left.size(); ++i) {
    ASSERT_NEAR(mixed.left[i], left[i] * 0.9f, 1.0) << "frame " << i;
    ASSERT_NEAR(mixed.right[i], right[i] * 0.9f, 1.0) << "frame " << i;
  }
  // Both clips are audible where they should be, and nothing is outside.
  EXPECT_GT(std::abs(mixed.left[30000]), 1000);
  EXPECT_GT(std::abs(mixed.right[130000]), 1000);
  EXPECT_EQ(mixed.left[5000], 0);
  EXPECT_EQ(mixed.right[150000], 0);
}

TEST(AudioMixerTest, FadeInGoesOnAcrossChunks) {
  // A clip of the 48 kHz Vorbis fixture from 1 s to 3 s on the mix
  // timeline, fading in over 1.5 s, mixed in chunks of one second: the clip
  // begins exactly where the first chunk ends and ends where the third
  // ends, and its fade goes on in the third chunk where it stopped.
  const std::string vorbis = TestDataPath("vorbis_48k_stereo.webm");
  const json clips = json::array({Clip(vorbis, Time(1, 1), Time(1, 2), Time(2, 1), 1.0f,
                                       Time(3, 2), Time(0, 1))});
  AudioMixer mixer;
  ASSERT_TRUE(mixer.Initialize(Mix(Time(4, 1), clips).dump().c_str()));
  const Planes mixed = MixAll(&mixer, RationalNumber(1, 1), nullptr);
  ASSERT_EQ(mixed.left.size(), 192000u);
  const Planes source = LoadClip(vorbis, RationalNumber(1, 2), RationalNumber(5, 2));
  ASSERT_EQ(source.left.size(), 96000u);
  lwv_test::StereoSamples expected;
  lwv_test::StereoSamples third_chunk;
  for (size_t i = 0; i < mixed.left.size(); ++i) {
    if (i < 48000 || i >= 144000) {
      ASSERT_EQ(mixed.left[i], 0) << "outside the clip, frame " << i;
      continue;
    }
    const size_t j = i - 48000;
    const float gain = std::min(1.0f, j / 72000.0f);
    if (i < 96000) {
      // The second chunk loads the clip from where the test loads it.
      ASSERT_NEAR(mixed.left[i], source.left[j] * gain, 2.0) << "frame " << i;
    } else {
      expected.push_back(static_cast<int16_t>(source.left[j] * gain));
      expected.push_back(static_cast<int16_t>(source.right[j] * gain));
      third_chunk.push_back(mixed.left[i]);
      third_chunk.push_back(mixed.right[i]);
    }
  }
  // The third chunk loads the clip from 1.5 s: block times are whole
  // milliseconds, so its samples may sit up to a millisecond off.
  const lwv_test::Alignment alignment = lwv_test::Align(expected, third_chunk, 96);
  EXPECT_LE(std::abs(alignment.lag), 48);
  EXPECT_GE(alignment.snr_db, 40);
}

TEST(AudioMixerTest, EnvelopeScalesTheClip) {
  const std::string opus = TestDataPath("opus_48k_stereo.webm");
  json plain = Clip(opus, Time(0, 1), Time(0, 1), Time(1, 1), 1.0f);
  json shaped = plain;
  shaped["volumeEnvelope"] = json::array(
      {json{{"c0", {{"time", 0}, {"decibels", -6}}},
            {"c1", {{"time", 300}, {"decibels", -6}}},
            {"c2", {{"time", 600}, {"decibels", -6}}},
            {"c3", {{"time", 2000}, {"decibels", -6}}}}});
  AudioMixer plain_mixer;
  AudioMixer shaped_mixer;
  ASSERT_TRUE(plain_mixer.Initialize(Mix(Time(1, 1), json::array({plain})).dump().c_str()));
  ASSERT_TRUE(shaped_mixer.Initialize(Mix(Time(1, 1), json::array({shaped})).dump().c_str()));
  const Planes a = MixAll(&plain_mixer, core::kUndefinedTime, nullptr);
  const Planes b = MixAll(&shaped_mixer, core::kUndefinedTime, nullptr);
  ASSERT_EQ(a.left.size(), b.left.size());
  for (size_t i = 0; i < a.left.size(); ++i) {
    ASSERT_NEAR(b.left[i], a.left[i] * std::pow(10.0, -6.0 / 20), 1.5) << i;
  }
}

TEST(AudioMixerTest, ClipFramesStayInsideTheChunk) {
  // The clip starts 1.1 samples into the mix and is read from 0.9 samples
  // into its source: its loaded range holds one frame more than the room
  // left after its offset.
  const std::string opus = TestDataPath("opus_48k_stereo.webm");
  const json clips = json::array(
      {Clip(opus, Time(11, 480000), Time(9, 480000), Time(479989, 480000), 1.0f)});
  AudioMixer mixer;
  ASSERT_TRUE(mixer.Initialize(Mix(Time(1, 1), clips).dump().c_str()));
  PCMAudioBuffer buffer;
  EXPECT_EQ(mixer.Mix(core::kUndefinedTime, &buffer), RationalNumber(1, 1));
  EXPECT_EQ(buffer.GetSampleCount(), 48000);
}

TEST(AudioMixerTest, ClipFailuresFailTheChunk) {
  struct Case {
    json clip;
    const char* message;
  };
  const Case cases[] = {
      {Clip(TestDataPath("truncated.webm"), Time(0, 1), Time(0, 1), Time(1, 1), 1.0f),
       "Failed to load clip for audio mix. file="},
      // The source holds less than the fade asks for.
      {Clip(TestDataPath("opus_48k_stereo.webm"), Time(0, 1), Time(5, 2), Time(2, 1), 1.0f,
            Time(2, 1)),
       "Failed to apply fade transitions to clip. source  file="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ScopedLogCapture log;
    AudioMixer mixer;
    ASSERT_TRUE(mixer.Initialize(Mix(Time(3, 1), json::array({c.clip})).dump().c_str()));
    PCMAudioBuffer buffer;
    EXPECT_EQ(mixer.Mix(RationalNumber(1, 1), &buffer), core::kUndefinedTime);
    EXPECT_TRUE(log.Contains(c.message));
  }
}

}  // namespace
}  // namespace audio_video
}  // namespace lwv_shell
