/*
 * Offers helpers for C strings, numbers, std::string editing, splitting, file paths and
 * command-line switches, with no state shared between calls. Most functions test their pointers
 * and texts first and answer null or empty input with false, an empty result or no action.
 * ReplaceAll is ReplaceAllWithin with no length limit. GetSwitchValue is the parser under
 * GetProcessType, GetAppModeFromCommandLine and GetAutomationPort, and the last converts the port
 * with SafeAtoi.
 */
#include "shell/core/utils.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace lwv_shell {
namespace core {
namespace {

// The cast to unsigned char keeps bytes above 127 out of tolower as negative values, which tolower
// is not defined for when char is signed.
char LowerAscii(char ch) {
  return static_cast<char>(tolower(static_cast<unsigned char>(ch)));
}

// Compares n characters, ignoring case when asked.
bool EqualChars(const char* a, const char* b, size_t n, bool ignore_case) {
  // Callers check both lengths first, so n bytes exist on each side.
  if (!ignore_case) return memcmp(a, b, n) == 0;
  for (size_t i = 0; i < n; ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

}  // namespace

bool IsNonEmpty(const char* text) { return text && *text; }

bool IsNullOrEmpty(const char* text) { return !text || !*text; }

bool IsAsciiDigit(unsigned ch) { return ch >= '0' && ch <= '9'; }

bool IsAlpha(int ch) { return isalpha(ch) != 0; }

bool StartsWith(const char* text, const char* prefix, bool ignore_case) {
  if (IsNullOrEmpty(text) || IsNullOrEmpty(prefix)) return false;
  const size_t text_length = strlen(text);
  const size_t prefix_length = strlen(prefix);
  // This check keeps EqualChars from reading past the terminator of a text shorter than the
  // prefix.
  if (prefix_length > text_length) return false;
  return EqualChars(text, prefix, prefix_length, ignore_case);
}

bool EndsWith(const char* text, const char* suffix, bool ignore_case) {
  if (IsNullOrEmpty(text) || IsNullOrEmpty(suffix)) return false;
  const size_t text_length = strlen(text);
  const size_t suffix_length = strlen(suffix);
  if (suffix_length > text_length) return false;
  // Compares the tail only: for "report.TXT" and ".txt" with ignore_case, the lengths 10 and 4
  // start the comparison at offset 6.
  return EqualChars(text + text_length - suffix_length, suffix, suffix_length, ignore_case);
}

const char* FindSubstring(const char* text, const char* pattern) {
  if (IsNullOrEmpty(text) || IsNullOrEmpty(pattern)) return nullptr;
  return strstr(text, pattern);
}

bool IsInteger(const char* text) {
  if (IsNullOrEmpty(text)) return false;
  // A lone "-" gets past the empty check and fails on the next line.
  if (*text == '-') ++text;
  if (!*text) return false;
  for (; *text; ++text) {
    if (!IsAsciiDigit(static_cast<unsigned char>(*text))) return false;
  }
  return true;
}

bool IsNumber(const char* text) {
  if (IsNullOrEmpty(text)) return false;
  bool seen_point = false;
  bool seen_digit = false;
  for (const char* p = text; *p; ++p) {
    if (IsAsciiDigit(static_cast<unsigned char>(*p))) {
      seen_digit = true;
    } else if (*p == '-') {
      // A '-' anywhere but first fails, so "--1" and "1-" are rejected.
      if (p != text) return false;
    } else if (*p == '.') {
      if (seen_point) return false;
      seen_point = true;
    } else {
      return false;
    }
  }
  // Without a digit, "-", "." and "-." all fail, while "1." and "-.5" pass.
  return seen_digit;
}

bool IsLittleEndian() {
  const uint16_t probe = 1;
  unsigned char first;
  // The first byte in memory of the value 1 is 1 only on a little-endian machine.
  memcpy(&first, &probe, 1);
  return first == 1;
}

bool ParseBool(const char* text, bool* out) {
  if (!out || IsNullOrEmpty(text)) return false;
  if (strcasecmp(text, "true") == 0) {
    *out = true;
    return true;
  }
  if (strcasecmp(text, "false") == 0) {
    *out = false;
    return true;
  }
  return false;
}

// strtol rather than atoi: same result for every in-range text, and no
// undefined behaviour for out-of-range ones.
int SafeAtoi(const char* text) {
  // strtol stops at the first non-digit, so "12abc" gives 12 and "abc" gives 0.
  return IsNullOrEmpty(text) ? 0 : static_cast<int>(strtol(text, nullptr, 10));
}

double ParseDecimal(const char* text, int* decimals) {
  if (IsNullOrEmpty(text) || !decimals) return 0.0;
  const char* point = strchr(text, '.');
  *decimals = point ? static_cast<int>(strlen(point + 1)) : 0;
  return strtod(text, nullptr);
}

std::string ToLowerAscii(const char* text) {
  std::string result = IsNullOrEmpty(text) ? std::string() : std::string(text);
  for (char& ch : result) ch = LowerAscii(ch);
  return result;
}

char* StrDup(const char* src) {
  if (!src) return nullptr;
  const size_t length = strlen(src);
  // The copy includes the terminator.
  char* copy = new char[length + 1];
  memcpy(copy, src, length + 1);
  return copy;
}

int StrDupOut(const char* src, char** out) {
  if (!out) return 0;
  if (IsNullOrEmpty(src)) {
    *out = nullptr;
    return 0;
  }
  *out = StrDup(src);
  return static_cast<int>(strlen(src));
}

int AssignString(const char* src, std::string* out) {
  if (!out) return 0;
  // Clearing first makes a null or empty src leave *out empty and return 0.
  out->clear();
  if (IsNonEmpty(src)) out->assign(src);
  return static_cast<int>(out->size());
}

bool SafeSnprintf(char* buf, int size, const char* format, ...) {
  if (!buf || !format || size <= 0) return false;
  va_list args;
  va_start(args, format);
  const int produced = vsnprintf(buf, static_cast<size_t>(size), format, args);
  va_end(args);
  // vsnprintf returns the length it would have written, so produced >= size means the text was
  // cut, and 0 or a negative error is false too.
  return produced > 0 && produced < size;
}

bool SafeStrCopy(char* dst, unsigned size, const char* src) {
  if (!dst || IsNullOrEmpty(src)) return false;
  const size_t length = strlen(src);
  // A size of 5 takes "abcd" with its terminator but not "abcde".
  if (length >= size) return false;
  memcpy(dst, src, length + 1);
  return true;
}

bool ReplaceAll(std::string* text, const char* from, const char* to) {
  return ReplaceAllWithin(text, from, to, std::string::npos);
}

bool ReplaceAllWithin(std::string* text, const char* from, const char* to,
                      size_t max_length) {
  if (!text || !from || !to) return false;
  // The empty text is answered before from is checked, so an empty from is no error here.
  if (text->empty()) return text->size() <= max_length;
  const size_t from_length = strlen(from);
  if (from_length == 0) return false;
  const size_t to_length = strlen(to);
  // Built piece by piece into a new text, each piece checked before it is
  // added: a text that would grow past the limit is never built.
  std::string result;
  size_t copied = 0;
  size_t position;
  // The search resumes after the replaced occurrence, so text that was put in is never matched:
  // "a" to "aa" in "aa" gives "aaaa".
  while ((position = text->find(from, copied, from_length)) != std::string::npos) {
    const size_t unchanged = position - copied;
    // Each test subtracts from the room left rather than adding sizes. result never exceeds
    // max_length, so nothing wraps. For example, with max 10, result 8, unchanged 1 and to_length
    // 2, the second test has 1 left and fails.
    if (unchanged > max_length - result.size() ||
        to_length > max_length - result.size() - unchanged) {
      return false;
    }
    result.append(*text, copied, unchanged);
    result.append(to, to_length);
    copied = position + from_length;
  }
  // copied stays 0 only when nothing matched, because from_length is at least 1.
  if (copied == 0) return text->size() <= max_length;
  if (text->size() - copied > max_length - result.size()) return false;
  result.append(*text, copied, std::string::npos);
  // text is replaced only here, so every false answer leaves it as it was.
  text->swap(result);
  return true;
}

void RemoveChar(std::string* text, char ch) {
  if (!text) return;
  text->erase(std::remove(text->begin(), text->end(), ch), text->end());
}

void TrimString(std::string* text, bool left, bool right, const std::string& chars) {
  if (!text || text->empty() || chars.empty()) return;
  const size_t first = text->find_first_not_of(chars);
  // A text made only of chars is cleared whenever either side is asked for.
  if (first == std::string::npos) {
    if (left || right) text->clear();
    return;
  }
  // first was found before any erase, and cutting the end leaves it valid for the left erase.
  if (right) text->erase(text->find_last_not_of(chars) + 1);
  if (left) text->erase(0, first);
}

void ConvertBackslashesToSlashes(std::string* text) {
  if (!text) return;
  std::replace(text->begin(), text->end(), '\\', '/');
}

void SplitString(const char* text, char delimiter, std::vector<std::string>* parts) {
  if (!parts || IsNullOrEmpty(text)) return;
  parts->clear();
  const char* start = text;
  for (const char* p = text;; ++p) {
    // The terminator counts as a final delimiter, so a trailing delimiter yields a last empty
    // piece.
    if (*p == delimiter || *p == '\0') {
      parts->emplace_back(start, static_cast<size_t>(p - start));
      if (*p == '\0') break;
      start = p + 1;
    }
  }
}

void SplitStringOutsideQuotes(const char* text, char delimiter,
                              std::vector<std::string>* parts) {
  if (!parts || IsNullOrEmpty(text)) return;
  // Each '"' toggles the state. 'a,"b,c",d' gives a, "b,c" and d, and an unclosed quote keeps the
  // rest as one piece.
  bool inside_quotes = false;
  const char* start = text;
  for (const char* p = text; *p; ++p) {
    if (*p == '"') {
      inside_quotes = !inside_quotes;
    } else if (*p == delimiter && !inside_quotes) {
      parts->emplace_back(start, static_cast<size_t>(p - start));
      start = p + 1;
    }
  }
  // parts is never cleared here, so pieces add to what it held.
  parts->emplace_back(start);
}

const char* GetFileExtension(const char* path) {
  if (IsNullOrEmpty(path)) return nullptr;
  // Searching the whole path, "dir.v2/file" gives "v2/file".
  const char* point = strrchr(path, '.');
  return point ? point + 1 : nullptr;
}

bool SplitFilePath(const char* path, std::string* directory, std::string* file_name) {
  if (IsNullOrEmpty(path) || !directory || !file_name) return false;
  const char* slash = strrchr(path, '/');
  // For "/file" the directory is "" and the file name is "file".
  if (!slash || slash[1] == '\0') return false;
  directory->assign(path, static_cast<size_t>(slash - path));
  file_name->assign(slash + 1);
  return true;
}

void DoNothing(void*) {}

std::string SystemErrorText(int error_number) {
  // Long enough for every text the C library has.
  char buffer[256];
  // The GNU variant: the text may be a static one instead of the buffer.
  return strerror_r(error_number, buffer, sizeof(buffer));
}

std::string JoinCommandLine(int argc, char** argv) {
  std::string line;
  if (argc <= 0 || !argv) return line;
  if (IsNonEmpty(argv[0])) line = argv[0];
  for (int i = 1; i < argc; ++i) {
    // Null or empty arguments are skipped without adding a blank.
    if (IsNullOrEmpty(argv[i])) continue;
    line += ' ';
    line += argv[i];
  }
  return line;
}

bool GetSwitchValue(const char* command_line, const char* switch_name, std::string* value) {
  if (IsNullOrEmpty(command_line) || IsNullOrEmpty(switch_name) || !value) return false;
  // The '=' in the needle keeps "--type" from matching "--typeface=x".
  const std::string needle = std::string(switch_name) + "=";
  const char* found = strstr(command_line, needle.c_str());
  if (!found) return false;
  const char* start = found + needle.size();
  if (*start == '\0') {
    value->clear();
    return true;
  }
  if (*start == '\'' || *start == '"') {
    // The closing quote must match the opening one: "--a='x y' --b" gives "x y".
    const char* close = strchr(start + 1, *start);
    if (!close) return false;
    value->assign(start + 1, static_cast<size_t>(close - start - 1));
    return true;
  }
  // An unquoted value ends at the first blank: "--type=renderer --x" gives "renderer".
  const char* end = strchr(start, ' ');
  if (end) {
    value->assign(start, static_cast<size_t>(end - start));
  } else {
    value->assign(start);
  }
  return true;
}

std::string GetProcessType(const char* command_line) {
  std::string type;
  // "--type=" with no value also falls back to "browser".
  if (GetSwitchValue(command_line, "--type", &type) && !type.empty()) return type;
  return "browser";
}

AppMode GetAppModeFromCommandLine(const char* command_line) {
  std::string mode;
  // A missing switch or an unclosed quote gives normal, as does any unknown value.
  if (!GetSwitchValue(command_line, "--lwv-app-mode", &mode)) return APP_MODE_NORMAL;
  if (mode == "dev") return APP_MODE_DEV;
  if (mode == "automation") return APP_MODE_AUTOMATION;
  return APP_MODE_NORMAL;
}

bool GetAutomationPort(const char* command_line, int* port) {
  if (!port) return false;
  std::string enabled;
  // Unlike ParseBool, this comparison is case-sensitive.
  if (!GetSwitchValue(command_line, "--automation-mode-enabled", &enabled) ||
      enabled != "true") {
    return false;
  }
  std::string port_text;
  if (!GetSwitchValue(command_line, "--automation-port", &port_text) || port_text.empty()) {
    return false;
  }
  // "8080abc" gives 8080, and "abc" gives 0, which the next test rejects.
  const int value = SafeAtoi(port_text.c_str());
  if (value <= 0) return false;
  *port = value;
  return true;
}

}  // namespace core
}  // namespace lwv_shell
