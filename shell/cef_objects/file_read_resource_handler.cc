#include "shell/cef_objects/file_read_resource_handler.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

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
    LOG(ERROR) << "File read request failed to get file size or times for " << path_;
    return 500;
  }
  *size = static_cast<int64_t>(file_size);
  *modification_ms = modified_ms;
  if (range_unsatisfiable_) return 416;
  if (!stream_reader_) {
    LOG(ERROR) << "Unable to open stream reader in read request for " << path_;
    return 500;
  }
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
    LOG(ERROR) << "File read handler Skip method called prior to the streamreader being "
                  "initialized.";
    bytes_skipped = -2;
    return false;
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
  bytes_read = 0;
  if (is_head_ || file_size_ == 0 || status_ == 416 || IsCancelled() || finished_) {
    return false;
  }
  if (!stream_reader_) {
    LOG(ERROR) << "FileReadResourceHandler::Read called with null stream reader. Read failed "
                  "for file "
               << path_;
    bytes_read = -5;
    return false;
  }
  read_callback_ = callback;
  read_buffer_ = data_out;
  read_size_ = bytes_to_read;
  PostFileTask(CefCreateClosureTask(base::BindOnce(&FileReadResourceHandler::ReadFile, this)));
  return true;
}

void FileReadResourceHandler::ReadFile() {
  // Taken out first: once the callback has run, the browser may already be
  // in the next Read, which sets these again.
  CefRefPtr<CefResourceReadCallback> callback;
  callback.swap(read_callback_);
  void* const buffer = read_buffer_;
  const int size = read_size_;
  read_buffer_ = nullptr;
  read_size_ = 0;
  if (!buffer || !callback || size <= 0) {
    LOG(ERROR) << "FileReadResourceHandler::ReadFile encountered invalid buffer and callback "
                  "properties. Read ignored for file "
               << path_;
    return;
  }
  // The browser no longer wants the data; its buffer stays valid until the
  // callback, which it ignores now, but there is no point reading.
  if (IsCancelled()) {
    callback->Continue(ERR_ABORTED);
    return;
  }
  const int64_t left = body_length_ - bytes_delivered_;
  if (left <= 0 || stream_reader_->Eof()) {
    finished_ = true;
    callback->Continue(0);
    return;
  }
  const size_t wanted = static_cast<size_t>(std::min<int64_t>(size, left));
  const size_t count = stream_reader_->Read(buffer, 1, wanted);
  if (count == 0 && !stream_reader_->Eof()) {
    // Ending the body here would pass a cut file off as complete.
    LOG(ERROR) << "FileReadResourceHandler::ReadFile failed to read " << path_;
    finished_ = true;
    callback->Continue(ERR_FAILED);
    return;
  }
  bytes_delivered_ += static_cast<int64_t>(count);
  finished_ = bytes_delivered_ >= body_length_ || stream_reader_->Eof();
  callback->Continue(static_cast<int>(count));
}

void FileReadResourceHandler::Cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  cancelled_ = true;
}

bool FileReadResourceHandler::IsCancelled() {
  std::lock_guard<std::mutex> lock(mutex_);
  return cancelled_;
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
