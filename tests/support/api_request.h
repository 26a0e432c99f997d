// Requests to the shell's local API as the web application makes them:
// addresses on the shell's request host with percent-encoded parameters,
// and POST requests carrying a body.

#ifndef TESTS_SUPPORT_API_REQUEST_H_
#define TESTS_SUPPORT_API_REQUEST_H_

#include <gtest/gtest.h>

#include <string>

#include "include/cef_request.h"
#include "include/cef_resource_handler.h"
#include "tests/support/cef_runtime.h"
#include "tests/support/resource_fetch.h"

namespace lwv_test {

// "https://<shell request host>" + path, then "?" + query when not empty.
std::string ApiUrl(const std::string& path, const std::string& query = "");

// The text percent-encoded as encodeURIComponent does: every byte but
// letters, digits and "-_.!~*'()".
std::string EncodeComponent(const std::string& text);

// A request for `url` with `method` and, when `body` is not empty or
// `with_body` is set, the body as one bytes element.
CefRefPtr<CefRequest> MakeApiRequest(const std::string& url, const std::string& method = "GET",
                                     const std::string& body = "", bool with_body = false);

// FetchResource for handlers that need TID_UI (the test's thread): runs
// the message loop while the load goes on. A load that has not completed
// within `timeout_ms` is cancelled and reported as it stood.
FetchedResource FetchWithUiLoop(ScopedCefRuntime* runtime, CefRefPtr<CefResourceHandler> handler,
                                CefRefPtr<CefRequest> request, int timeout_ms = 10000);

// Success when the answer carries the headers of every ordinary local API
// answer: CORS for `origin`, no caching, equal Date and Expires, and a
// Content-Length equal to the declared length.
::testing::AssertionResult HasStandardHeaders(const FetchedResource& result,
                                              const std::string& origin = "");

// Success when the load completed with this status, MIME type ("" for
// none) and body, and with the standard headers.
::testing::AssertionResult IsApiAnswer(const FetchedResource& result, int status,
                                       const std::string& mime_type, const std::string& body);

}  // namespace lwv_test

#endif  // TESTS_SUPPORT_API_REQUEST_H_
