// The byte source of the WebM parser: one regular file, read forward by the
// parser and at any position by the frame reads.
//
// Positions are absolute file offsets. The parser may skip past data it does
// not need; a skip only moves the position, so skipping a large cluster costs
// no reading. Reads and skips never pass the file's length as it was when
// the file was opened: the parser then sees the end of the file, which is
// how a truncated file shows.
//
// Bytes come through a window of the file read with pread: the parser's
// many small reads and the frame reads that follow its skips are copies
// from memory, and no read needs a seek.
//
// Used by one thread at a time, like the demuxer that owns it.

#ifndef SHELL_AUDIO_VIDEO_WEBM_FILE_READER_H_
#define SHELL_AUDIO_VIDEO_WEBM_FILE_READER_H_

#include <webm/reader.h>
#include <webm/status.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "shell/core/posix_file_utils.h"

namespace lwv_shell {
namespace audio_video {

class WebMFileReader : public webm::Reader {
 public:
  WebMFileReader();
  ~WebMFileReader() override;
  WebMFileReader(const WebMFileReader&) = delete;
  WebMFileReader& operator=(const WebMFileReader&) = delete;

  // Opens a regular file for reading at position 0. False for a missing,
  // unreadable or special file, or when a file is already open.
  bool Open(const char* path);

  bool IsOpen() const { return fd_.valid(); }
  uint64_t length() const { return length_; }

  // Moves the position; false (position unchanged) past the length.
  bool Seek(uint64_t position);

  // Reads exactly `length` bytes at `position` into `dest` and leaves the
  // position after them. False when the range passes the end of the file or
  // the read fails.
  bool ReadAt(uint64_t position, uint64_t length, uint8_t* dest);

  // webm::Reader.
  webm::Status Read(std::size_t num_to_read, std::uint8_t* buffer,
                    std::uint64_t* num_actually_read) override;
  webm::Status Skip(std::uint64_t num_to_skip, std::uint64_t* num_actually_skipped) override;
  std::uint64_t Position() const override { return position_; }

 private:
  // Copies the `length` bytes at `position` to `dest`, from the window or,
  // for a read as large as the window, straight from the file. Returns the
  // bytes copied: fewer when the file ends early or a read fails.
  uint64_t Copy(uint64_t position, uint64_t length, uint8_t* dest);
  // Reads the window from `position` on. False at the end or on failure.
  bool FillWindow(uint64_t position);

  file_io::ScopedFd fd_;
  uint64_t length_ = 0;
  uint64_t position_ = 0;
  // The file's bytes [window_start_, window_start_ + window_length_).
  std::vector<uint8_t> window_;
  uint64_t window_start_ = 0;
  uint64_t window_length_ = 0;
};

}  // namespace audio_video
}  // namespace lwv_shell

#endif  // SHELL_AUDIO_VIDEO_WEBM_FILE_READER_H_
