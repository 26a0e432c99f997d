// The byte source of the WebM parser: one regular file, read forward by the
// parser and at any position by the frame reads.
//
// Positions are absolute file offsets. The parser may skip past data it does
// not need; a skip only moves the position, so skipping a large cluster costs
// no reading. Reads and skips never pass the file's length as it was when
// the file was opened: the parser then sees the end of the file, which is
// how a truncated file shows.
//
// Used by one thread at a time, like the demuxer that owns it.

#ifndef SHELL_AUDIO_VIDEO_WEBM_FILE_READER_H_
#define SHELL_AUDIO_VIDEO_WEBM_FILE_READER_H_

#include <webm/reader.h>
#include <webm/status.h>

#include <cstddef>
#include <cstdint>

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

  bool IsOpen() const { return file_ != nullptr; }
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
  // Brings the stream to position_ before a read; skips are lazy.
  bool SyncStreamPosition();

  file_io::ScopedFile file_;
  uint64_t length_ = 0;
  uint64_t position_ = 0;
  // Where the C stream stands; differs from position_ after a skip.
  uint64_t stream_position_ = 0;
};

}  // namespace audio_video
}  // namespace lwv_shell

#endif  // SHELL_AUDIO_VIDEO_WEBM_FILE_READER_H_
