// Enumerations and structures of addresses, resource loading and URL
// requests.

#ifndef CEF_INCLUDE_INTERNAL_CEF_TYPES_NET_H_
#define CEF_INCLUDE_INTERNAL_CEF_TYPES_NET_H_

#include "include/internal/cef_string.h"

// Network error codes: 0 or the browser's negative net error numbers.
typedef enum {
  ERR_NONE = 0,
  ERR_FAILED = -2,
  ERR_ABORTED = -3,
  ERR_FILE_NOT_FOUND = -6,
  ERR_TIMED_OUT = -7,
  ERR_OUT_OF_MEMORY = -13,
  ERR_CONNECTION_RESET = -101,
  ERR_CONNECTION_REFUSED = -102,
  ERR_CONNECTION_FAILED = -104,
  ERR_NAME_NOT_RESOLVED = -105,
  ERR_SSL_PROTOCOL_ERROR = -107,
  ERR_ADDRESS_UNREACHABLE = -109,
  ERR_CONNECTION_TIMED_OUT = -118,
  ERR_PROXY_CONNECTION_FAILED = -130,
  ERR_CERT_AUTHORITY_INVALID = -202,
  ERR_INVALID_URL = -300,
  ERR_UNKNOWN_URL_SCHEME = -302,
  ERR_TOO_MANY_REDIRECTS = -310,
  ERR_INVALID_RESPONSE = -320,
  ERR_EMPTY_RESPONSE = -324,
  ERR_REQUEST_RANGE_NOT_SATISFIABLE = -328,
  ERR_CONTENT_DECODING_FAILED = -330,
  ERR_CONTENT_LENGTH_MISMATCH = -354,
} cef_errorcode_t;

// The state of a URL request.
typedef enum {
  UR_UNKNOWN = 0,
  // Finished with a response (whatever its HTTP status).
  UR_SUCCESS,
  // Running.
  UR_IO_PENDING,
  // Cancelled by the application.
  UR_CANCELED,
  // Failed; the request's error code says why.
  UR_FAILED,
} cef_urlrequest_status_t;

// Rules for CefURIDecode, combined as bit flags. Any rule but UU_NONE
// decodes the escapes of ordinary printable characters; the other bits
// add the characters that would change an address's meaning.
typedef enum {
  // Nothing is decoded.
  UU_NONE = 0,
  // Ordinary printable characters.
  UU_NORMAL = 1 << 0,
  // Also the space.
  UU_SPACES = 1 << 1,
  // Also '/' and '\'.
  UU_PATH_SEPARATORS = 1 << 2,
  // Also # % & + , ; = ? @.
  UU_URL_SPECIAL_CHARS_EXCEPT_PATH_SEPARATORS = 1 << 3,
  // A literal '+' becomes a space.
  UU_REPLACE_PLUS_WITH_SPACE = 1 << 4,
} cef_uri_unescape_rule_t;

// The kind of one element of a request body.
typedef enum {
  PDE_TYPE_EMPTY = 0,
  PDE_TYPE_BYTES,
  PDE_TYPE_FILE,
} cef_postdataelement_type_t;

// How the Referer header is reduced when a request leaves its origin.
typedef enum {
  REFERRER_POLICY_CLEAR_REFERRER_ON_TRANSITION_FROM_SECURE_TO_INSECURE,
  REFERRER_POLICY_DEFAULT =
      REFERRER_POLICY_CLEAR_REFERRER_ON_TRANSITION_FROM_SECURE_TO_INSECURE,
  REFERRER_POLICY_REDUCE_REFERRER_GRANULARITY_ON_TRANSITION_CROSS_ORIGIN,
  REFERRER_POLICY_ORIGIN_ONLY_ON_TRANSITION_CROSS_ORIGIN,
  REFERRER_POLICY_NEVER_CLEAR_REFERRER,
  REFERRER_POLICY_ORIGIN,
  REFERRER_POLICY_CLEAR_REFERRER_ON_TRANSITION_CROSS_ORIGIN,
  REFERRER_POLICY_ORIGIN_CLEAR_ON_TRANSITION_FROM_SECURE_TO_INSECURE,
  REFERRER_POLICY_NO_REFERRER,
  REFERRER_POLICY_LAST_VALUE = REFERRER_POLICY_NO_REFERRER,
} cef_referrer_policy_t;

// The pieces of a parsed address, as CefParseURL fills them. Every field
// is empty when the address does not have that piece.
typedef struct _cef_urlparts_t {
  // The whole address in canonical form.
  cef_string_t spec;
  // The scheme, lower-cased, without ':' ("http").
  cef_string_t scheme;
  cef_string_t username;
  cef_string_t password;
  // Lower-cased; an IPv6 host with its brackets.
  cef_string_t host;
  // Empty when absent or the scheme's default port.
  cef_string_t port;
  // "scheme://host[:port]/" for hierarchical schemes; empty otherwise.
  cef_string_t origin;
  // At least "/" for hierarchical schemes.
  cef_string_t path;
  // Without the '?'.
  cef_string_t query;
  // Without the '#'.
  cef_string_t fragment;
} cef_urlparts_t;

#endif  // CEF_INCLUDE_INTERNAL_CEF_TYPES_NET_H_
