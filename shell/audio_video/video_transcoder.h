// A long-running video transcode job kept by the media manager. This
// platform has no implementation (AvFactory creates none); the interface is
// what the media manager needs to end the jobs it holds.

#ifndef SHELL_AUDIO_VIDEO_VIDEO_TRANSCODER_H_
#define SHELL_AUDIO_VIDEO_VIDEO_TRANSCODER_H_

namespace lwv_shell {
namespace audio_video {

// GetState() of a job that is still running.
constexpr int kVideoTranscoderRunning = 2;

class VideoTranscoder {
 public:
  virtual ~VideoTranscoder() = default;

  // The job's state, read under the job's own lock; any thread.
  virtual int GetState() = 0;

  // Asks a running job to stop.
  virtual void Cancel() = 0;
};

}  // namespace audio_video
}  // namespace lwv_shell

#endif  // SHELL_AUDIO_VIDEO_VIDEO_TRANSCODER_H_
