// The Linux preview launcher. See shell/core/preview_manager_base.h for the
// contract.
//
// Browsers are found once, at construction, with `which` on the search
// path; a browser whose executable has gone is looked for again when it is
// asked to open an address, so one reinstalled elsewhere is found, while one
// installed after start-up is not seen.
//
// The desktop's default handler is `xdg-open`. It normally hands the
// address on and ends at once, and its exit status says whether that
// worked, so the launcher waits for it, though at most
// kDefaultOpenerWaitMs: on desktops without a handler service it runs the
// browser itself and would only end when the browser does. Still running
// then counts as opened.

#ifndef SHELL_LINUX_PREVIEW_MANAGER_H_
#define SHELL_LINUX_PREVIEW_MANAGER_H_

#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "runtime/mutex.h"
#include "shell/core/preview_manager_base.h"

namespace lwv_shell {

// The entry point's table of external preview browsers:
// "brelt" -> {"vorlax-brelt"}, "firefox" -> {"firefox"}, "opera" -> {"opera"}.
BrowserTable BuildPreviewBrowserTable();

class PreviewManager : public PreviewManagerBase {
 public:
  // How long OpenUrlInDefaultBrowser waits for `xdg-open` to end.
  static constexpr int kDefaultOpenerWaitMs = 2000;

  // The launcher's way to the operating system (see shell/linux/
  // platform_utils.h for how programs are started). A test may replace it
  // through the protected constructor.
  class OSAccess {
   public:
    OSAccess() = default;
    OSAccess(const OSAccess&) = delete;
    OSAccess& operator=(const OSAccess&) = delete;
    virtual ~OSAccess() = default;

    // Starts the program with `argument` as its only argument and returns
    // without waiting for it; 0 when it was started, non-zero otherwise.
    virtual int Execute(const char* program, const char* argument);

    // Starts the program like Execute, then waits up to wait_ms for it to
    // end: its exit status when it ended (128 + the signal number after a
    // signal), 0 when it is still running, -1 when it could not be started.
    virtual int ExecuteAndWait(const char* program, const char* argument, int wait_ms);

    // Runs the program with the arguments, reads the first line of its
    // output into buffer (at most size bytes with the terminating NUL, the
    // line end kept) and waits for it to end. True when something was read.
    virtual bool ReadCommandOutput(const char* program, const std::vector<std::string>& arguments,
                                   char* buffer, int size);

    // The path exists and is a regular file (links followed).
    virtual bool IsFile(const char* path);
  };

  // Copies the table and starts finding the installed browsers on a
  // thread of its own ("lwv-browsers"): each look runs a program, which a
  // busy machine takes a while to start, and the shell's start must not
  // wait for it. The operations below wait for that look to end.
  explicit PreviewManager(const BrowserTable& table);
  ~PreviewManager() override;

  std::string GetAvailableBrowsers() override;
  OpenUrlResult OpenUrlInBrowser(const char* url, const char* browser_id) override;
  OpenUrlResult OpenUrlInDefaultBrowser(const char* url) override;

 protected:
  // As above, reaching the operating system through `os`.
  PreviewManager(const BrowserTable& table, std::unique_ptr<OSAccess> os);

 private:
  // The path `which` gives for the first installed name; "" for none.
  std::string FindBrowserPath(const std::vector<std::string>& names);
  // Finds every browser of the table into detected_ (the detection thread).
  void DetectBrowsers();

  // Set at construction and never changed.
  const std::unique_ptr<OSAccess> os_;
  // Guards detected_: the UI thread and the preview handler's thread both
  // open addresses, and opening may look for a browser again.
  cef_runtime::Mutex mutex_;
  // Browser id -> its executable's path, "" when not installed.
  std::map<std::string, std::string> detected_ ABSL_GUARDED_BY(mutex_);
  // Ready once the first look for the browsers has ended; shared, so
  // that the operations may wait for it from several threads at once.
  // Last: destroyed first, after the look has ended (the destructor waits).
  std::shared_future<void> detection_;
};

}  // namespace lwv_shell

#endif  // SHELL_LINUX_PREVIEW_MANAGER_H_
