// The preview launcher: opens an address outside the shell (a project
// preview, a pop-up the navigation policy sends out, the DevTools address),
// either with the desktop's default handler or with one of a fixed table of
// installed browsers, and lists the browsers found.
//
// PreviewManagerBase holds the browser table and the fallback order of
// OpenUrl; the platform class finds the browsers and starts them.
//
// Contract of every platform class:
//  - Addresses come from the web application. An address always reaches the
//    started program as one argument of its own, never through a shell, so
//    no character in it changes what is run. An address that is null, empty
//    or begins with '-' (the program would take it for an option) is never
//    handed to a program: the launch counts as failed.
//  - A started program inherits no descriptor of the shell's and is reaped
//    when it ends; the launcher does not wait for a browser to end.
//  - Nothing logs: the result says what happened.
//  - Any thread may call any operation at any time.

#ifndef SHELL_CORE_PREVIEW_MANAGER_BASE_H_
#define SHELL_CORE_PREVIEW_MANAGER_BASE_H_

#include <string>
#include <vector>

#include "absl/container/btree_map.h"

namespace lwv_shell {

// Browser id -> the executable names that may start it, in order of
// preference; ids in byte order.
typedef absl::btree_map<std::string, std::vector<std::string>> BrowserTable;

// What opening an address came to.
enum OpenUrlResult {
  OPEN_URL_OPENED = 0,
  // The browser id is unknown, or the browser is not installed.
  OPEN_URL_BROWSER_NOT_FOUND = 1,
  // The program could not be started (or the address was refused).
  OPEN_URL_LAUNCH_FAILED = 2,
};

class PreviewManagerBase {
 public:
  explicit PreviewManagerBase(const BrowserTable& table) : table_(table) {}
  PreviewManagerBase(const PreviewManagerBase&) = delete;
  PreviewManagerBase& operator=(const PreviewManagerBase&) = delete;
  virtual ~PreviewManagerBase() = default;

  // The ids of the installed browsers in id order, each in double quotes,
  // joined by "," without blanks ("" when none is installed).
  virtual std::string GetAvailableBrowsers() = 0;

  // Starts the browser `browser_id` with the address.
  virtual OpenUrlResult OpenUrlInBrowser(const char* url, const char* browser_id) = 0;

  // The desktop's default handler first; when it fails, preferred_browser
  // when it is an id of the table, else the table's first id
  // (OPEN_URL_BROWSER_NOT_FOUND for an empty table).
  virtual OpenUrlResult OpenUrl(const char* url, const char* preferred_browser);

  // Hands the address to the desktop's default handler and reports whether
  // the handler took it.
  virtual OpenUrlResult OpenUrlInDefaultBrowser(const char* url) = 0;

 protected:
  const BrowserTable& table() const { return table_; }

  // False for an address no program may be given: null, empty, or
  // beginning with '-'.
  static bool IsLaunchableAddress(const char* url);

 private:
  const BrowserTable table_;
};

}  // namespace lwv_shell

#endif  // SHELL_CORE_PREVIEW_MANAGER_BASE_H_
