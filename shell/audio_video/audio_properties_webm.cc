/*
 * Fills AudioProperties for a WebM file from a demuxer made by the overridable CreateDemuxer. The
 * demuxer is initialised on the path and asked for its audio track and duration, and the results
 * are converted to the struct's units: seconds as a rational, a rounded sample rate and a
 * saturating PCM bitrate. Each failure logs and returns false before anything is written to *out,
 * and the unique_ptr deletes the demuxer on every path.
 */
#include "shell/audio_video/audio_properties_webm.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include "shell/audio_video/webm_demuxer.h"
#include "shell/core/logging.h"

namespace lwv_shell {
namespace audio_video {

bool AudioPropertiesWebM::GetAudioProperties(const char* path, AudioProperties* out) {
  if (out == nullptr) {
    LOG(ERROR) << "Invalid properties passed to GetAudioProperties";
    return false;
  }
  if (path == nullptr || path[0] == '\0') {
    LOG(ERROR) << "Invalid file path passed to GetAudioProperties";
    return false;
  }
  // Held in a unique_ptr so each early return deletes it; a null demuxer from an override is
  // treated like an unreadable file.
  std::unique_ptr<WebMDemuxer> demuxer(CreateDemuxer());
  if (!demuxer || !demuxer->Initialize(path)) {
    LOG(ERROR) << "Cannot get audio properties for " << path
               << ": file is not a WebM file or is corrupt";
    return false;
  }
  AudioTrackInfo track;
  if (!demuxer->GetAudioProperties(&track)) {
    // Only the no-audio case gets a message here; other track failures return false without one
    // from this method.
    if (!demuxer->HasAudio()) {
      LOG(ERROR) << "Cannot get audio properties for " << path << ": file does not contain audio";
    }
    return false;
  }
  const int64_t duration_ns = demuxer->GetDuration();
  if (duration_ns < 0) {
    LOG(ERROR) << "Cannot get audio properties for " << path << ": file gives no duration";
    return false;
  }
  // Zero is accepted and only warned about, so a zero-length file still yields properties.
  if (duration_ns == 0) LOG(WARNING) << path << " has a duration of zero";

  // The demuxer's track values are positive and within int.
  const int sample_rate = static_cast<int>(std::lround(track.sampling_rate));
  // In 128 bits: three values up to INT_MAX overflow 64.
  const __int128 bitrate =
      static_cast<__int128>(track.bit_depth) * track.channels * static_cast<__int128>(sample_rate);
  // Nanoseconds over 1e9 per second: 1.5 s arrives as 1500000000 and becomes
  // 1500000000/1000000000.
  out->duration = core::RationalNumber(duration_ns, 1000000000);
  out->bit_depth = track.bit_depth;
  out->channels = track.channels;
  // Example: 16-bit stereo at 44100.4 Hz rounds to 44100, so the bitrate is 16 x 2 x 44100 =
  // 1411200.
  out->sample_rate = sample_rate;
  // Only absurd track values reach past int; they saturate.
  out->bitrate = bitrate > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                           : static_cast<int>(bitrate);
  return true;
}

// A plain heap demuxer; GetAudioProperties takes ownership through its unique_ptr.
WebMDemuxer* AudioPropertiesWebM::CreateDemuxer() { return new WebMDemuxer(); }

}  // namespace audio_video
}  // namespace lwv_shell
