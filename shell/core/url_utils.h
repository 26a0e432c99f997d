// Addresses, query parameters, MIME types, HTTP dates, byte ranges, the
// cross-origin whitelist of the web application and free-port search.
//
// Addresses are taken apart by the browser layer's parser, so every part of
// the shell agrees with the browser on hosts, origins and queries. Text
// arguments may be null; null or empty input gives false or "" rather than
// a fault. Query values are never decoded by the parser; path-like values
// are decoded by the caller with UrlDecode after the lookup.

#ifndef SHELL_CORE_URL_UTILS_H_
#define SHELL_CORE_URL_UTILS_H_

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "absl/container/btree_map.h"
#include "shell/core/host_names.h"
#include "shell/core/rational_number.h"

namespace lwv_shell {
namespace core {

// ---- Data ----

// A request's query parameters by name; values are not decoded.
typedef absl::btree_map<std::string, std::string> QueryParameterMap;

// One byte range; the end is inclusive, -1 meaning up to the end of the
// file.
struct ByteRange {
  int64_t first;
  int64_t last;
};

// What the web application's origin may reach across origins.
struct CrossOriginWhitelist {
  std::string origin;  // the web application's origin
  bool is_http = false;  // its scheme is exactly "http"
  std::vector<std::string> target_domains;
};

// ---- Addresses ----

// True when the browser's parser accepts the address.
bool IsValidUrl(const char* url);

// Pieces of an address as the browser's parser gives them (the query
// without its '?'); "" when the address does not parse.
std::string GetUrlScheme(const char* url);
std::string GetUrlHost(const char* url);
std::string GetUrlOrigin(const char* url);
std::string GetUrlQuery(const char* url);

// Percent-decoding of spaces, path separators and URL special characters
// besides the ordinary ones; '+' stays '+'. Escapes of control characters
// and of bytes that do not form UTF-8 characters stay as they are.
std::string UrlDecode(const std::string& text);

// `text` with every byte percent-escaped ("%XX", capitals) but ASCII
// letters, digits and the characters of `kept` (which may be "").
std::string PercentEscape(const std::string& text, const char* kept);

// Escapes, one kind after the other: '%' "%25", ' ' "%20", '$' "%24",
// '^' "%5E", '!' "%21", '{' "%7B", '}' "%7D", '`' "%60", '\'' "%27",
// '"' "%22", '\\' "%5C". Nothing for null or "".
void EscapeUrlCharacters(std::string* text);

// False when either is empty; otherwise whether the hosts are equal
// ignoring case (two addresses that do not parse both have the host "").
bool IsSameHost(const char* url1, const char* url2);

// Splits an address written "scheme://authority..." into its text up to
// the end of the authority and the rest from the first '/', '?' or '#'
// after it ("" when there is none). False for an address not written so:
// without "//" after the scheme (as in "http:/h/x" or "file:/x"), or with a
// user name, a backslash or a blank in its authority.
bool SplitAtAuthority(const std::string& url, std::string* origin, std::string* rest);

// True when both addresses are written with an authority (see
// SplitAtAuthority) and have the same scheme, host and port as the
// browser's parser reads them (a scheme's default port written out is the
// same as none).
bool HaveSameServer(const char* url1, const char* url2);

// False when either is empty. True when host equals domain ignoring case,
// or when the first occurrence of domain in host (both lower-cased) ends
// host and follows a '.', as a subdomain does.
bool HostMatchesDomain(const char* host, const char* domain);

// A TCP port of 0.0.0.0 that was free when the call returned (the caller
// binds it later), or -1.
int GetAvailablePort();

// ---- Cross-origin whitelist ----

// Empty unless the address has a scheme and a host. When the host is
// one of kLocalApplicationHosts (or a subdomain of one), the static-content
// domain is the one target domain.
CrossOriginWhitelist BuildCrossOriginWhitelist(const char* app_url);

// Clears the browser's whole whitelist, then lets the origin reach each
// target domain and its subdomains over https, and over http as well when
// is_http.
void ApplyCrossOriginWhitelist(const CrossOriginWhitelist& whitelist);

// ---- Query parameters ----

// Splits `query` at '&' and each piece at '='; only pieces that give
// exactly two non-empty parts are kept, the first of a repeated name wins.
// Nothing for a null argument.
void ParseQueryString(const char* query, QueryParameterMap* params);

// Typed getters. Each returns false, leaving *out as it was, when out is
// null or name is empty (silently) or when the parameter is missing or
// malformed; those failures log one ERROR naming the parameter, the
// handler and the method, but only when handler_name and method are both
// non-empty.
//
// An optional '-' and digits within the range of int.
bool GetIntParameter(const char* name, const char* handler_name, const char* method,
                     const QueryParameterMap& params, int* out);
// Any non-empty value.
bool GetStringParameter(const char* name, const char* handler_name, const char* method,
                        const QueryParameterMap& params, std::string* out);
// "n/d": two integers, d neither negative nor 0; stored reduced.
bool GetRationalParameter(const char* name, const char* handler_name, const char* method,
                          const QueryParameterMap& params, RationalNumber* out);
// "true" or "false", ignoring case.
bool GetBoolParameter(const char* name, const char* handler_name, const char* method,
                      const QueryParameterMap& params, bool* out);

// ---- HTTP ----

// The MIME type of a file extension (without its dot, any letter case)
// from the shell's table of 33 extensions, copied into buffer. False for an
// unknown or null extension, a null buffer, size 0 or a type that does not
// fit.
bool GetMimeTypeForExtension(const char* extension, char* buffer, int size);

// `seconds` in UTC as "Sun, 06 Nov 1994 08:49:37 GMT". False for a null
// buffer or a result that does not fit in size bytes.
bool FormatHttpDate(time_t seconds, char* buffer, unsigned size);

// Parses a Range header such as "bytes=0-99,200-" into ranges (appended).
// False when the header is null, shorter than 8 characters or does not
// start with "bytes" (any case), when it has no '-', when a piece is empty,
// starts with '-' (suffix ranges), ends before it starts, or holds a
// number beyond 64 bits, and when no range results; ranges may then hold
// the ranges parsed before the failing piece.
bool ParseByteRanges(const char* range_header, std::vector<ByteRange>* ranges);

}  // namespace core
}  // namespace lwv_shell

#endif  // SHELL_CORE_URL_UTILS_H_
