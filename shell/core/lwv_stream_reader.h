// A read handler over a file opened for binary reading, so the browser layer
// can stream a file and the file services can read files through one kind
// of object.
//
// Every call takes the reader's own mutex, so the layer may read on its file
// thread while the owner uses the reader elsewhere. Readers are held through
// counted references or live as plain local objects.
//
// Without an open file: Read gives 0, Seek and Tell give -1 and Eof gives -1
// (at the end).

#ifndef SHELL_CORE_LWV_STREAM_READER_H_
#define SHELL_CORE_LWV_STREAM_READER_H_

#include <cstdint>
#include <cstdio>

#include "include/cef_stream.h"
#include "runtime/mutex.h"

namespace lwv_shell {

class LwvStreamReader : public CefReadHandler {
 public:
  LwvStreamReader() = default;
  // Closes the file.
  ~LwvStreamReader() override;
  LwvStreamReader(const LwvStreamReader&) = delete;
  LwvStreamReader& operator=(const LwvStreamReader&) = delete;

  // Opens the path for binary reading; false for a null or empty path or a
  // file that cannot be opened. A file opened before is closed first, also
  // when the new one fails to open.
  bool Open(const char* path);

  // The number of whole items of `size` bytes read; 0 for a null buffer, a
  // zero size or count, or a request larger than memory can hold.
  size_t Read(void* buffer, size_t size, size_t count) override;
  // 0 on success; offsets are 64-bit.
  int Seek(int64_t offset, int whence) override;
  int64_t Tell() override;
  // Non-zero once a read has reached the end of the file, 0 before.
  int Eof() override;
  bool MayBlock() override { return true; }

 private:
  cef_runtime::Mutex mutex_;
  FILE* file_ ABSL_GUARDED_BY(mutex_) = nullptr;

  IMPLEMENT_REFCOUNTING(LwvStreamReader);
};

}  // namespace lwv_shell

#endif  // SHELL_CORE_LWV_STREAM_READER_H_
