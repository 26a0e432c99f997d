// Parsing and decoding of addresses.
//
// CefParseURL splits an address into its pieces in the browser's canonical
// form. Hierarchical ("standard") schemes - http, https, ws, wss, ftp, file
// and the browser's own - get a lower-cased scheme and host, no default port
// (80 for http and ws, 443 for https and wss, 21 for ftp), a path of at
// least "/", and an origin "scheme://host[:port]/". Every other scheme
// ("about:", "data:", "mailto:", custom schemes) keeps all that follows the
// colon as its path and has an empty host and origin. Existing
// percent-escapes are kept as written.
//
//   CefURLParts parts;
//   if (CefParseURL("HTTP://Example.COM:80/a%2Fb?x=1", parts)) {
//     CefString(&parts.host);    // "example.com"
//     CefString(&parts.port);    // ""
//     CefString(&parts.origin);  // "http://example.com/"
//     CefString(&parts.path);    // "/a%2Fb"
//   }

#ifndef CEF_INCLUDE_CEF_PARSER_H_
#define CEF_INCLUDE_CEF_PARSER_H_

#include "include/internal/cef_string.h"
#include "include/internal/cef_types_net.h"

// cef_urlparts_t that owns the contents of its string fields: it starts
// empty, copies deeply and frees the strings when destroyed.
class CefURLParts : public cef_urlparts_t {
 public:
  CefURLParts();
  CefURLParts(const CefURLParts& other);
  CefURLParts& operator=(const CefURLParts& other);
  ~CefURLParts();

  // Empties every field.
  void Reset();
};

// Parses `url` into `parts`. Returns false, leaving `parts` empty, when the
// address is not valid: no scheme, a malformed scheme, or for a standard
// scheme a missing or malformed host or a port that is not a number up to
// 65535.
bool CefParseURL(const CefString& url, CefURLParts& parts);

// Decodes the %XX escapes of `text` that `unescape_rule` allows (see
// cef_uri_unescape_rule_t). Escapes of control characters (%00-%1F, %7F)
// and escaped bytes that do not form valid UTF-8 characters always stay
// encoded. With `convert_to_utf8` the decoded text must be valid UTF-8 as a
// whole; when it is not, `text` is returned unchanged.
CefString CefURIDecode(const CefString& text, bool convert_to_utf8,
                       cef_uri_unescape_rule_t unescape_rule);

#endif  // CEF_INCLUDE_CEF_PARSER_H_
