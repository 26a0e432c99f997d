// Video properties of the WebM fixtures agree with ffprobe, frame rates
// snap to the broadcast fractions, and files without video or that are no
// WebM are refused.

#include "shell/audio_video/video_properties_webm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "tests/shell/audio_video/webm_test_data.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace lwv_shell {
namespace audio_video {
namespace {

using core::RationalNumber;
using lwv_test::ScopedLogCapture;
using lwv_test::TestDataPath;

TEST(VideoPropertiesWebMTest, MatchFfprobe) {
  for (const char* name : {"vp8_opus.webm", "vp8_30000_1001.webm"}) {
    SCOPED_TRACE(name);
    const std::string path = TestDataPath(name);
    // Probe reads the fixture with ffprobe; its facts are what the reader must report.
    const lwv_test::ProbedFacts facts = lwv_test::Probe(path);
    ASSERT_TRUE(facts.has_video);
    VideoPropertiesWebM reader;
    VideoProperties properties;
    ASSERT_TRUE(reader.GetVideoProperties(path.c_str(), &properties));
    // The rational duration is compared as a quotient against ffprobe's seconds.
    EXPECT_DOUBLE_EQ(static_cast<double>(properties.duration.numerator()) /
                         properties.duration.denominator(),
                     facts.duration);
    EXPECT_EQ(properties.frame_rate.ToString(), facts.frame_rate);
    EXPECT_EQ(properties.display_width, facts.width);
    EXPECT_EQ(properties.display_height, facts.height);
    EXPECT_EQ(properties.has_audio, facts.has_audio);
    EXPECT_EQ(properties.codec, "VP8");
  }
}

TEST(VideoPropertiesWebMTest, FrameRatesSnapToBroadcastFractions) {
  struct Case {
    double rate;
    RationalNumber expected;
  };
  // Rates near a broadcast rate take its exact fraction, as 29.975 takes 30000/1001 and 60.009
  // takes 60/1. Others, such as 29.95, which lies 0.02 from 30000/1001, become the rate rounded to
  // thousandths and reduced: 29.950 is 599/20 and 12.3456 becomes 12.346, or 6173/500.
  const Case cases[] = {
      {23.976, RationalNumber(24000, 1001)}, {24.005, RationalNumber(24, 1)},
      {29.975, RationalNumber(30000, 1001)}, {29.95, RationalNumber(599, 20)},
      {30.0, RationalNumber(30, 1)},         {59.94, RationalNumber(60000, 1001)},
      {60.009, RationalNumber(60, 1)},       {25.0, RationalNumber(25, 1)},
      {12.3456, RationalNumber(6173, 500)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    const RationalNumber snapped = VideoPropertiesWebM::SnapFrameRate(c.rate);
    EXPECT_EQ(snapped.numerator(), c.expected.numerator());
    EXPECT_EQ(snapped.denominator(), c.expected.denominator());
  }
  // A NaN rate yields an invalid rational, not a fraction.
  EXPECT_FALSE(
      VideoPropertiesWebM::SnapFrameRate(std::numeric_limits<double>::quiet_NaN()).IsValid());
}

TEST(VideoPropertiesWebMTest, RefusalsSayWhy) {
  lwv_test::ScopedTempDir dir;
  // A text file with a WebM name, so it is refused by its content.
  const std::string text = dir.Join("notes.webm");
  ASSERT_TRUE(lwv_test::WriteTextFile(text, "plain text\n"));
  struct Case {
    std::string path;
    bool with_output;
    const char* message;
  };
  const Case cases[] = {
      {TestDataPath("vp8_opus.webm"), false, "Invalid properties passed to GetVideoProperties"},
      {"", true, "Invalid file path passed to GetVideoProperties"},
      {text, true, ": file is not a WebM file or is corrupt"},
      {TestDataPath("opus_48k_stereo.webm"), true, "could not retrieve video properties from"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ScopedLogCapture log;
    VideoPropertiesWebM reader;
    VideoProperties properties;
    EXPECT_FALSE(reader.GetVideoProperties(c.path.c_str(), c.with_output ? &properties : nullptr));
    EXPECT_TRUE(log.Contains(c.message));
    // In every case the width stays at 0, as it was when the properties were constructed.
    EXPECT_EQ(properties.display_width, 0);
  }
}

}  // namespace
}  // namespace audio_video
}  // namespace lwv_shell
