// One segment of a clip's volume envelope: a cubic Bezier curve from c0 to
// c3 over (time in milliseconds on the source's timeline, level in
// decibels), sampled once into 100 points so that evaluating it is a short
// walk and a linear interpolation instead of solving the cubic.

#ifndef SHELL_AUDIO_VIDEO_VOLUME_ENVELOPE_SEGMENT_H_
#define SHELL_AUDIO_VIDEO_VOLUME_ENVELOPE_SEGMENT_H_

namespace lwv_shell {
namespace audio_video {

struct EnvelopePoint {
  float time = 0.0f;      // milliseconds
  float decibels = 0.0f;
};

class VolumeEnvelopeSegment {
 public:
  static constexpr int kPointCount = 100;

  VolumeEnvelopeSegment(EnvelopePoint c0, EnvelopePoint c1, EnvelopePoint c2, EnvelopePoint c3);

  const EnvelopePoint& c0() const { return control_[0]; }
  const EnvelopePoint& c3() const { return control_[3]; }
  const EnvelopePoint& point(int index) const { return points_[index]; }

  // The level at time_ms (clamped to the segment's times), found by walking
  // from the cached point, which then stays where the walk ended. Where
  // neighbouring points share a time, the level is the first one's.
  float GetDecibelsAt(float time_ms);

  // The same from the cached point, leaving the segment as it is: every call
  // starts from the same point, as the mixer needs for each sample.
  float PeekDecibelsAt(float time_ms) const;

 private:
  float Evaluate(float time_ms, int* index) const;

  EnvelopePoint control_[4];
  EnvelopePoint points_[kPointCount];
  int cached_index_ = 0;
};

}  // namespace audio_video
}  // namespace lwv_shell

#endif  // SHELL_AUDIO_VIDEO_VOLUME_ENVELOPE_SEGMENT_H_
