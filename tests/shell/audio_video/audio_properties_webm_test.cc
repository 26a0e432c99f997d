// Audio properties of the WebM fixtures agree with ffprobe; files without
// audio, without a duration, or that are no WebM at all are refused with a
// line that says why.

#include "shell/audio_video/audio_properties_webm.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "shell/audio_video/webm_demuxer.h"

#include "tests/shell/audio_video/webm_test_data.h"
#include "tests/support/log_capture.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace lwv_shell {
namespace audio_video {
namespace {

using lwv_test::ScopedLogCapture;
using lwv_test::ScopedTempDir;
using lwv_test::TestDataPath;

TEST(AudioPropertiesWebMTest, MatchFfprobe) {
  struct Case {
    const char* file;
    int bit_depth;  // as ffmpeg stored it for its input
  };
  const Case cases[] = {{"opus_48k_stereo.webm", 32},
                        {"vorbis_44k_mono.webm", 32},
                        {"vorbis_48k_stereo.webm", 32},
                        {"vp8_opus.webm", 16},
                        {"no_cues.webm", 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = TestDataPath(c.file);
    const lwv_test::ProbedFacts facts = lwv_test::Probe(path);
    ASSERT_TRUE(facts.has_audio);
    AudioPropertiesWebM reader;
    AudioProperties properties;
    ASSERT_TRUE(reader.GetAudioProperties(path.c_str(), &properties));
    EXPECT_DOUBLE_EQ(static_cast<double>(properties.duration.numerator()) /
                         properties.duration.denominator(),
                     facts.duration);
    EXPECT_EQ(properties.sample_rate, facts.sample_rate);
    EXPECT_EQ(properties.channels, facts.channels);
    EXPECT_EQ(properties.bit_depth, c.bit_depth);
    EXPECT_EQ(properties.bitrate, c.bit_depth * facts.channels * facts.sample_rate);
  }
}

// A demuxer of a real file whose track claims the values it is given.
class ClaimingDemuxer : public WebMDemuxer {
 public:
  explicit ClaimingDemuxer(const AudioTrackInfo& claim) : claim_(claim) {}
  bool GetAudioProperties(AudioTrackInfo* info) override {
    *info = claim_;
    return true;
  }

 private:
  const AudioTrackInfo claim_;
};

class ClaimingReader : public AudioPropertiesWebM {
 public:
  explicit ClaimingReader(const AudioTrackInfo& claim) : claim_(claim) {}

 protected:
  WebMDemuxer* CreateDemuxer() override { return new ClaimingDemuxer(claim_); }

 private:
  const AudioTrackInfo claim_;
};

// Track values the demuxer lets through (each within int) whose product
// overflowed 64 bits on the way to the bitrate, which saturates instead.
TEST(AudioPropertiesWebMTest, BitrateOfHugeTrackValuesSaturates) {
  const int kMax = std::numeric_limits<int>::max();
  struct Case {
    double rate;
    int channels;
    int bit_depth;
  };
  const Case cases[] = {{kMax, kMax, 32}, {kMax, kMax, kMax}, {48000, kMax, kMax}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels, "
                                    << c.bit_depth << " bits");
    AudioTrackInfo claim;
    claim.sampling_rate = c.rate;
    claim.channels = c.channels;
    claim.bit_depth = c.bit_depth;
    ClaimingReader reader(claim);
    AudioProperties properties;
    ASSERT_TRUE(
        reader.GetAudioProperties(TestDataPath("opus_48k_stereo.webm").c_str(), &properties));
    EXPECT_EQ(properties.bitrate, kMax);
  }
}

TEST(AudioPropertiesWebMTest, RefusalsSayWhy) {
  ScopedTempDir dir;
  const std::string text = dir.Join("notes.webm");
  ASSERT_TRUE(lwv_test::WriteTextFile(text, "plain text\n"));
  // Written to a pipe, ffmpeg can go back to fill in no duration.
  std::string live_bytes;
  ASSERT_EQ(lwv_test::RunProgram({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                  "sine=duration=1", "-c:a", "libopus", "-f", "webm", "-"},
                                 "", &live_bytes),
            0);
  const std::string live = dir.Join("live.webm");
  ASSERT_TRUE(lwv_test::WriteTextFile(live, live_bytes));
  struct Case {
    std::string path;
    bool with_output;
    const char* message;
  };
  const Case cases[] = {
      {TestDataPath("opus_48k_stereo.webm"), false,
       "Invalid properties passed to GetAudioProperties"},
      {"", true, "Invalid file path passed to GetAudioProperties"},
      {text, true, ": file is not a WebM file or is corrupt"},
      {TestDataPath("truncated.webm"), true, ": file is not a WebM file or is corrupt"},
      {TestDataPath("vp8_30000_1001.webm"), true, ": file does not contain audio"},
      {live, true, ": file gives no duration"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ScopedLogCapture log;
    AudioPropertiesWebM reader;
    AudioProperties properties;
    EXPECT_FALSE(reader.GetAudioProperties(c.path.c_str(), c.with_output ? &properties : nullptr));
    EXPECT_TRUE(log.Contains(c.message));
    EXPECT_EQ(properties.sample_rate, 0);
  }
}

}  // namespace
}  // namespace audio_video
}  // namespace lwv_shell
