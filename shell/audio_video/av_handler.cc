/*
 * Serves the audio/video API requests. HandleRequest checks the handler's services, parses the
 * query's method and its parameters into members, reads the POST body for initialize-audio-mix,
 * saves the callback and calls StartWorker. DoWork runs the chosen operation, which sets status_
 * and fills response_, then resumes the saved callback. SetResponseHeaders and Read report that
 * status and stream response_ back. Capture methods go through the CaptureProcessManager and
 * waveforms are computed from a PCMAudioBuffer; every other method falls to DoWork's default.
 */
#include "shell/audio_video/av_handler.h"

#include <climits>
#include <memory>
#include <utility>
#include <vector>

#include "shell/audio_video/audio_properties.h"
#include "shell/audio_video/av_factory_webm.h"
#include "shell/audio_video/capture_browser.h"
#include "shell/audio_video/capture_process_manager.h"
#include "shell/audio_video/media_manager.h"
#include "shell/audio_video/pcm_audio_buffer.h"
#include "shell/audio_video/video_properties.h"
#include "shell/cef_objects/api_request_utils.h"
#include "shell/core/json_utils.h"
#include "shell/core/logging.h"

namespace lwv_shell {
namespace audio_video {

namespace {

// The handler name passed to each core parameter getter.
constexpr char kHandlerName[] = "AVHandler";

// The methods of /api/avsupport, compared exactly; the query parameters of
// each are read by AVHandler::ParseMethodParameters.
const ApiMethodName kMethods[] = {
    {"audio-properties", AV_METHOD_AUDIO_PROPERTIES},
    {"cancel-audio-mix", AV_METHOD_CANCEL_AUDIO_MIX},
    {"cancel-transcode", AV_METHOD_CANCEL_TRANSCODE},
    {"create-capture", AV_METHOD_CREATE_CAPTURE},
    {"create-audio-mix", AV_METHOD_CREATE_AUDIO_MIX},
    {"get-image-capture-status", AV_METHOD_GET_IMAGE_CAPTURE_STATUS},
    {"get-video-capture-status", AV_METHOD_GET_VIDEO_CAPTURE_STATUS},
    {"get-waveform", AV_METHOD_GET_WAVEFORM},
    {"get-transcode-status", AV_METHOD_GET_TRANSCODE_STATUS},
    {"initialize-audio-mix", AV_METHOD_INITIALIZE_AUDIO_MIX},
    {"load-capture", AV_METHOD_LOAD_CAPTURE},
    {"remove-audio-mix", AV_METHOD_REMOVE_AUDIO_MIX},
    {"remove-capture", AV_METHOD_REMOVE_CAPTURE},
    {"remove-transcode", AV_METHOD_REMOVE_TRANSCODE},
    {"stop-capture", AV_METHOD_STOP_CAPTURE},
    {"transcode-video", AV_METHOD_TRANSCODE_VIDEO},
    {"video-properties", AV_METHOD_VIDEO_PROPERTIES},
};

// A path-like text parameter, URL-decoded after the lookup.
bool GetPathParameter(const char* name, const char* method,
                      const core::QueryParameterMap& params, std::string* out) {
  // A missing parameter fails here; decoding turns "my%20clip.webm" into "my clip.webm".
  if (!core::GetStringParameter(name, kHandlerName, method, params, out)) return false;
  *out = core::UrlDecode(*out);
  return true;
}

bool GetPositiveParameter(const char* name, const char* method,
                          const core::QueryParameterMap& params, int* out) {
  // Zero and negative values fail just like an absent parameter, so total-browsers=0 makes the
  // request a 400.
  return core::GetIntParameter(name, kHandlerName, method, params, out) && *out > 0;
}

}  // namespace

// The managers are moved in; a null one is caught only by HandleRequest, which answers 500.
AVHandler::AVHandler(CefRefPtr<file_io::FileIOManagerBase> file_services,
                     std::shared_ptr<CaptureProcessManager> capture_process_manager,
                     std::shared_ptr<MediaManager> media_manager)
    : file_services_(file_services),
      capture_process_manager_(std::move(capture_process_manager)),
      media_manager_(std::move(media_manager)) {}

AVHandler::~AVHandler() = default;

bool AVHandler::HandleRequest(CefRefPtr<CefRequest> request, bool& handle_request,
                              CefRefPtr<CefCallback> callback) {
  // Under CEF's Open contract, setting handle_request and returning true means the response is
  // ready now, which is how the 500 and 400 answers below skip the worker.
  handle_request = true;
  if (!file_services_ || !capture_process_manager_ || !media_manager_) {
    LOG(ERROR) << "AV handler contains null properties.";
    status_ = 500;
    return true;
  }
  // Only the query part of the URL is parsed; an empty or unparsable query fails in ParseQuery.
  if (!ParseQuery(core::GetUrlQuery(request->GetURL().ToString().c_str()))) {
    LOG(ERROR) << "AV handler request was not valid.";
    status_ = 400;
    return true;
  }
  // Only initialize-audio-mix carries a body; a missing or empty one is a 400 before any work is
  // started.
  if (method_ == AV_METHOD_INITIALIZE_AUDIO_MIX &&
      (!ReadPostData(request, &request_body_, file_services_) || request_body_.empty())) {
    LOG(ERROR) << "AV handler audio mix request body is empty.";
    status_ = 400;
    return true;
  }
  // Kept so DoWork can resume the request once status_ and response_ are set.
  callback_ = callback;
  return StartWorker(callback, handle_request, &status_);
}

bool AVHandler::ParseQuery(const std::string& query) {
  core::QueryParameterMap params;
  core::ParseQueryString(query.c_str(), &params);
  // An empty query, or one that yields no parameters, is refused before any method lookup.
  if (params.empty()) {
    LOG(ERROR) << "AV handler request query parameters missing or malformed. Query parameters = "
               << query;
    return false;
  }
  std::string method;
  // The method name is passed as empty because no method is known yet.
  if (!core::GetStringParameter("method", kHandlerName, "", params, &method)) {
    LOG(ERROR) << "Missing AV handler request method";
    return false;
  }
  // An unknown name maps to AV_METHOD_NONE, and the request is refused with 400.
  method_ = static_cast<AVMethod>(FindApiMethod(method, kMethods, false, AV_METHOD_NONE));
  if (method_ == AV_METHOD_NONE) {
    LOG(ERROR) << "Invalid AV handler request method - \"" << method << "\"";
    return false;
  }
  // Only now are the method's own parameters read, into the members its operation uses.
  return ParseMethodParameters(params, method.c_str());
}

bool AVHandler::ParseMethodParameters(const core::QueryParameterMap& params, const char* method) {
  // Each case reads only the members its operation needs and leaves the others untouched.
  switch (method_) {
    case AV_METHOD_AUDIO_PROPERTIES:
    case AV_METHOD_VIDEO_PROPERTIES:
      return GetPathParameter("file", method, params, &file_);
    case AV_METHOD_CANCEL_AUDIO_MIX:
    case AV_METHOD_REMOVE_AUDIO_MIX:
      return core::GetIntParameter("mixer-id", kHandlerName, method, params, &mixer_id_);
    case AV_METHOD_CANCEL_TRANSCODE:
    case AV_METHOD_GET_TRANSCODE_STATUS:
    case AV_METHOD_REMOVE_TRANSCODE:
      return core::GetIntParameter("transcoder-id", kHandlerName, method, params,
                                   &transcoder_id_);
    case AV_METHOD_CREATE_CAPTURE:
      if (!GetPositiveParameter("total-browsers", method, params, &total_browsers_) ||
          !GetPositiveParameter("initial-width", method, params, &width_) ||
          !GetPositiveParameter("initial-height", method, params, &height_)) {
        return false;
      }
      // Refused before a single browser or frame is made for it.
      if (total_browsers_ > kMaxCaptureBrowsers || width_ > CaptureBrowser::kMaxViewSize ||
          height_ > CaptureBrowser::kMaxViewSize) {
        LOG(ERROR) << "create-capture asks for " << total_browsers_ << " browsers of " << width_
                   << "x" << height_ << "; at most " << kMaxCaptureBrowsers << " of "
                   << CaptureBrowser::kMaxViewSize << "x" << CaptureBrowser::kMaxViewSize
                   << " are made";
        return false;
      }
      return true;
    case AV_METHOD_CREATE_AUDIO_MIX:
      // total-samples must be positive, while mixer-id may be any int; the && stops at the first
      // failure, so a bad total-samples leaves mixer_id_ unread.
      return GetPositiveParameter("total-samples", method, params, &total_samples_) &&
             core::GetIntParameter("mixer-id", kHandlerName, method, params, &mixer_id_);
    case AV_METHOD_LOAD_CAPTURE:
      // capture-id is read first, then the decoded file path; LoadCapture itself checks that the
      // file exists.
      return core::GetIntParameter("capture-id", kHandlerName, method, params, &capture_id_) &&
             GetPathParameter("file", method, params, &file_);
    case AV_METHOD_GET_IMAGE_CAPTURE_STATUS:
    case AV_METHOD_GET_VIDEO_CAPTURE_STATUS:
    case AV_METHOD_REMOVE_CAPTURE:
    case AV_METHOD_STOP_CAPTURE:
      return core::GetIntParameter("capture-id", kHandlerName, method, params, &capture_id_);
    case AV_METHOD_GET_WAVEFORM:
      return ParseWaveformParameters(params, method);
    case AV_METHOD_TRANSCODE_VIDEO:
      // Both paths are URL-decoded, and both output dimensions must be positive.
      return GetPathParameter("source-file", method, params, &file_) &&
             GetPathParameter("output-file", method, params, &output_file_) &&
             GetPositiveParameter("output-width", method, params, &width_) &&
             GetPositiveParameter("output-height", method, params, &height_);
    // Takes no query parameters: its data is the POST body read by HandleRequest.
    case AV_METHOD_INITIALIZE_AUDIO_MIX:
      return true;
    case AV_METHOD_NONE:
      return false;
  }
  // Reached only for a method_ value outside the enum's named cases.
  return false;
}

bool AVHandler::ParseWaveformParameters(const core::QueryParameterMap& params,
                                        const char* method) {
  if (!GetPathParameter("file", method, params, &file_) ||
      !core::GetIntParameter("total-samples", kHandlerName, method, params, &total_samples_)) {
    return false;
  }
  // These defaults apply only when a time is absent; a time that is present but does not parse
  // fails the request instead of falling back.
  start_time_ = core::kZeroTime;
  end_time_ = core::kUndefinedTime;
  if (params.find("start-time") != params.end() &&
      !core::GetRationalParameter("start-time", kHandlerName, method, params, &start_time_)) {
    return false;
  }
  if (params.find("end-time") != params.end() &&
      !core::GetRationalParameter("end-time", kHandlerName, method, params, &end_time_)) {
    return false;
  }
  // Example: start 2/1 with end 1/1 fails, while start 2/1 with no end passes, because the
  // undefined end is exempt from the order check; an end equal to the start passes.
  if (start_time_ < core::kZeroTime ||
      (end_time_ != core::kUndefinedTime && end_time_ < start_time_)) {
    return false;
  }
  // total-samples is checked after both times, so a zero or negative count also makes the request
  // a 400.
  return total_samples_ > 0;
}

void AVHandler::DoWork() {
  switch (method_) {
    case AV_METHOD_CREATE_CAPTURE:
      CreateCapture();
      break;
    case AV_METHOD_GET_IMAGE_CAPTURE_STATUS:
      GetImageCaptureStatus();
      break;
    case AV_METHOD_GET_WAVEFORM:
      GetWaveform();
      break;
    case AV_METHOD_LOAD_CAPTURE:
      LoadCapture();
      break;
    case AV_METHOD_REMOVE_CAPTURE:
      RemoveCapture();
      break;
    case AV_METHOD_STOP_CAPTURE:
      StopCapture();
      break;
    default:
      status_ = 501;  // no encoder, mixer or transcoder on this platform
      break;
  }
  // The callback is swapped out before Continue, so it is resumed at most once and callback_ keeps
  // no reference; a null one is skipped.
  CefRefPtr<CefCallback> callback;
  callback.swap(callback_);
  if (callback) callback->Continue();
}

void AVHandler::CreateCapture() {
  const int id = capture_process_manager_->CreateCaptureProcess();
  CefRefPtr<CaptureProcess> process = capture_process_manager_->GetCaptureProcess(id);
  // Either a -1 id or a process missing from the manager counts as failure.
  if (id == -1 || !process) {
    LOG(ERROR) << "Failed to create capture process";
    status_ = 500;
    return;
  }
  const int made = process->CreateBrowsers(total_browsers_, CefSize(width_, height_));
  // Fewer browsers than asked for is accepted; only zero fails, and the empty process is removed
  // so it does not remain under its id.
  if (made < 1) {
    LOG(ERROR) << "Capture process failed to create capture browsers";
    capture_process_manager_->RemoveCaptureProcess(id, nullptr);
    status_ = 500;
    return;
  }
  // Reports the count actually made: asking for 4 with 3 created gives
  // {"captureId":7,"totalBrowsers":3} for id 7.
  response_.SetFormatted("{\"captureId\":%d,\"totalBrowsers\":%d}", id, made);
  // 201 because a new capture was created.
  status_ = 201;
}

void AVHandler::GetImageCaptureStatus() {
  CefRefPtr<CaptureProcess> process = capture_process_manager_->GetCaptureProcess(capture_id_);
  if (!process) {
    LOG(ERROR) << "Get image capture status failed for id: " << capture_id_;
    status_ = 400;
    return;
  }
  // The process's status string is passed through unchanged as the body.
  response_.SetString(process->GetImageCaptureStatus().c_str());
  status_ = 200;
}

void AVHandler::GetWaveform() {
  // The existence check comes first, so a missing file (404) is told apart from one that cannot be
  // loaded (400).
  if (!file_services_->FileExists(file_.c_str())) {
    status_ = 404;
    return;
  }
  std::unique_ptr<PCMAudioBuffer> buffer(CreatePCMAudioBuffer());
  if (!buffer || !buffer->Load(file_.c_str(), &start_time_, &end_time_)) {
    status_ = 400;
    return;
  }
  // A range with no samples is answered 204 No Content rather than as an error.
  if (buffer->GetSampleCount() == 0) {
    status_ = 204;
    return;
  }
  std::vector<int8_t> waveform;
  if (!buffer->GetWaveformData(total_samples_, &waveform)) {
    status_ = 400;
    return;
  }
  if (waveform.empty()) {
    status_ = 204;
    return;
  }
  // SetData takes an int length, so a waveform over INT_MAX bytes is answered 500 rather than
  // truncated.
  if (waveform.size() > static_cast<size_t>(INT_MAX) ||
      !response_.SetData(waveform.data(), static_cast<int>(waveform.size()))) {
    status_ = 500;
    return;
  }
  status_ = 200;
}

void AVHandler::LoadCapture() {
  CefRefPtr<CaptureProcess> process = capture_process_manager_->GetCaptureProcess(capture_id_);
  // An unknown id is a 400, a missing or empty file path a 404, and a failed load a 500.
  if (!process) {
    LOG(ERROR) << "Load capture failed with unrecognized capture id=" << capture_id_;
    status_ = 400;
    return;
  }
  if (file_.empty() || !file_services_->FileExists(file_.c_str())) {
    LOG(ERROR) << "Load Capture failed. file: " << file_ << " does not exist";
    status_ = 404;
    return;
  }
  if (!process->LoadBrowsers(file_.c_str())) {
    LOG(ERROR) << "Load Capture failed to load browsers with file: " << file_;
    status_ = 500;
    return;
  }
  status_ = 200;
}

void AVHandler::RemoveCapture() {
  // Removing without a stop first stops the process here, and so writes
  // the GIFs still waiting for a page: as for stop-capture, a file that
  // could not be written fails the request (the process is gone all the
  // same).
  std::string failure;
  // A false return answers 400 with no body.
  if (!capture_process_manager_->RemoveCaptureProcess(capture_id_, &failure)) {
    LOG(ERROR) << "Remove Capture failed for id: " << capture_id_;
    status_ = 400;
    return;
  }
  if (!failure.empty()) {
    LOG(ERROR) << "Remove capture for id: " << capture_id_ << " failed: " << failure;
    // The failure text is written by the JSON library into an object such as {"error":"disk
    // full"}, so quotes in it are escaped.
    response_.SetString(core::JsonToString(core::json{{"error", failure}}).c_str());
    status_ = 500;
    return;
  }
  status_ = 200;
}

void AVHandler::StopCapture() {
  CefRefPtr<CaptureProcess> process = capture_process_manager_->GetCaptureProcess(capture_id_);
  if (!process) {
    LOG(ERROR) << "Stop capture failed for id: " << capture_id_;
    status_ = 400;
    return;
  }
  // A GIF whose writing waited for a page that never started is written
  // by the stop: the application learns here when it could not be.
  std::string failure;
  if (!process->Stop(&failure)) {
    LOG(ERROR) << "Stop capture for id: " << capture_id_ << " failed: " << failure;
    // Same error body as remove-capture, so the application reads both failures the same way.
    response_.SetString(core::JsonToString(core::json{{"error", failure}}).c_str());
    status_ = 500;
    return;
  }
  status_ = 200;
}

void AVHandler::SetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& response_length,
                                   CefString& /*redirect_url*/) {
  // The size of whatever the operation left in response_, zero for a status-only answer.
  response_length = response_.GetSize();
  CefResponse::HeaderMap headers;
  AddStandardHeaders(&headers, response_length);
  response->SetStatus(status_);
  // A response without a body gets no MIME type; waveform and create-audio-mix bodies are raw
  // bytes, and all others are sent as JSON text.
  if (response_length > 0) {
    const bool binary =
        method_ == AV_METHOD_GET_WAVEFORM || method_ == AV_METHOD_CREATE_AUDIO_MIX;
    response->SetMimeType(binary ? "application/octet-stream" : "text/json");
  }
  response->SetHeaderMap(headers);
}

bool AVHandler::Read(void* data_out, int bytes_to_read, int& bytes_read,
                     CefRefPtr<CefResourceReadCallback> /*callback*/) {
  // Reads synchronously from response_; the asynchronous callback goes unused because the whole
  // body is already in memory.
  return response_.Read(data_out, bytes_to_read, &bytes_read);
}

// Chosen by file_'s extension, so it depends on file_ having been parsed; non-WebM paths give null
// on this platform.
AudioPropertiesInterface* AVHandler::CreateAudioProperties() {
  return CreateAudioPropertiesForFile(file_.c_str());
}

VideoPropertiesInterface* AVHandler::CreateVideoProperties() {
  return CreateVideoPropertiesForFile(file_.c_str());
}

// A fresh buffer for each waveform request, owned by GetWaveform's unique_ptr.
PCMAudioBuffer* AVHandler::CreatePCMAudioBuffer() { return new PCMAudioBuffer(); }

}  // namespace audio_video
}  // namespace lwv_shell
