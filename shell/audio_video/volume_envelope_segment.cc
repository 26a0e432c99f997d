#include "shell/audio_video/volume_envelope_segment.h"

#include <algorithm>
#include <cmath>

namespace lwv_shell {
namespace audio_video {

namespace {

// Sampled times closer than this count as the same time.
constexpr float kTimeTolerance = 0.001f;

float Lerp(float a, float b, float u) { return a + (b - a) * u; }

EnvelopePoint Lerp(const EnvelopePoint& a, const EnvelopePoint& b, float u) {
  return {Lerp(a.time, b.time, u), Lerp(a.decibels, b.decibels, u)};
}

}  // namespace

VolumeEnvelopeSegment::VolumeEnvelopeSegment(EnvelopePoint c0, EnvelopePoint c1,
                                             EnvelopePoint c2, EnvelopePoint c3)
    : control_{c0, c1, c2, c3} {
  for (int i = 0; i < kPointCount; ++i) {
    const float u = std::min(1.0f, static_cast<float>(i) / (kPointCount - 1));
    // de Casteljau: repeated linear interpolation of the control points.
    const EnvelopePoint a = Lerp(c0, c1, u);
    const EnvelopePoint b = Lerp(c1, c2, u);
    const EnvelopePoint c = Lerp(c2, c3, u);
    points_[i] = Lerp(Lerp(a, b, u), Lerp(b, c, u), u);
  }
}

float VolumeEnvelopeSegment::GetDecibelsAt(float time_ms) {
  return Evaluate(time_ms, &cached_index_);
}

float VolumeEnvelopeSegment::PeekDecibelsAt(float time_ms) const {
  int index = cached_index_;
  return Evaluate(time_ms, &index);
}

float VolumeEnvelopeSegment::Evaluate(float time_ms, int* index) const {
  const float t = std::max(control_[0].time, std::min(time_ms, control_[3].time));
  int k = std::max(0, std::min(*index, kPointCount - 1));
  // The walk only moves forward past points at or before t and backward
  // past points after t, so it cannot turn back and always ends.
  for (;;) {
    const float point_time = points_[k].time;
    if (std::fabs(point_time - t) <= kTimeTolerance) break;
    if (point_time > t) {
      if (k == 0) break;
      --k;
      continue;
    }
    if (k == kPointCount - 1 || points_[k + 1].time - t > kTimeTolerance) break;
    ++k;
  }
  *index = k;
  if (k == kPointCount - 1) return points_[k].decibels;
  const EnvelopePoint& a = points_[k];
  const EnvelopePoint& b = points_[k + 1];
  if (b.time == a.time) return a.decibels;
  return a.decibels + (b.decibels - a.decibels) * (t - a.time) / (b.time - a.time);
}

}  // namespace audio_video
}  // namespace lwv_shell
