// Answers a request at once with a fixed HTML body (status 200,
// text/html), for browser clients of tests and benchmarks that serve their
// own pages. Header-only so that benchmark programs, which link no test
// library, can use it too. The layer calls it from one thread at a time.

#ifndef TESTS_SUPPORT_HTML_BODY_HANDLER_H_
#define TESTS_SUPPORT_HTML_BODY_HANDLER_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "include/cef_resource_handler.h"
#include "include/cef_response.h"

namespace lwv_test {

class HtmlBodyHandler : public CefResourceHandler {
 public:
  explicit HtmlBodyHandler(std::string body) : body_(std::move(body)) {}

  bool Open(CefRefPtr<CefRequest>, bool& handle_request, CefRefPtr<CefCallback>) override {
    handle_request = true;
    return true;
  }
  void GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& length,
                          CefString&) override {
    response->SetStatus(200);
    response->SetMimeType("text/html");
    length = static_cast<int64_t>(body_.size());
  }
  bool Read(void* data_out, int bytes_to_read, int& bytes_read,
            CefRefPtr<CefResourceReadCallback>) override {
    const size_t n = std::min(static_cast<size_t>(bytes_to_read), body_.size() - offset_);
    std::memcpy(data_out, body_.data() + offset_, n);
    offset_ += n;
    bytes_read = static_cast<int>(n);
    return n > 0;
  }
  void Cancel() override {}

 private:
  const std::string body_;
  size_t offset_ = 0;
  IMPLEMENT_REFCOUNTING(HtmlBodyHandler);
};

}  // namespace lwv_test

#endif  // TESTS_SUPPORT_HTML_BODY_HANDLER_H_
