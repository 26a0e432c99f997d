/*
 * Serves one regular file's bytes to the WebM parser and to frame reads through a 64 KiB window
 * filled with pread. Open records the file's length once, and every later read or skip is clipped
 * to that length. Read and Skip advance the shared position the parser reads from, while ReadAt
 * reads anywhere and leaves the position after what it read. All three go through Copy, which
 * serves bytes from the window, refills it on a small miss and reads large spans straight into the
 * destination.
 */
#include "shell/audio_video/webm_file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace lwv_shell {
namespace audio_video {

namespace {

// Frames are read one after the other from nearby positions, so most reads
// fall within one window of this size.
constexpr size_t kWindowSize = 64 * 1024;

// pread, again after an interruption; the bytes read, 0 at the end, -1 on
// failure.
ssize_t ReadAtOffset(int fd, uint8_t* dest, size_t length, uint64_t offset) {
  ssize_t got;
  do {
    got = pread(fd, dest, length, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  return got;
}

}  // namespace

WebMFileReader::WebMFileReader() = default;

WebMFileReader::~WebMFileReader() = default;

bool WebMFileReader::Open(const char* path) {
  if (fd_.valid() || path == nullptr || path[0] == '\0') return false;
  // A named pipe given as a media file is refused, not waited on.
  struct stat info;
  fd_.Reset(file_io::OpenRegularFileForReading(path, &info));
  if (!fd_.valid()) return false;
  window_.resize(kWindowSize);
  // Captured once, so a file that grows after opening is read only up to this size.
  length_ = static_cast<uint64_t>(info.st_size);
  position_ = 0;
  window_start_ = 0;
  window_length_ = 0;
  return true;
}

bool WebMFileReader::Seek(uint64_t position) {
  if (!fd_.valid() || position > length_) return false;
  position_ = position;
  return true;
}

bool WebMFileReader::FillWindow(uint64_t position) {
  // Cleared first so that a failed fill leaves an empty window rather than stale bytes under the
  // old start.
  window_length_ = 0;
  const ssize_t got = ReadAtOffset(fd_.get(), window_.data(), window_.size(), position);
  if (got <= 0) return false;
  window_start_ = position;
  window_length_ = static_cast<uint64_t>(got);
  return true;
}

uint64_t WebMFileReader::Copy(uint64_t position, uint64_t length, uint8_t* dest) {
  uint64_t done = 0;
  while (done < length) {
    const uint64_t at = position + done;
    const uint64_t rest = length - done;
    // With the window at 1000 holding 65536 bytes, a 10000-byte read at 60000 copies 6536 bytes
    // here. The remaining 3464 are under the window size, so FillWindow(66536) runs and the next
    // pass copies them.
    if (at >= window_start_ && at - window_start_ < window_length_) {
      const uint64_t count = std::min(rest, window_length_ - (at - window_start_));
      memcpy(dest + done, window_.data() + (at - window_start_), static_cast<size_t>(count));
      done += count;
    } else if (rest >= window_.size()) {
      const ssize_t got = ReadAtOffset(fd_.get(), dest + done, static_cast<size_t>(rest), at);
      if (got <= 0) break;
      done += static_cast<uint64_t>(got);
    } else if (!FillWindow(at)) {
      break;
    }
  }
  return done;
}

bool WebMFileReader::ReadAt(uint64_t position, uint64_t length, uint8_t* dest) {
  // Written as a difference so that position plus length cannot wrap; the first test keeps the
  // subtraction from going below zero.
  if (!fd_.valid() || position > length_ || length > length_ - position) return false;
  if (length == 0) return Seek(position);
  const uint64_t read = Copy(position, length, dest);
  // Set from the bytes actually copied, so a short read still moves the position.
  position_ = position + read;
  return read == length;
}

webm::Status WebMFileReader::Read(std::size_t num_to_read, std::uint8_t* buffer,
                                  std::uint64_t* num_actually_read) {
  *num_actually_read = 0;
  if (!fd_.valid()) return webm::Status(webm::Status::kEndOfFile);
  // Every method keeps position_ at or below length_, so this subtraction never wraps.
  const uint64_t wanted = std::min<uint64_t>(num_to_read, length_ - position_);
  if (wanted == 0) return webm::Status(webm::Status::kEndOfFile);
  const uint64_t read = Copy(position_, wanted, buffer);
  position_ += read;
  *num_actually_read = read;
  if (read == 0) return webm::Status(webm::Status::kEndOfFile);
  // Asking for 100 bytes with 30 left gives 30 and kOkPartial.
  return webm::Status(read == num_to_read ? webm::Status::kOkCompleted
                                          : webm::Status::kOkPartial);
}

webm::Status WebMFileReader::Skip(std::uint64_t num_to_skip,
                                  std::uint64_t* num_actually_skipped) {
  const uint64_t skipped = std::min<uint64_t>(num_to_skip, length_ - position_);
  *num_actually_skipped = skipped;
  // Skipping nothing (an empty laced frame) is done at once, even at the end.
  if (num_to_skip == 0) return webm::Status(webm::Status::kOkCompleted);
  // Reached only when a nonzero skip starts at the end of the file.
  if (skipped == 0) return webm::Status(webm::Status::kEndOfFile);
  position_ += skipped;
  return webm::Status(skipped == num_to_skip ? webm::Status::kOkCompleted
                                             : webm::Status::kOkPartial);
}

}  // namespace audio_video
}  // namespace lwv_shell
