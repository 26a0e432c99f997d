// Video properties of a WebM file, read from its first video track.

#ifndef SHELL_AUDIO_VIDEO_VIDEO_PROPERTIES_WEBM_H_
#define SHELL_AUDIO_VIDEO_VIDEO_PROPERTIES_WEBM_H_

#include "shell/audio_video/video_properties.h"
#include "shell/core/rational_number.h"

namespace lwv_shell {
namespace audio_video {

class WebMDemuxer;

class VideoPropertiesWebM : public VideoPropertiesInterface {
 public:
  // A frame rate within 0.01 of a broadcast rate (24000/1001, 24, 30000/1001,
  // 30, 60000/1001, 60) becomes that exact fraction; any other is rounded to
  // three decimals. A file that gives no duration is refused.
  bool GetVideoProperties(const char* path, VideoProperties* out) override;

  // The frame-rate rule above; an invalid fraction for a rate that cannot
  // be one (not a finite number, or too large).
  static core::RationalNumber SnapFrameRate(double frame_rate);

 protected:
  // A new demuxer, deleted by the caller; tests return their own.
  virtual WebMDemuxer* CreateDemuxer();
};

}  // namespace audio_video
}  // namespace lwv_shell

#endif  // SHELL_AUDIO_VIDEO_VIDEO_PROPERTIES_WEBM_H_
