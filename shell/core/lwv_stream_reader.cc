#include "shell/core/lwv_stream_reader.h"

#include <sys/types.h>

#include <cstdint>

#include "shell/core/posix_file_utils.h"

namespace lwv_shell {

LwvStreamReader::~LwvStreamReader() {
  cef_runtime::MutexLock lock(&mutex_);
  if (file_) fclose(file_);
}

bool LwvStreamReader::Open(const char* path) {
  cef_runtime::MutexLock lock(&mutex_);
  if (file_) {
    fclose(file_);
    file_ = nullptr;
  }
  if (!path || !*path) return false;
  // Only a regular file: the open of a named pipe put in the file's place
  // would wait for a writer, holding up every read on the caller's thread.
  file_ = file_io::OpenRegularFileStreamForReading(path);
  return file_ != nullptr;
}

size_t LwvStreamReader::Read(void* buffer, size_t size, size_t count) {
  cef_runtime::MutexLock lock(&mutex_);
  if (!file_ || !buffer || size == 0 || count == 0 || count > SIZE_MAX / size) return 0;
  return fread(buffer, size, count, file_);
}

int LwvStreamReader::Seek(int64_t offset, int whence) {
  cef_runtime::MutexLock lock(&mutex_);
  if (!file_) return -1;
  return fseeko(file_, static_cast<off_t>(offset), whence);
}

int64_t LwvStreamReader::Tell() {
  cef_runtime::MutexLock lock(&mutex_);
  if (!file_) return -1;
  return static_cast<int64_t>(ftello(file_));
}

int LwvStreamReader::Eof() {
  cef_runtime::MutexLock lock(&mutex_);
  if (!file_) return -1;
  return feof(file_);
}

}  // namespace lwv_shell
