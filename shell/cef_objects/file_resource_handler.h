// Answers /api/file on the shell's request host for every method but
// "read" (which the routing gives to FileReadResourceHandler): file
// queries, creating, saving, deleting (into the desktop trash or for good),
// copying, renaming, comparing, zipping several sources into one archive and
// unzipping an archive.
//
// The query names the method (any letter case) and its parameters; paths
// are URL-decoded; create, save and zip take the request's POST body. The
// work runs on the request's worker thread through the file services.
// Failures of an operation are reported inside the JSON ("success") with the
// operation's usual status; missing sources answer 404, conflicting or
// missing destinations and invalid zip requests 400, missing file services
// 500 and unknown methods 501.

#ifndef SHELL_CEF_OBJECTS_FILE_RESOURCE_HANDLER_H_
#define SHELL_CEF_OBJECTS_FILE_RESOURCE_HANDLER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "shell/cef_objects/resource_handler_base.h"
#include "shell/core/app_mode.h"
#include "shell/core/cef_utilities.h"
#include "shell/core/file_io_manager_base.h"

namespace lwv_shell {

class FileResourceHandler : public ThreadedResourceHandlerBase {
 public:
  enum Method {
    kNone = 0,
    kExists = 1,
    kWritable = 2,
    kTimes = 3,
    kSize = 4,
    kCreate = 5,
    kDelete = 6,
    kSave = 7,
    kCopy = 8,
    kRename = 9,
    kZip = 10,
    kUnzip = 11,
    kCompare = 12,
    kIsSymlink = 13,
  };

  // The longest answer to a failed unzip, its terminator included.
  static constexpr int kMaxReplyLength = 10240;

  // `file_services` may be null: every request is then answered 500. In
  // automation mode (APP_MODE_AUTOMATION) the sizes of a zip are rounded to
  // whole KiB, so that a harness's expected answers do not depend on the
  // compressor.
  FileResourceHandler(CefRefPtr<file_io::FileIOManagerBase> file_services, int shell_mode);

  bool HandleRequest(CefRefPtr<CefRequest> request, bool& handle_request,
                     CefRefPtr<CefCallback> callback) override;
  void SetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& response_length,
                          CefString& redirect_url) override;
  bool Read(void* data_out, int bytes_to_read, int& bytes_read,
            CefRefPtr<CefResourceReadCallback> callback) override;
  void Cancel() override {}

 protected:
  ~FileResourceHandler() override = default;
  void DoWork() override;

 private:
  // The answer of each method that needs more than a line; they set status_
  // and the body.
  void AnswerTimes();
  void AnswerSize();
  void AnswerCreate();
  void AnswerCopy();
  void AnswerRename();
  void AnswerZip();
  void AnswerUnzip();
  // Status `status` with {"success":B}.
  void AnswerSuccess(int status, bool success);
  // The success answer of zip and unzip.
  void AnswerZipSizes(uint64_t zip_size, uint64_t raw_size, int file_count);

  // Reads the zip request from body_ into zip_entries_; false (and logged)
  // when it is not valid.
  bool ParseZipRequest();

  int method_ = kNone;
  const int shell_mode_;
  std::string file_;
  std::string second_file_;
  std::string body_;
  // The request had a body that could not be read: writing body_ would
  // replace the user's data with nothing.
  bool body_unreadable_ = false;
  bool overwrite_ = false;
  std::vector<file_io::ZipEntry> zip_entries_;
  bool move_to_trash_ = true;
  ResponseData response_;
  CefRefPtr<CefCallback> callback_;
  CefRefPtr<file_io::FileIOManagerBase> file_services_;
  int status_ = 500;

  IMPLEMENT_REFCOUNTING(FileResourceHandler);
};

}  // namespace lwv_shell

#endif  // SHELL_CEF_OBJECTS_FILE_RESOURCE_HANDLER_H_
