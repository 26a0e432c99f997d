// The request and response helpers every local API handler shares: the
// response body buffer that the handler fills and the browser reads, and the
// reader of a request's whole POST body.

#ifndef SHELL_CORE_CEF_UTILITIES_H_
#define SHELL_CORE_CEF_UTILITIES_H_

#include <cstddef>
#include <string>

#include "include/cef_request.h"
#include "shell/core/file_io_manager_base.h"

namespace lwv_shell {

// A handler's response body. Filled by the handler (on its worker thread)
// before it resumes the browser, then read by the browser's thread; the two
// never overlap, so the buffer takes no lock. Every setter first drops the
// old body and rewinds the read position.
class ResponseData {
 public:
  ResponseData() = default;
  ~ResponseData();
  ResponseData(const ResponseData&) = delete;
  ResponseData& operator=(const ResponseData&) = delete;

  // A copy of the text without its terminator. Null or "" gives an empty
  // body; false only when no memory is left.
  bool SetString(const char* text);

  // A copy of `size` bytes; null bytes or a size below 1 give an empty body.
  // False only when no memory is left.
  bool SetData(const void* bytes, int size);

  // printf-style. A null format gives an empty body and true. A formatting
  // error or a text of kMaxFormattedLength bytes or more gives false and an
  // empty body; the text is formatted on the stack.
  bool SetFormatted(const char* format, ...) __attribute__((format(printf, 2, 3)));

  int GetSize() const { return size_; }

  // Copies the next min(bytes_to_read, unread) bytes to out and advances.
  // *bytes_read is 0 first; false (the body is complete) for nothing left
  // to read, bytes_to_read below 1, or a null out or bytes_read.
  bool Read(void* out, int bytes_to_read, int* bytes_read);

  static constexpr int kMaxFormattedLength = 10240;

 private:
  void Clear();
  bool Assign(const void* bytes, size_t size);

  char* data_ = nullptr;
  int size_ = 0;
  int read_offset_ = 0;
};

// What ReadPostBody found.
enum class PostBody {
  kNone,        // no body: a null request or body, or no post data
  kRead,        // *body holds the whole body (possibly empty)
  kUnreadable,  // the request has a body, but part of it cannot be read
};

// Replaces *body with the request's whole POST body: bytes elements in
// order, and file elements read whole through `file_services` (file
// elements without file services stop the read). An empty element stands
// for a part of the body the engine could not get. *body is left untouched
// unless the answer is kRead; kUnreadable is logged.
PostBody ReadPostBody(CefRefPtr<CefRequest> request, std::string* body,
                      CefRefPtr<file_io::FileIOManagerBase> file_services);

// ReadPostBody for callers to whom a missing body and an unreadable one are
// alike: true only for kRead.
bool ReadPostData(CefRefPtr<CefRequest> request, std::string* body,
                  CefRefPtr<file_io::FileIOManagerBase> file_services);

}  // namespace lwv_shell

#endif  // SHELL_CORE_CEF_UTILITIES_H_
