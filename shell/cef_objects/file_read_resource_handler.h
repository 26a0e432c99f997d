// Serves one local file as a response body, with one byte range at most:
// /api/file reads of the web application, the files of frames registered
// for local serving, and the capture pages.
//
// The handler answers at once. The file is opened on the browser's IO
// thread when the request arrives; every read of the body is then one task
// on the browser's user-blocking file thread, reading straight into the
// browser's buffer, so no network thread waits on the disk.
//
// Threads: Open, Skip, GetResponseHeaders, Read and Cancel come from the
// browser one at a time; ReadFile runs on the file thread while the browser
// waits for its callback, so the read state passes between the two in
// sequence. Only the cancel flag is shared, under the handler's mutex.
// Offsets and lengths are 64-bit: files may be larger than 2 GiB.

#ifndef SHELL_CEF_OBJECTS_FILE_READ_RESOURCE_HANDLER_H_
#define SHELL_CEF_OBJECTS_FILE_READ_RESOURCE_HANDLER_H_

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "include/cef_stream.h"
#include "include/cef_task.h"
#include "shell/cef_objects/resource_handler_base.h"
#include "shell/core/file_io_manager_base.h"
#include "shell/core/url_utils.h"

namespace lwv_shell {

class FileReadResourceHandler : public ResourceHandlerBase {
 public:
  // `file_services` may be null (answered 500); a null or empty path
  // answers 404.
  FileReadResourceHandler(CefRefPtr<file_io::FileIOManagerBase> file_services,
                          const char* path);

  // Opens the file and reads the "Range" header (in any letter case); the
  // request is answered at once.
  bool HandleRequest(CefRefPtr<CefRequest> request, bool& handle_request,
                     CefRefPtr<CefCallback> callback) override;

  // 200 with the whole file, 206 with one range, 404, 416 or 500.
  void SetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& response_length,
                          CefString& redirect_url) override;

  // Moves the open file forward; the browser skips to a range's start
  // before the first Read.
  bool Skip(int64_t bytes_to_skip, int64_t& bytes_skipped,
            CefRefPtr<CefResourceSkipCallback> callback) override;

  // Posts ReadFile for the next piece and lets the browser wait for it.
  bool Read(void* data_out, int bytes_to_read, int& bytes_read,
            CefRefPtr<CefResourceReadCallback> callback) override;

  // The next Read ends the body; a read already posted still completes.
  void Cancel() override;

  // The answer's status; reports the size and modification time once they
  // were read, and the MIME type when the extension is known.
  int DetermineStatus(int64_t* size, uint64_t* modification_ms, std::string* mime_type);

  // The task Read posts: reads the next piece into the browser's buffer,
  // never past the declared body, and resumes the browser.
  void ReadFile();

 protected:
  ~FileReadResourceHandler() override = default;

  // Seams for tests. The file opened for reading, or null.
  virtual CefRefPtr<CefStreamReader> OpenStreamReader();
  // Posts to the user-blocking file thread.
  virtual void PostFileTask(CefRefPtr<CefTask> task);

 private:
  bool IsCancelled();

  const std::string path_;
  CefRefPtr<CefResourceReadCallback> read_callback_;
  void* read_buffer_ = nullptr;
  int read_size_ = 0;
  bool finished_ = false;
  int64_t bytes_delivered_ = 0;
  int64_t file_size_ = 0;
  std::mutex mutex_;
  bool cancelled_ = false;  // guarded by mutex_
  CefRefPtr<CefStreamReader> stream_reader_;
  CefRefPtr<file_io::FileIOManagerBase> file_services_;
  std::vector<core::ByteRange> ranges_;
  int64_t range_length_ = 0;
  bool range_unsatisfiable_ = false;
  int status_ = 0;
  int64_t body_length_ = 0;  // what the headers declared: the range or the file

  IMPLEMENT_REFCOUNTING(FileReadResourceHandler);
};

}  // namespace lwv_shell

#endif  // SHELL_CEF_OBJECTS_FILE_READ_RESOURCE_HANDLER_H_
