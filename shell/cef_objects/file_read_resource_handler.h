// Serves one local file as a response body, with one byte range at most:
// /api/file reads of the web application, the files of frames registered
// for local serving, and the capture pages.
//
// The handler answers at once. The file is opened on the browser's IO
// thread when the request arrives; after that only the browser's
// user-blocking file thread touches the disk, so no network thread waits on
// it. A file task reads a few pieces ahead (growing with the stream, at most
// kMaxPieces of kMaxPieceSize bytes), which the browser then borrows at
// once (Lend), without a copy: a long file streams without a thread switch
// per buffer. Read, for a browser that does not borrow, copies from those
// pieces, or has the file task read straight into its buffer while it
// waits. Reads never pass the body the headers declared.
//
// Threads: Open, Skip, GetResponseHeaders, Read, Lend and Cancel come from
// the browser one at a time; ReadFile runs on the file thread at the same
// time as Read, Lend and Cancel, and shares the read state with them under
// the handler's mutex. Offsets and lengths are 64-bit: files may be larger than
// 2 GiB.

#ifndef SHELL_CEF_OBJECTS_FILE_READ_RESOURCE_HANDLER_H_
#define SHELL_CEF_OBJECTS_FILE_READ_RESOURCE_HANDLER_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "include/cef_stream.h"
#include "include/cef_task.h"
#include "runtime/mutex.h"
#include "runtime/resource_pipeline.h"
#include "shell/cef_objects/resource_handler_base.h"
#include "shell/core/file_io_manager_base.h"
#include "shell/core/url_utils.h"

namespace lwv_shell {

class FileReadResourceHandler : public ResourceHandlerBase, public cef_runtime::BodyLender {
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

  // Hands out bytes read ahead at once, or lets the browser wait for
  // ReadFile.
  bool Read(void* data_out, int bytes_to_read, int& bytes_read,
            CefRefPtr<CefResourceReadCallback> callback) override;

  // Lends bytes read ahead at once, or lets the browser wait for ReadFile.
  // What was lent stays in place until the next Lend.
  bool Lend(const char** data, int max_bytes, int& bytes_read,
            CefRefPtr<CefResourceReadCallback> callback) override;

  // The next Read ends the body; a read already posted or under way still
  // completes, and a waiting read is resumed with ERR_ABORTED.
  void Cancel() override;

  // The answer's status; reports the size and modification time once they
  // were read, and the MIME type when the extension is known.
  int DetermineStatus(int64_t* size, uint64_t* modification_ms, std::string* mime_type);

  // The file task: answers the browser's waiting read (reading into its
  // buffer when nothing was read ahead and it gave one), then reads ahead
  // until the pieces are full or the body has been read.
  void ReadFile();

 protected:
  ~FileReadResourceHandler() override = default;

  // Seams for tests. The file opened for reading, or null.
  virtual CefRefPtr<CefStreamReader> OpenStreamReader();
  // Posts to the user-blocking file thread.
  virtual void PostFileTask(CefRefPtr<CefTask> task);

 private:
  // A piece of the body read ahead of the browser's requests.
  struct Piece {
    std::unique_ptr<char[]> bytes;
    size_t capacity = 0;
    size_t size = 0;    // bytes read into it
    size_t offset = 0;  // bytes handed out
  };
  static constexpr int64_t kMinPieceSize = 64 * 1024;
  static constexpr int64_t kMaxPieceSize = 1024 * 1024;
  static constexpr size_t kMaxPieces = 2;

  // Each of these runs under mutex_.
  // Whether the browser may have Read or Lend answer: false with
  // `bytes_read` (0 or an error) set when the body has ended.
  bool ReadableLocked(int& bytes_read) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void PostReadLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // Up to `size` bytes of the first piece read ahead, counted as delivered;
  // a piece given out to its end goes to lent_.
  const char* TakeReadAheadLocked(int size, int* count) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  int CopyReadAheadLocked(void* out, int size) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // The piece lent last becomes a spare.
  void ReturnLentLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  Piece TakeSparePieceLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // Resumes the browser's waiting read with `result`, outside the lock.
  void ContinueReadLocked(int result) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  const std::string path_;
  CefRefPtr<file_io::FileIOManagerBase> file_services_;
  std::vector<core::ByteRange> ranges_;
  bool range_unsatisfiable_ = false;

  // Fixed by the headers, before the first Read.
  int status_ = 0;
  int64_t file_size_ = 0;
  int64_t range_length_ = 0;
  int64_t body_length_ = 0;  // what the headers declared: the range or the file
  // Opened in HandleRequest, moved by Skip before the first Read, then read
  // only by ReadFile.
  CefRefPtr<CefStreamReader> stream_reader_;

  // The read state, shared by the browser's thread and the file thread.
  cef_runtime::Mutex mutex_;
  bool cancelled_ ABSL_GUARDED_BY(mutex_) = false;
  // The browser waits for it.
  CefRefPtr<CefResourceReadCallback> read_callback_ ABSL_GUARDED_BY(mutex_);
  // Null when the browser borrows (Lend).
  void* read_buffer_ ABSL_GUARDED_BY(mutex_) = nullptr;
  int read_size_ ABSL_GUARDED_BY(mutex_) = 0;
  bool finished_ ABSL_GUARDED_BY(mutex_) = false;
  int64_t bytes_delivered_ ABSL_GUARDED_BY(mutex_) = 0;
  // Taken from the disk: delivered or read ahead.
  int64_t fetched_ ABSL_GUARDED_BY(mutex_) = 0;
  bool disk_ended_ ABSL_GUARDED_BY(mutex_) = false;
  bool read_failed_ ABSL_GUARDED_BY(mutex_) = false;
  bool task_posted_ ABSL_GUARDED_BY(mutex_) = false;
  std::deque<Piece> ahead_ ABSL_GUARDED_BY(mutex_);
  // Given out to its end; the browser may still read it.
  Piece lent_ ABSL_GUARDED_BY(mutex_);
  std::vector<Piece> spares_ ABSL_GUARDED_BY(mutex_);

  IMPLEMENT_REFCOUNTING(FileReadResourceHandler);
};

}  // namespace lwv_shell

#endif  // SHELL_CEF_OBJECTS_FILE_READ_RESOURCE_HANDLER_H_
