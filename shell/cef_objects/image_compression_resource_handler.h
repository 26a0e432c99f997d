// Answers /api/imagecompression on the shell's request host: recompresses a
// PNG file into a JPEG file at a given quality through the image compression
// manager, which keeps the last decoded PNG so that trying several
// qualities on one image decodes it once, and clears that kept image on
// request.
//
// Methods, compared exactly: "convert-png-to-jpeg" (quality, source-path,
// dest-path, overwrite-cache; the paths URL-decoded) and "clear-cache". No
// body is answered; the status tells the outcome: 200 done, 400 a bad
// request, 404 a missing source, 500 a failed conversion or a missing
// collaborator.
//
// The manager is shared by the browser client and every request that uses
// it, so a request still converting keeps it alive when the client lets it
// go at a new page load. The manager serialises its own operations.

#ifndef SHELL_CEF_OBJECTS_IMAGE_COMPRESSION_RESOURCE_HANDLER_H_
#define SHELL_CEF_OBJECTS_IMAGE_COMPRESSION_RESOURCE_HANDLER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "shell/cef_objects/resource_handler_base.h"
#include "shell/core/file_io_manager_base.h"
#include "shell/core/image_compression_manager.h"
#include "shell/core/url_utils.h"

namespace lwv_shell {

class ImageCompressionResourceHandler : public ThreadedResourceHandlerBase {
 public:
  enum Method { kNone = 0, kClearCache = 1, kConvertPngToJpeg = 2 };

  // Either may be null: the request is then answered 500.
  ImageCompressionResourceHandler(std::shared_ptr<ImageCompressionManager> manager,
                                  CefRefPtr<file_io::FileIOManagerBase> file_services);

  bool HandleRequest(CefRefPtr<CefRequest> request, bool& handle_request,
                     CefRefPtr<CefCallback> callback) override;
  void SetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& response_length,
                          CefString& redirect_url) override;
  // No body.
  bool Read(void* data_out, int bytes_to_read, int& bytes_read,
            CefRefPtr<CefResourceReadCallback> callback) override;
  void Cancel() override {}

 protected:
  ~ImageCompressionResourceHandler() override = default;
  void DoWork() override;

 private:
  // Reads and checks the parameters; false (and logged) when they do not
  // make a request.
  bool ParseRequest(const core::QueryParameterMap& params);

  int method_ = kNone;
  std::shared_ptr<ImageCompressionManager> manager_;
  CefRefPtr<file_io::FileIOManagerBase> file_services_;
  int status_ = 0;
  CefRefPtr<CefCallback> callback_;
  std::string source_path_;
  std::string dest_path_;
  int quality_ = 0;
  bool overwrite_cache_ = false;

  IMPLEMENT_REFCOUNTING(ImageCompressionResourceHandler);
};

}  // namespace lwv_shell

#endif  // SHELL_CEF_OBJECTS_IMAGE_COMPRESSION_RESOURCE_HANDLER_H_
