// The WebM PCM loader decodes real Opus and Vorbis files with the real
// libraries; its output is checked against ffmpeg's decoding of the same
// files, against its own full decoding for ranges, and for what it does at
// the stream's ends. Library failures are forced through its seams.

#include "shell/audio_video/pcm_audio_loader_webm.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "shell/audio_video/pcm_audio_buffer.h"
#include "shell/core/rational_number.h"
#include "tests/shell/audio_video/webm_relacer.h"
#include "tests/shell/audio_video/webm_test_data.h"
#include "tests/support/log_capture.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace lwv_shell {
namespace audio_video {
namespace {

using core::kUndefinedTime;
using core::RationalNumber;
using lwv_test::Align;
using lwv_test::Alignment;
using lwv_test::FfmpegDecode;
using lwv_test::ScopedLogCapture;
using lwv_test::ScopedTempDir;
using lwv_test::StereoSamples;
using lwv_test::TestDataPath;

const RationalNumber kZero(0, 1);

class RecordingReceiver : public PCMAudioSampleReceiverInterface {
 public:
  bool AddSamples(const uint8_t* data, int byte_length) override {
    ++calls;
    const size_t old_size = samples.size();
    samples.resize(old_size + static_cast<size_t>(byte_length) / 2);
    memcpy(samples.data() + old_size, data, static_cast<size_t>(byte_length));
    return true;
  }
  bool ReserveFrames(int64_t frames) override {
    reserved = frames;
    return true;
  }
  int64_t frames() const { return static_cast<int64_t>(samples.size() / 2); }

  StereoSamples samples;
  int calls = 0;
  int64_t reserved = -1;
};

bool Load(PCMAudioLoaderInterface* loader, const std::string& path, const RationalNumber& start,
          const RationalNumber& end, RecordingReceiver* receiver) {
  return loader->LoadAudioFile(path.c_str(), &start, &end, receiver);
}

StereoSamples LoadAll(const std::string& path) {
  PCMAudioLoaderWebM loader;
  RecordingReceiver receiver;
  EXPECT_TRUE(Load(&loader, path, kZero, kUndefinedTime, &receiver));
  return receiver.samples;
}

// The frames [first, first + count) of interleaved samples.
StereoSamples Slice(const StereoSamples& samples, int64_t first, int64_t count) {
  return StereoSamples(samples.begin() + 2 * first, samples.begin() + 2 * (first + count));
}

struct Fixture {
  const char* name;
  bool mono;
  bool opus;
  double min_snr_db;
};

// Opus is decoded by libopus on both sides; Vorbis by two different
// decoders and, at 44.1 kHz, two different resamplers.
const Fixture kFixtures[] = {
    {"opus_48k_stereo.webm", false, true, 60},
    {"vp8_opus.webm", true, true, 60},
    {"vorbis_48k_stereo.webm", false, false, 40},
    {"vorbis_44k_mono.webm", true, false, 40},
};

TEST(PCMAudioLoaderWebMTest, DecodingMatchesFfmpeg) {
  for (const Fixture& fixture : kFixtures) {
    SCOPED_TRACE(fixture.name);
    const std::string path = TestDataPath(fixture.name);
    const StereoSamples ours = LoadAll(path);
    const StereoSamples reference = FfmpegDecode(path, fixture.mono, fixture.opus);
    ASSERT_FALSE(reference.empty());
    ASSERT_FALSE(ours.empty());
    const Alignment alignment = Align(reference, ours, 1024);
    std::printf("%s: %zu frames, ffmpeg %zu frames, lag %d, SNR %.1f dB\n", fixture.name,
                ours.size() / 2, reference.size() / 2, alignment.lag, alignment.snr_db);
    EXPECT_GE(alignment.snr_db, fixture.min_snr_db);
    if (fixture.opus) {
      // Without the pre-skip the audio starts late; without the end's
      // padding removed it runs long.
      EXPECT_EQ(alignment.lag, 0);
      EXPECT_NEAR(static_cast<double>(ours.size() / 2), static_cast<double>(reference.size() / 2),
                  1);
    } else {
      EXPECT_LE(std::abs(alignment.lag), 1);
    }
  }
}

TEST(PCMAudioLoaderWebMTest, ManyChannelsGiveTheirFrontLeftAndRight) {
  // Each channel holds a tone of its own, so a wrong channel or a wrong
  // decoder shows as noise against ffmpeg's pick of the same two channels.
  struct Case {
    const char* name;
    bool libopus;  // ffmpeg decodes with libopus, else with its own decoder
    const char* pan;
    double min_snr_db;
  };
  const Case cases[] = {
      {"opus_5_1.webm", true, "pan=stereo|c0=FL|c1=FR", 40},  // mapping family 1
      // Family 255 has no channel order: the stream's first two are taken.
      // ffmpeg's libopus wrapper reorders them as if they were in Vorbis
      // order; its own decoder does not, but rounds differently (a wrong
      // channel would be near 0 dB).
      {"opus_3ch_family255.webm", false, "pan=stereo|c0=c0|c1=c1", 15},
      {"vorbis_5_1.webm", false, "pan=stereo|c0=FL|c1=FR", 30},  // centre comes second
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = TestDataPath(c.name);
    const StereoSamples ours = LoadAll(path);
    const StereoSamples reference = FfmpegDecode(path, false, c.libopus, c.pan);
    ASSERT_FALSE(reference.empty());
    ASSERT_FALSE(ours.empty());
    const Alignment alignment = Align(reference, ours, 1024);
    EXPECT_GE(alignment.snr_db, c.min_snr_db);
    EXPECT_LE(std::abs(alignment.lag), 1);
  }
}

// How far a range may start from its place in the file's full decoding:
// block times are whole milliseconds, and ffmpeg writes Vorbis block times
// 128 samples after their first decoded sample. A wrong frame would be at
// least 960 frames (20 ms) off.
constexpr int kStartTolerance = 192;

TEST(PCMAudioLoaderWebMTest, RangeStartsAtTheFrameOfItsStart) {
  const RationalNumber starts[] = {RationalNumber(1, 1), RationalNumber(1234, 1000)};
  for (const Fixture& fixture : kFixtures) {
    const std::string path = TestDataPath(fixture.name);
    const StereoSamples full = LoadAll(path);
    for (const RationalNumber& start : starts) {
      SCOPED_TRACE(std::string(fixture.name) + " from " + start.ToString());
      PCMAudioLoaderWebM loader;
      RecordingReceiver receiver;
      const RationalNumber end = start + RationalNumber(1, 2);
      ASSERT_TRUE(Load(&loader, path, start, end, &receiver));
      EXPECT_EQ(receiver.frames(), 24000);
      const int64_t first = start.numerator() * 48000 / static_cast<int64_t>(start.denominator());
      const Alignment alignment = Align(Slice(full, first - 300, 24600), receiver.samples, 300);
      EXPECT_LE(std::abs(alignment.lag + 300), kStartTolerance);
      // Opus converges within the first 100 ms after a seek; resampled
      // Vorbis sits a fraction of a sample off its full decoding.
      EXPECT_GE(alignment.snr_db, 30);
    }
  }
}

TEST(PCMAudioLoaderWebMTest, ResampledRangeBeyondTheAudioStartsAtItsStart) {
  // The range runs past the last decoded sample, so fewer frames than
  // asked for come out; they must still begin at the start.
  const std::string path = TestDataPath("vorbis_44k_mono.webm");
  const StereoSamples full = LoadAll(path);
  PCMAudioLoaderWebM loader;
  RecordingReceiver receiver;
  ASSERT_TRUE(Load(&loader, path, RationalNumber(5, 2), kUndefinedTime, &receiver));
  EXPECT_EQ(receiver.calls, 1);
  EXPECT_GT(receiver.frames(), 23000);
  EXPECT_LE(receiver.frames(), 24144);  // 0.503 s to the duration
  const Alignment alignment = Align(Slice(full, 120000 - 300, 20000), receiver.samples, 300);
  EXPECT_LE(std::abs(alignment.lag + 300), kStartTolerance);
}

TEST(PCMAudioLoaderWebMTest, ResampledVorbisSecondIsOneDeliveryOf48000Frames) {
  PCMAudioLoaderWebM loader;
  RecordingReceiver receiver;
  ASSERT_TRUE(Load(&loader, TestDataPath("vorbis_44k_mono.webm"), RationalNumber(1, 1),
                   RationalNumber(2, 1), &receiver));
  EXPECT_EQ(receiver.calls, 1);
  EXPECT_EQ(receiver.frames(), 48000);
  EXPECT_EQ(receiver.reserved, 48001);
}

// Cuts resampling into chunks of a chosen size, run on a chosen number of
// threads.
class ChunksLoader : public PCMAudioLoaderWebM {
 public:
  ChunksLoader(uint64_t chunk_frames, int threads)
      : chunk_frames_(chunk_frames), threads_(threads) {}

 protected:
  uint64_t ResamplingChunkFrames() override { return chunk_frames_; }
  int ResamplingThreads() override { return threads_; }

 private:
  const uint64_t chunk_frames_;
  const int threads_;
};

// A buffer takes the resampled frames in place, into its own planes; any
// other receiver gets them interleaved, in one call.
TEST(PCMAudioLoaderWebMTest, ResamplingInChunksGivesTheBytesOfOneCall) {
  struct Range {
    RationalNumber start;
    RationalNumber end;
  };
  // The last range asks for more than the media holds.
  const Range ranges[] = {{kZero, kUndefinedTime},
                          {RationalNumber(1, 3), RationalNumber(5, 2)},
                          {RationalNumber(1, 2), RationalNumber(1000, 1)}};
  // One step of the 44.1 to 48 kHz ratio (147 frames, shorter than the
  // filter's warm-up), a size that is no whole number of steps, and one
  // that leaves a short last chunk.
  struct Cutting {
    uint64_t chunk_frames;
    int threads;
  };
  const Cutting cuttings[] = {{147, 3}, {1000, 1}, {40000, 8}};
  // Mono is resampled as one channel, 5.1 as its front left and right.
  for (const char* name : {"vorbis_44k_mono.webm", "vorbis_5_1.webm"}) {
    const std::string path = TestDataPath(name);
    for (const Range& range : ranges) {
      ChunksLoader whole(std::numeric_limits<uint64_t>::max() / 2, 1);
      RecordingReceiver reference;
      ASSERT_TRUE(Load(&whole, path, range.start, range.end, &reference));
      ASSERT_GT(reference.frames(), 20000);
      for (const Cutting& cutting : cuttings) {
        SCOPED_TRACE(std::string(name) + " from " + range.start.ToString() + " in chunks of " +
                     std::to_string(cutting.chunk_frames) + " on " +
                     std::to_string(cutting.threads) + " threads");
        ChunksLoader loader(cutting.chunk_frames, cutting.threads);
        RecordingReceiver receiver;
        ASSERT_TRUE(Load(&loader, path, range.start, range.end, &receiver));
        EXPECT_EQ(receiver.calls, 1);
        ASSERT_EQ(receiver.frames(), reference.frames());
        EXPECT_TRUE(receiver.samples == reference.samples);

        ChunksLoader in_place(cutting.chunk_frames, cutting.threads);
        PCMAudioBuffer buffer;
        ASSERT_TRUE(in_place.LoadAudioFile(path.c_str(), &range.start, &range.end, &buffer));
        ASSERT_EQ(buffer.GetSampleCount(), reference.frames());
        StereoSamples planes;
        for (int i = 0; i < buffer.GetSampleCount(); ++i) {
          planes.insert(planes.end(), {buffer.left_samples()[i], buffer.right_samples()[i]});
        }
        EXPECT_TRUE(planes == reference.samples);
      }
    }
  }
}

// Laced copies of ffmpeg's files (ffmpeg's muxer gives every frame a block
// of its own) load like their sources: from the stream's start sample for
// sample, and from within it in step with ffmpeg's decoding of the whole
// source. A laced frame's time comes from its block's and the frames
// before it, a source frame's is its own block's, rounded to milliseconds,
// so the two may start a millisecond apart.
TEST(PCMAudioLoaderWebMTest, LacedFilesLoadLikeTheirSources) {
  ScopedTempDir dir;
  // Constant-bitrate Opus, whose frames all have one size, for fixed lacing.
  const std::string cbr = dir.Join("opus_cbr.webm");
  ASSERT_EQ(lwv_test::RunProgram({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                  "aevalsrc=exprs='0.4*sin(2*PI*(300*t+200*t*t))|0.3*sin(2*PI*"
                                  "500*t)':s=48000:d=1.5",
                                  "-c:a", "libopus", "-vbr", "off", "-b:a", "64k", cbr},
                                 std::string(), nullptr),
            0);
  using lwv_test::Lacing;
  struct Case {
    std::string source;
    Lacing lacing;
    int frames_per_block;
    bool empty_first_frame;
    bool opus;
    bool mono;
    const char* pan;  // for ffmpeg, more than two channels
  };
  const char* kFrontPan = "pan=stereo|c0=FL|c1=FR";
  const Case cases[] = {
      {TestDataPath("opus_48k_stereo.webm"), Lacing::kXiph, 3, false, true, false, nullptr},
      {TestDataPath("opus_48k_stereo.webm"), Lacing::kEbml, 8, true, true, false, nullptr},
      {cbr, Lacing::kFixed, 2, false, true, false, nullptr},
      {cbr, Lacing::kFixed, 5, false, true, false, nullptr},
      // Mono, beside video blocks.
      {TestDataPath("vp8_opus.webm"), Lacing::kXiph, 4, true, true, true, nullptr},
      {TestDataPath("opus_5_1.webm"), Lacing::kEbml, 3, false, true, false, kFrontPan},
      {TestDataPath("vorbis_44k_mono.webm"), Lacing::kXiph, 3, false, false, true, nullptr},
      {TestDataPath("vorbis_44k_mono.webm"), Lacing::kEbml, 6, true, false, true, nullptr},
      {TestDataPath("vorbis_48k_stereo.webm"), Lacing::kXiph, 4, true, false, false, nullptr},
      {TestDataPath("vorbis_5_1.webm"), Lacing::kEbml, 3, false, false, false, kFrontPan},
  };
  const RationalNumber starts[] = {kZero,
                                   RationalNumber(1, 20),
                                   RationalNumber(1, 10),
                                   RationalNumber(3, 20),
                                   RationalNumber(1, 5),
                                   RationalNumber(1, 3),
                                   RationalNumber(617, 1000)};
  int index = 0;
  for (const Case& c : cases) {
    const std::string laced = dir.Join("laced" + std::to_string(index++) + ".webm");
    lwv_test::RelaceOptions options;
    options.lacing = c.lacing;
    options.frames_per_block = c.frames_per_block;
    options.empty_first_frame = c.empty_first_frame;
    const std::string relaced = lwv_test::RelaceWebM(lwv_test::ReadTextFile(c.source), options);
    ASSERT_FALSE(relaced.empty());
    ASSERT_TRUE(lwv_test::WriteTextFile(laced, relaced));
    const StereoSamples reference = FfmpegDecode(c.source, c.mono, c.opus, c.pan);
    ASSERT_FALSE(reference.empty());
    for (const RationalNumber& start : starts) {
      SCOPED_TRACE(c.source + " relaced as " + laced + " from " + start.ToString());
      PCMAudioLoaderWebM source_loader;
      RecordingReceiver expected;
      ASSERT_TRUE(Load(&source_loader, c.source, start, kUndefinedTime, &expected));
      PCMAudioLoaderWebM laced_loader;
      RecordingReceiver actual;
      ASSERT_TRUE(Load(&laced_loader, laced, start, kUndefinedTime, &actual));
      ASSERT_GT(expected.frames(), 10000);
      if (start == kZero) {
        ASSERT_EQ(actual.frames(), expected.frames());
        EXPECT_TRUE(actual.samples == expected.samples);
        continue;
      }
      EXPECT_NEAR(actual.frames(), expected.frames(), 48);
      EXPECT_LE(std::abs(Align(expected.samples, actual.samples, 100).lag), 48);
      // Block times are whole milliseconds; ffmpeg writes Opus block times
      // up to a millisecond off (and the start falls between two samples),
      // and Vorbis block times up to 128 samples after the frame's first one.
      const int64_t first = start.numerator() * 48000 / static_cast<int64_t>(start.denominator());
      const int64_t margin = 300;
      const int64_t count = std::min<int64_t>(actual.frames() + margin,
                                              static_cast<int64_t>(reference.size() / 2) - first);
      const Alignment alignment =
          Align(Slice(reference, first - margin, count), actual.samples, 2 * margin);
      if (c.opus) {
        EXPECT_LE(std::abs(alignment.lag + margin), 48 + 1);
      } else {
        EXPECT_LE(std::abs(alignment.lag + margin), kStartTolerance);
      }
      // Two resamplers differ more on the 44.1 kHz sweep's high end.
      EXPECT_GE(alignment.snr_db, c.source.find("44k") != std::string::npos ? 25 : 30);
    }
  }
}

TEST(PCMAudioLoaderWebMTest, MonoIsDeliveredOnBothChannels) {
  for (const char* name : {"vp8_opus.webm", "vorbis_44k_mono.webm"}) {
    SCOPED_TRACE(name);
    const StereoSamples samples = LoadAll(TestDataPath(name));
    ASSERT_FALSE(samples.empty());
    int differences = 0;
    int loud = 0;
    for (size_t i = 0; i < samples.size(); i += 2) {
      differences += samples[i] != samples[i + 1];
      loud += std::abs(samples[i]) > 1000;
    }
    EXPECT_EQ(differences, 0);
    EXPECT_GT(loud, 1000);
  }
}

TEST(PCMAudioLoaderWebMTest, TimeRangeValidation) {
  struct Case {
    RationalNumber start;
    RationalNumber end;
    bool valid;
  };
  const Case cases[] = {
      {RationalNumber(-1, 2), kUndefinedTime, false},
      {RationalNumber(1, 1), RationalNumber(96001, 96000), false},
      {RationalNumber(1, 1), RationalNumber(1, 2), false},
      {RationalNumber(0, 0), kUndefinedTime, false},
      {RationalNumber(1, 1), RationalNumber(48001, 48000), true},
      {RationalNumber(1, 1), kUndefinedTime, true},
  };
  const std::string path = TestDataPath("opus_48k_stereo.webm");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start.ToString() + " to " + c.end.ToString());
    ScopedLogCapture log;
    PCMAudioLoaderWebM loader;
    RecordingReceiver receiver;
    EXPECT_EQ(Load(&loader, path, c.start, c.end, &receiver), c.valid);
    EXPECT_EQ(log.Contains("invalid time range"), !c.valid);
    if (c.valid) {
      EXPECT_GE(receiver.frames(), 1);
    } else {
      EXPECT_EQ(receiver.calls, 0);
    }
  }
}

// A demuxer that claims a longer duration than its file's.
class LongerDemuxer : public WebMDemuxer {
 public:
  int64_t GetDuration() override { return 3500000000; }
};

class LongerLoader : public PCMAudioLoaderWebM {
 protected:
  WebMDemuxer* CreateDemuxer() override { return new LongerDemuxer(); }
};

TEST(PCMAudioLoaderWebMTest, StartsNearTheEndOfTheStream) {
  // The Opus fixture lasts 3.008 s; its last two frames have the block
  // times 2.981 s and 3.001 s and hold 960 frames each.
  struct Case {
    const char* file;
    bool longer;
    RationalNumber start;
    bool result;
    int64_t frames;
    const char* message;
  };
  // The Opus audio ends at 3 s, before the file's duration: the rest of
  // the last packet is padding. Block times are rounded to milliseconds, so
  // a range that starts mid-stream may be a millisecond (48 frames) off.
  const Case cases[] = {
      {"opus_48k_stereo.webm", false, RationalNumber(3008, 1000), true, 0, nullptr},
      {"opus_48k_stereo.webm", false, RationalNumber(4, 1), true, 0, nullptr},
      // 10 ms before the end of the audio.
      {"opus_48k_stereo.webm", false, RationalNumber(2990, 1000), true, 480 + 48, nullptr},
      // Past the last frame's samples but before the duration.
      {"opus_48k_stereo.webm", false, RationalNumber(3005, 1000), false, 0,
       "frame at 3.001s contains fewer samples than expected"},
      {"opus_48k_stereo.webm", true, RationalNumber(3030, 1000), false, 0,
       "frame at 3.001s contains fewer samples than expected"},
      // In the last Vorbis packet (3.002 s), up to the duration (3.003 s).
      {"vorbis_48k_stereo.webm", false, RationalNumber(30025, 10000), true, 24, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " from " + c.start.ToString());
    ScopedLogCapture log;
    std::unique_ptr<PCMAudioLoaderWebM> loader(c.longer ? new LongerLoader()
                                                        : new PCMAudioLoaderWebM());
    RecordingReceiver receiver;
    EXPECT_EQ(Load(loader.get(), TestDataPath(c.file), c.start, kUndefinedTime, &receiver),
              c.result);
    EXPECT_EQ(receiver.frames(), c.frames);
    if (c.message) {
      EXPECT_TRUE(log.Contains(c.message));
    } else {
      EXPECT_FALSE(log.Contains("Failed"));
    }
  }
}

TEST(PCMAudioLoaderWebMTest, AnnouncesWhatTheMediaHolds) {
  struct Case {
    RationalNumber start;
    RationalNumber end;
    int64_t reserved;
  };
  const Case cases[] = {
      {kZero, RationalNumber(1000, 1), 144385},  // 3.008 s, not 1000 s
      {RationalNumber(1, 1), kUndefinedTime, 96385},
      {RationalNumber(1, 2), RationalNumber(1, 1), 24001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start.ToString() + " to " + c.end.ToString());
    PCMAudioLoaderWebM loader;
    RecordingReceiver receiver;
    ASSERT_TRUE(Load(&loader, TestDataPath("opus_48k_stereo.webm"), c.start, c.end, &receiver));
    EXPECT_EQ(receiver.reserved, c.reserved);
    EXPECT_LE(receiver.frames(), c.reserved);
  }
}

// Records the Opus packets it decodes.
class CountingOpusLoader : public PCMAudioLoaderWebM {
 public:
  int packets = 0;
  int empty_packets = 0;

 protected:
  int OpusDecode(OpusDecoder* decoder, const unsigned char* data, opus_int32 length,
                 opus_int16* pcm, int frame_size, int decode_fec) override {
    ++packets;
    if (data == nullptr || length == 0) ++empty_packets;
    return PCMAudioLoaderWebM::OpusDecode(decoder, data, length, pcm, frame_size, decode_fec);
  }
};

TEST(PCMAudioLoaderWebMTest, DecodesEveryPacketAndNothingMore) {
  CountingOpusLoader loader;
  RecordingReceiver receiver;
  ASSERT_TRUE(Load(&loader, TestDataPath("opus_48k_stereo.webm"), kZero, kUndefinedTime,
                   &receiver));
  EXPECT_EQ(loader.packets, 151);
  EXPECT_EQ(loader.empty_packets, 0);
  // 151 packets of 960 frames, less the pre-skip and the end's padding.
  EXPECT_EQ(receiver.frames(), 144000);
}

// A demuxer whose track claims 48000 Hz stereo, whatever the file holds.
class ClaimingDemuxer : public WebMDemuxer {
 public:
  bool GetAudioProperties(AudioTrackInfo* info) override {
    if (!WebMDemuxer::GetAudioProperties(info)) return false;
    info->sampling_rate = 48000;
    info->channels = 2;
    return true;
  }
};

class ClaimingLoader : public PCMAudioLoaderWebM {
 protected:
  WebMDemuxer* CreateDemuxer() override { return new ClaimingDemuxer(); }
};

int CountLines(const ScopedLogCapture& log, const std::string& text) {
  int count = 0;
  for (const std::string& line : log.Lines()) count += line.find(text) != std::string::npos;
  return count;
}

TEST(PCMAudioLoaderWebMTest, VorbisLayoutComesFromTheStreamHeaders) {
  ScopedLogCapture log;
  ClaimingLoader loader;
  RecordingReceiver receiver;
  ASSERT_TRUE(Load(&loader, TestDataPath("vorbis_44k_mono.webm"), RationalNumber(1, 1),
                   RationalNumber(2, 1), &receiver));
  // Still resampled from 44100 Hz and still mono on both channels.
  EXPECT_EQ(receiver.calls, 1);
  EXPECT_EQ(receiver.frames(), 48000);
  for (size_t i = 0; i < receiver.samples.size(); i += 2) {
    ASSERT_EQ(receiver.samples[i], receiver.samples[i + 1]) << "frame " << i / 2;
  }
  EXPECT_EQ(CountLines(log, "names 48000 Hz for its Vorbis track, whose header gives 44100 Hz"),
            1);
}

// Replaces the Vorbis decoder's first five samples of each delivery by
// chosen values.
class ChosenSamplesLoader : public PCMAudioLoaderWebM {
 public:
  static constexpr int kCount = 6;
  float left[kCount] = {1.01f, -1.01f, 0.5f, -0.5f, std::numeric_limits<float>::quiet_NaN(),
                        -1.0f};
  float right[kCount] = {0.0f, 1.0f, 0.25f, -0.25f, 0.0f, 2.0f};

 protected:
  int VorbisSynthesisPcmout(vorbis_dsp_state* state, float*** pcm) override {
    const int available = PCMAudioLoaderWebM::VorbisSynthesisPcmout(state, pcm);
    if (available < kCount) return available;
    channels_[0] = left;
    channels_[1] = right;
    *pcm = channels_;
    return kCount;
  }

 private:
  float* channels_[2];
};

TEST(PCMAudioLoaderWebMTest, VorbisSamplesAreRoundedAndClamped) {
  ChosenSamplesLoader loader;
  RecordingReceiver receiver;
  ASSERT_TRUE(Load(&loader, TestDataPath("vorbis_48k_stereo.webm"), kZero,
                   RationalNumber(6, 48000), &receiver));
  const StereoSamples expected = {32767, 0,     -32768, 32767, 16384, 8192,
                                  -16384, -8192, 0,      0,     -32768, 32767};
  EXPECT_EQ(receiver.samples, expected);
}

enum class Failing {
  kOpusCreate,
  kOpusDecode,
  kVorbisHeader,
  kVorbisInit,
  kVorbisBlockInit,
  kVorbisSynthesis,
  kVorbisBlockin,
  kVorbisPcmout,
  kVorbisRead,
  kResamplerInit,
  kResample,
};

class FailingLoader : public PCMAudioLoaderWebM {
 public:
  explicit FailingLoader(Failing failing) : failing_(failing) {}

 protected:
  OpusDecoder* OpusDecoderCreate(opus_int32 rate, int channels, int* error) override {
    if (failing_ != Failing::kOpusCreate) {
      return PCMAudioLoaderWebM::OpusDecoderCreate(rate, channels, error);
    }
    *error = OPUS_ALLOC_FAIL;
    return nullptr;
  }
  int OpusDecode(OpusDecoder* decoder, const unsigned char* data, opus_int32 length,
                 opus_int16* pcm, int frame_size, int fec) override {
    if (failing_ == Failing::kOpusDecode) return OPUS_INVALID_PACKET;
    return PCMAudioLoaderWebM::OpusDecode(decoder, data, length, pcm, frame_size, fec);
  }
  int VorbisSynthesisHeaderin(vorbis_info* info, vorbis_comment* comment,
                              ogg_packet* packet) override {
    if (failing_ == Failing::kVorbisHeader) return OV_EBADHEADER;
    return PCMAudioLoaderWebM::VorbisSynthesisHeaderin(info, comment, packet);
  }
  int VorbisSynthesisInit(vorbis_dsp_state* state, vorbis_info* info) override {
    if (failing_ == Failing::kVorbisInit) return 1;
    return PCMAudioLoaderWebM::VorbisSynthesisInit(state, info);
  }
  int VorbisBlockInit(vorbis_dsp_state* state, vorbis_block* block) override {
    if (failing_ == Failing::kVorbisBlockInit) return -1;
    return PCMAudioLoaderWebM::VorbisBlockInit(state, block);
  }
  int VorbisSynthesis(vorbis_block* block, ogg_packet* packet) override {
    if (failing_ == Failing::kVorbisSynthesis) return OV_ENOTAUDIO;
    return PCMAudioLoaderWebM::VorbisSynthesis(block, packet);
  }
  int VorbisSynthesisBlockin(vorbis_dsp_state* state, vorbis_block* block) override {
    if (failing_ == Failing::kVorbisBlockin) return OV_EINVAL;
    return PCMAudioLoaderWebM::VorbisSynthesisBlockin(state, block);
  }
  int VorbisSynthesisPcmout(vorbis_dsp_state* state, float*** pcm) override {
    if (failing_ == Failing::kVorbisPcmout) return OV_EINVAL;
    return PCMAudioLoaderWebM::VorbisSynthesisPcmout(state, pcm);
  }
  int VorbisSynthesisRead(vorbis_dsp_state* state, int samples) override {
    if (failing_ == Failing::kVorbisRead) return OV_EINVAL;
    return PCMAudioLoaderWebM::VorbisSynthesisRead(state, samples);
  }
  SpeexResamplerState* SpeexResamplerInit(spx_uint32_t channels, spx_uint32_t in_rate,
                                          spx_uint32_t out_rate, int quality,
                                          int* error) override {
    if (failing_ != Failing::kResamplerInit) {
      return PCMAudioLoaderWebM::SpeexResamplerInit(channels, in_rate, out_rate, quality, error);
    }
    *error = RESAMPLER_ERR_ALLOC_FAILED;
    return nullptr;
  }
  int SpeexResamplerProcessInterleavedInt(SpeexResamplerState* state, const spx_int16_t* in,
                                          spx_uint32_t* in_frames, spx_int16_t* out,
                                          spx_uint32_t* out_frames) override {
    if (failing_ == Failing::kResample) return RESAMPLER_ERR_INVALID_ARG;
    return PCMAudioLoaderWebM::SpeexResamplerProcessInterleavedInt(state, in, in_frames, out,
                                                                   out_frames);
  }

 private:
  const Failing failing_;
};

TEST(PCMAudioLoaderWebMTest, LibraryFailuresFailTheLoad) {
  struct Case {
    Failing failing;
    const char* file;
    const char* message;
  };
  const Case cases[] = {
      {Failing::kOpusCreate, "opus_48k_stereo.webm", "Failed to create an Opus decoder: -7"},
      {Failing::kOpusDecode, "opus_48k_stereo.webm",
       "Decoding the Opus frame at 0s failed with error: -4"},
      {Failing::kVorbisHeader, "vorbis_48k_stereo.webm", "Failed to upload a Vorbis header: -133"},
      {Failing::kVorbisInit, "vorbis_48k_stereo.webm",
       "Failed to initialize the Vorbis DSP state: 1"},
      {Failing::kVorbisBlockInit, "vorbis_48k_stereo.webm",
       "Failed to initialize a Vorbis block: -1"},
      {Failing::kVorbisSynthesis, "vorbis_48k_stereo.webm",
       "Failed to synthesize a Vorbis block for the frame at 0s: -135"},
      {Failing::kVorbisBlockin, "vorbis_48k_stereo.webm",
       "Failed to upload the Vorbis block for the frame at 0s: -131"},
      {Failing::kVorbisPcmout, "vorbis_48k_stereo.webm",
       "Failed to decode Vorbis audio data from the frame at 0s: -131"},
      {Failing::kVorbisRead, "vorbis_48k_stereo.webm",
       "Failed to notify the Vorbis decoder that samples were consumed"},
      {Failing::kResamplerInit, "vorbis_44k_mono.webm", "Failed to initialize a resampler: 1"},
      {Failing::kResample, "vorbis_44k_mono.webm", "Resampling failed with error: 3 for "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ScopedLogCapture log;
    FailingLoader loader(c.failing);
    RecordingReceiver receiver;
    EXPECT_FALSE(Load(&loader, TestDataPath(c.file), kZero, kUndefinedTime, &receiver));
    EXPECT_TRUE(log.Contains(c.message));
    EXPECT_EQ(receiver.calls, 0);
  }
}

// Fails one library call from its `fail_from`th call on, while small
// chunks are being resampled on other threads.
class LateFailingLoader : public ChunksLoader {
 public:
  LateFailingLoader(Failing failing, int fail_from)
      : ChunksLoader(1000, 4), failing_(failing), fail_from_(fail_from) {}

 protected:
  int VorbisSynthesis(vorbis_block* block, ogg_packet* packet) override {
    if (failing_ == Failing::kVorbisSynthesis && ++calls_ >= fail_from_) return OV_ENOTAUDIO;
    return PCMAudioLoaderWebM::VorbisSynthesis(block, packet);
  }
  SpeexResamplerState* SpeexResamplerInit(spx_uint32_t channels, spx_uint32_t in_rate,
                                          spx_uint32_t out_rate, int quality,
                                          int* error) override {
    if (failing_ == Failing::kResamplerInit && ++calls_ >= fail_from_) {
      *error = RESAMPLER_ERR_ALLOC_FAILED;
      return nullptr;
    }
    return PCMAudioLoaderWebM::SpeexResamplerInit(channels, in_rate, out_rate, quality, error);
  }

 private:
  const Failing failing_;
  const int fail_from_;
  std::atomic<int> calls_{0};
};

TEST(PCMAudioLoaderWebMTest, FailuresWhileChunksAreResampledFailTheLoad) {
  struct Case {
    Failing failing;
    int fail_from;
    const char* message;
  };
  // The decoding stops with chunks queued and running; a chunk's own
  // resampler, made on a resampling thread, cannot be made.
  const Case cases[] = {
      {Failing::kVorbisSynthesis, 60, "Failed to synthesize a Vorbis block for the frame at "},
      {Failing::kResamplerInit, 20, "Resampling failed with error: 1 for "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ScopedLogCapture log;
    LateFailingLoader loader(c.failing, c.fail_from);
    RecordingReceiver receiver;
    EXPECT_FALSE(Load(&loader, TestDataPath("vorbis_44k_mono.webm"), kZero, kUndefinedTime,
                      &receiver));
    EXPECT_TRUE(log.Contains(c.message));
    EXPECT_EQ(receiver.calls, 0);
  }
}

// A copy of a fixture with `length` bytes at `offset` set to `value`.
std::string DamagedCopy(const ScopedTempDir& dir, const char* name, size_t offset, size_t length,
                        char value) {
  std::string content = lwv_test::ReadTextFile(TestDataPath(name));
  content.replace(offset, length, length, value);
  const std::string path = dir.Join("damaged_" + std::to_string(offset) + "_" + name);
  lwv_test::WriteTextFile(path, content);
  return path;
}

// A copy of a Vorbis fixture whose identification header claims `rate`.
std::string VorbisWithRate(const ScopedTempDir& dir, const char* name, uint32_t rate) {
  std::string content = lwv_test::ReadTextFile(TestDataPath(name));
  const size_t header = content.find("\x01vorbis");
  if (header == std::string::npos) return std::string();
  for (int i = 0; i < 4; ++i) content[header + 12 + i] = static_cast<char>(rate >> (8 * i));
  const std::string path = dir.Join("rate_" + std::to_string(rate) + "_" + name);
  lwv_test::WriteTextFile(path, content);
  return path;
}

TEST(PCMAudioLoaderWebMTest, VorbisRatesOutsideTheCodecsAreRefused) {
  ScopedTempDir dir;
  struct Case {
    uint32_t rate;
    bool valid;
  };
  // Rates are refused before the resampler is made, which took 30 s for a
  // quarter of a second at the highest.
  const Case cases[] = {{536878912, false}, {192001, false}, {7999, false}, {8000, true},
                        {192000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    const std::string path = VorbisWithRate(dir, "vorbis_44k_mono.webm", c.rate);
    ASSERT_FALSE(path.empty());
    ScopedLogCapture log;
    PCMAudioLoaderWebM loader;
    RecordingReceiver receiver;
    EXPECT_EQ(Load(&loader, path, kZero, RationalNumber(1, 4), &receiver),
              c.valid);
    EXPECT_EQ(log.Contains("Failed to create a Vorbis decoder: input file has a sampling rate of " +
                           std::to_string(c.rate) + " Hz, outside 8000 to 192000 Hz"),
              !c.valid);
  }
}

// A copy of the 44.1 kHz Vorbis fixture's first cluster whose first block
// lies at -2^61 ns, the earliest time the demuxer accepts: a timecode scale
// of 2^46 ns puts the block timecode -32768 there, and the later blocks
// 2^46 ns (about 20 hours) apart from 0; the duration is 7 s. The samples
// from there to the start counted in nanoseconds overflowed 64 bits.
std::string VorbisFarBeforeItsStart(const ScopedTempDir& dir) {
  using lwv_test::relacer_internal::EightBytes;
  using lwv_test::relacer_internal::Element;
  using lwv_test::relacer_internal::ElementBytes;
  using lwv_test::relacer_internal::ReadElement;
  using lwv_test::relacer_internal::TrackNumberLength;
  const uint64_t scale = uint64_t{1} << 46;
  const double duration_ticks = 7e9 / static_cast<double>(scale);
  uint64_t duration_bits = 0;
  memcpy(&duration_bits, &duration_ticks, sizeof(duration_bits));
  std::string body = ElementBytes(0x1549A966, ElementBytes(0x2AD7B1, EightBytes(scale)) +
                                                  ElementBytes(0x4489, EightBytes(duration_bits)));

  std::string ebml;
  std::string segment;
  if (!lwv_test::relacer_internal::SplitSegment(
          lwv_test::ReadTextFile(TestDataPath("vorbis_44k_mono.webm")), &ebml, &segment)) {
    return std::string();
  }
  Element element;
  for (size_t pos = 0; pos < segment.size() && ReadElement(segment, pos, &element);
       pos += element.header_size + element.size) {
    if (element.id == 0x1654AE6B) body += segment.substr(pos, element.header_size + element.size);
    if (element.id != 0x1F43B675) continue;
    std::string cluster = ElementBytes(0xE7, EightBytes(0));
    const std::string blocks = segment.substr(pos + element.header_size, element.size);
    Element child;
    int index = 0;
    for (size_t at = 0; at < blocks.size() && ReadElement(blocks, at, &child);
         at += child.header_size + child.size) {
      if (child.id != 0xA3) continue;
      std::string block = blocks.substr(at + child.header_size, child.size);
      const size_t timecode = TrackNumberLength(static_cast<uint8_t>(block[0]));
      const uint16_t ticks = index == 0 ? 0x8000 : static_cast<uint16_t>(index);
      block[timecode] = static_cast<char>(ticks >> 8);
      block[timecode + 1] = static_cast<char>(ticks & 0xFF);
      cluster += ElementBytes(0xA3, block);
      ++index;
    }
    body += ElementBytes(0x1F43B675, cluster);
    break;
  }
  const std::string path = dir.Join("far_before_its_start.webm");
  lwv_test::WriteTextFile(path, ebml + ElementBytes(0x18538067, body));
  return path;
}

TEST(PCMAudioLoaderWebMTest, BadFilesFailClearly) {
  ScopedTempDir dir;
  const std::string text_file = dir.Join("notes.webm");
  lwv_test::WriteTextFile(text_file, "These are notes, not a media file.\n");
  // A Matroska file whose audio is FLAC, which the shell does not decode.
  const std::string flac_file = dir.Join("flac.webm");
  ASSERT_EQ(lwv_test::RunProgram({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                  "sine=duration=0.5", "-c:a", "flac", "-f", "matroska",
                                  flac_file},
                                 "", nullptr),
            0);
  struct Case {
    std::string path;
    const char* message;
  };
  const Case cases[] = {
      {TestDataPath("truncated.webm"), "file is not a WebM file or is corrupt"},
      {text_file, "file is not a WebM file or is corrupt"},
      {dir.Join("missing.webm"), "file is not a WebM file or is corrupt"},
      // Zeros over block headers in the first cluster.
      {DamagedCopy(dir, "opus_48k_stereo.webm", 3000, 600, '\0'),
       "file is not a WebM file or is corrupt"},
      // The first Opus packet (bytes 517 to 812) made unreadable.
      {DamagedCopy(dir, "opus_48k_stereo.webm", 517, 296, '\xff'),
       "Decoding the Opus frame at 0s failed with error: -4"},
      // Noise in the Vorbis setup header.
      {DamagedCopy(dir, "vorbis_48k_stereo.webm", 420, 200, '\x55'),
       "Failed to upload a Vorbis header"},
      {TestDataPath("vp8_30000_1001.webm"), "during PCM decoding"},
      {flac_file, "unsupported audio codec"},
      {VorbisFarBeforeItsStart(dir), "s contains fewer samples than expected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ScopedLogCapture log;
    PCMAudioLoaderWebM loader;
    RecordingReceiver receiver;
    EXPECT_FALSE(Load(&loader, c.path, kZero, kUndefinedTime, &receiver));
    EXPECT_TRUE(log.Contains(c.message));
    EXPECT_EQ(receiver.calls, 0);
  }
}

}  // namespace
}  // namespace audio_video
}  // namespace lwv_shell
