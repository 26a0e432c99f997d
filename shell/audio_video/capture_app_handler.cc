/*
 * Handles one capture page request by running its operation against the capture browser on a
 * worker thread. HandleRequest parses the query into method_ and its parameters, reads the POST
 * body for the methods that carry one, and answers 400 or 500 at once when something is wrong;
 * otherwise it stores the callback and starts the worker. DoWork dispatches on method_ to the
 * capture browser, turns the result into status_ and the JSON body in response_, aborts the
 * capture on any 500, and only then continues the callback. SetResponseHeaders and Read then serve
 * the stored status and body.
 */
#include "shell/audio_video/capture_app_handler.h"

#include <cstring>
#include <memory>

#include "shell/cef_objects/api_request_utils.h"
#include "shell/core/json_utils.h"
#include "shell/core/logging.h"

namespace lwv_shell {
namespace audio_video {

namespace {

// Passed as the handler name to every query parameter lookup in ParseQuery.
constexpr char kHandlerName[] = "CaptureAppHandler";

// Serves both directions: FindApiMethod turns the query's name into a CaptureAppMethod, and
// MethodName turns the method back into its name for log lines.
const ApiMethodName kMethods[] = {
    {"dom-ready-for-video-frame", CAPTURE_APP_DOM_READY_FOR_VIDEO_FRAME},
    {"dom-ready-for-image", CAPTURE_APP_DOM_READY_FOR_IMAGE},
    {"error", CAPTURE_APP_ERROR},
    {"gif-start", CAPTURE_APP_GIF_START},
    {"image-finished", CAPTURE_APP_IMAGE_FINISHED},
    {"video-finished", CAPTURE_APP_VIDEO_FINISHED},
    {"set-window-size", CAPTURE_APP_SET_WINDOW_SIZE},
    {"status", CAPTURE_APP_STATUS},
    {"video-start", CAPTURE_APP_VIDEO_START},
};

// Only the upper bound of "compressionRate" is checked against this; a negative or missing rate
// becomes kDefaultJpegQuality instead.
constexpr int kMaxJpegQuality = 100;
constexpr char kImageJsonInvalid[] = "dom-ready-for-image capture JSON has an invalid ";

// Linear search of kMethods; CAPTURE_APP_NONE has no entry, so it falls back to the generic text.
const char* MethodName(CaptureAppMethod method) {
  for (const ApiMethodName& entry : kMethods) {
    if (entry.method == method) return entry.name;
  }
  return "capture request";
}

// The answer to a frame the page handed over.
int FrameStatus(StoreFrameResult result) {
  // A busy queue answers 429 and so does not abort the capture, whereas any result other than the
  // three listed becomes 500, which DoWork turns into an abort of the whole capture.
  switch (result) {
    case STORE_FRAME_STORED:
      return 200;
    case STORE_FRAME_INVALID:
      return 404;
    case STORE_FRAME_BUSY:
      return 429;
    default:
      return 500;
  }
}

// The failed case and any value outside the enum both reach the final 500.
int FinishedStatus(CaptureFinishedResult result) {
  switch (result) {
    case CAPTURE_FINISHED_OK:
      return 200;
    case CAPTURE_FINISHED_UNKNOWN_ID:
      return 404;
    case CAPTURE_FINISHED_FAILED:
      break;
  }
  return 500;
}

// Exactly the methods whose work reads request_body_; HandleRequest answers them 400 when the body
// cannot be read or is empty.
bool HasBody(CaptureAppMethod method) {
  return method == CAPTURE_APP_DOM_READY_FOR_IMAGE || method == CAPTURE_APP_ERROR ||
         method == CAPTURE_APP_GIF_START || method == CAPTURE_APP_STATUS ||
         method == CAPTURE_APP_VIDEO_START;
}

// "outputPath", URL-decoded; "" when missing or not a string.
std::string GetOutputPath(const core::json& body) {
  // When the field is missing or not a string, path stays empty, and every caller refuses an empty
  // result.
  std::string path;
  core::GetJsonString(body, "outputPath", &path);
  return core::UrlDecode(path);
}

// "dumpFrames": anything but a boolean counts as absent (false).
bool GetDumpFrames(const core::json& body) {
  bool dump_frames = false;
  core::GetJsonBool(body, "dumpFrames", &dump_frames);
  return dump_frames;
}

// "h264Profile": exactly "baseline", "main" or "high"; false for anything
// else, a value that is not a string included.
bool GetH264Profile(const core::json& body, int* profile) {
  // The numbers are what lands in options.profile; DoVideoStart starts it at 3, so an absent field
  // means high, and a refused name leaves *profile untouched.
  static const struct {
    const char* name;
    int profile;
  } kProfiles[] = {{"baseline", 1}, {"main", 2}, {"high", 3}};
  std::string name;
  if (!core::GetJsonString(body, "h264Profile", &name)) return false;
  for (const auto& entry : kProfiles) {
    if (name == entry.name) {
      *profile = entry.profile;
      return true;
    }
  }
  return false;
}

}  // namespace

CaptureAppHandler::CaptureAppHandler(CefRefPtr<CaptureAppApi> capture_browser,
                                     CefRefPtr<file_io::FileIOManagerBase> file_services,
                                     uint64_t sent)
    : capture_browser_(capture_browser), file_services_(file_services), sent_(sent) {}

// An empty parameter map means no usable query, because even a valid request needs "method". The
// && chains stop at the first missing or bad parameter; for example frame=-1 fails here, and the
// request is answered 400 before any worker starts. Methods not listed need no query parameters
// beyond the method.
bool CaptureAppHandler::ParseQuery(CefRefPtr<CefRequest> request) {
  core::QueryParameterMap params;
  core::ParseQueryString(core::GetUrlQuery(request->GetURL().ToString().c_str()).c_str(),
                         &params);
  if (params.empty()) {
    LOG(ERROR) << "Capture app request url malformed";
    return false;
  }
  std::string method;
  if (!core::GetStringParameter("method", kHandlerName, "", params, &method)) return false;
  method_ = static_cast<CaptureAppMethod>(FindApiMethod(method, kMethods, false, CAPTURE_APP_NONE));
  switch (method_) {
    case CAPTURE_APP_NONE:
      LOG(ERROR) << "Invalid capture app request method";
      return false;
    case CAPTURE_APP_DOM_READY_FOR_VIDEO_FRAME:
      return core::GetIntParameter("id", kHandlerName, "", params, &encoder_id_) &&
             core::GetIntParameter("frame", kHandlerName, "", params, &frame_index_) &&
             frame_index_ >= 0 &&
             core::GetIntParameter("framecolor", kHandlerName, "", params, &frame_color_);
    // completed_ keeps its default of false when "completed" is absent.
    case CAPTURE_APP_VIDEO_FINISHED:
      if (!core::GetIntParameter("id", kHandlerName, "", params, &encoder_id_)) return false;
      // Optional, but a value that is not a boolean is refused.
      return params.find("completed") == params.end() ||
             core::GetBoolParameter("completed", kHandlerName, "", params, &completed_);
    // Both sizes must be positive; there is no upper bound here, and DoWork ignores whether the
    // view accepted the size.
    case CAPTURE_APP_SET_WINDOW_SIZE:
      return core::GetIntParameter("width", kHandlerName, "", params, &width_) && width_ > 0 &&
             core::GetIntParameter("height", kHandlerName, "", params, &height_) && height_ > 0;
    default:
      return true;
  }
}

// handle_request is set first, so every early return answers at once with the status_ set here and
// no worker runs. The checks run in order: the query (400), null collaborators (500, which also
// aborts the capture when the browser exists), then the body (400). A 400 never aborts the
// capture.
bool CaptureAppHandler::HandleRequest(CefRefPtr<CefRequest> request, bool& handle_request,
                                      CefRefPtr<CefCallback> callback) {
  handle_request = true;
  if (!ParseQuery(request)) {
    LOG(ERROR) << "Capture handler request was not valid.";
    status_ = 400;
    return true;
  }
  if (!capture_browser_ || !file_services_) {
    LOG(ERROR) << "Capture app handler contains null properties.";
    status_ = 500;
    if (capture_browser_) capture_browser_->AbortCapture();
    return true;
  }
  if (HasBody(method_) && (!ReadPostData(request, &request_body_, file_services_) ||
                           request_body_.empty())) {
    LOG(ERROR) << "Capture app handler post data is empty.";
    status_ = 400;
    return true;
  }
  // Kept so DoWork can continue the request once the worker has finished.
  callback_ = callback;
  return StartWorker(callback, handle_request, &status_);
}

// Runs on the worker started by HandleRequest, which has already checked that capture_browser_ is
// not null and that method_ is valid.
void CaptureAppHandler::DoWork() {
  switch (method_) {
    case CAPTURE_APP_DOM_READY_FOR_VIDEO_FRAME:
      status_ = FrameStatus(
          capture_browser_->StoreVideoFrame(encoder_id_, frame_index_, frame_color_, sent_,
                                            &failure_));
      break;
    case CAPTURE_APP_DOM_READY_FOR_IMAGE:
      DoDomReadyForImage();
      break;
    case CAPTURE_APP_ERROR:
      capture_browser_->SetStatus(request_body_.c_str());
      capture_browser_->AbortCapture();
      status_ = 200;
      break;
    case CAPTURE_APP_GIF_START:
      DoGifStart();
      break;
    case CAPTURE_APP_IMAGE_FINISHED:
      capture_browser_->ImageCaptureFinished();
      status_ = 200;
      break;
    case CAPTURE_APP_VIDEO_FINISHED:
      status_ = FinishedStatus(
          capture_browser_->VideoCaptureFinished(encoder_id_, completed_, &failure_));
      break;
    case CAPTURE_APP_SET_WINDOW_SIZE:
      capture_browser_->SetWindowSize(CefSize(width_, height_));
      status_ = 200;
      break;
    case CAPTURE_APP_STATUS:
      capture_browser_->SetStatus(request_body_.c_str());
      status_ = 200;
      break;
    case CAPTURE_APP_VIDEO_START:
      DoVideoStart();
      break;
    case CAPTURE_APP_NONE:
      status_ = 400;
      break;
  }
  // Whichever branch produced a 500 gets the same handling; a 500 with an empty failure_ is sent
  // without a body.
  if (status_ == 500) {
    // The page can only pass on what it is told: the reason goes with the
    // answer (the file and the system's text where the system refused).
    if (!failure_.empty()) {
      LOG(ERROR) << MethodName(method_) << " failed: " << failure_;
      response_.SetString(core::JsonToString(core::json{{"error", failure_}}).c_str());
    }
    // Any failed request ends the whole capture with an error.
    capture_browser_->AbortCapture();
  }
  // Swapping empties callback_ before Continue, so the handler drops its reference and a later
  // call cannot continue the request a second time.
  CefRefPtr<CefCallback> callback;
  callback.swap(callback_);
  if (callback) callback->Continue();
}

// Each check runs only if the one before passed, and the first failure logs and answers 400.
// "compressionRate" is optional: absent leaves quality at -1, which becomes 90, and -5 also
// becomes 90, while 101 is refused. "metadata" is optional, but a value that is not a string is
// refused.
void CaptureAppHandler::DoDomReadyForImage() {
  core::json body;
  std::string output_path;
  std::string format;
  int quality = -1;
  int paint_finished_color = 0;
  std::string metadata;
  bool valid = false;
  if (!core::ParseJsonString(request_body_.c_str(), &body)) {
    LOG(ERROR) << "Failed to parse DOM ready for image JSON\n" << request_body_;
  } else if ((output_path = GetOutputPath(body)).empty()) {
    LOG(ERROR) << kImageJsonInvalid << "output path.\n" << request_body_;
  } else if (!core::GetJsonString(body, "format", &format) ||
             (format != "jpg" && format != "png")) {
    LOG(ERROR) << kImageJsonInvalid << "format.\n" << request_body_;
  } else if (core::GetJsonInt(body, "compressionRate", &quality) && quality > kMaxJpegQuality) {
    LOG(ERROR) << kImageJsonInvalid << "compression rate.\n" << request_body_;
  } else if (!core::GetJsonInt(body, "paintFinishedColor", &paint_finished_color)) {
    LOG(ERROR) << kImageJsonInvalid << "paint completion color.\n" << request_body_;
  } else if (body.contains("metadata") && !core::GetJsonString(body, "metadata", &metadata)) {
    LOG(ERROR) << "dom-ready-for-image capture JSON has invalid metadata\n" << request_body_;
  } else {
    valid = true;
  }
  if (!valid) {
    LOG(ERROR) << "Failed to parse request post data for capture app dom-ready-for-image request";
    status_ = 400;
    return;
  }
  // A JPEG without a usable quality gets the usual default rather than a
  // value the encoder refuses.
  const bool is_jpeg = format == "jpg";
  // The quality is passed to CaptureImage for PNG requests as well.
  if (quality < 0) quality = kDefaultJpegQuality;
  status_ = capture_browser_->CaptureImage(output_path.c_str(), is_jpeg, quality,
                                           paint_finished_color, metadata, &failure_)
                ? 200
                : 500;
}

// Fields are written into *options as they are read, so on failure the options may hold some
// fields already; callers then discard them. The frame rate must also pass IsValid, and the sizes
// must be positive.
bool CaptureAppHandler::ParseStartCaptureJson(const core::json& body,
                                              EncoderOptionsBase* options) {
  if (!options) return false;
  options->output_path = GetOutputPath(body);
  if (options->output_path.empty()) {
    LOG(ERROR) << "Start capture JSON has invalid output path.\n" << core::JsonToString(body);
    return false;
  }
  core::RationalNumber frame_rate;
  if (!core::GetJsonRationalNumber(body, "frameRate", &frame_rate) || !frame_rate.IsValid()) {
    LOG(ERROR) << "Start capture JSON has invalid frame rate.\n" << core::JsonToString(body);
    return false;
  }
  options->frame_rate = frame_rate;
  if (!core::GetJsonInt(body, "width", &options->width) || options->width <= 0 ||
      !core::GetJsonInt(body, "height", &options->height) || options->height <= 0) {
    LOG(ERROR) << "Start capture JSON has invalid size.\n" << core::JsonToString(body);
    return false;
  }
  if (body.contains("metadata") && !core::GetJsonString(body, "metadata", &options->metadata)) {
    LOG(ERROR) << "Start capture JSON has invalid metadata\n" << core::JsonToString(body);
    return false;
  }
  return true;
}

// Beyond the common start fields, "loop" must be at least 0, "maxColor" must pass
// IsValidGifColorCount, and "dither" must be at most 100; all three are required. A start that
// returns -1 answers 500, which DoWork turns into an abort.
void CaptureAppHandler::DoGifStart() {
  core::json body;
  GifEncoderOptions options;
  bool valid = false;
  if (!core::ParseJsonString(request_body_.c_str(), &body)) {
    LOG(ERROR) << "Failed to parse start gif capture JSON.\n" << request_body_;
  } else if (!ParseStartCaptureJson(body, &options)) {
    // logged there
  } else if (!core::GetJsonInt(body, "loop", &options.loop) || options.loop < 0) {
    LOG(ERROR) << "Start gif capture JSON has invalid loop count.\n" << request_body_;
  } else if (!core::GetJsonInt(body, "maxColor", &options.max_color) ||
             !IsValidGifColorCount(options.max_color)) {
    LOG(ERROR) << "Start gif capture JSON has invalid max colors.\n" << request_body_;
  } else if (!core::GetJsonInt(body, "dither", &options.dither) || options.dither > 100) {
    LOG(ERROR) << "Start gif capture JSON has invalid dither level.\n" << request_body_;
  } else {
    valid = true;
  }
  if (!valid) {
    LOG(ERROR) << "Failed to parse request post data for capture app start gif request";
    status_ = 400;
    return;
  }
  const int id = capture_browser_->StartGifCapture(&options, GetDumpFrames(body), &failure_);
  if (id == -1) {
    status_ = 500;
    return;
  }
  response_.SetFormatted("{\"videoId\": %d}", id);
  status_ = 200;
}

// "h264Profile", "videoBitrateBps" and "audioMix" are all optional. The bitrate must be a
// non-negative integer, and the audio mix must be null or an object.
void CaptureAppHandler::DoVideoStart() {
  core::json body;
  H264VideoEncoderOptions options;
  options.profile = 3;  // high, unless the body names another
  std::string audio_mix;
  bool valid = false;
  if (!core::ParseJsonString(request_body_.c_str(), &body)) {
    LOG(ERROR) << "Failed to parse start video capture JSON.\n" << request_body_;
  } else if (!ParseStartCaptureJson(body, &options)) {
    // logged there
  } else if (body.contains("h264Profile") && !GetH264Profile(body, &options.profile)) {
    LOG(ERROR) << "Start video capture JSON has invalid H.264 Profile.\n" << request_body_;
  } else if (body.contains("videoBitrateBps") &&
             (!core::GetJsonInt(body, "videoBitrateBps", &options.bitrate) ||
              options.bitrate < 0)) {
    LOG(ERROR) << "Start video capture JSON has invalid video bitrate.\n" << request_body_;
  } else if (body.contains("audioMix") && !body["audioMix"].is_null() &&
             !body["audioMix"].is_object()) {
    LOG(ERROR) << "Start video capture JSON has invalid audio mix:.\n" << request_body_;
  } else {
    valid = true;
  }
  if (!valid) {
    LOG(ERROR) << "Failed to parse request post data for capture app start request";
    status_ = 400;
    return;
  }
  // An audio mix that is null, like one that is absent, leaves audio_mix empty, which means no
  // mix; an object is passed on as its JSON text.
  if (body.contains("audioMix") && body["audioMix"].is_object()) {
    audio_mix = core::JsonToString(body["audioMix"]);
  }
  const int id =
      capture_browser_->StartVideoCapture(&options, audio_mix, GetDumpFrames(body), &failure_);
  if (id == -1) {
    status_ = 500;
    return;
  }
  response_.SetFormatted("{\"videoId\": %d}", id);
  status_ = 200;
}

// The length comes from the stored body, and the MIME type is set only when that body is
// non-empty.
void CaptureAppHandler::SetResponseHeaders(CefRefPtr<CefResponse> response,
                                           int64_t& response_length,
                                           CefString& /*redirect_url*/) {
  response_length = response_.GetSize();
  CefResponse::HeaderMap headers;
  AddStandardHeaders(&headers, response_length);
  response->SetStatus(status_);
  if (response_length > 0) response->SetMimeType("text/json");
  response->SetHeaderMap(headers);
}

// Serves the body stored in response_ in pieces of at most bytes_to_read bytes.
bool CaptureAppHandler::Read(void* data_out, int bytes_to_read, int& bytes_read,
                             CefRefPtr<CefResourceReadCallback> /*callback*/) {
  return response_.Read(data_out, bytes_to_read, &bytes_read);
}

}  // namespace audio_video
}  // namespace lwv_shell
