/*
 * Helpers shared by the local API handlers. They read a request's query parameters, find a
 * method's number in a name table, write the status, MIME type and headers of an answer, and write
 * two fixed JSON bodies.
 */
#include "shell/cef_objects/api_request_utils.h"

#include "shell/core/json_utils.h"
#include "shell/core/utils.h"

namespace lwv_shell {

core::QueryParameterMap ParseRequestQuery(CefRefPtr<CefRequest> request) {
  core::QueryParameterMap params;
  // A null request yields an empty map rather than a failure.
  if (!request) return params;
  const std::string query = core::GetUrlQuery(request->GetURL().ToString().c_str());
  core::ParseQueryString(query.c_str(), &params);
  return params;
}

std::string QueryValue(const core::QueryParameterMap& params, const char* name) {
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

int FindApiMethod(const std::string& name, const ApiMethodName* table, size_t count,
                  bool ignore_case, int none) {
  // The search is linear and the first equal entry wins. With ignore_case, both sides are lowered,
  // so "Refresh" matches "refresh".
  const std::string wanted = ignore_case ? core::ToLowerAscii(name.c_str()) : name;
  for (size_t i = 0; i < count; ++i) {
    const std::string candidate =
        ignore_case ? core::ToLowerAscii(table[i].name) : std::string(table[i].name);
    if (candidate == wanted) return table[i].method;
  }
  return none;
}

void SetApiResponse(CefRefPtr<CefResponse> response, int status, const char* mime_type,
                    const CefResponse::HeaderMap& headers) {
  if (!response) return;
  response->SetStatus(status);
  // A null type leaves whatever MIME type the response already had.
  if (mime_type) response->SetMimeType(mime_type);
  response->SetHeaderMap(headers);
}

void SetSuccessAnswer(ResponseData* response, bool success) {
  response->SetFormatted("{\"%s\":%s}", "success", core::JsonBoolText(success));
}

void SetTimesAnswer(ResponseData* response, uint64_t creation_ms, uint64_t modification_ms) {
  // The division truncates, so 1999 ms reports "1". The numbers are written as JSON strings, not
  // numbers.
  response->SetFormatted("{\"%s\":\"%lld\",\"%s\":\"%lld\"}", "creationDate",
                         static_cast<long long>(creation_ms / 1000), "modifiedDate",
                         static_cast<long long>(modification_ms / 1000));
}

}  // namespace lwv_shell
