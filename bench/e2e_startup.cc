// How long the shell takes, as the user starts it with the Chromium engine,
// to show the example web application: the built executable is started
// against the stand-in for the static-content service (as scripts/run
// does), from fresh folders each run, and these moments are measured from
// the start of the process:
//   window   the shell's top-level window can be seen
//   paint    the window shows the example's header (its first paint)
//   loaded   the example has called webAppHasLoaded (it stores the time
//            right after, in its "last-opened" preference)
//   closed   the close button was pressed -> the process has ended
// Per run and the medians are printed.
//
// Usage, from the repository's root (it reads tools/ and examples/):
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/bench_e2e_startup [runs]
// (default 5; needs Chromium).

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/shell_session.h"
// Last: it undefines Xlib's clashing macros.
#include "tests/e2e/x11_session.h"

namespace {

using Clock = std::chrono::steady_clock;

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

struct Phases {
  double window = -1;
  double paint = -1;
  double loaded = -1;
  double closed = -1;
};

// One run in `folder`; false when the shell did not get that far.
bool RunOnce(const std::string& folder, const lwv_e2e::StandInService& stand_in,
             lwv_e2e::XSession* x, Phases* phases) {
  using namespace lwv_e2e;
  if (!MakeRunFolders(folder) || !WriteRunSettings(folder, {}, stand_in)) return false;
  const int64_t start_epoch = EpochMs();
  const Clock::time_point start = Clock::now();
  std::unique_ptr<ChildProcess> shell = StartShellRun(folder, stand_in, {});
  unsigned long window = 0;
  if (!WaitUntil([&] { return (window = x->FindTopLevelWindow(shell->pid())) != 0; }, 30000, 5)) {
    return false;
  }
  phases->window = Ms(start, Clock::now());
  uint32_t color = 0;
  if (!WaitUntil([&] {
        return x->ReadPixel(window, 4, 4, &color) && color == kExampleHeaderColor;
      }, 30000, 2)) {
    return false;
  }
  phases->paint = Ms(start, Clock::now());
  // The preference is saved shortly after the page sets it.
  std::string loaded;
  WaitUntil([&] {
    loaded = SettingValue(ReadWholeFile(RunSettingsFile(folder)), "ExampleApp", "last-opened");
    return !loaded.empty();
  }, 30000, 20);
  if (!loaded.empty()) phases->loaded = static_cast<double>(atoll(loaded.c_str()) - start_epoch);
  const Clock::time_point close = Clock::now();
  x->SendDeleteWindow(window);
  if (shell->WaitForExit(30000) != 0) return false;
  phases->closed = Ms(close, Clock::now());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace lwv_e2e;
  const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
  std::string source, work;
  if (!SourceAndWorkFolders("lwv_bench_e2e", &source, &work)) return 1;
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

  std::vector<Phases> all;
  printf("run   window ms   paint ms   loaded ms   closed ms\n");
  for (int run = 0; run < runs; ++run) {
    Phases phases;
    const std::string folder = work + "/run" + std::to_string(run);
    if (!RunOnce(folder, stand_in, &x, &phases)) {
      fprintf(stderr, "run %d failed; see %s\n", run, folder.c_str());
      return 1;
    }
    printf("%3d %10.0f %10.0f %11.0f %11.0f\n", run, phases.window, phases.paint, phases.loaded,
           phases.closed);
    all.push_back(phases);
  }
  auto median = [&](double Phases::*field) {
    std::vector<double> values;
    for (const Phases& p : all) values.push_back(p.*field);
    return Median(values);
  };
  printf("median %7.0f %10.0f %11.0f %11.0f\n", median(&Phases::window), median(&Phases::paint),
         median(&Phases::loaded), median(&Phases::closed));
  std::error_code ignored;
  std::filesystem::remove_all(work, ignored);
  return 0;
}
