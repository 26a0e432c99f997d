// The AAC exporter's argument checks and the cutting of long writes, with a
// recording encoder in place of the platform's (this platform has none).

#include "shell/audio_video/aac_audio_exporter_base.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/log_capture.h"

namespace lwv_shell {
namespace audio_video {
namespace {

using lwv_test::ScopedLogCapture;

// Records each call in place of encoding, so the tests can see how the base class checks arguments
// and splits writes before they reach the encoder.
class RecordingExporter : public AacAudioExporterBase {
 public:
  bool Finish() override { return true; }

  std::vector<std::string> initialized;  // path and bitrate of each call
  // Frame count of each WriteSamplesInternal call, in call order.
  std::vector<int> pieces;
  // The left sample at the start of each piece, which shows the offset the base class passed for
  // that piece.
  std::vector<int> first_samples;
  // Index of the piece whose write fails; -1 never equals a size, so nothing fails.
  int fail_at_piece = -1;
  using AacAudioExporterBase::output_path;

 protected:
  // The test below expects only the one accepted Initialize to reach this, so refused calls are
  // stopped before it.
  bool InitializeInternal(const char* path, int bitrate) override {
    initialized.push_back(std::string(path) + " " + std::to_string(bitrate));
    return true;
  }
  bool WriteSamplesInternal(const int16_t* left, const int16_t*, int count) override {
    // Checked before recording, so the failing piece is left out: with fail_at_piece 1, pieces
    // ends as {96000}.
    if (static_cast<int>(pieces.size()) == fail_at_piece) return false;
    pieces.push_back(count);
    first_samples.push_back(left[0]);
    return true;
  }
};

TEST(AacAudioExporterBaseTest, InitializeChecksAndKeepsItsOwnPath) {
  ScopedLogCapture log;
  RecordingExporter exporter;
  EXPECT_FALSE(exporter.Initialize(nullptr, 128000));
  EXPECT_FALSE(exporter.Initialize("", 128000));
  EXPECT_TRUE(log.Contains("Failed to write audio: output path is empty."));
  EXPECT_FALSE(exporter.Initialize("/tmp/a.m4a", 0));
  EXPECT_TRUE(log.Contains("Failed to write audio: bitrate is not a positive number."));
  {
    std::string path = "/tmp/mix.m4a";
    EXPECT_TRUE(exporter.Initialize(path.c_str(), 128000));
    // Overwriting the caller's text shows that output_path does not point into it.
    path.assign(path.size(), 'x');  // the caller's text goes away
  }
  EXPECT_EQ(exporter.output_path(), "/tmp/mix.m4a");
  // A second Initialize is refused even with another path and bitrate.
  EXPECT_FALSE(exporter.Initialize("/tmp/other.m4a", 96000));
  EXPECT_TRUE(log.Contains("Failed to write audio to /tmp/other.m4a: exporter already "
                           "initialized to write to /tmp/mix.m4a"));
  EXPECT_EQ(exporter.initialized, std::vector<std::string>{"/tmp/mix.m4a 128000"});
}

// 200000 frames split as 96000 + 96000 + 8000; the pieces start at 0, 96000 and 192000, whose
// values i % 30000 are 0, 6000 and 12000.
TEST(AacAudioExporterBaseTest, WritesInPiecesOfAtMost96000Frames) {
  std::vector<int16_t> left(200000);
  std::vector<int16_t> right(200000);
  for (size_t i = 0; i < left.size(); ++i) left[i] = static_cast<int16_t>(i % 30000);
  RecordingExporter exporter;
  ASSERT_TRUE(exporter.Initialize("/tmp/mix.m4a", 128000));
  ASSERT_TRUE(exporter.WriteSamples(left.data(), right.data(), 200000));
  EXPECT_EQ(exporter.pieces, (std::vector<int>{96000, 96000, 8000}));
  EXPECT_EQ(exporter.first_samples, (std::vector<int>{0, 96000 % 30000, 192000 % 30000}));

  RecordingExporter failing;
  failing.fail_at_piece = 1;
  ASSERT_TRUE(failing.Initialize("/tmp/mix.m4a", 128000));
  // The second piece fails, so WriteSamples returns false and never writes the third.
  EXPECT_FALSE(failing.WriteSamples(left.data(), right.data(), 200000));
  EXPECT_EQ(failing.pieces, std::vector<int>{96000});
}

TEST(AacAudioExporterBaseTest, WriteSamplesRefusesBadArguments) {
  const int16_t samples[4] = {};
  ScopedLogCapture log;
  RecordingExporter exporter;
  // Before Initialize there is no path, and the log names it as null.
  EXPECT_FALSE(exporter.WriteSamples(samples, samples, -1));
  EXPECT_TRUE(log.Contains("Failed writing audio to null: invalid WriteSamples arguments. "));
  ASSERT_TRUE(exporter.Initialize("/tmp/mix.m4a", 128000));
  EXPECT_FALSE(exporter.WriteSamples(samples, nullptr, 4));
  EXPECT_FALSE(exporter.WriteSamples(nullptr, samples, 4));
  EXPECT_FALSE(exporter.WriteSamples(samples, samples, 0));
  EXPECT_TRUE(log.Contains("Failed writing audio to /tmp/mix.m4a: invalid WriteSamples "
                           "arguments. "));
  EXPECT_TRUE(exporter.pieces.empty());
}

}  // namespace
}  // namespace audio_video
}  // namespace lwv_shell
