// How long the shell takes, as the user starts it with the Chromium engine,
// to show the example web application, side by side with a plain
// `chromium --app` window on the same page through the same stand-in for
// the static-content service (and its proxy auto-config script). Runs
// alternate between the two, from fresh folders and profiles each time,
// so that a change in the machine's load falls on both alike. Measured
// from the start of the process:
//   window   a top-level window of the process can be seen
//   paint    the window shows the example's header (its first paint)
//   loaded   shell: the example has called webAppHasLoaded (it stores the
//            time right after, in its "last-opened" preference);
//            Chromium: the stand-in has served the example's last script
//            (the page finds no shell and stops there)
//   closed   shell only: the close button was pressed -> the process ended
// Per run and the medians are printed, with the shell's paint median over
// Chromium's, and the load average before and after (the machine may be
// shared: the numbers mean little without it). Below each run, what the
// window showed below the header until the paint: each colour it changed
// to, with the time (the shell's loading page and the example share their
// background; white is a document without its style, or an empty one).
//
// Usage, from the repository's root (it reads tools/ and examples/):
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/bench_shell_startup [runs]
// (default 5 of each; needs Chromium).

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/chromium/chromium_process.h"
#include "shell/core/preference_keys.h"
#include "tests/e2e/shell_session.h"
// Last: it undefines Xlib's clashing macros.
#include "tests/e2e/x11_session.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long one phase may take before the run counts as failed: a machine
// with every core busy has taken over twenty seconds to show the page.
constexpr int kPhaseLimitMs = 60000;
// Chromium may draw a bar of its own above an application window's page:
// the header is looked for down to this row.
constexpr int kHeaderSearchRows = 64;
constexpr int kHeaderSearchStep = 4;
// Where the window's background is looked at: below the header and left of
// the loading page's text, in the background of both pages.
constexpr int kBackgroundProbeX = 4;
constexpr int kBackgroundProbeY = 200;

double Ms(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

int64_t EpochMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

double Median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string LoadAverage() {
  std::string text = lwv_e2e::ReadWholeFile("/proc/loadavg");
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

struct Phases {
  double window = -1;
  double paint = -1;
  double loaded = -1;
  double closed = -1;
  // What the window showed until the paint, as "<ms> ms <rrggbb>" entries.
  std::string shown;
};

// Waits for `pid`'s window and then for the example's header in it.
bool WaitForWindowAndPaint(lwv_e2e::XSession* x, pid_t pid, Clock::time_point start,
                           Phases* phases, unsigned long* window) {
  using lwv_e2e::WaitUntil;
  if (!WaitUntil([&] { return (*window = x->FindTopLevelWindow(pid)) != 0; }, kPhaseLimitMs,
                 5)) {
    return false;
  }
  phases->window = Ms(start, Clock::now());
  bool looked = false;
  uint32_t background = 0;
  auto header_shows = [&] {
    uint32_t now = 0;
    if (x->ReadPixel(*window, kBackgroundProbeX, kBackgroundProbeY, &now) &&
        (!looked || now != background)) {
      char entry[48];
      snprintf(entry, sizeof(entry), "%s%.0f ms %06x", looked ? ", " : "",
               Ms(start, Clock::now()), static_cast<unsigned>(now & 0xFFFFFF));
      phases->shown += entry;
      looked = true;
      background = now;
    }
    for (int y = 0; y < kHeaderSearchRows; y += kHeaderSearchStep) {
      uint32_t color = 0;
      if (x->ReadPixel(*window, 4, y, &color) && color == lwv_e2e::kExampleHeaderColor) {
        return true;
      }
    }
    return false;
  };
  if (!WaitUntil(header_shows, kPhaseLimitMs, 2)) return false;
  phases->paint = Ms(start, Clock::now());
  return true;
}

// One run of the shell in `folder`; false when it did not get that far.
bool RunShell(const std::string& folder, const lwv_e2e::StandInService& stand_in,
              lwv_e2e::XSession* x, Phases* phases) {
  using namespace lwv_e2e;
  if (!MakeRunFolders(folder) || !WriteRunSettings(folder, {}, stand_in)) return false;
  const int64_t start_epoch = EpochMs();
  const Clock::time_point start = Clock::now();
  std::unique_ptr<ChildProcess> shell = StartShellRun(folder, stand_in, {});
  unsigned long window = 0;
  if (!WaitForWindowAndPaint(x, shell->pid(), start, phases, &window)) return false;
  // The preference is saved shortly after the page sets it.
  std::string loaded;
  WaitUntil([&] {
    loaded = SettingValue(ReadWholeFile(RunSettingsFile(folder)), "ExampleApp", "last-opened");
    return !loaded.empty();
  }, kPhaseLimitMs, 20);
  if (!loaded.empty()) phases->loaded = static_cast<double>(atoll(loaded.c_str()) - start_epoch);
  const Clock::time_point close = Clock::now();
  x->SendDeleteWindow(window);
  if (shell->WaitForExit(kPhaseLimitMs) != 0) return false;
  phases->closed = Ms(close, Clock::now());
  return true;
}

// The plain Chromium's command line: the switches the shell's engine gives
// its windowed Chromium that change what Chromium does at its start (no
// first-run work, no GPU, the same window size), so that the difference is
// the shell's own.
std::vector<std::string> PlainChromiumArguments(const std::string& profile,
                                                const lwv_e2e::StandInService& stand_in) {
  namespace keys = lwv_shell::preferences;
  std::vector<std::string> argv = {
      cef_runtime::FindChromiumProgram(),
      std::string("--app=") + lwv_e2e::kExampleAppUrl,
      "--user-data-dir=" + profile,
      "--proxy-pac-url=" + stand_in.PacUrl(),
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-default-apps",
      "--disable-breakpad",
      "--password-store=basic",
      "--test-type",
      "--ozone-platform=x11",
      "--disable-gpu",
      "--window-size=" + std::to_string(keys::kDefaultWindowWidth) + "," +
          std::to_string(keys::kDefaultWindowHeight),
      "--window-position=0,0"};
  if (geteuid() == 0) argv.push_back("--no-sandbox");
  return argv;
}

// One run of the plain Chromium in `folder`.
bool RunPlainChromium(const std::string& folder, const lwv_e2e::StandInService& stand_in,
                      lwv_e2e::XSession* x, Phases* phases) {
  using namespace lwv_e2e;
  const std::string profile = folder + "/profile";
  if (!MakeFolders(profile) || !MakeFolders(folder + "/tmp")) return false;
  // Only this run's requests count.
  const size_t log_before = stand_in.Log().size();
  const Clock::time_point start = Clock::now();
  const std::string tmp = folder + "/tmp";
  ChildProcess chromium(PlainChromiumArguments(profile, stand_in), {{"TMPDIR", tmp.c_str()}},
                        folder + "/chromium-output.txt");
  unsigned long window = 0;
  if (!WaitForWindowAndPaint(x, chromium.pid(), start, phases, &window)) return false;
  if (WaitUntil([&] {
        return stand_in.Log().find("/webapp/capture.js", log_before) != std::string::npos;
      }, kPhaseLimitMs, 5)) {
    phases->loaded = Ms(start, Clock::now());
  }
  chromium.Signal(SIGTERM, kPhaseLimitMs);
  return true;
}

void PrintRow(const char* who, const std::string& run, const Phases& phases) {
  printf("%-8s %4s %10.0f %9.0f %10.0f %10.0f\n", who, run.c_str(), phases.window, phases.paint,
         phases.loaded, phases.closed);
  if (!phases.shown.empty()) printf("              showed: %s\n", phases.shown.c_str());
}

Phases Medians(const std::vector<Phases>& all) {
  auto median = [&](double Phases::*field) {
    std::vector<double> values;
    for (const Phases& p : all) values.push_back(p.*field);
    return Median(values);
  };
  Phases medians;
  medians.window = median(&Phases::window);
  medians.paint = median(&Phases::paint);
  medians.loaded = median(&Phases::loaded);
  medians.closed = median(&Phases::closed);
  return medians;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace lwv_e2e;
  const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
  if (cef_runtime::FindChromiumProgram().empty()) {
    fprintf(stderr, "Chromium is not installed.\n");
    return 1;
  }
  std::string source, work;
  if (!SourceAndWorkFolders("lwv_bs", &source, &work)) return 1;
  XSession x;
  if (!x.connected()) {
    fprintf(stderr, "No X display: run under xvfb-run.\n");
    return 1;
  }
  StandInService stand_in;
  if (!stand_in.Start(source, work, ExamplesAndTestPages(source, kExampleAppUrl))) {
    fprintf(stderr, "The stand-in did not start:\n%s", stand_in.Log().c_str());
    return 1;
  }

  printf("load average before: %s\n", LoadAverage().c_str());
  printf("%-8s %4s %10s %9s %10s %10s\n", "", "run", "window ms", "paint ms", "loaded ms",
         "closed ms");
  std::vector<Phases> shell_runs, chromium_runs;
  for (int run = 0; run < runs; ++run) {
    // Short: Chromium's singleton socket goes below the run's folder, and
    // a socket's path has a small limit.
    const std::string shell_folder = work + "/s" + std::to_string(run);
    const std::string chromium_folder = work + "/c" + std::to_string(run);
    Phases shell, chromium;
    if (!RunShell(shell_folder, stand_in, &x, &shell)) {
      fprintf(stderr, "shell run %d failed; see %s\n", run, shell_folder.c_str());
      return 1;
    }
    PrintRow("shell", std::to_string(run), shell);
    if (!RunPlainChromium(chromium_folder, stand_in, &x, &chromium)) {
      fprintf(stderr, "chromium run %d failed; see %s\n", run, chromium_folder.c_str());
      return 1;
    }
    PrintRow("chromium", std::to_string(run), chromium);
    shell_runs.push_back(shell);
    chromium_runs.push_back(chromium);
  }
  const Phases shell = Medians(shell_runs);
  const Phases chromium = Medians(chromium_runs);
  PrintRow("shell", "med", shell);
  PrintRow("chromium", "med", chromium);
  printf("first paint, shell over chromium: %.2fx\n", shell.paint / chromium.paint);
  printf("load average after: %s\n", LoadAverage().c_str());
  std::error_code ignored;
  std::filesystem::remove_all(work, ignored);
  return 0;
}
