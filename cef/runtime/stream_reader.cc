// The three kinds of CefStreamReader: memory, file and forwarding.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "include/cef_stream.h"
#include "runtime/mutex.h"

namespace {

class DataStreamReader : public CefStreamReader {
 public:
  DataStreamReader(const void* data, size_t size)
      : data_(static_cast<const char*>(data), size) {}

  // Returns whole items only: with 10 bytes left, size 4 and n 5, items = min(5, 10/4 = 2) = 2, so
  // 8 bytes are copied; the last 2 are never returned by a read with size 4. Null ptr, zero size
  // or count, or an offset at the end give 0.
  size_t Read(void* ptr, size_t size, size_t n) override {
    cef_runtime::MutexLock lock(&mutex_);
    if (!ptr || size == 0 || n == 0 || offset_ >= data_.size()) return 0;
    size_t items = std::min(n, (data_.size() - offset_) / size);
    std::memcpy(ptr, data_.data() + offset_, items * size);
    offset_ += items * size;
    return items;
  }

  // Returns 0 on success and -1 for an unknown whence or a target outside 0 through the size; the
  // end itself is allowed.
  int Seek(int64_t offset, int whence) override {
    cef_runtime::MutexLock lock(&mutex_);
    int64_t base;
    switch (whence) {
      case SEEK_SET: base = 0; break;
      case SEEK_CUR: base = static_cast<int64_t>(offset_); break;
      case SEEK_END: base = static_cast<int64_t>(data_.size()); break;
      default: return -1;
    }
    // Stay inside the data; refuse before overflowing.
    if ((offset > 0 && base > static_cast<int64_t>(data_.size()) - offset) ||
        (offset < 0 && base < -offset)) {
      return -1;
    }
    // Example with 100 bytes at offset 40: SEEK_CUR +60 passes (40 is not above 100 - 60) and
    // lands on 100, where Eof is 1; SEEK_CUR -50 fails because 40 < 50.
    offset_ = static_cast<size_t>(base + offset);
    return 0;
  }

  int64_t Tell() override {
    cef_runtime::MutexLock lock(&mutex_);
    return static_cast<int64_t>(offset_);
  }

  int Eof() override {
    cef_runtime::MutexLock lock(&mutex_);
    return offset_ >= data_.size() ? 1 : 0;
  }

  bool MayBlock() override { return false; }

 private:
  cef_runtime::Mutex mutex_;
  // Holds its own copy of the bytes, so the caller's buffer is not needed after construction; only
  // offset_ changes.
  const std::string data_;
  size_t offset_ ABSL_GUARDED_BY(mutex_) = 0;

  IMPLEMENT_REFCOUNTING(DataStreamReader);
};

class FileStreamReader : public CefStreamReader {
 public:
  explicit FileStreamReader(FILE* file) : file_(file) {}
  // Owns the FILE and closes it when the last reference goes; it must be non-null, which
  // CreateForFile checks.
  ~FileStreamReader() override { std::fclose(file_); }

  size_t Read(void* ptr, size_t size, size_t n) override {
    cef_runtime::MutexLock lock(&mutex_);
    if (!ptr || size == 0 || n == 0) return 0;
    // fread may return fewer items at the end or on an error, and bytes of a partial trailing item
    // are consumed but not counted.
    return std::fread(ptr, size, n, file_);
  }

  int Seek(int64_t offset, int whence) override {
    cef_runtime::MutexLock lock(&mutex_);
    return fseeko(file_, static_cast<off_t>(offset), whence);
  }

  int64_t Tell() override {
    cef_runtime::MutexLock lock(&mutex_);
    return static_cast<int64_t>(ftello(file_));
  }

  int Eof() override {
    cef_runtime::MutexLock lock(&mutex_);
    // Nonzero only after a read has run into the end, unlike DataStreamReader, whose Eof is 1 as
    // soon as the offset reaches the size.
    return std::feof(file_);
  }

  bool MayBlock() override { return true; }

 private:
  // Held around every use of the file, whose position the calls share.
  cef_runtime::Mutex mutex_;
  FILE* const file_;

  IMPLEMENT_REFCOUNTING(FileStreamReader);
};

class HandlerStreamReader : public CefStreamReader {
 public:
  explicit HandlerStreamReader(CefRefPtr<CefReadHandler> handler) : handler_(handler) {}

  size_t Read(void* ptr, size_t size, size_t n) override {
    cef_runtime::MutexLock lock(&mutex_);
    return handler_->Read(ptr, size, n);
  }
  int Seek(int64_t offset, int whence) override {
    cef_runtime::MutexLock lock(&mutex_);
    return handler_->Seek(offset, whence);
  }
  int64_t Tell() override {
    cef_runtime::MutexLock lock(&mutex_);
    return handler_->Tell();
  }
  int Eof() override {
    cef_runtime::MutexLock lock(&mutex_);
    return handler_->Eof();
  }
  // Called without the lock, unlike the handler's other methods.
  bool MayBlock() override { return handler_->MayBlock(); }

 private:
  // Held around every call of the handler, which need not be thread-safe.
  cef_runtime::Mutex mutex_;
  const CefRefPtr<CefReadHandler> handler_;

  IMPLEMENT_REFCOUNTING(HandlerStreamReader);
};

}  // namespace

CefRefPtr<CefStreamReader> CefStreamReader::CreateForFile(const CefString& fileName) {
  if (fileName.empty()) return nullptr;
  // Close-on-exec, so programs the process launches do not inherit it.
  FILE* file = std::fopen(fileName.c_str(), "rbe");
  // Null for an empty name or a file that cannot be opened.
  if (!file) return nullptr;
  return new FileStreamReader(file);
}

CefRefPtr<CefStreamReader> CefStreamReader::CreateForData(void* data, size_t size) {
  // Null data or zero size still yields a reader, an empty one whose Read gives 0 and Eof 1, not
  // null as the other factories give.
  if (!data || size == 0) return new DataStreamReader("", 0);
  return new DataStreamReader(data, size);
}

CefRefPtr<CefStreamReader> CefStreamReader::CreateForHandler(CefRefPtr<CefReadHandler> handler) {
  // Null for a null handler; otherwise every call is forwarded to it.
  if (!handler) return nullptr;
  return new HandlerStreamReader(handler);
}
