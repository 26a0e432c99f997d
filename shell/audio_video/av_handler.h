// Answers /api/avsupport on the shell's request host: media capture and
// audio analysis for the web application.
//
// The query's "method" (compared exactly) and its parameters:
//   create-capture            total-browsers (1..16), initial-width and
//                             initial-height (1..16384)   201 {"captureId":N,"totalBrowsers":M}
//   load-capture              capture-id, file            200, 404 no file, 500
//   get-image-capture-status  capture-id                  200 with the process's status
//   stop-capture              capture-id                  200, 500 {"error":why} when a
//                                                          GIF it wrote failed
//   remove-capture            capture-id                  200
//   get-waveform              file, total-samples (> 0), optional start-time
//                             and end-time ("n/d" seconds) 200 with the waveform bytes,
//                                                          204 nothing decoded, 404 no file
// Unknown capture ids answer 400. The other eleven methods (audio and
// video properties, audio mixes, transcodes, video capture status) have
// their parameters checked and are answered 501: this platform has no
// encoder or transcoder for them. A malformed query, a missing or bad
// parameter or an unknown method answers 400.
//
// The work runs on a worker thread of its own (ThreadedResourceHandlerBase);
// "create-capture" blocks it while the capture browsers appear.

#ifndef SHELL_AUDIO_VIDEO_AV_HANDLER_H_
#define SHELL_AUDIO_VIDEO_AV_HANDLER_H_

#include <memory>
#include <string>

#include "shell/cef_objects/resource_handler_base.h"
#include "shell/core/cef_utilities.h"
#include "shell/core/file_io_manager_base.h"
#include "shell/core/rational_number.h"
#include "shell/core/url_utils.h"

namespace lwv_shell {
namespace audio_video {

class AudioPropertiesInterface;
class CaptureProcessManager;
class MediaManager;
class PCMAudioBuffer;
class VideoPropertiesInterface;

enum AVMethod {
  AV_METHOD_NONE = 0,
  AV_METHOD_AUDIO_PROPERTIES = 1,
  AV_METHOD_CANCEL_AUDIO_MIX = 2,
  AV_METHOD_CANCEL_TRANSCODE = 3,
  AV_METHOD_CREATE_CAPTURE = 4,
  AV_METHOD_CREATE_AUDIO_MIX = 5,
  AV_METHOD_GET_IMAGE_CAPTURE_STATUS = 6,
  AV_METHOD_GET_VIDEO_CAPTURE_STATUS = 7,
  AV_METHOD_GET_WAVEFORM = 8,
  AV_METHOD_GET_TRANSCODE_STATUS = 9,
  AV_METHOD_INITIALIZE_AUDIO_MIX = 10,
  AV_METHOD_LOAD_CAPTURE = 11,
  AV_METHOD_REMOVE_AUDIO_MIX = 12,
  AV_METHOD_REMOVE_CAPTURE = 13,
  AV_METHOD_REMOVE_TRANSCODE = 14,
  AV_METHOD_STOP_CAPTURE = 15,
  AV_METHOD_TRANSCODE_VIDEO = 16,
  AV_METHOD_VIDEO_PROPERTIES = 17,
};

class AVHandler : public ThreadedResourceHandlerBase {
 public:
  // The most capture browsers one capture may have: more, or an initial
  // view larger than a capture browser's largest, are refused before
  // anything is made.
  static constexpr int kMaxCaptureBrowsers = 16;

  // Any may be null: every request is then answered 500. The managers are
  // the client's, shared for as long as the request runs.
  AVHandler(CefRefPtr<file_io::FileIOManagerBase> file_services,
            std::shared_ptr<CaptureProcessManager> capture_process_manager,
            std::shared_ptr<MediaManager> media_manager);

  bool HandleRequest(CefRefPtr<CefRequest> request, bool& handle_request,
                     CefRefPtr<CefCallback> callback) override;
  // The status; "application/octet-stream" for waveform and audio-mix
  // bodies, "text/json" for other bodies, no MIME type without a body.
  void SetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& response_length,
                          CefString& redirect_url) override;
  bool Read(void* data_out, int bytes_to_read, int& bytes_read,
            CefRefPtr<CefResourceReadCallback> callback) override;
  void Cancel() override {}

 protected:
  ~AVHandler() override;
  void DoWork() override;

  // ---- Seams: the media readers, owned by the caller ----
  // By the WebM rule of av_factory_webm.h; null where no reader reads the
  // file. No method uses them on this platform.
  virtual AudioPropertiesInterface* CreateAudioProperties();
  virtual VideoPropertiesInterface* CreateVideoProperties();
  // A new, empty buffer.
  virtual PCMAudioBuffer* CreatePCMAudioBuffer();

 private:
  // The method and its parameters; false for a request answered 400.
  bool ParseQuery(const std::string& query);
  bool ParseMethodParameters(const core::QueryParameterMap& params, const char* method);
  bool ParseWaveformParameters(const core::QueryParameterMap& params, const char* method);

  // The working methods; each sets status_ and the body.
  void CreateCapture();
  void GetImageCaptureStatus();
  void GetWaveform();
  void LoadCapture();
  void RemoveCapture();
  void StopCapture();

  AVMethod method_ = AV_METHOD_NONE;
  int capture_id_ = -1;
  int transcoder_id_ = -1;
  int mixer_id_ = 0;
  std::string file_;
  std::string output_file_;
  int total_browsers_ = 0;
  int total_samples_ = 0;
  int width_ = 0;
  int height_ = 0;
  core::RationalNumber start_time_ = core::kZeroTime;
  core::RationalNumber end_time_ = core::kUndefinedTime;
  std::string request_body_;
  CefRefPtr<file_io::FileIOManagerBase> file_services_;
  std::shared_ptr<CaptureProcessManager> capture_process_manager_;
  std::shared_ptr<MediaManager> media_manager_;
  CefRefPtr<CefCallback> callback_;
  int status_ = 0;
  ResponseData response_;

  IMPLEMENT_REFCOUNTING(AVHandler);
};

}  // namespace audio_video
}  // namespace lwv_shell

#endif  // SHELL_AUDIO_VIDEO_AV_HANDLER_H_
