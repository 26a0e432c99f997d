// Envelope segments: the sampled Bezier curve, the walk from the cached
// point in both directions, clamping, and points that share a time.

#include "shell/audio_video/volume_envelope_segment.h"

#include <gtest/gtest.h>

#include <cmath>

namespace lwv_shell {
namespace audio_video {
namespace {

TEST(VolumeEnvelopeSegmentTest, FollowsTheCurve) {
  // Control points on a line make a straight curve, sampled evenly.
  VolumeEnvelopeSegment line({0, 0}, {100, -10}, {200, -20}, {300, -30});
  EXPECT_FLOAT_EQ(line.point(0).time, 0);
  EXPECT_NEAR(line.point(33).time, 100, 1e-3);
  EXPECT_FLOAT_EQ(line.point(99).time, 300);
  EXPECT_FLOAT_EQ(line.point(99).decibels, -30);
  struct Case {
    float time;
    float decibels;
  };
  // Forward, backward and out of range, from wherever the last call ended.
  const Case cases[] = {{150, -15}, {299, -29.9f}, {10, -1}, {-50, 0},
                        {1000, -30}, {0.0005f, 0}, {151.5f, -15.15f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    EXPECT_NEAR(line.PeekDecibelsAt(c.time), c.decibels, 1e-3);
    EXPECT_NEAR(line.GetDecibelsAt(c.time), c.decibels, 1e-3);
  }

  // A dip: at the middle of the parameter the level is the weighted
  // control levels, 3/8 x -12 twice.
  VolumeEnvelopeSegment dip({0, 0}, {0, -12}, {1000, -12}, {1000, 0});
  EXPECT_NEAR(dip.GetDecibelsAt(500), -9, 0.05);
  EXPECT_NEAR(dip.GetDecibelsAt(0), 0, 1e-3);
}

TEST(VolumeEnvelopeSegmentTest, ConstantLevel) {
  VolumeEnvelopeSegment flat({0, -6}, {10, -6}, {20, -6}, {30000, -6});
  for (float time : {0.0f, 12.5f, 29999.0f}) {
    EXPECT_FLOAT_EQ(flat.GetDecibelsAt(time), -6);
  }
  EXPECT_NEAR(std::pow(10.0f, flat.PeekDecibelsAt(7) / 20), 0.501, 0.001);
}

TEST(VolumeEnvelopeSegmentTest, PointsThatShareATimeGiveTheFirstLevel) {
  VolumeEnvelopeSegment step({100, 0}, {100, -3}, {100, -6}, {100, -9});
  for (float time : {50.0f, 100.0f, 150.0f}) {
    SCOPED_TRACE(time);
    const float decibels = step.GetDecibelsAt(time);
    EXPECT_FALSE(std::isnan(decibels));
    EXPECT_FLOAT_EQ(decibels, 0);
  }
}

}  // namespace
}  // namespace audio_video
}  // namespace lwv_shell
