// A capture process as its capture browsers see it: where a capture page's
// starts, frames, ends and errors go. The capture browser (capture_browser.h)
// holds its process through this interface only, so browsers and processes
// do not depend on each other's classes.
//
// Threads: every operation may be called from any thread, several at once
// (each capture page request runs on a worker of its own); the process
// guards its own state.
//
// Failures: an operation that fails puts into *failure (when not null) why,
// in words the capture page can pass on to the user: the file and, where
// the system refused something, its reason.

#ifndef SHELL_AUDIO_VIDEO_CAPTURE_API_H_
#define SHELL_AUDIO_VIDEO_CAPTURE_API_H_

#include <cstdint>
#include <string>

#include "include/cef_base.h"
#include "shell/audio_video/encoder_options.h"
#include "shell/audio_video/encoding_frame_queue.h"

namespace lwv_shell {
namespace audio_video {

// The answer to a capture browser's report that its capture has ended.
enum CaptureFinishedResult {
  // Recorded; when this was the encoder's last user, its file was written.
  CAPTURE_FINISHED_OK = 0,
  // No encoder has that id.
  CAPTURE_FINISHED_UNKNOWN_ID = 1,
  // This was the last user and the encoder did not produce its file
  // (it failed, was aborted or cancelled, or never got a frame).
  CAPTURE_FINISHED_FAILED = 2,
};

class CaptureApi : public virtual CefBaseRefCounted {
 public:
  // Enter an encoder for the options' output path, or join the encoder that
  // already writes that path; the encoder's id, or -1. The options belong
  // to the caller. A video start also takes the audio mix JSON (empty or
  // null for none). An encoder that refuses the options is entered all the
  // same (its first frame fails, with its reason).
  virtual int StartVideoCapture(const H264VideoEncoderOptions* options,
                                const char* audio_mix_json, std::string* failure) = 0;
  virtual int StartGifCapture(const GifEncoderOptions* options, std::string* failure) = 0;

  // Hands one frame to the encoder; never waits for the queue. A result
  // other than stored or busy says why in *failure.
  virtual StoreFrameResult StoreFrame(int encoder_id, int frame_index, const uint8_t* data,
                                      int length, std::string* failure) = 0;

  // One user of the encoder is done; `completed` tells whether its capture
  // ran to its end. The last user's report finishes the encoder; failed
  // says why in *failure.
  virtual CaptureFinishedResult CaptureFinished(int encoder_id, bool completed,
                                                std::string* failure) = 0;

  // Ends every running encoder with an error: the whole capture has failed.
  virtual void AbortCapture() = 0;

 protected:
  ~CaptureApi() override = default;
};

}  // namespace audio_video
}  // namespace lwv_shell

#endif  // SHELL_AUDIO_VIDEO_CAPTURE_API_H_
