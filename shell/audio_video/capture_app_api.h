// A capture browser as the capture page protocol (capture_app_handler.h)
// sees it: the operations behind the page's requests.
//
// Threads: each request of the page runs on a worker of its own, so any of
// these may run on several threads at once; StoreVideoFrame and CaptureImage
// may block their worker until the page has painted the frame they name
// (at most the browser's frame timeout).

#ifndef SHELL_AUDIO_VIDEO_CAPTURE_APP_API_H_
#define SHELL_AUDIO_VIDEO_CAPTURE_APP_API_H_

#include <cstdint>
#include <string>

#include "include/cef_base.h"
#include "include/internal/cef_types_wrappers.h"
#include "shell/audio_video/capture_api.h"
#include "shell/audio_video/encoder_options.h"
#include "shell/audio_video/encoding_frame_queue.h"

namespace lwv_shell {
namespace audio_video {

class CaptureAppApi : public virtual CefBaseRefCounted {
 public:
  // Resize the view to the options' size and start (or join) the encoder of
  // the output path, whose frames are one row shorter than the view; the
  // encoder's id, or -1. The options belong to the caller. With
  // dump_frames every stored frame is also written as a PNG file.
  //
  // Every operation that fails puts into *failure (when not null) why, in
  // words the page can pass on: the file and the system's reason where the
  // system refused something.
  virtual int StartVideoCapture(const H264VideoEncoderOptions* options,
                                const std::string& audio_mix_json, bool dump_frames,
                                std::string* failure) = 0;
  virtual int StartGifCapture(const GifEncoderOptions* options, bool dump_frames,
                              std::string* failure) = 0;

  // Waits until a recent paint carries `frame_color` as its marker, then
  // hands it (without the marker row) to the encoder. `sent` places the
  // request among the page's requests (later ones are higher): a frame
  // whose paint is gone once a later request's frame was taken answers
  // busy at once, as the page has painted past it.
  virtual StoreFrameResult StoreVideoFrame(int encoder_id, int frame_index, int frame_color,
                                           uint64_t sent, std::string* failure) = 0;

  // Waits for the marker as StoreVideoFrame does, then writes the frame
  // (without the marker row) as a JPEG of `quality` (0 to 100) or a PNG
  // file, with `metadata` as its software text. False when the image could
  // not be captured, encoded or written; *failure (when not null) then says
  // why in words the page can pass on: the file and the system's reason
  // when writing failed.
  virtual bool CaptureImage(const char* output_path, bool is_jpeg, int quality, int frame_color,
                            const std::string& metadata, std::string* failure) = 0;

  // The page's status text; null or empty is ignored.
  virtual void SetStatus(const char* text) = 0;

  virtual CaptureFinishedResult VideoCaptureFinished(int encoder_id, bool completed,
                                                     std::string* failure) = 0;
  virtual void ImageCaptureFinished() = 0;
  virtual void AbortCapture() = 0;

  // False for a size the view cannot take.
  virtual bool SetWindowSize(const CefSize& size) = 0;

 protected:
  ~CaptureAppApi() override = default;
};

}  // namespace audio_video
}  // namespace lwv_shell

#endif  // SHELL_AUDIO_VIDEO_CAPTURE_APP_API_H_
