// Choosing the web application's address from the shell configuration: a
// small XML document that maps ranges of shell versions to addresses per
// release channel, with a fallback address.
//
//   <SkarnConfig>
//     <UrlSpec>
//       <Url>https://...</Url> <Version>release</Version>
//       <OldestShellVersion>14.0.0.0</OldestShellVersion>
//       <NewestShellVersion>14.2.0.0</NewestShellVersion>  (optional)
//     </UrlSpec>
//     <FallbackUrl><Url>https://...</Url></FallbackUrl>
//   </SkarnConfig>
//
// Pure functions of their arguments, safe on any thread; the download of
// the document belongs to the browser client.

#ifndef SHELL_CEF_OBJECTS_SHELL_CONFIGURATION_H_
#define SHELL_CEF_OBJECTS_SHELL_CONFIGURATION_H_

#include <cstdint>
#include <string>

namespace lwv_shell {
namespace cef_objects {

// A shell version "a.b.c.d" of four unsigned 32-bit numbers.
struct VersionId {
  bool valid = false;
  uint32_t parts[4] = {0, 0, 0, 0};
};

// Part by part from the first. Every comparison involving an invalid id is
// false.
bool operator==(const VersionId& a, const VersionId& b);
bool operator<(const VersionId& a, const VersionId& b);
bool operator<=(const VersionId& a, const VersionId& b);

// Exactly four non-empty decimal numbers joined by single dots, nothing
// else, each at most 4294967295. Clears out->valid first; false for a null
// argument.
bool ParseVersionId(VersionId* out, const char* text);

// The address for `shell_version` on `channel` ("release" or "canary"):
// the spec with the highest oldest version whose range holds the version,
// else the fallback address. A document that breaks the rules is logged
// with every message collected up to the fault and yields the fallback
// address read before it. "" when there is none, or when the version or
// the channel is invalid (logged).
std::string SelectWebAppUrl(const char* config_text, const char* shell_version,
                            const char* channel);

}  // namespace cef_objects
}  // namespace lwv_shell

#endif  // SHELL_CEF_OBJECTS_SHELL_CONFIGURATION_H_
