// Readable byte streams.
//
// A CefStreamReader reads from memory, from a file or from an application's
// CefReadHandler; consumers such as CefXmlReader and the resource loaders
// read through it. The operations follow the C library's stdio streams.

#ifndef CEF_INCLUDE_CEF_STREAM_H_
#define CEF_INCLUDE_CEF_STREAM_H_

#include <cstddef>
#include <cstdint>

#include "include/cef_base.h"

// Implemented by the application to supply the bytes of a stream. The
// methods may be called from any thread, one at a time per stream.
class CefReadHandler : public virtual CefBaseRefCounted {
 public:
  // Reads up to `n` items of `size` bytes into `ptr`; returns the number of
  // whole items read.
  virtual size_t Read(void* ptr, size_t size, size_t n) = 0;

  // Moves to `offset` relative to `whence` (SEEK_SET, SEEK_CUR or SEEK_END);
  // 0 on success, non-zero on failure.
  virtual int Seek(int64_t offset, int whence) = 0;

  // The current offset, or -1.
  virtual int64_t Tell() = 0;

  // Non-zero at the end of the stream.
  virtual int Eof() = 0;

  // True when reads may block (files, pipes), so callers keep them off
  // threads that must not wait.
  virtual bool MayBlock() = 0;
};

// A stream to read from. Each reader serialises its own calls.
class CefStreamReader : public virtual CefBaseRefCounted {
 public:
  // Opens `fileName` for binary reading; null when it cannot be opened.
  static CefRefPtr<CefStreamReader> CreateForFile(const CefString& fileName);

  // A reader over a copy of `size` bytes at `data` (the caller keeps its
  // buffer). Null or 0 gives an empty stream.
  static CefRefPtr<CefStreamReader> CreateForData(void* data, size_t size);

  // A reader that forwards to `handler`; null for a null handler.
  static CefRefPtr<CefStreamReader> CreateForHandler(CefRefPtr<CefReadHandler> handler);

  // As in CefReadHandler.
  virtual size_t Read(void* ptr, size_t size, size_t n) = 0;
  virtual int Seek(int64_t offset, int whence) = 0;
  virtual int64_t Tell() = 0;
  virtual int Eof() = 0;
  virtual bool MayBlock() = 0;
};

#endif  // CEF_INCLUDE_CEF_STREAM_H_
