/*
 * Reads a WebM file's video facts through a demuxer from CreateDemuxer: it checks the arguments,
 * initialises the demuxer, takes the first video track's values and the segment's duration, and
 * snaps the track's frame rate to an exact fraction. Nothing in *out is written unless every step
 * succeeds, so a failed call leaves the caller's struct as it was.
 */
#include "shell/audio_video/video_properties_webm.h"

#include <cmath>
#include <cstdint>
#include <memory>

#include "shell/audio_video/webm_demuxer.h"
#include "shell/core/logging.h"

namespace lwv_shell {
namespace audio_video {

namespace {

// Encoders store these rates rounded; the exact fractions keep frame times
// from drifting.
const core::RationalNumber kBroadcastFrameRates[] = {
    core::RationalNumber(24000, 1001), core::RationalNumber(24, 1),
    core::RationalNumber(30000, 1001), core::RationalNumber(30, 1),
    core::RationalNumber(60000, 1001), core::RationalNumber(60, 1),
};

// For example 29.97 is about 0.00003 from 30000/1001 and snaps to it, while 29.95 is 0.02 from
// 30000/1001 and 0.05 from 30, so it goes to FromDouble instead.
constexpr double kFrameRateTolerance = 0.01;

const char* CodecName(const std::string& codec_id) {
  if (codec_id == "V_VP9") return "VP9";
  if (codec_id == "V_VP8") return "VP8";
  return "Unknown";
}

}  // namespace

core::RationalNumber VideoPropertiesWebM::SnapFrameRate(double frame_rate) {
  for (const core::RationalNumber& rate : kBroadcastFrameRates) {
    const double value = static_cast<double>(rate.numerator()) / rate.denominator();
    // The table's neighbours are at least 0.02 apart, so at most one rate can lie within the
    // tolerance and the order of the table does not decide the result.
    if (std::fabs(frame_rate - value) < kFrameRateTolerance) return rate;
  }
  return core::RationalNumber::FromDouble(frame_rate, 3);
}

bool VideoPropertiesWebM::GetVideoProperties(const char* path, VideoProperties* out) {
  if (out == nullptr) {
    LOG(ERROR) << "Invalid properties passed to GetVideoProperties";
    return false;
  }
  if (path == nullptr || path[0] == '\0') {
    LOG(ERROR) << "Invalid file path passed to GetVideoProperties";
    return false;
  }
  std::unique_ptr<WebMDemuxer> demuxer(CreateDemuxer());
  if (!demuxer || !demuxer->Initialize(path)) {
    LOG(ERROR) << "Cannot get video properties for " << path
               << ": file is not a WebM file or is corrupt";
    return false;
  }
  VideoTrackInfo track;
  if (!demuxer->GetVideoProperties(&track)) return false;
  // Nanoseconds; a negative value is how the demuxer reports a missing duration or an
  // uninitialised segment.
  const int64_t duration_ns = demuxer->GetDuration();
  if (duration_ns < 0) {
    LOG(ERROR) << "Cannot get video properties for " << path << ": file gives no duration";
    return false;
  }
  // A zero duration is still accepted; only the log records it.
  if (duration_ns == 0) LOG(WARNING) << path << " has a duration of zero";

  const core::RationalNumber frame_rate = SnapFrameRate(track.frame_rate);
  if (!frame_rate.IsValid()) {
    LOG(ERROR) << "An invalid frame rate of " << track.frame_rate << " was returned for " << path;
    return false;
  }
  // Kept as nanoseconds over one billion, so 2.5 s arrives as 2500000000/1000000000 and no
  // precision is lost to a double.
  out->duration = core::RationalNumber(duration_ns, 1000000000);
  out->frame_rate = frame_rate;
  out->display_width = track.display_width;
  out->display_height = track.display_height;
  out->has_audio = demuxer->HasAudio();
  // Every codec id other than V_VP9 and V_VP8 is reported as "Unknown".
  out->codec = CodecName(track.codec_id);
  return true;
}

WebMDemuxer* VideoPropertiesWebM::CreateDemuxer() { return new WebMDemuxer(); }

}  // namespace audio_video
}  // namespace lwv_shell
