#include "runtime/response_impl.h"

#include <mutex>
#include <string>

#include "runtime/header_map.h"

namespace cef_runtime {
namespace {

class ResponseImpl : public HeaderOwner<CefResponse> {
 public:
  cef_errorcode_t GetError() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
  }
  void SetError(cef_errorcode_t error) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!read_only_) error_ = error;
  }
  int GetStatus() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
  }
  void SetStatus(int status) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!read_only_) status_ = status;
  }
  CefString GetStatusText() override { return Get(status_text_); }
  void SetStatusText(const CefString& text) override { Set(&status_text_, text); }
  CefString GetMimeType() override { return Get(mime_type_); }
  void SetMimeType(const CefString& type) override { Set(&mime_type_, type); }
  CefString GetCharset() override { return Get(charset_); }
  void SetCharset(const CefString& charset) override { Set(&charset_, charset); }
  CefString GetURL() override { return Get(url_); }
  void SetURL(const CefString& url) override { Set(&url_, url); }

  void MakeReadOnly() {
    std::lock_guard<std::mutex> lock(mutex_);
    read_only_ = true;
  }

 private:
  CefString Get(const std::string& field) {
    std::lock_guard<std::mutex> lock(mutex_);
    return field;
  }
  void Set(std::string* field, const CefString& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!read_only_) *field = value.ToString();
  }

  cef_errorcode_t error_ = ERR_NONE;
  int status_ = 0;
  std::string status_text_;
  std::string mime_type_;
  std::string charset_;
  std::string url_;

  IMPLEMENT_REFCOUNTING(ResponseImpl);
};

}  // namespace

void SetResponseReadOnly(CefRefPtr<CefResponse> response) {
  if (auto* impl = dynamic_cast<ResponseImpl*>(response.get())) impl->MakeReadOnly();
}

}  // namespace cef_runtime

CefRefPtr<CefResponse> CefResponse::Create() { return new cef_runtime::ResponseImpl; }
