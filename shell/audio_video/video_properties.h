// The video facts of a media file that the audio/video request handler
// answers, and the interface of the readers that produce them.

#ifndef SHELL_AUDIO_VIDEO_VIDEO_PROPERTIES_H_
#define SHELL_AUDIO_VIDEO_VIDEO_PROPERTIES_H_

#include <string>

#include "shell/core/rational_number.h"

namespace lwv_shell {
namespace audio_video {

struct VideoProperties {
  core::RationalNumber duration;    // seconds
  core::RationalNumber frame_rate;  // frames per second
  int display_width = 0;
  int display_height = 0;
  bool has_audio = false;
  std::string codec;  // "VP9", "VP8" or "Unknown"
};

// Made by AvFactory::CreateVideoProperties (or the WebM rule of
// av_factory_webm.h) and deleted by the caller. Keeps no state between
// calls.
class VideoPropertiesInterface {
 public:
  virtual ~VideoPropertiesInterface() = default;

  // Fills *out from the file at `path`; false (logged) when the file cannot
  // be read or has no video.
  virtual bool GetVideoProperties(const char* path, VideoProperties* out) = 0;
};

}  // namespace audio_video
}  // namespace lwv_shell

#endif  // SHELL_AUDIO_VIDEO_VIDEO_PROPERTIES_H_
