// Answers one request of a capture page to the capture request host: the
// capture page protocol.
//
// The query's "method" (compared exactly) names the operation:
//   dom-ready-for-video-frame  id, frame (>= 0), framecolor   -> 200 stored, 404 unknown
//                                                                encoder, 429 queue busy,
//                                                                500 failed
//   dom-ready-for-image        JSON body                      -> 200, 400 bad body, 500
//   error                      text body                      -> 200 (status set, capture
//                                                                aborted)
//   gif-start, video-start     JSON body                      -> 200 {"videoId": N}, 400
//                                                                bad body, 500 no encoder
//   image-finished                                            -> 200
//   video-finished             id, completed (default false)  -> 200, 404 unknown encoder,
//                                                                500 when the encoder's file
//                                                                was not written
//   set-window-size            width, height (> 0)            -> 200 whatever the view does
//   status                     text body                      -> 200
// A malformed query or an unknown method answers 400 at once. Every answer
// of 500 also aborts the whole capture; when the work failed, its body is
// {"error": why} (the file and the system's reason where the system refused
// something), which the log gets too.
//
// The work runs on a worker thread of its own (ThreadedResourceHandlerBase);
// frames and still images may block it until the page has painted them.

#ifndef SHELL_AUDIO_VIDEO_CAPTURE_APP_HANDLER_H_
#define SHELL_AUDIO_VIDEO_CAPTURE_APP_HANDLER_H_

#include <string>

#include "shell/audio_video/capture_app_api.h"
#include "shell/audio_video/encoder_options.h"
#include "shell/cef_objects/resource_handler_base.h"
#include "shell/core/cef_utilities.h"
#include "shell/core/file_io_manager_base.h"
#include "shell/core/json.h"
#include "shell/core/url_utils.h"

namespace lwv_shell {
namespace audio_video {

enum CaptureAppMethod {
  CAPTURE_APP_NONE = 0,
  CAPTURE_APP_DOM_READY_FOR_VIDEO_FRAME = 1,
  CAPTURE_APP_DOM_READY_FOR_IMAGE = 2,
  CAPTURE_APP_ERROR = 3,
  CAPTURE_APP_GIF_START = 4,
  CAPTURE_APP_IMAGE_FINISHED = 5,
  CAPTURE_APP_VIDEO_FINISHED = 6,
  CAPTURE_APP_SET_WINDOW_SIZE = 7,
  CAPTURE_APP_STATUS = 8,
  CAPTURE_APP_VIDEO_START = 9,
};

class CaptureAppHandler : public ThreadedResourceHandlerBase {
 public:
  // The JPEG quality of a still image whose request names none (or a
  // negative one).
  static constexpr int kDefaultJpegQuality = 90;

  // Either may be null: the request is then answered 500. `sent` places
  // the request among its page's requests (CaptureAppApi::StoreVideoFrame).
  CaptureAppHandler(CefRefPtr<CaptureAppApi> capture_browser,
                    CefRefPtr<file_io::FileIOManagerBase> file_services, uint64_t sent = 0);

  bool HandleRequest(CefRefPtr<CefRequest> request, bool& handle_request,
                     CefRefPtr<CefCallback> callback) override;
  // The status; "text/json" when there is a body.
  void SetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& response_length,
                          CefString& redirect_url) override;
  bool Read(void* data_out, int bytes_to_read, int& bytes_read,
            CefRefPtr<CefResourceReadCallback> callback) override;
  void Cancel() override {}

  // Reads the fields every start body has ("outputPath", "frameRate",
  // "width", "height", optional "metadata") into *options; false, with one
  // log line, for a missing or invalid field.
  static bool ParseStartCaptureJson(const core::json& body, EncoderOptionsBase* options);

 protected:
  ~CaptureAppHandler() override = default;
  void DoWork() override;

 private:
  // The method and its query parameters; false for a request answered 400.
  bool ParseQuery(CefRefPtr<CefRequest> request);

  // The methods with a body; each sets status_.
  void DoDomReadyForImage();
  void DoGifStart();
  void DoVideoStart();

  CaptureAppMethod method_ = CAPTURE_APP_NONE;
  CefRefPtr<CaptureAppApi> capture_browser_;
  CefRefPtr<file_io::FileIOManagerBase> file_services_;
  CefRefPtr<CefCallback> callback_;
  ResponseData response_;
  int status_ = 0;
  bool completed_ = false;
  int frame_index_ = 0;
  int frame_color_ = 0;
  const uint64_t sent_;
  std::string request_body_;
  // Why the request failed, for the page and the log; "" when it did not
  // or nobody said.
  std::string failure_;
  int encoder_id_ = -1;
  int width_ = 0;
  int height_ = 0;

  IMPLEMENT_REFCOUNTING(CaptureAppHandler);
};

}  // namespace audio_video
}  // namespace lwv_shell

#endif  // SHELL_AUDIO_VIDEO_CAPTURE_APP_HANDLER_H_
