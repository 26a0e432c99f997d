/*
 * Helpers for addresses, query parameters, MIME types, HTTP dates, byte ranges, the cross-origin
 * whitelist and free-port search. Address pieces come from the browser layer's parser through
 * ParseUrl and GetUrlPiece, and the server and host comparisons lower-case what it returns before
 * comparing. The typed parameter getters share FindParameter and LogParameterError, so a missing
 * or malformed value is logged once, and only for a named handler and method. The whitelist is
 * built by BuildCrossOriginWhitelist and then installed in the browser by
 * ApplyCrossOriginWhitelist.
 */
#include "shell/core/url_utils.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "include/capi/cef_origin_whitelist_capi.h"
#include "include/capi/cef_parser_capi.h"
#include "include/cef_parser.h"
#include "shell/core/logging.h"
#include "shell/core/utils.h"

namespace lwv_shell {
namespace core {
namespace {

// The rule path parameters are decoded with: spaces, path separators and
// the other URL special characters besides the ordinary ones.
const cef_uri_unescape_rule_t kUrlDecodeRule = static_cast<cef_uri_unescape_rule_t>(
    UU_SPACES | UU_PATH_SEPARATORS | UU_URL_SPECIAL_CHARS_EXCEPT_PATH_SEPARATORS);

// One row of kMimeTypeTable; the row whose extension is null ends the table, and the lookup loop
// stops there.
struct MimeTypeEntry {
  const char* extension;
  const char* mime_type;
};

// Searched in order, extensions compared ignoring case.
const MimeTypeEntry kMimeTypeTable[] = {
    {"bmp", "image/bmp"},
    {"gif", "image/gif"},
    {"ico", "image/x-icon"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"css", "text/css"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"js", "application/x-javascript"},
    {"json", "text/json"},
    {"txt", "text/plain"},
    {"xml", "text/xml"},
    {"aac", "audio/aac"},
    {"mid", "audio/mid"},
    {"mp3", "audio/x-mp3"},
    {"m4a", "audio/m4a"},
    {"opus", "audio/ogg"},
    {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},
    {"spx", "audio/ogg"},
    {"wav", "audio/x-wav"},
    {"avi", "video/x-msvideo"},
    {"mpg", "video/mpeg"},
    {"mpeg", "video/mpeg"},
    {"mp4", "video/mp4"},
    {"m4v", "video/x-m4v"},
    {"ogv", "video/ogg"},
    {"webm", "video/webm"},
    {"zip", "application/x-zip-compressed"},
    {nullptr, nullptr},
};

// One piece of an address, "" when it does not parse.
enum class UrlPiece { kScheme, kHost, kPort, kOrigin, kQuery };

// Parses through the browser layer; false for null, "" or an invalid
// address.
bool ParseUrl(const char* url, CefURLParts* parts) {
  // The address is copied into a layer string for the parser; the clear afterwards releases that
  // copy, which the wrapper does not own and would otherwise leave allocated.
  if (IsNullOrEmpty(url)) return false;
  cef_string_t url_text = {};
  CefString(&url_text).FromString(url);
  const bool parsed = cef_parse_url(&url_text, parts) != 0;
  CefString(&url_text).clear();
  return parsed;
}

// Each piece is copied out of the parsed parts as a std::string. The return after the switch is
// reached only for a value outside the named enumerators.
std::string GetUrlPiece(const char* url, UrlPiece piece) {
  CefURLParts parts;
  if (!ParseUrl(url, &parts)) return std::string();
  switch (piece) {
    case UrlPiece::kScheme: return CefString(&parts.scheme).ToString();
    case UrlPiece::kHost: return CefString(&parts.host).ToString();
    case UrlPiece::kPort: return CefString(&parts.port).ToString();
    case UrlPiece::kOrigin: return CefString(&parts.origin).ToString();
    case UrlPiece::kQuery: return CefString(&parts.query).ToString();
  }
  return std::string();
}

const char* OrEmpty(const char* text) { return text ? text : ""; }

// Logs a failed lookup, but only for a named handler and method.
void LogParameterError(const char* handler_name, const char* method, const std::string& text) {
  // Without both names there is no handler to name in the message, so the failure stays silent.
  if (IsNullOrEmpty(handler_name) || IsNullOrEmpty(method)) return;
  LOG(ERROR) << text;
}

// " in <handler> <method> request", the tail of every parameter message.
std::string Where(const char* handler_name, const char* method) {
  return std::string(" in ") + OrEmpty(handler_name) + " " + OrEmpty(method) + " request";
}

// The value of `name`, or null (after logging) when it is missing.
const std::string* FindParameter(const char* name, const char* handler_name, const char* method,
                                 const QueryParameterMap& params) {
  // The returned pointer points into params and stays valid only while the map is not changed.
  auto it = params.find(name);
  if (it == params.end()) {
    LogParameterError(handler_name, method,
                      std::string(name) + " parameter is missing" + Where(handler_name, method));
    return nullptr;
  }
  return &it->second;
}

// An optional '-' and digits fitting in int64; anything else (including
// overflow) is refused.
bool ParseInt64(const std::string& text, int64_t* value) {
  // IsInteger screens the text first. errno is reset so that a stale ERANGE is not read as
  // overflow: "9223372036854775808" sets ERANGE and is refused, and *value is left untouched.
  if (!IsInteger(text.c_str())) return false;
  errno = 0;
  char* end = nullptr;
  const long long parsed = std::strtoll(text.c_str(), &end, 10);
  if (errno == ERANGE || !end || *end != '\0') return false;
  *value = parsed;
  return true;
}

// The C library's decimal reading (leading blanks skipped, trailing text
// ignored, no digits giving 0) into 64 bits; false on overflow.
bool ReadRangeNumber(const std::string& text, int64_t* value) {
  // No end check here, unlike ParseInt64: "12abc" gives 12 and "abc" gives 0. Only overflow fails.
  errno = 0;
  const long long parsed = std::strtoll(text.c_str(), nullptr, 10);
  if (errno == ERANGE) return false;
  *value = parsed;
  return true;
}

}  // namespace

bool IsValidUrl(const char* url) {
  CefURLParts parts;
  return ParseUrl(url, &parts);
}

std::string GetUrlScheme(const char* url) { return GetUrlPiece(url, UrlPiece::kScheme); }
std::string GetUrlHost(const char* url) { return GetUrlPiece(url, UrlPiece::kHost); }
std::string GetUrlOrigin(const char* url) { return GetUrlPiece(url, UrlPiece::kOrigin); }
std::string GetUrlQuery(const char* url) { return GetUrlPiece(url, UrlPiece::kQuery); }

// The decoded string is allocated by the layer and handed to a unique_ptr that frees it with
// cef_string_userfree_free. A null result from the decoder becomes "".
std::string UrlDecode(const std::string& text) {
  if (text.empty()) return std::string();
  cef_string_t input = {};
  CefString(&input).FromString(text);
  std::unique_ptr<cef_string_t, void (*)(cef_string_userfree_t)> decoded(
      cef_uridecode(&input, 0, kUrlDecodeRule), cef_string_userfree_free);
  CefString(&input).clear();
  return decoded ? CefString(decoded.get()).ToString() : std::string();
}

std::string PercentEscape(const std::string& text, const char* kept) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char ch : text) {
    const unsigned char byte = static_cast<unsigned char>(ch);
    // The byte-0 test is needed because strchr finds the terminator of `kept` when asked for 0,
    // which would let a NUL byte through unescaped. Example: "a b/c" with kept "/" gives
    // "a%20b/c".
    if (isalnum(byte) || (byte != 0 && kept && strchr(kept, ch))) {
      escaped += ch;
    } else {
      // Four bytes hold "%XX" and its terminator.
      char code[4];
      snprintf(code, sizeof(code), "%%%02X", byte);
      escaped += code;
    }
  }
  return escaped;
}

void EscapeUrlCharacters(std::string* text) {
  if (!text || text->empty()) return;
  // '%' first, so the escapes added afterwards are not escaped again. A
  // backslash is an ordinary byte of a file name here, never a separator:
  // escaped, the address still names that file.
  static const char* const kReplacements[][2] = {
      {"%", "%25"}, {" ", "%20"}, {"$", "%24"}, {"^", "%5E"}, {"!", "%21"}, {"{", "%7B"},
      {"}", "%7D"}, {"`", "%60"}, {"'", "%27"}, {"\"", "%22"}, {"\\", "%5C"},
  };
  // Example: "50% off!" becomes "50%25 off!" after the first pass, then "50%25%20off!" and finally
  // "50%25%20off%21". Had '%' come later, the "%20" already added would turn into "%2520".
  for (const auto& replacement : kReplacements) {
    ReplaceAll(text, replacement[0], replacement[1]);
  }
}

bool IsSameHost(const char* url1, const char* url2) {
  if (IsNullOrEmpty(url1) || IsNullOrEmpty(url2)) return false;
  // Both hosts are lower-cased before the comparison, so "Example.com" and "example.COM" match.
  return ToLowerAscii(GetUrlHost(url1).c_str()) == ToLowerAscii(GetUrlHost(url2).c_str());
}

bool SplitAtAuthority(const std::string& url, std::string* origin, std::string* rest) {
  if (!origin || !rest) return false;
  const size_t separator = url.find("://");
  // A separator at position 0 means there is no scheme, as in "://h".
  if (separator == std::string::npos || separator == 0) return false;
  // Every scheme character must be a letter, a digit, '+', '-' or '.'; anything else, such as a
  // blank, refuses the address.
  for (size_t i = 0; i < separator; ++i) {
    const unsigned char c = static_cast<unsigned char>(url[i]);
    if (!isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  const size_t authority = separator + 3;
  const size_t end = url.find_first_of("/?#", authority);
  const std::string authority_text = url.substr(authority, end - authority);
  // A user name would let two spellings name one server, or one spelling
  // seem to name another; parsers differ on backslashes and blanks.
  if (authority_text.find_first_of("@\\ \t") != std::string::npos) return false;
  *origin = url.substr(0, end == std::string::npos ? url.size() : end);
  *rest = end == std::string::npos ? std::string() : url.substr(end);
  return true;
}

bool HaveSameServer(const char* url1, const char* url2) {
  if (IsNullOrEmpty(url1) || IsNullOrEmpty(url2)) return false;
  std::string origin, rest;
  // SplitAtAuthority serves here only as a check on how each address is written; the origin and
  // rest it fills are discarded.
  if (!SplitAtAuthority(url1, &origin, &rest) || !SplitAtAuthority(url2, &origin, &rest)) {
    return false;
  }
  CefURLParts parts1, parts2;
  if (!ParseUrl(url1, &parts1) || !ParseUrl(url2, &parts2)) return false;
  // Scheme, host and port are compared through member pointers, each lower-cased, so the first
  // difference ends the loop with false.
  for (auto piece : {&CefURLParts::scheme, &CefURLParts::host, &CefURLParts::port}) {
    if (ToLowerAscii(CefString(&(parts1.*piece)).ToString().c_str()) !=
        ToLowerAscii(CefString(&(parts2.*piece)).ToString().c_str())) {
      return false;
    }
  }
  return true;
}

bool HostMatchesDomain(const char* host, const char* domain) {
  if (IsNullOrEmpty(host) || IsNullOrEmpty(domain)) return false;
  const std::string lower_host = ToLowerAscii(host);
  const std::string lower_domain = ToLowerAscii(domain);
  if (lower_host == lower_domain) return true;
  // Example: "cdn.example.org" with the domain "example.org" finds it at 4, and 4 + 11 equals the
  // host's 15 characters with a '.' at 3, so the result is true. "badexample.org" finds it at 3,
  // but the character before is 'd', so the result is false.
  const size_t at = lower_host.find(lower_domain);
  return at != std::string::npos && at > 0 && at + lower_domain.size() == lower_host.size() &&
         lower_host[at - 1] == '.';
}

int GetAvailablePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  // Port 0 lets the kernel choose a free port, which getsockname then reads back. The socket is
  // closed before returning, so the port is only known to have been free at that moment.
  address.sin_port = 0;
  // length must hold the buffer size before getsockname, which writes back the size it used.
  socklen_t length = sizeof(address);
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port > 0 ? port : -1;
}

CrossOriginWhitelist BuildCrossOriginWhitelist(const char* app_url) {
  CrossOriginWhitelist whitelist;
  const std::string scheme = GetUrlScheme(app_url);
  const std::string host = GetUrlHost(app_url);
  if (scheme.empty() || host.empty()) return whitelist;
  whitelist.origin = GetUrlOrigin(app_url);
  whitelist.is_http = scheme == "http";
  for (const char* local_host : kLocalApplicationHosts) {
    if (HostMatchesDomain(host.c_str(), local_host)) {
      whitelist.target_domains.push_back(kStaticContentDomain);
      // The break adds the static-content domain once, even when the host matches several local
      // hosts.
      break;
    }
  }
  return whitelist;
}

void ApplyCrossOriginWhitelist(const CrossOriginWhitelist& whitelist) {
  // The whole browser whitelist is cleared first, so entries from an earlier application do not
  // outlive it.
  cef_clear_cross_origin_whitelist();
  CefString origin(whitelist.origin);
  for (const std::string& domain : whitelist.target_domains) {
    CefString target(domain);
    CefString https("https");
    // The final 1 allows the target's subdomains too.
    cef_add_cross_origin_whitelist_entry(origin.GetStruct(), https.GetStruct(),
                                         target.GetStruct(), 1);
    if (whitelist.is_http) {
      CefString http("http");
      cef_add_cross_origin_whitelist_entry(origin.GetStruct(), http.GetStruct(),
                                           target.GetStruct(), 1);
    }
  }
}

void ParseQueryString(const char* query, QueryParameterMap* params) {
  if (!query || !params) return;
  std::vector<std::string> pieces;
  SplitString(query, '&', &pieces);
  std::vector<std::string> parts;
  for (const std::string& piece : pieces) {
    parts.clear();
    SplitString(piece.c_str(), '=', &parts);
    // Example: "a=1&b=&a=4" keeps only a=1, because "b=" yields no non-empty value and emplace
    // leaves an existing key as it is. An entry already in params also beats a new one.
    if (parts.size() != 2 || parts[0].empty() || parts[1].empty()) continue;
    params->emplace(parts[0], parts[1]);  // the first occurrence wins
  }
}

bool GetIntParameter(const char* name, const char* handler_name, const char* method,
                     const QueryParameterMap& params, int* out) {
  if (!out || IsNullOrEmpty(name)) return false;
  const std::string* value = FindParameter(name, handler_name, method, params);
  if (!value) return false;
  int64_t parsed;
  // The value is read as 64 bits and only then range-checked, so "3000000000" is refused instead
  // of wrapping.
  if (!ParseInt64(*value, &parsed) || parsed < INT_MIN || parsed > INT_MAX) {
    LogParameterError(handler_name, method,
                      std::string(name) + " parameter is not a valid integer" +
                          Where(handler_name, method));
    return false;
  }
  *out = static_cast<int>(parsed);
  return true;
}

bool GetStringParameter(const char* name, const char* handler_name, const char* method,
                        const QueryParameterMap& params, std::string* out) {
  if (!out || IsNullOrEmpty(name)) return false;
  const std::string* value = FindParameter(name, handler_name, method, params);
  if (!value) return false;
  // ParseQueryString never stores an empty value, but a map filled some other way may hold one.
  if (value->empty()) {
    LogParameterError(handler_name, method,
                      std::string(name) + " is empty" + Where(handler_name, method));
    return false;
  }
  *out = *value;
  return true;
}

bool GetRationalParameter(const char* name, const char* handler_name, const char* method,
                          const QueryParameterMap& params, RationalNumber* out) {
  if (!out || IsNullOrEmpty(name)) return false;
  const std::string* value = FindParameter(name, handler_name, method, params);
  if (!value) return false;
  std::vector<std::string> parts;
  SplitString(value->c_str(), '/', &parts);
  int64_t numerator = 0;
  int64_t denominator = 0;
  // Example: "3/4" gives 3 and 4, and "-1/2" is accepted, while "1/0", "1/-2" and "1" are refused.
  // A denominator that has passed the check is positive, so the cast to uint64_t keeps its value.
  if (parts.size() != 2 || !ParseInt64(parts[0], &numerator) ||
      !ParseInt64(parts[1], &denominator) || denominator <= 0) {
    LogParameterError(handler_name, method,
                      std::string(name) + " parameter is not a valid rational number" +
                          Where(handler_name, method) + ". value=" + *value);
    return false;
  }
  *out = RationalNumber(numerator, static_cast<uint64_t>(denominator));
  return true;
}

bool GetBoolParameter(const char* name, const char* handler_name, const char* method,
                      const QueryParameterMap& params, bool* out) {
  if (!out || IsNullOrEmpty(name)) return false;
  std::string value;
  // A missing or empty value has already been logged by GetStringParameter; only a value that
  // fails to parse is logged below.
  if (!GetStringParameter(name, handler_name, method, params, &value)) return false;
  if (!ParseBool(value.c_str(), out)) {
    LogParameterError(handler_name, method,
                      std::string(name) + " parameter is not a valid boolean value " +
                          Where(handler_name, method) + ". value=" + value);
    return false;
  }
  return true;
}

bool GetMimeTypeForExtension(const char* extension, char* buffer, int size) {
  if (IsNullOrEmpty(extension) || !buffer || size <= 0) return false;
  // Example: "JPG" is lower-cased to "jpg" and gives "image/jpeg". The result is whatever
  // SafeSnprintf reports for the copy.
  const std::string lower = ToLowerAscii(extension);
  for (const MimeTypeEntry* entry = kMimeTypeTable; entry->extension; ++entry) {
    if (lower == entry->extension) return SafeSnprintf(buffer, size, "%s", entry->mime_type);
  }
  return false;
}

bool FormatHttpDate(time_t seconds, char* buffer, unsigned size) {
  if (!buffer || size == 0) return false;
  // English names whatever the process's locale.
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  struct tm utc;
  // The checks on tm_wday and tm_mon keep the later indexes into kDays and kMonths inside those
  // arrays.
  if (!gmtime_r(&seconds, &utc) || utc.tm_wday < 0 || utc.tm_wday > 6 || utc.tm_mon < 0 ||
      utc.tm_mon > 11) {
    return false;
  }
  char text[64];
  const int length = std::snprintf(text, sizeof(text), "%s, %02d %s %d %02d:%02d:%02d GMT",
                                   kDays[utc.tm_wday], utc.tm_mday, kMonths[utc.tm_mon],
                                   utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  // Example: 0 seconds gives "Thu, 01 Jan 1970 00:00:00 GMT", 29 characters, so size must be at
  // least 30 to hold the terminator as well.
  if (length <= 0 || static_cast<unsigned>(length) >= size ||
      static_cast<size_t>(length) >= sizeof(text)) {
    return false;
  }
  // The copy includes the terminator, and buffer is written only on success.
  std::memcpy(buffer, text, static_cast<size_t>(length) + 1);
  return true;
}

bool ParseByteRanges(const char* range_header, std::vector<ByteRange>* ranges) {
  if (!range_header || !ranges || std::strlen(range_header) < 8 ||
      !StartsWith(range_header, "bytes", true) || !std::strchr(range_header, '-')) {
    return false;
  }
  // The character after "bytes" is not looked at.
  const std::string list = range_header + 6;
  std::vector<std::string> pieces;
  if (list.find(',') != std::string::npos) {
    SplitString(list.c_str(), ',', &pieces);
  } else {
    pieces.push_back(list);
  }
  std::vector<std::string> parts;
  for (const std::string& piece : pieces) {
    if (piece.empty()) return false;
    parts.clear();
    SplitString(piece.c_str(), '-', &parts);
    if (parts.empty() || parts[0].empty()) return false;  // suffix ranges ("-500")
    // A last of -1 stands for an open end, as in "200-".
    ByteRange range = {0, -1};
    if (!ReadRangeNumber(parts[0], &range.first)) return false;
    if (parts.size() > 1 && !parts[1].empty()) {
      // Example: "bytes=0-99,200-" gives {0, 99} and {200, -1}, while "5-3" ends before it starts
      // and fails the whole header.
      if (!ReadRangeNumber(parts[1], &range.last) || range.last < range.first) return false;
    }
    ranges->push_back(range);
  }
  return !ranges->empty();
}

}  // namespace core
}  // namespace lwv_shell
