// Address canonicalization and percent-decoding behind CefParseURL and
// CefURIDecode.
//
// Addresses are brought into the browser's canonical form: standard schemes
// (http, https, ws, wss, ftp, file and the browser's own hierarchical
// schemes) get a lower-cased scheme and host, no default port, a path that
// is at least "/" with "." and ".." segments resolved, and unsafe
// characters percent-escaped; existing escapes are kept as written. Every
// other scheme is a "path" address: whatever follows "scheme:" is its path.
// Hosts must be ASCII after percent-decoding (no IDN conversion).

#ifndef CEF_RUNTIME_URL_CANON_H_
#define CEF_RUNTIME_URL_CANON_H_

#include <string>

namespace cef_runtime {

struct CanonicalUrl {
  std::string spec;      // the whole canonical address
  std::string scheme;    // lower-cased, without ':'
  std::string username;  // escaped as in spec
  std::string password;
  std::string host;      // IPv6 hosts with their brackets
  std::string port;      // empty when absent or the scheme's default
  std::string path;
  std::string query;     // without '?'
  std::string fragment;  // without '#'
  std::string origin;    // "scheme://host[:port]/"; "" for non-standard
  bool is_standard = false;
};

// Canonicalizes `url`. False when it is not a valid absolute address (no
// scheme, a bad scheme, a missing or malformed host or port for a standard
// scheme); *out is then unspecified.
bool CanonicalizeUrl(const std::string& url, CanonicalUrl* out);

// The origin of a document at `url` as a request's initiator is written:
// "scheme://host[:port]" for an http or https address; "null" for every
// other document (blob:, data:, about: and the like run with an origin
// their address does not show).
std::string DocumentOrigin(const std::string& url);

// Bits of the unescape rules (the values of cef_uri_unescape_rule_t).
enum UnescapeRuleBits {
  kUnescapeNone = 0,
  kUnescapeNormal = 1,
  kUnescapeSpaces = 2,
  kUnescapePathSeparators = 4,
  kUnescapeUrlSpecialCharsExceptPathSeparators = 8,
  kUnescapeReplacePlusWithSpace = 16,
};

// Decodes %XX escapes of `text` by `rules`. With no rule the text is
// returned as it is; otherwise printable ASCII other than the special
// characters is always decoded, the space, '/' and '\\', and the URL
// special characters (# % & + , ; = ? @) only with their rule bit. Escapes
// of %00-%1F and %7F are never decoded, and escaped bytes of 0x80 and above
// only as whole, valid UTF-8 characters. REPLACE_PLUS_WITH_SPACE turns a
// literal '+' into a space.
std::string UnescapeUrlComponent(const std::string& text, int rules);

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF).
bool IsValidUtf8(const std::string& text);

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_URL_CANON_H_
