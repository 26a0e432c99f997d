// Answers /api/directory on the shell's request host: folder queries
// (exists, times, empty), folder operations (create, delete into the desktop
// trash or for good, copy, move), listings as JSON (optionally recursive)
// and the shell's temporary subfolders.
//
// The query names the method (any letter case) and its parameters; paths
// are URL-decoded. Every request, also one with an unknown method, runs on
// its own worker thread (ThreadedResourceHandlerBase), which reaches the
// disk only through the file services. Failures of an operation are
// reported inside the JSON ("success":false); only missing folders (404),
// conflicting destinations (400), unreadable times or missing file services
// (500) and unknown methods (501) change the status.

#ifndef SHELL_CEF_OBJECTS_DIRECTORY_RESOURCE_HANDLER_H_
#define SHELL_CEF_OBJECTS_DIRECTORY_RESOURCE_HANDLER_H_

#include <sys/types.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "shell/cef_objects/resource_handler_base.h"
#include "shell/core/cef_utilities.h"
#include "shell/core/file_io_manager_base.h"

namespace lwv_shell {

class DirectoryResourceHandler : public ThreadedResourceHandlerBase {
 public:
  enum Method {
    kNone = 0,
    kExists = 1,
    kTimes = 2,
    kEmpty = 3,
    kCreate = 4,
    kDelete = 5,
    kCopy = 6,
    kMove = 7,
    kRead = 8,
    kCreateTemp = 9,
    kRemoveTemp = 10,
  };

  // Each folder read of a listing may use this much processor time.
  static constexpr int kListingTimeLimitMs = 2000;

  // `file_services` may be null: every request is then answered 500.
  explicit DirectoryResourceHandler(CefRefPtr<file_io::FileIOManagerBase> file_services);

  bool HandleRequest(CefRefPtr<CefRequest> request, bool& handle_request,
                     CefRefPtr<CefCallback> callback) override;
  void SetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& response_length,
                          CefString& redirect_url) override;
  bool Read(void* data_out, int bytes_to_read, int& bytes_read,
            CefRefPtr<CefResourceReadCallback> callback) override;
  void Cancel() override {}

 protected:
  ~DirectoryResourceHandler() override = default;
  void DoWork() override;

 private:
  // Folders a recursive listing has entered, by device and inode.
  typedef std::set<std::pair<dev_t, ino_t>> VisitedFolders;

  // The answer of each method; they set status_ and the body.
  void AnswerTimes();
  void AnswerEmpty();
  void AnswerRead();
  void AnswerCreateTemp();
  // {"success":B} with status 200.
  void AnswerSuccess(bool success);

  // Appends "\"contents\":[...]" for the folder, one object per entry in
  // the order the listing gives. A recursive listing enters a subfolder
  // only when it was not reached through a link and was not entered
  // before, so link loops and bind mounts end; such folders list empty.
  // False, with *out in any state, when a folder read fails or times out.
  bool WriteDirectoryContents(const std::string& folder, std::string* out, VisitedFolders* visited);
  // Whether a recursive listing goes into the folder, marking it entered.
  static bool EnterFolder(const std::string& folder, bool followed_link, VisitedFolders* visited);

  CefRefPtr<file_io::FileIOManagerBase> file_services_;
  int method_ = kNone;
  bool overwrite_ = false;
  bool recursive_ = false;
  std::string path_;
  std::string dest_path_;
  ResponseData response_;
  int status_ = 500;
  bool move_to_trash_ = true;
  CefRefPtr<CefCallback> callback_;

  IMPLEMENT_REFCOUNTING(DirectoryResourceHandler);
};

}  // namespace lwv_shell

#endif  // SHELL_CEF_OBJECTS_DIRECTORY_RESOURCE_HANDLER_H_
