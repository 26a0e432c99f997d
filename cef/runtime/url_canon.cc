/*
 * Turns an address string into a CanonicalUrl. It first checks and lower-cases the scheme. A
 * scheme listed in the standard table then goes through CanonicalizeStandard, which splits off the
 * user info, host, port, path, query and fragment and canonicalizes each. Any other scheme goes
 * through CanonicalizePathUrl, which only escapes. The same escape and UTF-8 helpers also serve
 * UnescapeUrlComponent and IsValidUtf8.
 */
#include "runtime/url_canon.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "runtime/ascii.h"

namespace cef_runtime {
namespace {

struct StandardScheme {
  const char* name;
  // CanonicalizePort drops a parsed port only when it equals this value; -1 never equals a parsed
  // port, so those schemes keep any port given.
  int default_port;  // -1: none
};

// Hierarchical schemes: an authority, a path, a query and a fragment.
const StandardScheme kStandardSchemes[] = {
    {"http", 80},    {"https", 443},   {"ws", 80},
    {"wss", 443},    {"ftp", 21},      {"file", -1},
    {"chrome", -1},  {"devtools", -1}, {"chrome-extension", -1},
};

const StandardScheme* FindStandardScheme(const std::string& scheme) {
  for (const StandardScheme& s : kStandardSchemes) {
    if (scheme == s.name) return &s;
  }
  return nullptr;
}

bool IsAsciiAlpha(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(unsigned char c) {
  return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int HexValue(unsigned char c) {
  if (IsAsciiDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
// True when text[i] starts a "%XX" escape.
bool IsEscapeAt(const std::string& text, size_t i) {
  // The bound check comes first so text[i + 1] and text[i + 2] are read only when both exist.
  return i + 2 < text.size() && text[i] == '%' &&
         IsHexDigit(static_cast<unsigned char>(text[i + 1])) &&
         IsHexDigit(static_cast<unsigned char>(text[i + 2]));
}

void AppendEscaped(unsigned char c, std::string* out) {
  static const char kHex[] = "0123456789ABCDEF";
  out->push_back('%');
  // The high nibble, then the low one: byte 0xE9 becomes "%E9".
  out->push_back(kHex[c >> 4]);
  out->push_back(kHex[c & 0xF]);
}

// Copies `text`, percent-escaping the bytes for which `must_escape` is true
// (existing escapes and lone '%' are left alone).
template <typename Pred>
std::string EscapeComponent(const std::string& text, Pred must_escape) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (must_escape(c)) {
      AppendEscaped(c, &out);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

bool IsControlOrNonAscii(unsigned char c) { return c < 0x20 || c >= 0x7F; }

bool MustEscapeInUserInfo(unsigned char c) {
  // Besides controls and non-ASCII, the delimiters that would end the user name or password are
  // escaped too, so that, for example, ':' or '@' inside a name cannot be misread.
  return c <= 0x20 || c >= 0x7F || std::strchr("\"#<>?`{}/:;=@[\\]^|", c);
}

bool MustEscapeInPath(unsigned char c) {
  return c <= 0x20 || c >= 0x7F || std::strchr("\"#<>?`{}", c);
}

// Only standard schemes pass special as true, so the single quote is escaped in their queries and
// left alone in path addresses.
bool MustEscapeInQuery(unsigned char c, bool special) {
  return c <= 0x20 || c >= 0x7F || c == '"' || c == '#' || c == '<' ||
         c == '>' || (special && c == '\'');
}

bool MustEscapeInFragment(unsigned char c) {
  return c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`';
}

// Decodes the valid %XX escapes of a host.
std::string PercentDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A '%' not followed by two hex digits is copied as it is; CanonicalizeHost then rejects the
    // host because '%' is forbidden there.
    if (IsEscapeAt(text, i)) {
      out.push_back(static_cast<char>(
          HexValue(static_cast<unsigned char>(text[i + 1])) * 16 +
          HexValue(static_cast<unsigned char>(text[i + 2]))));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// One dotted part of an IPv4 address: decimal, 0x-hex or 0-octal.
bool ParseIPv4Number(const std::string& part, uint64_t* value) {
  if (part.empty()) return false;
  std::string digits = part;
  int base = 10;
  // The prefix picks the base. A lone "0" stays decimal because the octal branch needs two
  // characters.
  if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits = digits.substr(2);
    base = 16;
  } else if (digits.size() >= 2 && digits[0] == '0') {
    digits = digits.substr(1);
    base = 8;
  }
  uint64_t v = 0;
  for (unsigned char c : digits) {
    int d;
    if (base == 16 && IsHexDigit(c)) {
      d = HexValue(c);
    } else if (IsAsciiDigit(c) && c - '0' < base) {
      d = c - '0';
    } else {
      return false;
    }
    v = v * base + d;
    // Saturating at 2^32 keeps later multiplications from overflowing 64 bits, and the value still
    // fails every range check below.
    if (v > 0xFFFFFFFFull) v = 0x100000000ull;  // too large; stays too large
  }
  *value = v;
  return true;
}

enum class HostKind { kName, kIPv4, kInvalid };

// Recognises hosts whose last dotted part is a number and canonicalizes
// them as IPv4 addresses ("0x7f.1" is 127.0.0.1).
HostKind CanonicalizeIPv4(const std::string& host, std::string* out) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string::npos ? std::string::npos
                                                                 : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  uint64_t last;
  // Only the last part decides whether this is an address. "example.com" is a name, but "foo.1" is
  // invalid because its last part is numeric.
  if (!ParseIPv4Number(parts.back(), &last)) return HostKind::kName;
  if (parts.size() > 4) return HostKind::kInvalid;
  std::vector<uint64_t> numbers;
  for (const std::string& part : parts) {
    uint64_t v;
    if (!ParseIPv4Number(part, &v)) return HostKind::kInvalid;
    numbers.push_back(v);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return HostKind::kInvalid;
  }
  const size_t free_bytes = 5 - numbers.size();
  // The last number fills every byte the earlier parts leave free. For "127.1" there are two
  // numbers, so free_bytes is 3 and the last must be below 2^24. The result is 1 + (127 << 24),
  // which prints as 127.0.0.1.
  if (numbers.back() >= (1ull << (8 * free_bytes))) return HostKind::kInvalid;
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    // Part i lands in byte 3 - i, counting from the least significant byte.
    address += numbers[i] << (8 * (3 - i));
  }
  char text[16];
  std::snprintf(text, sizeof(text), "%u.%u.%u.%u",
                static_cast<unsigned>((address >> 24) & 0xFF),
                static_cast<unsigned>((address >> 16) & 0xFF),
                static_cast<unsigned>((address >> 8) & 0xFF),
                static_cast<unsigned>(address & 0xFF));
  *out = text;
  return HostKind::kIPv4;
}

// "[...]" in the compressed lower-case form: zeros dropped from each group,
// the longest run of two or more zero groups (the first of equal runs) as
// "::", no embedded IPv4 form.
bool CanonicalizeIPv6(const std::string& inside, std::string* out) {
  unsigned char bytes[16];
  // Rejecting '%' rules out zone suffixes; inet_pton does the rest of the parsing.
  if (inside.empty() || inside.find('%') != std::string::npos ||
      inet_pton(AF_INET6, inside.c_str(), bytes) != 1) {
    return false;
  }
  uint16_t groups[8];
  // Each group is built from two bytes in network order, high byte first.
  for (int i = 0; i < 8; ++i) groups[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  int best_start = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    // The strict '>' keeps the first of equal runs; the ">= 2" keeps a lone zero group printed as
    // "0".
    if (j - i > best_len && j - i >= 2) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string text = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      text += "::";
      // The run is skipped; the loop's own ++i then moves to the first group after it.
      i += best_len - 1;
      continue;
    }
    // No ':' goes before the first group or right after "::", which already supplies one. For
    // 2001:db8:0:0:0:0:0:1 the run starts at 2 with length 5; group 7 follows it directly, giving
    // "[2001:db8::1]".
    if (i > 0 && i != best_start + best_len) text += ":";
    char group[8];
    std::snprintf(group, sizeof(group), "%x", groups[i]);
    text += group;
  }
  text += "]";
  *out = text;
  return true;
}

// Canonicalizes a host (without port). Empty input gives an empty host.
bool CanonicalizeHost(const std::string& raw, std::string* out) {
  // An empty host is kept only for file addresses; CanonicalizeStandard rejects it for the other
  // schemes.
  if (raw.empty()) {
    out->clear();
    return true;
  }
  if (raw[0] == '[') {
    // Covers a lone "[" as well, since its last byte is '[' itself.
    if (raw.back() != ']') return false;
    return CanonicalizeIPv6(raw.substr(1, raw.size() - 2), out);
  }
  // Decoding comes before the checks, so an escaped forbidden byte is still refused: "%2F" becomes
  // '/' and fails.
  std::string host = PercentDecode(raw);
  for (char& c : host) {
    unsigned char u = static_cast<unsigned char>(c);
    // Forbidden in domain names; non-ASCII would need IDN conversion.
    if (u <= 0x20 || u >= 0x7F || std::strchr("#%/:<>?@[\\]^|", u)) return false;
    // Lower-casing happens before the IPv4 check, so "0X7F.1" is read as hex.
    c = ToLowerAscii(c);
  }
  std::string ipv4;
  switch (CanonicalizeIPv4(host, &ipv4)) {
    case HostKind::kIPv4:
      *out = ipv4;
      return true;
    case HostKind::kInvalid:
      return false;
    case HostKind::kName:
      break;
  }
  *out = host;
  return true;
}

// Digits only, at most 65535; the default port becomes "".
bool CanonicalizePort(const std::string& raw, int default_port, std::string* out) {
  out->clear();
  if (raw.empty()) return true;
  long value = 0;
  for (unsigned char c : raw) {
    if (!IsAsciiDigit(c)) return false;
    value = value * 10 + (c - '0');
    // Checking at every digit keeps the value small. Leading zeros are accepted: "0080" is 80,
    // which for http is the default and becomes "".
    if (value > 65535) return false;
  }
  if (value != default_port) *out = std::to_string(value);
  return true;
}

// "." or its escaped spellings.
bool IsSingleDot(const std::string& segment) {
  return segment == "." || segment == "%2e" || segment == "%2E";
}

bool IsDoubleDot(const std::string& segment) {
  std::string lower;
  for (char c : segment) lower.push_back(ToLowerAscii(c));
  // Lower-casing first makes "%2E" and "%2e" match alike; IsSingleDot lists both spellings
  // instead.
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// A hierarchical path: '\\' is '/', dot segments are resolved, unsafe bytes
// escaped; the result starts with '/'.
std::string CanonicalizePath(const std::string& raw) {
  std::string path = raw;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  std::vector<std::string> segments;
  bool trailing_slash = false;
  size_t start = (!path.empty() && path[0] == '/') ? 1 : 0;
  // An empty path becomes "/".
  if (path.empty()) trailing_slash = true;
  while (start <= path.size() && !path.empty()) {
    size_t slash = path.find('/', start);
    std::string segment =
        path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    bool last = slash == std::string::npos;
    // ".." removes the previous segment and does nothing at the root. When a dot segment is last,
    // the path keeps a trailing '/'. Example: "/a/./b/../c" gives "/a/c", and "/a/b/.." gives
    // "/a/".
    if (IsDoubleDot(segment)) {
      if (!segments.empty()) segments.pop_back();
      trailing_slash = last;
    } else if (IsSingleDot(segment)) {
      trailing_slash = last;
    } else {
      // Empty segments are kept, so "/a//b" keeps its double slash, and "/a/" ends with an empty
      // segment that restores its '/'.
      segments.push_back(EscapeComponent(segment, MustEscapeInPath));
      trailing_slash = false;
    }
    if (last) break;
    start = slash + 1;
  }
  std::string out;
  for (const std::string& segment : segments) out += "/" + segment;
  if (trailing_slash || out.empty()) out += "/";
  return out;
}

// Splits "rest" (what follows the authority or the scheme) into path, query
// and fragment.
void SplitPathQueryFragment(const std::string& rest, std::string* path, bool* has_query,
                            std::string* query, bool* has_fragment, std::string* fragment) {
  // '#' is searched first, so a '?' inside the fragment stays part of the fragment.
  size_t hash = rest.find('#');
  std::string before = rest.substr(0, hash);
  *has_fragment = hash != std::string::npos;
  *fragment = *has_fragment ? rest.substr(hash + 1) : std::string();
  size_t question = before.find('?');
  *has_query = question != std::string::npos;
  *query = *has_query ? before.substr(question + 1) : std::string();
  *path = before.substr(0, question);
}

std::string TrimAndStrip(const std::string& url) {
  size_t begin = 0, end = url.size();
  while (begin < end && static_cast<unsigned char>(url[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(url[end - 1]) <= 0x20) --end;
  std::string out;
  for (size_t i = begin; i < end; ++i) {
    if (url[i] != '\t' && url[i] != '\n' && url[i] != '\r') out.push_back(url[i]);
  }
  return out;
}

bool CanonicalizeStandard(const std::string& rest, const StandardScheme& scheme,
                          CanonicalUrl* out) {
  const bool is_file = std::strcmp(scheme.name, "file") == 0;
  size_t slashes = 0;
  while (slashes < rest.size() && (rest[slashes] == '/' || rest[slashes] == '\\')) ++slashes;

  std::string authority, after;
  if (is_file && slashes != 2) {
    // No authority: "file:/x", "file:///x" and "file:x" name a local path.
    authority.clear();
    after = "/" + rest.substr(slashes);
  } else {
    // The authority ends at the first '/', '\\', '?' or '#', or at the end of the text.
    size_t end = rest.find_first_of("/\\?#", slashes);
    authority = rest.substr(slashes, end == std::string::npos ? std::string::npos : end - slashes);
    after = end == std::string::npos ? std::string() : rest.substr(end);
  }

  std::string userinfo, hostport;
  // The last '@' ends the user info, so in "a@b@host" the user info is "a@b", and its inner '@' is
  // escaped.
  size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    userinfo = authority.substr(0, at);
    hostport = authority.substr(at + 1);
  } else {
    hostport = authority;
  }
  std::string raw_host, raw_port;
  bool has_port = false;
  if (!hostport.empty() && hostport[0] == '[') {
    // The port may only follow the closing bracket; anything else after it fails.
    size_t close = hostport.find(']');
    if (close == std::string::npos) return false;
    raw_host = hostport.substr(0, close + 1);
    std::string tail = hostport.substr(close + 1);
    if (!tail.empty()) {
      if (tail[0] != ':') return false;
      has_port = true;
      raw_port = tail.substr(1);
    }
  } else {
    // The last ':' starts the port. Without one, substr with npos keeps the whole text as the
    // host.
    size_t colon = hostport.rfind(':');
    raw_host = hostport.substr(0, colon);
    if (colon != std::string::npos) {
      has_port = true;
      raw_port = hostport.substr(colon + 1);
    }
  }

  if (!CanonicalizeHost(raw_host, &out->host)) return false;
  if (out->host.empty() && !is_file) return false;
  // File addresses take no user info and no port, though a bare ':' with nothing after it passes.
  if (is_file && (at != std::string::npos || (has_port && !raw_port.empty()))) return false;
  if (!CanonicalizePort(raw_port, scheme.default_port, &out->port)) return false;

  if (at != std::string::npos) {
    // The first ':' splits the user name from the password, so later colons belong to the password
    // and are escaped.
    size_t colon = userinfo.find(':');
    out->username = EscapeComponent(userinfo.substr(0, colon), MustEscapeInUserInfo);
    if (colon != std::string::npos) {
      out->password = EscapeComponent(userinfo.substr(colon + 1), MustEscapeInUserInfo);
    }
  }

  std::string path, query, fragment;
  bool has_query, has_fragment;
  SplitPathQueryFragment(after, &path, &has_query, &query, &has_fragment, &fragment);
  out->path = CanonicalizePath(path);
  out->query = EscapeComponent(query, [](unsigned char c) { return MustEscapeInQuery(c, true); });
  out->fragment = EscapeComponent(fragment, MustEscapeInFragment);

  std::string host_and_port = out->host;
  if (!out->port.empty()) host_and_port += ":" + out->port;
  std::string userinfo_text;
  // With both parts empty the '@' is dropped, so an authority of ":@h" becomes just "h".
  if (!out->username.empty() || !out->password.empty()) {
    userinfo_text = out->username;
    if (!out->password.empty()) userinfo_text += ":" + out->password;
    userinfo_text += "@";
  }
  out->spec = out->scheme + "://" + userinfo_text + host_and_port + out->path;
  // has_query and has_fragment keep an empty "?" or "#" in spec even when the part itself is
  // empty.
  if (has_query) out->spec += "?" + out->query;
  if (has_fragment) out->spec += "#" + out->fragment;
  // The origin leaves out the user info, path, query and fragment.
  out->origin = out->scheme + "://" + host_and_port + "/";
  out->is_standard = true;
  return true;
}

void CanonicalizePathUrl(const std::string& rest, CanonicalUrl* out) {
  std::string path, query, fragment;
  bool has_query, has_fragment;
  SplitPathQueryFragment(rest, &path, &has_query, &query, &has_fragment, &fragment);
  // Path addresses get no dot resolution or slash conversion; only controls and non-ASCII bytes in
  // the path are escaped.
  out->path = EscapeComponent(path, IsControlOrNonAscii);
  out->query = EscapeComponent(query, [](unsigned char c) { return MustEscapeInQuery(c, false); });
  out->fragment = EscapeComponent(fragment, MustEscapeInFragment);
  out->spec = out->scheme + ":" + out->path;
  if (has_query) out->spec += "?" + out->query;
  if (has_fragment) out->spec += "#" + out->fragment;
  out->origin.clear();
  out->is_standard = false;
}

// Length of the UTF-8 character at s[0..n) and its code point; 0 when the
// bytes do not start a valid character.
size_t DecodeUtf8Char(const unsigned char* s, size_t n, uint32_t* code_point) {
  if (n == 0) return 0;
  unsigned char lead = s[0];
  size_t length;
  uint32_t cp;
  if (lead < 0x80) {
    *code_point = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
  } else {
    return 0;
  }
  if (n < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (s[i] & 0x3F);
  }
  // The overlong 3- and 4-byte forms, values above U+10FFFF and UTF-16 surrogates are rejected
  // after decoding.
  if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  *code_point = cp;
  return length;
}

bool ShouldUnescapeAscii(unsigned char c, int rules) {
  if (c < 0x20 || c == 0x7F) return false;
  // The space is tested before the special list; '%' is in that list, so "%25" stays escaped
  // unless its bit is set.
  if (c == ' ') return rules & kUnescapeSpaces;
  if (c == '/' || c == '\\') return rules & kUnescapePathSeparators;
  if (std::strchr("#%&+,;=?@", c)) return rules & kUnescapeUrlSpecialCharsExceptPathSeparators;
  return true;
}

}  // namespace

bool CanonicalizeUrl(const std::string& url, CanonicalUrl* out) {
  *out = CanonicalUrl();
  const std::string input = TrimAndStrip(url);
  size_t colon = input.find(':');
  // A colon at position 0 means no scheme.
  if (colon == std::string::npos || colon == 0) return false;
  if (!IsAsciiAlpha(static_cast<unsigned char>(input[0]))) return false;
  for (size_t i = 0; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(input[i]);
    if (!IsAsciiAlpha(c) && !IsAsciiDigit(c) && c != '+' && c != '-' && c != '.') return false;
    out->scheme.push_back(ToLowerAscii(static_cast<char>(c)));
  }
  const std::string rest = input.substr(colon + 1);
  if (const StandardScheme* scheme = FindStandardScheme(out->scheme)) {
    return CanonicalizeStandard(rest, *scheme, out);
  }
  CanonicalizePathUrl(rest, out);
  return true;
}

std::string UnescapeUrlComponent(const std::string& text, int rules) {
  // Only the value 0 returns early; kUnescapeNormal alone still decodes ordinary printable ASCII.
  if (rules == kUnescapeNone) return text;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    // Only a literal '+' is replaced; "%2B" goes through the escape path and the special-character
    // rule.
    if (c == '+' && (rules & kUnescapeReplacePlusWithSpace)) {
      out.push_back(' ');
      ++i;
      continue;
    }
    if (!IsEscapeAt(text, i)) {
      out.push_back(c);
      ++i;
      continue;
    }
    const unsigned char value = static_cast<unsigned char>(
        HexValue(static_cast<unsigned char>(text[i + 1])) * 16 +
        HexValue(static_cast<unsigned char>(text[i + 2])));
    if (value < 0x80) {
      if (ShouldUnescapeAscii(value, rules)) {
        out.push_back(static_cast<char>(value));
      } else {
        out.append(text, i, 3);
      }
      i += 3;
      continue;
    }
    // Gather the escaped bytes that could form one character, then decode
    // them only when they do.
    unsigned char bytes[4];
    size_t count = 0;
    // Up to four consecutive escapes are gathered. "%C3%A9" gives bytes C3 A9, which decode as one
    // 2-byte character, so both bytes are written and i moves on by 6.
    for (size_t j = i; count < 4 && IsEscapeAt(text, j); j += 3) {
      bytes[count++] = static_cast<unsigned char>(
          HexValue(static_cast<unsigned char>(text[j + 1])) * 16 +
          HexValue(static_cast<unsigned char>(text[j + 2])));
    }
    uint32_t code_point;
    size_t length = DecodeUtf8Char(bytes, count, &code_point);
    // A lead byte of 0x80 or above can never give length 1. When decoding fails only the first
    // escape is copied, and the next pass starts at the escape after it.
    if (length >= 2) {
      out.append(reinterpret_cast<const char*>(bytes), length);
      i += 3 * length;
    } else {
      out.append(text, i, 3);
      i += 3;
    }
  }
  return out;
}

bool IsValidUtf8(const std::string& text) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  for (size_t i = 0; i < n;) {
    uint32_t code_point;
    size_t length = DecodeUtf8Char(s + i, n - i, &code_point);
    // The first invalid sequence ends the check.
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string DocumentOrigin(const std::string& url) {
  CanonicalUrl canonical;
  if (!CanonicalizeUrl(url, &canonical) ||
      (canonical.scheme != "http" && canonical.scheme != "https")) {
    return "null";
  }
  std::string origin = canonical.origin;
  if (!origin.empty() && origin.back() == '/') origin.pop_back();
  return origin;
}

}  // namespace cef_runtime
