// The audio facts of a media file that the audio/video request handler
// answers, and the interface of the readers that produce them.

#ifndef SHELL_AUDIO_VIDEO_AUDIO_PROPERTIES_H_
#define SHELL_AUDIO_VIDEO_AUDIO_PROPERTIES_H_

#include "shell/core/rational_number.h"

namespace lwv_shell {
namespace audio_video {

struct AudioProperties {
  int bitrate = 0;  // bits per second of the decoded audio
  int bit_depth = 0;
  core::RationalNumber duration;  // seconds
  int channels = 0;
  int sample_rate = 0;  // Hz
};

// Made by AvFactory::CreateAudioProperties (or the WebM rule of
// av_factory_webm.h) and deleted by the caller. Keeps no state between
// calls.
class AudioPropertiesInterface {
 public:
  virtual ~AudioPropertiesInterface() = default;

  // Fills *out from the file at `path`; false (logged) when the file cannot
  // be read or has no audio.
  virtual bool GetAudioProperties(const char* path, AudioProperties* out) = 0;
};

}  // namespace audio_video
}  // namespace lwv_shell

#endif  // SHELL_AUDIO_VIDEO_AUDIO_PROPERTIES_H_
