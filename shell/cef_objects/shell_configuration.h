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
// The selection is a pure function of its arguments; every function here
// is safe on any thread. The browser client downloads the document and
// stores the last accepted one in the preferences.

#ifndef SHELL_CEF_OBJECTS_SHELL_CONFIGURATION_H_
#define SHELL_CEF_OBJECTS_SHELL_CONFIGURATION_H_

#include <cstdint>
#include <string>

#include "shell/core/platform_utils_base.h"
#include "shell/core/preference_manager_base.h"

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
// the UrlSpec with the highest oldest version whose range holds the version,
// else the fallback address. A document that breaks the rules is logged
// with every message collected up to the fault and yields the fallback
// address read before it. "" when there is none, or when the version or
// the channel is invalid (logged).
// `accepted`, when given, tells whether the document was accepted: a
// rejected one may still yield its fallback address.
std::string SelectWebAppUrl(const char* config_text, const char* shell_version,
                            const char* channel, bool* accepted = nullptr);

// ---- The download (the browser client's) ----

// Where the document is downloaded from: the static-content service's
// "/skarn/config/shell_config.xml", or its "/skarn/internal_config/"
// folder followed by the "config_url_override" preference when that is
// stored and not empty. The preferences store may be null.
std::string GetShellConfigUrl(preferences::PreferenceManagerBase* preferences,
                              core::PlatformUtilsBase* platform);

// The web application's address from a downloaded document or, when that
// is empty or yields no address, from the stored copy of the last accepted
// one. Logs which document is used and why none gave an address.
struct WebAppUrlChoice {
  std::string url;  // "" when neither document gave one
  // The downloaded document was accepted and gave the address: it becomes
  // the stored copy.
  bool store_download = false;
};
WebAppUrlChoice ChooseWebAppUrl(const std::string& downloaded, const std::string& stored,
                                const std::string& shell_version, const char* channel);

}  // namespace cef_objects
}  // namespace lwv_shell

#endif  // SHELL_CEF_OBJECTS_SHELL_CONFIGURATION_H_
