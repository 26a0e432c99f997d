// The step that joins a captured video with its mixed soundtrack into the
// final file. This platform has no implementation (AvFactory creates none);
// the interface is what the capture process calls.

#ifndef SHELL_AUDIO_VIDEO_VIDEO_EXPORTER_H_
#define SHELL_AUDIO_VIDEO_VIDEO_EXPORTER_H_

namespace lwv_shell {
namespace audio_video {

class VideoExporter {
 public:
  virtual ~VideoExporter() = default;

  // Writes output_path from the video at video_path and the audio at
  // audio_path (null for none), embedding `metadata`.
  virtual bool Export(const char* video_path, const char* audio_path, const char* metadata,
                      const char* output_path) = 0;
};

}  // namespace audio_video
}  // namespace lwv_shell

#endif  // SHELL_AUDIO_VIDEO_VIDEO_EXPORTER_H_
