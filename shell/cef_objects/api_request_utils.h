// Small steps every local API handler takes with its request: reading the
// query parameters of the request's address, looking one up, and finding
// the handler's method in its table of names.

#ifndef SHELL_CEF_OBJECTS_API_REQUEST_UTILS_H_
#define SHELL_CEF_OBJECTS_API_REQUEST_UTILS_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "include/cef_request.h"
#include "include/cef_response.h"
#include "shell/core/cef_utilities.h"
#include "shell/core/url_utils.h"

namespace lwv_shell {

// One entry of a handler's method table.
struct ApiMethodName {
  const char* name;
  int method;
};

// The query parameters of the request's address, not decoded (split at '&'
// and '=' by core::ParseQueryString).
core::QueryParameterMap ParseRequestQuery(CefRefPtr<CefRequest> request);

// The parameter's value, or "" when it is absent.
std::string QueryValue(const core::QueryParameterMap& params, const char* name);

// The method of the table entry whose name equals `name` (ignoring ASCII
// letter case when asked), or `none`.
int FindApiMethod(const std::string& name, const ApiMethodName* table, size_t count,
                  bool ignore_case, int none);

template <size_t N>
int FindApiMethod(const std::string& name, const ApiMethodName (&table)[N], bool ignore_case,
                  int none) {
  return FindApiMethod(name, table, N, ignore_case, none);
}

// Sets the status, the MIME type (none for null) and the header map of an
// answer, the last step of a handler's SetResponseHeaders.
void SetApiResponse(CefRefPtr<CefResponse> response, int status, const char* mime_type,
                    const CefResponse::HeaderMap& headers);

// The body {"success":true} or {"success":false} of an operation that
// reports only its outcome.
void SetSuccessAnswer(ResponseData* response, bool success);

// The body {"creationDate":"C","modifiedDate":"M"} of a file's or folder's
// times, in whole seconds.
void SetTimesAnswer(ResponseData* response, uint64_t creation_ms, uint64_t modification_ms);

}  // namespace lwv_shell

#endif  // SHELL_CEF_OBJECTS_API_REQUEST_UTILS_H_
