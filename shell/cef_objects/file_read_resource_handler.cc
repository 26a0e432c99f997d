#include "shell/cef_objects/file_read_resource_handler.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "include/base/cef_bind.h"
#include "include/wrapper/cef_closure_task.h"
#include "shell/core/logging.h"
#include "shell/core/lwv_stream_reader.h"
#include "shell/core/utils.h"

namespace lwv_shell {
namespace {

// The first value of the header `name`, compared ignoring case as the
// request pipeline does, so the range the browser skips to is always the
// one answered. False when the request has no such header.
bool FindHeaderIgnoringCase(CefRefPtr<CefRequest> request, const char* name,
                            std::string* value) {
  CefRequest::HeaderMap headers;
  request->GetHeaderMap(headers);
  const std::string wanted = core::ToLowerAscii(name);
  for (const auto& header : headers) {
    if (core::ToLowerAscii(header.first.ToString().c_str()) == wanted) {
      *value = header.second.ToString();
      return true;
    }
  }
  return false;
}

// A page that retries a file it cannot read, or asks for many ranges of
// it at once, gets one log line per cause and minute.
constexpr int kRepeatedFailureLogIntervalS = 60;

core::RepeatFilter& FailureLogFilter() {
  static core::RepeatFilter* filter = new core::RepeatFilter(kRepeatedFailureLogIntervalS);
  return *filter;
}

}  // namespace

FileReadResourceHandler::FileReadResourceHandler(
    CefRefPtr<file_io::FileIOManagerBase> file_services, const char* path)
    : path_(path ? path : ""), file_services_(file_services) {}

bool FileReadResourceHandler::HandleRequest(CefRefPtr<CefRequest> request, bool& handle_request,
                                            CefRefPtr<CefCallback> /*callback*/) {
  if (file_services_ && file_services_->FileExists(path_.c_str())) {
    stream_reader_ = OpenStreamReader();
  }
  std::string range;
  if (FindHeaderIgnoringCase(request, "Range", &range) &&
      !core::ParseByteRanges(range.c_str(), &ranges_)) {
    range_unsatisfiable_ = true;
  }
  handle_request = true;
  return true;
}

int FileReadResourceHandler::DetermineStatus(int64_t* size, uint64_t* modification_ms,
                                             std::string* mime_type) {
  char type[1000];
  const char* extension = core::GetFileExtension(path_.c_str());
  if (core::GetMimeTypeForExtension(extension, type, sizeof(type)) && type[0]) {
    *mime_type = type;
  }
  if (!file_services_) {
    LOG(ERROR) << "Null file manager pointer in read request for " << path_;
    return 500;
  }
  if (!file_services_->FileExists(path_.c_str())) return 404;
  uint64_t file_size = 0;
  uint64_t creation_ms = 0;
  uint64_t modified_ms = 0;
  if (!file_services_->GetFileSize(path_.c_str(), &file_size) ||
      !file_services_->GetFileTimes(path_.c_str(), &creation_ms, &modified_ms) ||
      file_size > static_cast<uint64_t>(INT64_MAX)) {
    if (FailureLogFilter().ShouldLog("times:" + path_)) {
      LOG(ERROR) << "File read request failed to get file size or times for " << path_;
    }
    return 500;
  }
  *size = static_cast<int64_t>(file_size);
  *modification_ms = modified_ms;
  // Unreadable whatever range was asked for.
  if (!stream_reader_) {
    if (FailureLogFilter().ShouldLog("open:" + path_)) {
      LOG(ERROR) << "Unable to open stream reader in read request for " << path_;
    }
    return 500;
  }
  if (range_unsatisfiable_) return 416;
  if (ranges_.empty()) return 200;
  if (ranges_.size() == 1 && ranges_[0].first < *size) return 200;
  return 416;
}

void FileReadResourceHandler::SetResponseHeaders(CefRefPtr<CefResponse> response,
                                                 int64_t& response_length,
                                                 CefString& /*redirect_url*/) {
  response_length = 0;
  int64_t size = 0;
  uint64_t modification_ms = 0;
  std::string mime_type;
  status_ = DetermineStatus(&size, &modification_ms, &mime_type);
  file_size_ = size;
  if (!mime_type.empty()) response->SetMimeType(mime_type);

  CefResponse::HeaderMap headers;
  headers.insert({"Accept-Ranges", "bytes"});
  if (status_ != 404) {
    headers.insert({"Last-Modified", HttpDate(static_cast<time_t>(modification_ms / 1000))});
    if (status_ == 416) {
      headers.insert({"Content-Range", "bytes */" + std::to_string(size)});
    } else if (status_ == 200 && !ranges_.empty()) {
      core::ByteRange& range = ranges_[0];
      if (range.last < 0 || range.last >= size) range.last = size - 1;
      range_length_ = range.last - range.first + 1;
      headers.insert({"Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                           std::to_string(range.last) + "/" +
                                           std::to_string(size)});
      response_length = range_length_;
      body_length_ = range_length_;
      status_ = 206;
    } else if (status_ == 200) {
      response_length = size;
      body_length_ = size;
    }
  }
  if (is_head_) response_length = 0;
  AddStandardHeaders(&headers, response_length);
  response->SetHeaderMap(headers);
  response->SetStatus(status_);
}

bool FileReadResourceHandler::Skip(int64_t bytes_to_skip, int64_t& bytes_skipped,
                                   CefRefPtr<CefResourceSkipCallback> /*callback*/) {
  if (!stream_reader_) {
    // A missing or unreadable file: there is nothing to skip in, and the
    // headers that follow answer 404 or 500 whatever the range asked for.
    bytes_skipped = bytes_to_skip;
    return bytes_to_skip >= 0;
  }
  if (bytes_to_skip < 0 || stream_reader_->Seek(bytes_to_skip, SEEK_CUR) != 0) {
    LOG(ERROR) << "File read handler failed to skip " << bytes_to_skip << " bytes of " << path_;
    bytes_skipped = -2;
    return false;
  }
  bytes_skipped = bytes_to_skip;
  return true;
}

bool FileReadResourceHandler::Read(void* data_out, int bytes_to_read, int& bytes_read,
                                   CefRefPtr<CefResourceReadCallback> callback) {
  if (!data_out || bytes_to_read <= 0 || !callback) {
    LOG(ERROR) << "FileReadResourceHandler::Read encountered invalid parameters. Read failed "
                  "for file "
               << path_;
    bytes_read = -4;
    return false;
  }
  cef_runtime::MutexLock lock(&mutex_);
  if (!ReadableLocked(bytes_read)) return false;
  if (!ahead_.empty()) {
    bytes_read = CopyReadAheadLocked(data_out, bytes_to_read);
    PostReadLocked();
    return true;
  }
  read_callback_ = callback;
  read_buffer_ = data_out;
  read_size_ = bytes_to_read;
  PostReadLocked();
  return true;
}

bool FileReadResourceHandler::Lend(const char** data, int max_bytes, int& bytes_read,
                                   CefRefPtr<CefResourceReadCallback> callback) {
  if (!data || max_bytes <= 0 || !callback) {
    LOG(ERROR) << "FileReadResourceHandler::Lend encountered invalid parameters. Read failed "
                  "for file "
               << path_;
    bytes_read = -4;
    return false;
  }
  cef_runtime::MutexLock lock(&mutex_);
  ReturnLentLocked();
  if (!ReadableLocked(bytes_read)) return false;
  if (!ahead_.empty()) {
    *data = TakeReadAheadLocked(max_bytes, &bytes_read);
    PostReadLocked();
    return true;
  }
  // ReadFile reads ahead, then tells the browser to borrow again.
  read_callback_ = callback;
  read_buffer_ = nullptr;
  read_size_ = max_bytes;
  PostReadLocked();
  return true;
}

bool FileReadResourceHandler::ReadableLocked(int& bytes_read) {
  bytes_read = 0;
  if (is_head_ || file_size_ == 0 || status_ == 416 || cancelled_ || finished_) return false;
  if (!stream_reader_) {
    LOG(ERROR) << "FileReadResourceHandler::Read called with null stream reader. Read failed "
                  "for file "
               << path_;
    bytes_read = -5;
    return false;
  }
  if (ahead_.empty() && disk_ended_) {
    if (read_failed_) bytes_read = ERR_FAILED;
    finished_ = true;
    return false;
  }
  return true;
}

void FileReadResourceHandler::PostReadLocked() {
  const bool wanted = read_callback_ || (fetched_ < body_length_ && ahead_.size() < kMaxPieces);
  if (task_posted_ || cancelled_ || disk_ended_ || !wanted) return;
  task_posted_ = true;
  PostFileTask(CefCreateClosureTask(base::BindOnce(&FileReadResourceHandler::ReadFile, this)));
}

const char* FileReadResourceHandler::TakeReadAheadLocked(int size, int* count) {
  Piece& piece = ahead_.front();
  const size_t taken = std::min(static_cast<size_t>(size), piece.size - piece.offset);
  const char* bytes = piece.bytes.get() + piece.offset;
  piece.offset += taken;
  if (piece.offset == piece.size) {
    lent_ = std::move(piece);
    ahead_.pop_front();
  }
  bytes_delivered_ += static_cast<int64_t>(taken);
  finished_ = bytes_delivered_ >= body_length_ || (disk_ended_ && !read_failed_ && ahead_.empty());
  *count = static_cast<int>(taken);
  return bytes;
}

int FileReadResourceHandler::CopyReadAheadLocked(void* out, int size) {
  int count = 0;
  const char* bytes = TakeReadAheadLocked(size, &count);
  std::memcpy(out, bytes, static_cast<size_t>(count));
  ReturnLentLocked();
  return count;
}

void FileReadResourceHandler::ReturnLentLocked() {
  if (!lent_.bytes) return;
  lent_.size = lent_.offset = 0;
  spares_.push_back(std::move(lent_));
  lent_ = Piece();
}

void FileReadResourceHandler::ReadFile() {
  cef_runtime::MutexLock lock(&mutex_);
  for (;;) {
    // A waiting read is answered as soon as there is something to answer.
    if (read_callback_ && (cancelled_ || !ahead_.empty() || disk_ended_)) {
      int result;
      if (cancelled_) {
        // The browser no longer wants the data: its buffer stays valid until
        // the callback, which it ignores now, but there is no point filling it.
        result = ERR_ABORTED;
      } else if (!ahead_.empty() && !read_buffer_) {
        // A borrower takes the bytes with its next Lend.
        const Piece& piece = ahead_.front();
        result = static_cast<int>(
            std::min(static_cast<size_t>(read_size_), piece.size - piece.offset));
      } else if (!ahead_.empty()) {
        result = CopyReadAheadLocked(read_buffer_, read_size_);
      } else {
        result = read_failed_ ? ERR_FAILED : 0;
        finished_ = true;
      }
      ContinueReadLocked(result);
      continue;
    }
    if (cancelled_ || disk_ended_ || fetched_ >= body_length_ ||
        (!read_callback_ && ahead_.size() >= kMaxPieces)) {
      break;
    }
    // Straight into the browser's buffer when it waits with one, else one
    // piece ahead; never past the declared body.
    const bool direct = read_callback_ && read_buffer_;
    const int64_t left = body_length_ - fetched_;
    Piece piece;
    char* target;
    size_t wanted;
    if (direct) {
      target = static_cast<char*>(read_buffer_);
      wanted = static_cast<size_t>(std::min<int64_t>(read_size_, left));
    } else {
      piece = TakeSparePieceLocked();
      if (!piece.bytes && read_callback_) {
        // A borrower has no buffer of its own to read into.
        ContinueReadLocked(ERR_OUT_OF_MEMORY);
        break;
      }
      if (!piece.bytes) break;  // no memory to read ahead: later reads go direct
      target = piece.bytes.get();
      wanted = static_cast<size_t>(std::min(static_cast<int64_t>(piece.capacity), left));
    }
    lock.Unlock();
    const size_t count = stream_reader_->Read(target, 1, wanted);
    const bool at_end = stream_reader_->Eof() != 0;
    lock.Lock();
    fetched_ += static_cast<int64_t>(count);
    if (count < wanted) {
      // A file cut short ends the body; a failed read must not pass a cut
      // file off as complete.
      disk_ended_ = true;
      if (!at_end) {
        read_failed_ = true;
        if (FailureLogFilter().ShouldLog("read:" + path_)) {
          LOG(ERROR) << "FileReadResourceHandler::ReadFile failed to read " << path_;
        }
      }
    }
    if (direct && count > 0) {
      bytes_delivered_ += static_cast<int64_t>(count);
      finished_ = bytes_delivered_ >= body_length_ || (disk_ended_ && !read_failed_);
      ContinueReadLocked(static_cast<int>(count));
    } else if (!direct && count > 0) {
      piece.size = count;
      ahead_.push_back(std::move(piece));
    } else if (!direct) {
      spares_.push_back(std::move(piece));
    }
  }
  task_posted_ = false;
}

FileReadResourceHandler::Piece FileReadResourceHandler::TakeSparePieceLocked() {
  // Pieces grow with what was read so far, so a page that reads only the
  // start of a long file (a video's header) costs little reading ahead.
  const size_t capacity = static_cast<size_t>(
      std::min(kMaxPieceSize, std::max(kMinPieceSize, std::min(fetched_, body_length_))));
  Piece piece;
  if (!spares_.empty()) {
    piece = std::move(spares_.back());
    spares_.pop_back();
  }
  if (piece.capacity < capacity) {
    piece.bytes.reset(new (std::nothrow) char[capacity]);
    piece.capacity = piece.bytes ? capacity : 0;
  }
  return piece;
}

void FileReadResourceHandler::ContinueReadLocked(int result) {
  // Taken out first: once the callback has run, the browser may already be
  // in the next Read, which sets these again.
  CefRefPtr<CefResourceReadCallback> callback;
  callback.swap(read_callback_);
  read_buffer_ = nullptr;
  read_size_ = 0;
  mutex_.Unlock();
  callback->Continue(result);
  mutex_.Lock();
}

void FileReadResourceHandler::Cancel() {
  cef_runtime::MutexLock lock(&mutex_);
  cancelled_ = true;
}

CefRefPtr<CefStreamReader> FileReadResourceHandler::OpenStreamReader() {
  CefRefPtr<LwvStreamReader> reader = new LwvStreamReader;
  if (!reader->Open(path_.c_str())) return nullptr;
  return CefStreamReader::CreateForHandler(reader.get());
}

void FileReadResourceHandler::PostFileTask(CefRefPtr<CefTask> task) {
  CefPostTask(TID_FILE_USER_BLOCKING, task);
}

}  // namespace lwv_shell
