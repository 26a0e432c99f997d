/*
 * Parses an /api/imagecompression query on the IO thread, then runs the cache clear or the
 * PNG-to-JPEG conversion on a worker from the threaded base, and answers with a status only.
 * HandleRequest fills method_, quality_, the two paths and overwrite_cache_ through ParseRequest
 * and checks both collaborators before StartWorker. DoWork reads those fields, sets status_ and
 * resumes the request through the stored callback. SetResponseHeaders then sends status_ with zero
 * length, and Read yields no bytes. A request rejected before the worker answers at once, with
 * status_ already chosen and no thread started.
 */
#include "shell/cef_objects/image_compression_resource_handler.h"

#include "shell/cef_objects/api_request_utils.h"
#include "shell/core/logging.h"

namespace lwv_shell {
namespace {

// The methods of /api/imagecompression, compared exactly:
//   convert-png-to-jpeg   quality (integer), source-path, dest-path,
//                         overwrite-cache ("true" or "false", any case)
//   clear-cache           none
const ApiMethodName kMethods[] = {
    {"clear-cache", ImageCompressionResourceHandler::kClearCache},
    {"convert-png-to-jpeg", ImageCompressionResourceHandler::kConvertPngToJpeg},
};

// The names the parameter getters put into their log lines.
constexpr char kHandlerName[] = "ImageCompressionResourceHandler";
// Must match the "convert-png-to-jpeg" entry of kMethods by text, since only the log lines use it.
constexpr char kConvertName[] = "convert-png-to-jpeg";

}  // namespace

ImageCompressionResourceHandler::ImageCompressionResourceHandler(
    std::shared_ptr<ImageCompressionManager> manager,
    CefRefPtr<file_io::FileIOManagerBase> file_services)
    : manager_(std::move(manager)), file_services_(file_services) {}

bool ImageCompressionResourceHandler::HandleRequest(CefRefPtr<CefRequest> request,
                                                    bool& handle_request,
                                                    CefRefPtr<CefCallback> callback) {
  // Set first so that each early return below makes the answer immediate, with status_ already
  // set.
  handle_request = true;
  if (!ParseRequest(ParseRequestQuery(request))) {
    status_ = 400;
    return true;
  }
  // Checked after parsing, so a malformed query answers 400 even when a collaborator is missing.
  if (!manager_ || !file_services_) {
    LOG(ERROR) << "Compression resource handler contains null properties.";
    status_ = 500;
    return true;
  }
  // Kept for DoWork, which resumes the request through it once status_ holds the outcome.
  callback_ = callback;
  return StartWorker(callback, handle_request, &status_);
}

bool ImageCompressionResourceHandler::ParseRequest(const core::QueryParameterMap& params) {
  if (params.empty()) {
    LOG(ERROR) << "Image compression request url malformed";
    return false;
  }
  const std::string method = QueryValue(params, "method");
  if (method.empty()) {
    LOG(ERROR) << "Missing method in image compression request";
    return false;
  }
  // The false flag gives the exact comparison: "Clear-Cache" does not match and yields kNone, so
  // it answers 400.
  method_ = FindApiMethod(method, kMethods, false, kNone);
  // clear-cache takes no parameters, so the conversion checks below are skipped.
  if (method_ == kClearCache) return true;
  if (method_ == kNone) {
    LOG(ERROR) << "Invalid image compression request method";
    return false;
  }
  // Each getter logs its own failure, naming the handler and the method.
  if (!core::GetIntParameter("quality", kHandlerName, kConvertName, params, &quality_) ||
      !core::GetStringParameter("source-path", kHandlerName, kConvertName, params, &source_path_) ||
      !core::GetStringParameter("dest-path", kHandlerName, kConvertName, params, &dest_path_) ||
      !core::GetBoolParameter("overwrite-cache", kHandlerName, kConvertName, params,
                              &overwrite_cache_)) {
    // The || chain stops at the first failing getter, so only that one parameter's problem is
    // logged.
    return false;
  }
  // Decoded only after the getters succeed, so an encoded "a%20b.png" reaches the manager as "a
  // b.png".
  source_path_ = core::UrlDecode(source_path_);
  dest_path_ = core::UrlDecode(dest_path_);
  return true;
}

void ImageCompressionResourceHandler::DoWork() {
  if (method_ == kClearCache) {
    manager_->ClearStoredImage();
    status_ = 200;
  } else if (!file_services_->FileExists(source_path_.c_str())) {
    status_ = 404;
  } else {
    status_ = manager_->CompressPngToJpeg(source_path_.c_str(), dest_path_.c_str(), quality_,
                                          overwrite_cache_)
                  ? 200
                  : 500;
  }
  // Called only after status_ is set, because resuming leads to SetResponseHeaders reading it.
  callback_->Continue();
}

void ImageCompressionResourceHandler::SetResponseHeaders(CefRefPtr<CefResponse> response,
                                                         int64_t& response_length,
                                                         CefString& /*redirect_url*/) {
  // Zero for every status: no method of this endpoint has a body.
  response_length = 0;
  SetStandardResponse(response, status_, nullptr, response_length);
}

bool ImageCompressionResourceHandler::Read(void* /*data_out*/, int /*bytes_to_read*/,
                                           int& bytes_read,
                                           CefRefPtr<CefResourceReadCallback> /*callback*/) {
  bytes_read = 0;
  // false with bytes_read 0 ends the response straight away.
  return false;
}

}  // namespace lwv_shell
