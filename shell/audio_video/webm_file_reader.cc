#include "shell/audio_video/webm_file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace lwv_shell {
namespace audio_video {

namespace {

// Frames are read one after the other from nearby positions; a larger
// stream buffer turns most of them into copies from memory.
constexpr size_t kStreamBufferSize = 64 * 1024;

}  // namespace

WebMFileReader::WebMFileReader() = default;

WebMFileReader::~WebMFileReader() = default;

bool WebMFileReader::Open(const char* path) {
  if (file_ || path == nullptr || path[0] == '\0') return false;
  // Opened without waiting, so that a named pipe given as a media file is
  // refused instead of blocking until something writes to it.
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info;
  file_io::ScopedFile file;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) file.reset(fdopen(fd, "rb"));
  if (!file) {
    close(fd);
    return false;
  }
  setvbuf(file.get(), nullptr, _IOFBF, kStreamBufferSize);
  file_ = std::move(file);
  length_ = static_cast<uint64_t>(info.st_size);
  position_ = 0;
  stream_position_ = 0;
  return true;
}

bool WebMFileReader::Seek(uint64_t position) {
  if (!file_ || position > length_) return false;
  position_ = position;
  return true;
}

bool WebMFileReader::SyncStreamPosition() {
  if (stream_position_ == position_) return true;
  if (fseeko(file_.get(), static_cast<off_t>(position_), SEEK_SET) != 0) return false;
  stream_position_ = position_;
  return true;
}

bool WebMFileReader::ReadAt(uint64_t position, uint64_t length, uint8_t* dest) {
  if (!file_ || position > length_ || length > length_ - position) return false;
  if (length == 0) return Seek(position);
  position_ = position;
  if (!SyncStreamPosition()) return false;
  const size_t read = fread(dest, 1, static_cast<size_t>(length), file_.get());
  position_ += read;
  stream_position_ = position_;
  return read == length;
}

webm::Status WebMFileReader::Read(std::size_t num_to_read, std::uint8_t* buffer,
                                  std::uint64_t* num_actually_read) {
  *num_actually_read = 0;
  if (!file_) return webm::Status(webm::Status::kEndOfFile);
  const uint64_t wanted = std::min<uint64_t>(num_to_read, length_ - position_);
  if (wanted == 0) return webm::Status(webm::Status::kEndOfFile);
  if (!SyncStreamPosition()) return webm::Status(webm::Status::kEndOfFile);
  const size_t read = fread(buffer, 1, static_cast<size_t>(wanted), file_.get());
  position_ += read;
  stream_position_ = position_;
  *num_actually_read = read;
  if (read == 0) return webm::Status(webm::Status::kEndOfFile);
  return webm::Status(read == num_to_read ? webm::Status::kOkCompleted
                                          : webm::Status::kOkPartial);
}

webm::Status WebMFileReader::Skip(std::uint64_t num_to_skip,
                                  std::uint64_t* num_actually_skipped) {
  const uint64_t skipped = std::min<uint64_t>(num_to_skip, length_ - position_);
  *num_actually_skipped = skipped;
  // Skipping nothing (an empty laced frame) is done at once, even at the end.
  if (num_to_skip == 0) return webm::Status(webm::Status::kOkCompleted);
  if (skipped == 0) return webm::Status(webm::Status::kEndOfFile);
  position_ += skipped;
  return webm::Status(skipped == num_to_skip ? webm::Status::kOkCompleted
                                             : webm::Status::kOkPartial);
}

}  // namespace audio_video
}  // namespace lwv_shell
