// How long the browser process takes to start, show its main window and
// close again, with the in-process engine, as the user sees it: the whole
// entry point runs on this program's main thread, while a second thread
// presses the window's close button (through the window, as a window
// manager's close message does) and acts as a web application that
// acknowledges the close request and closes the shell. Each run starts from fresh folders; the phases of every run and
// their medians are printed:
//   window  start of the entry point -> main window viewable
//   page    start -> the page's document has window.skarnShell
//   close   close button -> the entry point has returned (shut down)
//   total   start -> returned
// The goal is a total well under a second.
//
// Usage: xvfb-run -a bench_shell_startup [runs]   (default 10; needs DISPLAY)

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "include/base/cef_callback.h"
#include "include/cef_app.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "runtime/in_process_engine.h"
#include "shell/core/main_window_holder.h"
#include "shell/core/platform_utils_base.h"
#include "shell/core/preference_keys.h"
#include "shell/linux/file_io_manager.h"
#include "shell/linux/shell_main.h"

// Last: Xlib's macros clash with the names above.
#include <X11/Xlib.h>

namespace {

using Clock = std::chrono::steady_clock;
using cef_runtime::InProcessEngine;

double Ms(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// The executable's path in the build tree (beside it, the icons), as the
// user starts it; this program lives in the build's bench folder.
std::string ShellProgram() {
  char self[4096] = {0};
  const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  std::string folder = length > 0 ? std::string(self, static_cast<size_t>(length)) : "";
  return folder.substr(0, folder.rfind('/')) + "/../shell/lumenweave";
}

// Polls `done` every millisecond for up to ten seconds.
template <typename Predicate>
bool WaitFor(Predicate done) {
  for (int i = 0; i < 10000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

bool Viewable(Display* display, Window window) {
  XWindowAttributes attributes;
  return window && XGetWindowAttributes(display, window, &attributes) &&
         attributes.map_state == IsViewable;
}

// The window manager's close button: the window asks its delegate, as for
// WM_DELETE_WINDOW.
void PressCloseButton() {
  CefPostTask(TID_UI, CefCreateClosureTask(base::BindOnce([] {
                CefRefPtr<CefWindow> window = lwv_shell::core::GetMainWindowHolder()->window();
                if (window) window->Close();
              })));
}

bool CallShell(cef_runtime::BrowserId browser, cef_runtime::FrameId frame,
               const std::string& name) {
  auto result = std::make_shared<std::promise<bool>>();
  InProcessEngine::Current()->CallFunction(
      browser, frame, "skarnShell." + name, {}, {},
      [result](cef_runtime::FunctionResult r) { result->set_value(!r.threw); });
  return result->get_future().get();
}

struct Phases {
  double window = 0, page = 0, close = 0, total = 0;
  bool ok = false;
};

// The window manager and the web application of one run.
void ActAsWindowManagerAndPage(Display* display, Clock::time_point start, Phases* phases,
                               Clock::time_point* close_pressed) {
  Window window = 0;
  if (!WaitFor([&] {
        window = lwv_shell::core::GetMainWindowHolder()->native_handle();
        return Viewable(display, window);
      })) {
    return;
  }
  phases->window = Ms(start, Clock::now());

  cef_runtime::BrowserId browser = 0;
  cef_runtime::FrameId frame = 0;
  auto page_ready = [&] {
    InProcessEngine* engine = InProcessEngine::Current();
    if (!engine || engine->Pages().empty()) return false;
    InProcessEngine::PageInfo info;
    browser = engine->Pages().front();
    if (!engine->Snapshot(browser, &info) || info.frames.empty()) return false;
    frame = info.frames[0].id;
    return info.frames[0].context_ready;
  };
  if (!WaitFor(page_ready)) return;
  phases->page = Ms(start, Clock::now());
  CallShell(browser, frame, "webAppHasLoaded");

  *close_pressed = Clock::now();
  PressCloseButton();
  auto asked = [&] {
    InProcessEngine::PageInfo info;
    InProcessEngine::Current()->Snapshot(browser, &info);
    for (const auto& script : info.scripts) {
      if (script.code.find("\"requestClose\"") != std::string::npos) return true;
    }
    return false;
  };
  if (!WaitFor(asked)) return;
  CallShell(browser, frame, "acknowledgeCloseRequest");
  CallShell(browser, frame, "closeShell");
  phases->ok = true;
}

Phases RunOnce(Display* display, const std::string& root, int index) {
  const std::string folder = root + "/run" + std::to_string(index);
  CefRefPtr<lwv_shell::file_io::FileIOManager> files(new lwv_shell::file_io::FileIOManager());
  files->CreateDirectory((folder + "/appdata/preferences").c_str());
  const std::string settings = std::string("[Settings]\n") +
                               lwv_shell::preferences::kEnableDevModeKey +
                               "=true\nurl=about:blank\n";
  files->WriteFile((folder + "/appdata/preferences/settings.conf").c_str(), settings.data(),
                   static_cast<uint32_t>(settings.size()));
  setenv("LWV_APP_DATA_DIR", (folder + "/appdata").c_str(), 1);
  setenv("LWV_USER_DOC_DIR", (folder + "/documents").c_str(), 1);
  setenv("HOME", (folder + "/home").c_str(), 1);

  Phases phases;
  Clock::time_point close_pressed;
  std::string program = ShellProgram();
  char* argv[] = {&program[0], nullptr};
  const Clock::time_point start = Clock::now();
  std::atomic<bool> returned{false};
  std::thread helper([&] {
    ActAsWindowManagerAndPage(display, start, &phases, &close_pressed);
    // A run that went wrong must still end.
    if (!phases.ok && !WaitFor([&] { return returned.load(); })) CefQuitMessageLoop();
  });
  const int exit_code = lwv_shell::ShellMain(1, argv);
  const Clock::time_point end = Clock::now();
  returned = true;
  helper.join();
  lwv_shell::core::ClearFolderOverridesForTesting();
  phases.close = Ms(close_pressed, end);
  phases.total = Ms(start, end);
  phases.ok = phases.ok && exit_code == 0;
  return phases;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    fprintf(stderr, "bench_shell_startup: needs an X display (run it under xvfb-run -a)\n");
    return 1;
  }
  setenv("LWV_BROWSER_ENGINE", "in-process", 1);
  // Nothing of the runs may reach the maker's service.
  setenv("LWV_STATIC_CONTENT_URL", "http://127.0.0.1:9", 1);
  char root_template[] = "/tmp/lwv-bench-startup-XXXXXX";
  const char* root = mkdtemp(root_template);
  if (!root) return 1;

  std::vector<double> window, page, close, total;
  printf("%4s %10s %10s %10s %10s\n", "run", "window ms", "page ms", "close ms", "total ms");
  for (int i = 0; i < runs; ++i) {
    const Phases phases = RunOnce(display, root, i);
    if (!phases.ok) {
      fprintf(stderr, "run %d did not start and close as expected\n", i);
      return 1;
    }
    printf("%4d %10.1f %10.1f %10.1f %10.1f\n", i, phases.window, phases.page, phases.close,
           phases.total);
    window.push_back(phases.window);
    page.push_back(phases.page);
    close.push_back(phases.close);
    total.push_back(phases.total);
  }
  printf("%4s %10.1f %10.1f %10.1f %10.1f\n", "med", Median(window), Median(page),
         Median(close), Median(total));
  XCloseDisplay(display);
  CefRefPtr<lwv_shell::file_io::FileIOManager> files(new lwv_shell::file_io::FileIOManager());
  files->DeleteDirectory(root, false);
  return 0;
}
