/*
 * Holds a handler's response body in a heap buffer, and gathers a request's POST body into one
 * string. Every setter first calls Clear, and each one that sets a body ends in Assign, so a new
 * body always starts unread at offset 0; Read then hands it out in chunks from that point.
 * ReadPostBody walks the post data elements in order through AppendPostElement, and swaps the
 * built text into the caller's string only after every element has succeeded.
 */
#include "shell/core/cef_utilities.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "shell/core/logging.h"

namespace lwv_shell {

ResponseData::~ResponseData() { Clear(); }

void ResponseData::Clear() {
  delete[] data_;
  data_ = nullptr;
  size_ = 0;
  read_offset_ = 0;
}

bool ResponseData::Assign(const void* bytes, size_t size) {
  Clear();
  if (!bytes || size == 0) return true;
  // Sizes are stored as int, so a larger size is refused, and the body stays empty from Clear.
  if (size > static_cast<size_t>(INT32_MAX)) return false;
  data_ = new (std::nothrow) char[size];
  if (!data_) return false;
  std::memcpy(data_, bytes, size);
  size_ = static_cast<int>(size);
  return true;
}

bool ResponseData::SetString(const char* text) {
  return Assign(text, text ? std::strlen(text) : 0);
}

bool ResponseData::SetData(const void* bytes, int size) {
  return Assign(bytes, size > 0 ? static_cast<size_t>(size) : 0);
}

bool ResponseData::SetFormatted(const char* format, ...) {
  Clear();
  if (!format) return true;
  char text[kMaxFormattedLength];
  va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(text, sizeof(text), format, arguments);
  va_end(arguments);
  // vsnprintf returns the untruncated length, so 10240 or more means the text was cut; it is
  // refused with the body already cleared.
  if (length < 0 || length >= kMaxFormattedLength) return false;
  return Assign(text, static_cast<size_t>(length));
}

bool ResponseData::Read(void* out, int bytes_to_read, int* bytes_read) {
  if (bytes_read) *bytes_read = 0;
  if (!out || !bytes_read || bytes_to_read <= 0 || read_offset_ >= size_) return false;
  // Example: with size_ 100, read_offset_ 80 and bytes_to_read 64, 20 bytes are copied and the
  // offset becomes 100, so the next call returns false.
  const int count = std::min(bytes_to_read, size_ - read_offset_);
  std::memcpy(out, data_ + read_offset_, count);
  read_offset_ += count;
  *bytes_read = count;
  return true;
}

namespace {

// Appends one body element; false when the read has to stop.
bool AppendPostElement(CefRefPtr<CefPostDataElement> element,
                       CefRefPtr<file_io::FileIOManagerBase> file_services, std::string* text) {
  switch (element->GetType()) {
    case PDE_TYPE_BYTES: {
      const size_t count = element->GetBytesCount();
      if (count == 0) return true;
      const size_t old_size = text->size();
      // The string grows first so that GetBytes writes straight into it, then shrinks to the count
      // actually copied.
      text->resize(old_size + count);
      const size_t copied = element->GetBytes(count, &(*text)[old_size]);
      text->resize(old_size + copied);
      return true;
    }
    case PDE_TYPE_FILE: {
      if (!file_services) return false;
      const std::string name = element->GetFile().ToString();
      char* data = nullptr;
      int length = 0;
      if (name.empty() || !file_services->ReadFile(name.c_str(), &data, &length)) {
        LOG(ERROR) << "Unable to read post data from file " << name;
        return false;
      }
      // ReadFile's new[] buffer is freed with delete[] here; an empty file gives a null buffer and
      // appends nothing.
      std::unique_ptr<char[]> owned(data);
      if (length > 0) text->append(owned.get(), static_cast<size_t>(length));
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

PostBody ReadPostBody(CefRefPtr<CefRequest> request, std::string* body,
                      CefRefPtr<file_io::FileIOManagerBase> file_services) {
  if (!request || !body) return PostBody::kNone;
  CefRefPtr<CefPostData> post_data = request->GetPostData();
  if (!post_data) return PostBody::kNone;
  CefPostData::ElementVector elements;
  post_data->GetElements(elements);
  std::string text;
  for (const CefRefPtr<CefPostDataElement>& element : elements) {
    // A null element fails the same way as an unreadable one; only the local text was built, so
    // *body stays unchanged.
    if (!element || !AppendPostElement(element, file_services, &text)) {
      LOG(ERROR) << "Failed to read XHR post data.";
      return PostBody::kUnreadable;
    }
  }
  body->swap(text);
  return PostBody::kRead;
}

bool ReadPostData(CefRefPtr<CefRequest> request, std::string* body,
                  CefRefPtr<file_io::FileIOManagerBase> file_services) {
  return ReadPostBody(request, body, file_services) == PostBody::kRead;
}

}  // namespace lwv_shell
