#include "shell/core/file_io_manager_base.h"

#include <stdlib.h>
#include <string.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "shell/core/logging.h"
#include "shell/core/lwv_stream_reader.h"
#include "shell/core/synchronization.h"
#include "shell/core/utils.h"

namespace lwv_shell {
namespace file_io {

bool AppendTrailingSlash(char* buffer, uint32_t size) {
  if (!buffer || size == 0) return false;
  const size_t length = strnlen(buffer, size);
  if (length == 0 || length == size) return false;  // empty, or not terminated
  if (buffer[length - 1] == '/') return true;
  if (length + 2 > size) return false;
  buffer[length] = '/';
  buffer[length + 1] = '\0';
  return true;
}

bool AppendTrailingSlash(std::string* text) {
  if (!text || text->empty()) return false;
  if (text->back() != '/') text->push_back('/');
  return true;
}

FileIOManagerBase::FileIOManagerBase() {
  core::InitRecursiveMutex(&zip_mutex_);
  core::InitRecursiveMutex(&unique_name_mutex_);
  core::InitRecursiveMutex(&folder_creation_mutex_);
  // The unique names of temporary folders draw from the C library's
  // generator; distinct objects start from distinct seeds.
  srand(static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
}

FileIOManagerBase::~FileIOManagerBase() {
  core::DestroyMutex(&zip_mutex_);
  core::DestroyMutex(&unique_name_mutex_);
  core::DestroyMutex(&folder_creation_mutex_);
}

bool FileIOManagerBase::ReadFile(const char* path, char** data, int* length) {
  if (!data || !length || !FileExists(path)) return false;
  LwvStreamReader reader;
  if (!reader.Open(path)) {
    LOG(ERROR) << "ReadFile was unable to open file: " << path;
    return false;
  }
  uint64_t size = 0;
  if (!GetFileSize(path, &size)) return false;
  if (size == 0) {
    *data = nullptr;
    *length = 0;
    return true;
  }
  // The length goes out as an int, and one byte more is allocated.
  if (size >= static_cast<uint64_t>(INT_MAX)) return false;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[size + 1]);
  if (!buffer) return false;
  if (reader.Read(buffer.get(), 1, size) != size) {
    LOG(ERROR) << "Failed to read file data";
    return false;
  }
  buffer[size] = '\0';
  *data = buffer.release();
  *length = static_cast<int>(size);
  return true;
}

bool FileIOManagerBase::AreFilesEqual(const char* path1, const char* path2) {
  if (!core::IsNonEmpty(path1) || !core::IsNonEmpty(path2)) return false;
  if (strcmp(path1, path2) == 0) return true;
  // A folder opens for reading but yields no bytes: it would equal any
  // empty file or other folder.
  if (!FileExists(path1) || !FileExists(path2)) return false;
  LwvStreamReader first;
  LwvStreamReader second;
  if (!first.Open(path1) || !second.Open(path2)) return false;
  const size_t chunk = static_cast<size_t>(read_chunk_size_);
  std::vector<char> buffer1(chunk);
  std::vector<char> buffer2(chunk);
  for (;;) {
    const size_t read1 = first.Read(buffer1.data(), 1, chunk);
    const size_t read2 = second.Read(buffer2.data(), 1, chunk);
    if (read1 != read2 || memcmp(buffer1.data(), buffer2.data(), read1) != 0) return false;
    // A short read is the end only when it is not a read error: two
    // files failing at the same offset (EIO, ESTALE) are not equal.
    if (read1 < chunk) return first.Eof() != 0 && second.Eof() != 0;
  }
}

}  // namespace file_io
}  // namespace lwv_shell
