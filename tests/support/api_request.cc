/*
 * Helpers for tests of the shell's API handlers: they build URLs and requests on the shell's
 * request host, run a resource handler on the UI loop until its load completes, and judge the
 * result. FetchWithUiLoop fills a ResourceCollector whose snapshot the assertion helpers then
 * check. IsApiAnswer checks completion, status, MIME type and body first, and only then the
 * standard headers.
 */
#include "tests/support/api_request.h"

#include "shell/core/host_names.h"
#include "shell/core/url_utils.h"

namespace lwv_test {

std::string ApiUrl(const std::string& path, const std::string& query) {
  std::string url = std::string("https://") + lwv_shell::core::kShellRequestHost + path;
  // The path is appended as given, so it needs its own leading slash; an empty query adds no "?".
  if (!query.empty()) url += "?" + query;
  return url;
}

std::string EncodeComponent(const std::string& text) {
  // The marks kept are the ones JavaScript's encodeURIComponent leaves unescaped.
  return lwv_shell::core::PercentEscape(text, "-_.!~*'()");
}

CefRefPtr<CefRequest> MakeApiRequest(const std::string& url, const std::string& method,
                                     const std::string& body, bool with_body) {
  CefRefPtr<CefRequest> request = CefRequest::Create();
  request->SetURL(url);
  request->SetMethod(method);
  // with_body lets a test send an empty body, which differs from sending no post data at all.
  if (!body.empty() || with_body) {
    CefRefPtr<CefPostData> post = CefPostData::Create();
    CefRefPtr<CefPostDataElement> element = CefPostDataElement::Create();
    element->SetToBytes(body.size(), body.data());
    post->AddElement(element);
    request->SetPostData(post);
  }
  return request;
}

FetchedResource FetchWithUiLoop(ScopedCefRuntime* runtime, CefRefPtr<CefResourceHandler> handler,
                                CefRefPtr<CefRequest> request, int timeout_ms) {
  CefRefPtr<ResourceCollector> collector = new ResourceCollector;
  CefRefPtr<cef_runtime::ResourceLoad> load =
      cef_runtime::ResourceLoad::Start(handler, request, collector);
  // A load that cannot start yields a default-constructed result.
  if (!load) return FetchedResource();
  // On timeout the load is cancelled and given as long again to finish, so a call can take up to
  // twice timeout_ms; the result is returned whether or not it completed.
  if (!runtime->RunUntil([&] { return collector->Get().completed; }, timeout_ms)) {
    load->Cancel();
    runtime->RunUntil([&] { return collector->Get().completed; }, timeout_ms);
  }
  return collector->Get();
}

::testing::AssertionResult HasStandardHeaders(const FetchedResource& result,
                                              const std::string& origin) {
  const auto value = [&](const char* name) -> std::string {
    auto it = result.headers.find(name);
    return it == result.headers.end() ? "<none>" : it->second.ToString();
  };
  if (value("Access-Control-Allow-Origin") != origin) {
    return ::testing::AssertionFailure()
           << "Access-Control-Allow-Origin " << value("Access-Control-Allow-Origin");
  }
  if (value("Cache-Control") != "max-age=0, no-cache, no-store") {
    return ::testing::AssertionFailure() << "Cache-Control " << value("Cache-Control");
  }
  // Date must be present and equal to Expires, so the answer expires at once.
  if (value("Date") == "<none>" || value("Date") != value("Expires")) {
    return ::testing::AssertionFailure()
           << "Date " << value("Date") << ", Expires " << value("Expires");
  }
  // Content-Length must be the decimal length the collector measured.
  if (value("Content-Length") != std::to_string(result.response_length)) {
    return ::testing::AssertionFailure() << "Content-Length " << value("Content-Length")
                                         << " for a length of " << result.response_length;
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult IsApiAnswer(const FetchedResource& result, int status,
                                       const std::string& mime_type, const std::string& body) {
  if (!result.completed) return ::testing::AssertionFailure() << "the load did not complete";
  if (result.status != status || result.mime_type != mime_type || result.body != body) {
    return ::testing::AssertionFailure()
           << "answered " << result.status << " \"" << result.mime_type << "\" \"" << result.body
           << "\", expected " << status << " \"" << mime_type << "\" \"" << body << "\"";
  }
  return HasStandardHeaders(result);
}

}  // namespace lwv_test
