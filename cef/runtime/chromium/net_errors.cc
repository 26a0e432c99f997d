/*
 * Maps between the error texts Chromium reports, the layer's error codes and the reasons
 * Fetch.failRequest takes, all through one table scanned linearly in both directions. Neither
 * lookup can fail: an unknown text gives ERR_FAILED and an unknown code gives "Failed".
 */
#include "runtime/chromium/net_errors.h"

namespace cef_runtime {

namespace {

struct NetError {
  cef_errorcode_t code;
  const char* text;    // as Chromium reports it
  const char* reason;  // as Fetch.failRequest takes it
};

// Each code and each text appears once, so the first match is the only one; reasons repeat
// (ERR_FILE_NOT_FOUND, ERR_OUT_OF_MEMORY and others all give "Failed"), so a reason cannot be
// turned back into a code.
constexpr NetError kErrors[] = {
    {ERR_FAILED, "net::ERR_FAILED", "Failed"},
    {ERR_ABORTED, "net::ERR_ABORTED", "Aborted"},
    {ERR_FILE_NOT_FOUND, "net::ERR_FILE_NOT_FOUND", "Failed"},
    {ERR_TIMED_OUT, "net::ERR_TIMED_OUT", "TimedOut"},
    {ERR_OUT_OF_MEMORY, "net::ERR_OUT_OF_MEMORY", "Failed"},
    {ERR_CONNECTION_RESET, "net::ERR_CONNECTION_RESET", "ConnectionReset"},
    {ERR_CONNECTION_REFUSED, "net::ERR_CONNECTION_REFUSED", "ConnectionRefused"},
    {ERR_CONNECTION_FAILED, "net::ERR_CONNECTION_FAILED", "ConnectionFailed"},
    {ERR_NAME_NOT_RESOLVED, "net::ERR_NAME_NOT_RESOLVED", "NameNotResolved"},
    {ERR_SSL_PROTOCOL_ERROR, "net::ERR_SSL_PROTOCOL_ERROR", "Failed"},
    {ERR_ADDRESS_UNREACHABLE, "net::ERR_ADDRESS_UNREACHABLE", "AddressUnreachable"},
    {ERR_CONNECTION_TIMED_OUT, "net::ERR_CONNECTION_TIMED_OUT", "TimedOut"},
    {ERR_PROXY_CONNECTION_FAILED, "net::ERR_PROXY_CONNECTION_FAILED", "ConnectionFailed"},
    {ERR_CERT_AUTHORITY_INVALID, "net::ERR_CERT_AUTHORITY_INVALID", "Failed"},
    {ERR_INVALID_URL, "net::ERR_INVALID_URL", "Failed"},
    {ERR_UNKNOWN_URL_SCHEME, "net::ERR_UNKNOWN_URL_SCHEME", "Failed"},
    {ERR_TOO_MANY_REDIRECTS, "net::ERR_TOO_MANY_REDIRECTS", "Failed"},
    {ERR_INVALID_RESPONSE, "net::ERR_INVALID_RESPONSE", "Failed"},
    {ERR_EMPTY_RESPONSE, "net::ERR_EMPTY_RESPONSE", "ConnectionClosed"},
    {ERR_REQUEST_RANGE_NOT_SATISFIABLE, "net::ERR_REQUEST_RANGE_NOT_SATISFIABLE", "Failed"},
    {ERR_CONTENT_DECODING_FAILED, "net::ERR_CONTENT_DECODING_FAILED", "Failed"},
    {ERR_CONTENT_LENGTH_MISMATCH, "net::ERR_CONTENT_LENGTH_MISMATCH", "Failed"},
};

}  // namespace

// The whole text must match exactly: "net::ERR_ABORTED" gives ERR_ABORTED, while "ERR_ABORTED"
// without the prefix falls through to ERR_FAILED.
cef_errorcode_t ErrorFromNetText(const std::string& text) {
  for (const NetError& error : kErrors) {
    if (text == error.text) return error.code;
  }
  return ERR_FAILED;
}

// For example ERR_CONNECTION_TIMED_OUT gives "TimedOut", the same reason as ERR_TIMED_OUT.
std::string FailReasonFor(cef_errorcode_t error) {
  for (const NetError& error_entry : kErrors) {
    if (error == error_entry.code) return error_entry.reason;
  }
  // A code outside the table gets the same reason as ERR_FAILED, so the two cannot be told apart
  // afterwards.
  return "Failed";
}

}  // namespace cef_runtime
