// Audio properties of a WebM file, read from its first audio track.

#ifndef SHELL_AUDIO_VIDEO_AUDIO_PROPERTIES_WEBM_H_
#define SHELL_AUDIO_VIDEO_AUDIO_PROPERTIES_WEBM_H_

#include "shell/audio_video/audio_properties.h"

namespace lwv_shell {
namespace audio_video {

class WebMDemuxer;

class AudioPropertiesWebM : public AudioPropertiesInterface {
 public:
  // The sample rate is the track's rate rounded; the bitrate is that of the
  // decoded PCM (bit depth x channels x rate), 0 for codecs without a bit
  // depth. A file that gives no duration is refused.
  bool GetAudioProperties(const char* path, AudioProperties* out) override;

 protected:
  // A new demuxer, deleted by the caller; tests return their own.
  virtual WebMDemuxer* CreateDemuxer();
};

}  // namespace audio_video
}  // namespace lwv_shell

#endif  // SHELL_AUDIO_VIDEO_AUDIO_PROPERTIES_WEBM_H_
