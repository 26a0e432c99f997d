// The shell's own pages for the time before the web application shows:
// one while its address is being fetched, one when that failed. They are
// data: documents: nothing to download (the network may be what failed),
// and never trusted, so they get neither the bridge nor the local API.

#ifndef SHELL_CEF_OBJECTS_START_PAGE_H_
#define SHELL_CEF_OBJECTS_START_PAGE_H_

#include <cstdint>
#include <string>

namespace lwv_shell {
namespace cef_objects {

// The pages' background (opaque ARGB), which is also the application's:
// the main window shows it from its first frame, before any page paints.
constexpr uint32_t kStartPageBackground = 0xFFF3EEE4;

// Where the failure page's retry button goes. The client cancels that
// navigation and starts over; the address is one of the shell's own hosts,
// so it never reaches the network.
std::string StartRetryUrl();

// The page the window shows while the shell waits for `waiting_for` (what
// it is fetching, as the user may recognise it).
std::string StartLoadingPageUrl(const std::string& waiting_for);

// The page that says what failed, what the user can do, where the log is
// (`log_path`, left out when "") and offers a retry. Texts are shown as
// they are (escaped for HTML).
std::string StartFailurePageUrl(const std::string& what_failed, const std::string& what_to_do,
                                const std::string& log_path);

}  // namespace cef_objects
}  // namespace lwv_shell

#endif  // SHELL_CEF_OBJECTS_START_PAGE_H_
