// The PCM buffer: sample intake and conversion, fades, waveforms (of chosen
// samples and of real decoded audio) and loading with its failures.

#include "shell/audio_video/pcm_audio_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/shell/audio_video/webm_relacer.h"
#include "tests/shell/audio_video/webm_test_data.h"
#include "shell/audio_video/pcm_audio_loader_webm.h"
#include "shell/audio_video/webm_demuxer.h"
#include "tests/support/address_space_limit.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace lwv_shell {
namespace audio_video {
namespace {

using core::kUndefinedTime;
using core::RationalNumber;
using lwv_test::ScopedLogCapture;
using lwv_test::TestDataPath;

const RationalNumber kZero(0, 1);

std::vector<int16_t> Left(const PCMAudioBuffer& buffer) {
  return std::vector<int16_t>(buffer.left_samples(),
                              buffer.left_samples() + buffer.GetSampleCount());
}
std::vector<int16_t> Right(const PCMAudioBuffer& buffer) {
  return std::vector<int16_t>(buffer.right_samples(),
                              buffer.right_samples() + buffer.GetSampleCount());
}

// A buffer holding the given planes exactly.
void Fill(PCMAudioBuffer* buffer, const std::vector<float>& left, const std::vector<float>& right) {
  ASSERT_TRUE(buffer->SetSamples(left, right));
}

TEST(PCMAudioBufferTest, AddSamplesTakesWholeLittleEndianFrames) {
  PCMAudioBuffer buffer;
  const uint8_t frames[] = {0x01, 0x00, 0xFF, 0xFF, 0x00, 0x80, 0xFF, 0x7F};
  ASSERT_TRUE(buffer.AddSamples(frames, 8));
  EXPECT_EQ(Left(buffer), (std::vector<int16_t>{1, -32768}));
  EXPECT_EQ(Right(buffer), (std::vector<int16_t>{-1, 32767}));

  ScopedLogCapture log;
  EXPECT_FALSE(buffer.AddSamples(frames, 6));
  EXPECT_FALSE(buffer.AddSamples(frames, 0));
  EXPECT_FALSE(buffer.AddSamples(frames, -4));
  EXPECT_FALSE(buffer.AddSamples(nullptr, 4));
  EXPECT_TRUE(log.Contains("PCMAudioBuffer::AddSamples passed invalid buffer data parameters"));
  EXPECT_EQ(buffer.GetSampleCount(), 2);
}

// A loader takes the empty planes and gives them back filled; planes of
// unequal length are refused, and the buffer keeps its own.
TEST(PCMAudioBufferTest, SwapPlanesExchangesEqualPlanesOnly) {
  PCMAudioBuffer buffer;
  ASSERT_TRUE(buffer.ReserveFrames(1000));
  SampleVector<int16_t> left;
  SampleVector<int16_t> right;
  ASSERT_TRUE(buffer.SwapPlanes(&left, &right));
  EXPECT_TRUE(left.empty());
  left = {1, 2, 3};
  right = {-1, -2, -3};
  ASSERT_TRUE(buffer.SwapPlanes(&left, &right));
  EXPECT_EQ(Left(buffer), (std::vector<int16_t>{1, 2, 3}));
  EXPECT_EQ(Right(buffer), (std::vector<int16_t>{-1, -2, -3}));
  EXPECT_TRUE(left.empty() && right.empty());

  ScopedLogCapture log;
  SampleVector<int16_t> longer = {4, 5, 6, 7};
  EXPECT_FALSE(buffer.SwapPlanes(&longer, &right));
  EXPECT_TRUE(log.Contains("PCMAudioBuffer::SwapPlanes passed planes it cannot hold"));
  EXPECT_EQ(Left(buffer), (std::vector<int16_t>{1, 2, 3}));
  EXPECT_EQ(longer.size(), 4u);
}

TEST(PCMAudioBufferTest, SetSamplesClampsAndCutsTowardZero) {
  PCMAudioBuffer buffer;
  Fill(&buffer, {40000.0f, -40000.0f, 1.9f, -1.9f, std::numeric_limits<float>::quiet_NaN()},
       {32767.5f, -32768.5f, 0.4f, -0.4f, -std::numeric_limits<float>::infinity()});
  EXPECT_EQ(Left(buffer), (std::vector<int16_t>{32767, -32768, 1, -1, 0}));
  EXPECT_EQ(Right(buffer), (std::vector<int16_t>{32767, -32768, 0, 0, -32768}));

  ScopedLogCapture log;
  EXPECT_FALSE(buffer.SetSamples({1.0f, 2.0f}, {1.0f}));
  EXPECT_TRUE(log.Contains("Audio buffer SetSamples failed. Invalid vector sizes: left sample "
                           "count=2 right sample count=1"));
  EXPECT_EQ(buffer.GetSampleCount(), 5);
  EXPECT_TRUE(buffer.SetSamples({}, {}));
  EXPECT_EQ(buffer.GetSampleCount(), 0);
}

TEST(PCMAudioBufferTest, FadesRampTheGain) {
  PCMAudioBuffer buffer;
  Fill(&buffer, std::vector<float>(96000, 10000.0f), std::vector<float>(96000, -10000.0f));
  ASSERT_TRUE(buffer.CreateFades(48000, 0, 0.0f, 1.0f, 1.0f, 1.0f));
  const std::vector<int16_t> left = Left(buffer);
  const std::vector<int16_t> right = Right(buffer);
  EXPECT_EQ(left[0], 0);
  EXPECT_EQ(left[24000], 5000);
  EXPECT_EQ(right[24000], -5000);
  EXPECT_EQ(left[47999], 9999);
  for (size_t i = 48000; i < left.size(); ++i) ASSERT_EQ(left[i], 10000) << i;

  // Gains outside 0..1 are clamped; the fade-out ends exactly on its end
  // gain and starts one step below its start gain.
  struct Case {
    float in_start, in_end, out_start, out_end;
    std::vector<int16_t> expected;
  };
  const Case cases[] = {
      {2.0f, 2.0f, 1.0f, 1.0f, {1000, 1000, 1000, 1000, 1000, 1000}},
      {-0.5f, -0.5f, 1.0f, 1.0f, {0, 0, 1000, 1000, 1000, 1000}},
      {1.0f, 1.0f, 1.0f, 0.0f, {1000, 1000, 750, 500, 250, 0}},
      {0.0f, 1.0f, 1.0f, 0.0f, {0, 500, 750, 500, 250, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected[2]);
    PCMAudioBuffer small;
    Fill(&small, std::vector<float>(6, 1000.0f), std::vector<float>(6, 1000.0f));
    ASSERT_TRUE(small.CreateFades(2, 4, c.in_start, c.in_end, c.out_start, c.out_end));
    EXPECT_EQ(Left(small), c.expected);
  }
}

TEST(PCMAudioBufferTest, FadesLongerThanTheBufferAreRefused) {
  ScopedLogCapture log;
  PCMAudioBuffer buffer;
  EXPECT_FALSE(buffer.CreateFades(0, 0, 1, 1, 1, 1));
  EXPECT_TRUE(log.Contains("CreateFades failed: buffer has no samples"));
  Fill(&buffer, {100, 100, 100}, {100, 100, 100});
  EXPECT_FALSE(buffer.CreateFades(4, 0, 0, 1, 1, 1));
  EXPECT_TRUE(log.Contains("Invalid fade in sample count 4"));
  EXPECT_FALSE(buffer.CreateFades(0, 4, 0, 1, 1, 1));
  EXPECT_TRUE(log.Contains("Invalid fade out sample count 4"));
  EXPECT_EQ(Left(buffer), (std::vector<int16_t>{100, 100, 100}));
  EXPECT_TRUE(buffer.CreateFades(3, 3, 0, 1, 1, 0));  // overlapping fades both apply
  EXPECT_EQ(Left(buffer), (std::vector<int16_t>{0, 11, 0}));
}

TEST(PCMAudioBufferTest, WaveformBucketsAndValues) {
  PCMAudioBuffer buffer;
  // One sample per bucket shows the conversion of each value.
  Fill(&buffer, {-32768, 32767, 259, 258, -256, -255}, {0, 1, -1, 16384, -16384, 127});
  std::vector<int8_t> out = {42};  // appended to
  ASSERT_TRUE(buffer.GetWaveformData(6, &out));
  const std::vector<int8_t> expected = {42,                                           //
                                        -128, -128, 127, 127, 1, 1, 0, 0, -1, -1, 0, 0,  //
                                        0,    0,    0,   0,   0, 0, 63, 63, -64, -64, 0, 0};
  EXPECT_EQ(out, expected);

  // Two points over three frames: buckets [0, 0] and [1, 2].
  PCMAudioBuffer three;
  Fill(&three, {-32768, 32767, -32768}, {1000, -1000, 5000});
  std::vector<int8_t> left;
  std::vector<int8_t> right;
  ASSERT_TRUE(three.GetWaveformData(2, &left, &right));
  EXPECT_EQ(left, (std::vector<int8_t>{-128, -128, -128, 127}));
  EXPECT_EQ(right, (std::vector<int8_t>{3, 3, -3, 19}));

  ScopedLogCapture log;
  EXPECT_FALSE(three.GetWaveformData(4, &out));
  EXPECT_FALSE(three.GetWaveformData(0, &out));
  EXPECT_TRUE(log.Contains("GetWaveformData called with invalid number of samples: "
                           "num_samples=4 samples loaded=3 file="));
  PCMAudioBuffer empty;
  EXPECT_FALSE(empty.GetWaveformData(1, &out));
  EXPECT_TRUE(log.Contains("GetWaveformData called with no samples loaded for file"));
  EXPECT_EQ(out.size(), expected.size());
}

TEST(PCMAudioBufferTest, WaveformOfAToneAndOfSilence) {
  // The first second of the Opus fixture: a 440 Hz tone at half scale on
  // the left, silence on the right.
  PCMAudioBuffer buffer;
  const RationalNumber one(1, 1);
  ASSERT_TRUE(buffer.Load(TestDataPath("opus_48k_stereo.webm").c_str(), &kZero, &one));
  ASSERT_EQ(buffer.GetSampleCount(), 48000);
  std::vector<int8_t> left;
  std::vector<int8_t> right;
  ASSERT_TRUE(buffer.GetWaveformData(100, &left, &right));
  ASSERT_EQ(left.size(), 200u);
  // Half scale is -64 and 63; the codec adds a little to the peaks. The
  // first buckets hold the codec's start-up.
  for (size_t i = 10; i < left.size(); i += 2) {
    EXPECT_NEAR(left[i], -65, 2) << "bucket " << i / 2;
    EXPECT_NEAR(left[i + 1], 64, 2) << "bucket " << i / 2;
  }
  // The codec spreads the onset of the right channel's sweep at 1 s over
  // the last few milliseconds before it, far below one waveform step.
  for (size_t i = 0; i < right.size(); ++i) {
    EXPECT_NEAR(right[i], 0, i / 2 < 99 ? 0 : 1) << "bucket " << i / 2;
  }
}

TEST(PCMAudioBufferTest, LoadReplacesOrKeepsTheContents) {
  lwv_test::ScopedTempDir dir;
  const std::string mp4 = dir.Join("clip.mp4");
  ASSERT_TRUE(lwv_test::WriteTextFile(mp4, "x"));
  struct Case {
    const char* path;
    RationalNumber end;
    bool result;
    int frames;  // -1: the contents are kept
    const char* message;
  };
  const std::string opus = TestDataPath("opus_48k_stereo.webm");
  const std::string truncated = TestDataPath("truncated.webm");
  const Case cases[] = {
      {nullptr, kUndefinedTime, false, -1,
       "Invalid file path: file=null, start_time=0/1, end_time=-1/1"},
      {"", kUndefinedTime, false, -1, "Invalid file path: file=, start_time=0/1"},
      {mp4.c_str(), kUndefinedTime, false, -1, "Failed to create PCM audio loader: file="},
      {truncated.c_str(), kUndefinedTime, false, 0,
       "Failed to load PCM audio data: file="},
      {opus.c_str(), RationalNumber(1, 2), true, 24000, nullptr},
      // The room made in advance follows the media, not the range.
      {opus.c_str(), RationalNumber(1000000, 1), true, 144000, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path ? c.path : "null");
    ScopedLogCapture log;
    PCMAudioBuffer buffer;
    Fill(&buffer, {1, 2, 3}, {4, 5, 6});
    EXPECT_EQ(buffer.Load(c.path, &kZero, &c.end), c.result);
    EXPECT_EQ(buffer.GetSampleCount(), c.frames == -1 ? 3 : c.frames);
    if (c.message) {
      EXPECT_TRUE(log.Contains(c.message));
    }
  }
}

// A file that claims an hour: the buffer makes room for an hour in
// advance, which an address-space limit refuses; the load goes on without,
// also when resampled (the resampler's planes then grow as the output
// comes).
class HourLongDemuxer : public WebMDemuxer {
 public:
  int64_t GetDuration() override { return int64_t{3600} * 1000000000; }
};
class HourLongLoader : public PCMAudioLoaderWebM {
 protected:
  WebMDemuxer* CreateDemuxer() override { return new HourLongDemuxer(); }
};
class HourLongBuffer : public PCMAudioBuffer {
 protected:
  PCMAudioLoaderInterface* CreatePCMAudioLoader() override { return new HourLongLoader(); }
};

void LoadUnderMemoryLimitAndExit() {
  HourLongBuffer buffer;
  // Far less than the hour's 690 MB of room, far more than 3 s of audio.
  if (!lwv_test::LimitAddressSpaceAboveCurrent(200u << 20)) _exit(2);
  struct File {
    const char* name;
    int frames;  // to the stream's end, which the claimed hour does not cut
  };
  for (const File& file : {File{"opus_48k_stereo.webm", 144000},
                           File{"vorbis_44k_mono.webm", 144405}}) {
    const std::string path = TestDataPath(file.name);
    if (!buffer.Load(path.c_str(), &kZero, &kUndefinedTime)) _exit(1);
    if (buffer.GetSampleCount() != file.frames) _exit(3);
  }
  _exit(0);
}

TEST(PCMAudioBufferDeathTest, RoomThatCannotBeHadIsNotAFailure) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizers need their address space";
#endif
  EXPECT_EXIT(LoadUnderMemoryLimitAndExit(), testing::ExitedWithCode(0), "");
}

// A 280 KB Opus file that claims 12.5 hours and decodes to more than three
// hours of silence: the fixture's EBML header and track, and one cluster of
// blocks at time 0, each laced with 256 packets of six empty 20 ms frames
// (5760 samples each).
std::string OverlongOpus(const lwv_test::ScopedTempDir& dir) {
  using lwv_test::relacer_internal::EightBytes;
  using lwv_test::relacer_internal::Element;
  using lwv_test::relacer_internal::ElementBytes;
  using lwv_test::relacer_internal::ReadElement;
  const double duration_ms = 12.5 * 3600 * 1000;
  uint64_t duration_bits = 0;
  memcpy(&duration_bits, &duration_ms, sizeof(duration_bits));
  std::string body = ElementBytes(0x1549A966, ElementBytes(0x2AD7B1, EightBytes(1000000)) +
                                                  ElementBytes(0x4489, EightBytes(duration_bits)));
  std::string ebml;
  std::string segment;
  if (!lwv_test::relacer_internal::SplitSegment(
          lwv_test::ReadTextFile(TestDataPath("opus_48k_stereo.webm")), &ebml, &segment)) {
    return std::string();
  }
  Element element;
  for (size_t pos = 0; pos < segment.size() && ReadElement(segment, pos, &element);
       pos += element.header_size + element.size) {
    if (element.id == 0x1654AE6B) body += segment.substr(pos, element.header_size + element.size);
  }
  // Track 1, time 0, a key frame Xiph-laced: 256 frames, 255 sizes of 2.
  std::string block("\x81\x00\x00\x82\xff", 5);
  block += std::string(255, '\x02');
  for (int i = 0; i < 256; ++i) block += "\xfb\x06";
  std::string cluster = ElementBytes(0xE7, EightBytes(0));
  for (int i = 0; i < 360; ++i) cluster += ElementBytes(0xA3, block);
  body += ElementBytes(0x1F43B675, cluster);
  const std::string path = dir.Join("overlong.webm");
  if (!lwv_test::WriteTextFile(path, ebml + ElementBytes(0x18538067, body))) return std::string();
  return path;
}

// Under an address-space limit, so that keeping the decoded audio fails
// fast instead of taking the machine's memory. Exits 0 when each load gives
// what it should, else 10 plus the index of the first that did not.
void LoadLongAudioUnderMemoryLimitAndExit(const std::string& overlong) {
  if (!lwv_test::LimitAddressSpaceAboveCurrent(200u << 20)) _exit(2);
  struct Case {
    std::string path;
    RationalNumber end;
    bool result;
    int frames;
    const char* message;
  };
  const Case cases[] = {
      // Refused before decoding, for what the file claims.
      {overlong, kUndefinedTime, false, 0,
       "PCMAudioBuffer refuses to load 2160000001 frames, more than the 518400000 frames it "
       "holds at most"},
      {overlong, RationalNumber(10, 1), true, 480000, nullptr},
      {TestDataPath("opus_48k_stereo.webm"), kUndefinedTime, true, 144000, nullptr},
      // To its duration, 3.003 s, which cuts the last packet.
      {TestDataPath("vorbis_44k_mono.webm"), kUndefinedTime, true, 144144, nullptr},
  };
  int index = 0;
  for (const Case& c : cases) {
    ScopedLogCapture log;
    PCMAudioBuffer buffer;
    if (buffer.Load(c.path.c_str(), &kZero, &c.end) != c.result ||
        buffer.GetSampleCount() != c.frames || (c.message && !log.Contains(c.message))) {
      _exit(10 + index);
    }
    ++index;
  }
  _exit(0);
}

TEST(PCMAudioBufferDeathTest, AudioLongerThanALoadHoldsIsRefused) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizers need their address space";
#endif
  lwv_test::ScopedTempDir dir;
  const std::string overlong = OverlongOpus(dir);
  ASSERT_FALSE(overlong.empty());
  EXPECT_EXIT(LoadLongAudioUnderMemoryLimitAndExit(overlong), testing::ExitedWithCode(0), "");
}

// Frames beyond what the loader announced are refused, in both ways a
// loader hands them over.
TEST(PCMAudioBufferTest, FramesBeyondTheAnnouncedAreRefused) {
  PCMAudioBuffer buffer;
  ASSERT_TRUE(buffer.ReserveFrames(2));
  const uint8_t frames[12] = {};
  ScopedLogCapture log;
  EXPECT_FALSE(buffer.AddSamples(frames, 12));
  EXPECT_TRUE(log.Contains("PCMAudioBuffer refuses 3 frames, more than the 2 frames"));
  ASSERT_TRUE(buffer.AddSamples(frames, 8));
  EXPECT_FALSE(buffer.AddSamples(frames, 4));
  SampleVector<int16_t> left(3);
  SampleVector<int16_t> right(3);
  EXPECT_FALSE(buffer.SwapPlanes(&left, &right));
  EXPECT_EQ(buffer.GetSampleCount(), 2);
}

}  // namespace
}  // namespace audio_video
}  // namespace lwv_shell
