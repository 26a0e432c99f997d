// String, number, path and command-line helpers used throughout the shell.
//
// Every function accepts null pointers and empty texts and answers them with
// false, an empty result or no action; none throws or logs.

#ifndef SHELL_CORE_UTILS_H_
#define SHELL_CORE_UTILS_H_

#include <cstddef>
#include <string>
#include <vector>

#include "shell/core/app_mode.h"

namespace lwv_shell {
namespace core {

// Paths and folder names are built in buffers of this size throughout the
// shell (the system's longest path, with its terminator).
constexpr size_t kPathBufferSize = 4096;

// ---- Tests on text (a null pointer counts as empty) ----

bool IsNonEmpty(const char* text);
bool IsNullOrEmpty(const char* text);
bool IsAsciiDigit(unsigned ch);
bool IsAlpha(int ch);

// Prefix and suffix tests. False when either text is empty or the prefix
// (suffix) is longer than the text; ignore_case lower-cases both first.
bool StartsWith(const char* text, const char* prefix, bool ignore_case);
bool EndsWith(const char* text, const char* suffix, bool ignore_case);

// The first occurrence of pattern in text; null when either is empty or
// there is none.
const char* FindSubstring(const char* text, const char* pattern);

// An optional '-' followed by one or more digits and nothing else.
bool IsInteger(const char* text);

// Only "0123456789.-", at most one '-' and only first, at most one '.', and
// at least one digit.
bool IsNumber(const char* text);

bool IsLittleEndian();

// ---- Conversions ----

// "true" or "false" ignoring case; anything else leaves *out untouched.
bool ParseBool(const char* text, bool* out);

// The C library's decimal conversion without error checks; 0 for empty.
int SafeAtoi(const char* text);

// The C library's floating conversion; *decimals = number of characters
// after the first '.', 0 when there is none. 0.0 with *decimals untouched
// for an empty text or a null decimals.
double ParseDecimal(const char* text, int* decimals);

// A copy with every ASCII letter lower-cased.
std::string ToLowerAscii(const char* text);

// ---- Copying and formatting ----

// A new[] copy of src (the caller deletes it with delete[]); null for null.
char* StrDup(const char* src);

// A new[] copy of src into *out and its length; *out = null and 0 for an
// empty src; 0 and nothing written for a null out.
int StrDupOut(const char* src, char** out);

// Replaces *out with src; returns the new length.
int AssignString(const char* src, std::string* out);

// printf-style formatting into buf. True only when the result is not empty
// and fits (its length is below size); a cut result is false.
bool SafeSnprintf(char* buf, int size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Copies src with its terminator when src is not empty and shorter than
// size; otherwise false and dst untouched.
bool SafeStrCopy(char* dst, unsigned size, const char* src);

// ---- Editing a std::string in place ----

// Replaces every occurrence of from by to, left to right; inserted text is
// never searched again. False for a null argument or an empty from in a
// non-empty text.
bool ReplaceAll(std::string* text, const char* from, const char* to);

// ReplaceAll whose result may not be longer than max_length bytes: false,
// with text untouched, when it would be (also for a text already longer).
// The limit is checked before each piece is added, so an oversized result
// is never built, whatever the number of replacements.
bool ReplaceAllWithin(std::string* text, const char* from, const char* to,
                      size_t max_length);

void RemoveChar(std::string* text, char ch);

// Strips leading (left) and trailing (right) characters found in chars.
void TrimString(std::string* text, bool left, bool right, const std::string& chars);

void ConvertBackslashesToSlashes(std::string* text);

// ---- Splitting and path pieces ----

// Clears parts and adds every piece between delimiters, empty pieces
// included ("a,b," gives "a", "b", ""). An empty text leaves parts as is.
void SplitString(const char* text, char delimiter, std::vector<std::string>* parts);

// Appends the pieces between delimiters that stand outside double quotes,
// keeping the quotes; the last piece is always appended, even when empty.
void SplitStringOutsideQuotes(const char* text, char delimiter,
                              std::vector<std::string>* parts);

// The text after the last '.' of the whole path (not only of its last
// component), or null when there is none.
const char* GetFileExtension(const char* path);

// Splits at the last '/'. False when there is none or nothing follows it.
bool SplitFilePath(const char* path, std::string* directory, std::string* file_name);

// An empty clean-up step.
void DoNothing(void* pointer);

// The system's text for an errno value, as strerror gives it; safe on any
// thread.
std::string SystemErrorText(int error_number);

// ---- Command-line switches ----

// argv[0] and every later non-empty argument, joined by blanks, unquoted.
std::string JoinCommandLine(int argc, char** argv);

// The value of the first "<switch_name>=" found anywhere in the line: up to
// the next blank, or between matching single or double quotes (false when
// the quote is never closed); "" when the line ends right after the '='.
bool GetSwitchValue(const char* command_line, const char* switch_name, std::string* value);

// The value of "--type", or "browser" when it is missing or empty.
std::string GetProcessType(const char* command_line);

// "--lwv-app-mode": "dev" gives dev, "automation" automation, else normal.
AppMode GetAppModeFromCommandLine(const char* command_line);

// True only when "--automation-mode-enabled" is exactly "true" and
// "--automation-port" converts to a number above 0, which goes to *port.
bool GetAutomationPort(const char* command_line, int* port);

}  // namespace core
}  // namespace lwv_shell

#endif  // SHELL_CORE_UTILS_H_
