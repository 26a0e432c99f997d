/*
 * Implements CefResponse with every field guarded by the mutex inherited from HeaderOwner. Each
 * setter checks the inherited read_only_ flag under that same lock and silently drops the write
 * once MakeReadOnly has run. SetResponseReadOnly lets the layer freeze a response after a handler
 * has filled it. CefResponse::Create hands out this class, so every response the layer creates can
 * be frozen.
 */
#include "runtime/response_impl.h"

#include <string>

#include "runtime/header_map.h"

namespace cef_runtime {
namespace {

class ResponseImpl : public HeaderOwner<CefResponse> {
 public:
  cef_errorcode_t GetError() override {
    MutexLock lock(&mutex_);
    return error_;
  }
  void SetError(cef_errorcode_t error) override {
    MutexLock lock(&mutex_);
    // The flag is tested under the same lock as the write, so a concurrent MakeReadOnly either
    // comes before the store or after it, never halfway; a refused write gives the caller no sign.
    if (!read_only_) error_ = error;
  }
  int GetStatus() override {
    MutexLock lock(&mutex_);
    return status_;
  }
  void SetStatus(int status) override {
    MutexLock lock(&mutex_);
    if (!read_only_) status_ = status;
  }
  CefString GetStatusText() override { return Get(&ResponseImpl::status_text_); }
  void SetStatusText(const CefString& text) override { Set(&ResponseImpl::status_text_, text); }
  CefString GetMimeType() override { return Get(&ResponseImpl::mime_type_); }
  void SetMimeType(const CefString& type) override { Set(&ResponseImpl::mime_type_, type); }
  CefString GetCharset() override { return Get(&ResponseImpl::charset_); }
  void SetCharset(const CefString& charset) override { Set(&ResponseImpl::charset_, charset); }
  CefString GetURL() override { return Get(&ResponseImpl::url_); }
  void SetURL(const CefString& url) override { Set(&ResponseImpl::url_, url); }

  // One-way: nothing in this class clears the flag again.
  void MakeReadOnly() {
    MutexLock lock(&mutex_);
    read_only_ = true;
  }

 private:
  // One of the text fields below, read or written under the lock.
  using TextField = std::string ResponseImpl::*;
  // Copies the field while the lock is held, so a reader never sees a string that a concurrent Set
  // is replacing.
  CefString Get(TextField field) {
    MutexLock lock(&mutex_);
    return this->*field;
  }
  void Set(TextField field, const CefString& value) {
    MutexLock lock(&mutex_);
    if (!read_only_) this->*field = value.ToString();
  }

  // Guarded by the header map's mutex, as its own fields are.
  cef_errorcode_t error_ ABSL_GUARDED_BY(mutex_) = ERR_NONE;
  int status_ ABSL_GUARDED_BY(mutex_) = 0;
  std::string status_text_ ABSL_GUARDED_BY(mutex_);
  std::string mime_type_ ABSL_GUARDED_BY(mutex_);
  std::string charset_ ABSL_GUARDED_BY(mutex_);
  std::string url_ ABSL_GUARDED_BY(mutex_);

  IMPLEMENT_REFCOUNTING(ResponseImpl);
};

}  // namespace

void SetResponseReadOnly(CefRefPtr<CefResponse> response) {
  // dynamic_cast yields null for any other CefResponse implementation, which then stays writable.
  if (auto* impl = dynamic_cast<ResponseImpl*>(response.get())) impl->MakeReadOnly();
}

}  // namespace cef_runtime

CefRefPtr<CefResponse> CefResponse::Create() { return new cef_runtime::ResponseImpl; }
