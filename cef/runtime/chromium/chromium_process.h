// One Chromium process, a child of this one, spoken to over the DevTools
// pipe (its descriptors 3 and 4, one socket here).
//
// The child gets a process group of its own (so its helpers can be ended
// with it), dies with the thread that launched it (a parent-death signal:
// launch from a thread that lives as long as the engine), and has its
// standard error in the given file or /dev/null. Any thread; one owner.

#ifndef CEF_RUNTIME_CHROMIUM_CHROMIUM_PROCESS_H_
#define CEF_RUNTIME_CHROMIUM_CHROMIUM_PROCESS_H_

#include <signal.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "include/cef_command_line.h"
#include "include/internal/cef_types.h"

namespace cef_runtime {

// What a Chromium of the engine is started with.
struct ChromiumOptions {
  std::string program;
  bool headless = true;
  std::string user_data_dir;
  std::string locale;                // --lang, when not empty
  bool no_sandbox = false;
  // The first page of a headful Chromium, shown as an application window
  // (no tab strip, no address bar).
  std::string app_url;
  int width = 0;
  int height = 0;
  // The DevTools port Chromium opens on 127.0.0.1 (its only address for
  // it) besides the pipe; 0: none. Ports below 1024 and above 65535 are
  // never opened.
  int remote_debugging_port = 0;
  // Switches of the embedder's command line passed on (proxy and the like).
  CefRefPtr<CefCommandLine> embedder;
};

// The command line of a Chromium of the engine: the DevTools pipe (and a
// loopback port only when asked for), a private profile, nothing that phones home, colours and
// scale as pages painted them.
CefRefPtr<CefCommandLine> MakeChromiumCommandLine(const ChromiumOptions& options);

// Whether `port` may be opened for remote debugging.
bool IsRemoteDebuggingPort(int port);

// The program users get, LWV_CHROMIUM_PATH or /usr/bin/chromium; empty when
// it is not an executable file.
std::string FindChromiumProgram();

// Where FindChromiumProgram looked and found nothing, for a user: "no
// Chromium program at <path> (<which setting named it>)".
std::string DescribeMissingChromium();

// How a Chromium process ended, as the layer tells of a page's process
// that went away.
struct ProcessEnd {
  cef_termination_status_t status = TS_ABNORMAL_TERMINATION;
  // For the log: "killed by SIGKILL", "crashed with SIGSEGV", "exit code
  // 0", "still running".
  std::string how;
};

class ChromiumProcess {
 public:
  // Starts `command_line` with `child_end` as its descriptors 3 and 4
  // (closed here afterwards either way) and `temp_folder`, when not empty,
  // as its TMPDIR; null when the fork failed. A program that cannot be run
  // shows as a process that exits at once.
  static std::unique_ptr<ChromiumProcess> Launch(CefRefPtr<CefCommandLine> command_line,
                                                 int child_end, const std::string& stderr_path,
                                                 const std::string& temp_folder = "");
  ~ChromiumProcess();  // Terminate(0)

  pid_t pid() const { return pid_; }

  // Waits up to `ms` for the process to end by itself (after it was asked
  // to close: a signal in the middle of its own shut-down leaves its
  // profile's lock files behind); whether it has ended. Leaves it for
  // Terminate to reap.
  bool WaitForExit(int ms);

  // How the process ended, waiting up to `ms` for the end: a signal from
  // outside (SIGKILL, SIGTERM, ...) is a kill, a fault's signal (SIGSEGV,
  // SIGABRT, ...) a crash, and an exit of its own, whatever its code, an
  // abnormal termination, as is a process still running after `ms` or
  // already reaped (its end unknown). Leaves it for Terminate to reap.
  ProcessEnd End(int ms);

  // SIGTERM to the process group, SIGKILL after `grace_ms`, then reaps the
  // child. Once.
  void Terminate(int grace_ms);

 private:
  explicit ChromiumProcess(pid_t pid) : pid_(pid) {}
  // Whether the child has exited (not reaped) within `ms`; when it has and
  // `end` is given, how (si_code and si_status; zero when its end cannot
  // be read).
  bool ExitedWithin(int ms, siginfo_t* end = nullptr);
  const pid_t pid_;
  bool reaped_ = false;
};

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_CHROMIUM_CHROMIUM_PROCESS_H_
