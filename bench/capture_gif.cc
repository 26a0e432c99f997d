// Frames per second of a 1280x720 GIF capture with the Chromium engine, from
// the capture page's first painted frame to the GIF written: the built shell
// runs a page of the tests (tests/e2e/pages/capture.html) that captures the
// example capture page (an animated banner) with the example
// application's capture code, with 1, 2 and 4 hidden capture browsers
// sharing the frames. The capture page measures its own span (first frame
// handed over -> last browser's "video-finished" answered, which comes after
// the encoder has written the file); the whole run of the shell is timed
// too.
//
// Usage, from the repository's root (it reads tools/, examples/ and
// tests/e2e/pages/):
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/bench_capture_gif [frames]
// (default 60 frames at 30 per second; needs Chromium).

#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>

#include "tests/e2e/shell_session.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// The capture page's span in ms from the log line the test page writes
// ("Capture run: GIF of N frames written in M ms by B browsers"); -1 when
// there is none.
double CaptureSpanMs(const std::string& log) {
  const std::string marker = "Capture run: GIF of ";
  const size_t at = log.find(marker);
  if (at == std::string::npos) return -1;
  const size_t in = log.find(" written in ", at);
  if (in == std::string::npos) return -1;
  return atof(log.c_str() + in + 12);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace lwv_e2e;
  const int frames = argc > 1 ? std::max(1, atoi(argv[1])) : 60;
  std::string source, work;
  if (!SourceAndWorkFolders("lwv_bench_capture", &source, &work)) return 1;
  if (!getenv("DISPLAY")) {
    fprintf(stderr, "No X display: run under xvfb-run.\n");
    return 1;
  }

  printf("%d frames of %dx%d at 30 per second into one GIF\n", frames, kWidth, kHeight);
  printf("browsers   capture ms   frames/s   whole run ms   GIF KiB\n");
  int status = 0;
  for (int browsers : {1, 2, 4}) {
    const std::string folder = work + "/browsers" + std::to_string(browsers);
    std::ostringstream page;
    page << kTestPagesUrl << "capture.html?frames=" << frames << "&fps=30&width=" << kWidth
         << "&height=" << kHeight + 1 << "&browsers=" << browsers;
    StandInService stand_in;
    if (!MakeRunFolders(folder) ||
        !stand_in.Start(source, folder, ExamplesAndTestPages(source, page.str())) ||
        !WriteRunSettings(folder, {}, stand_in)) {
      fprintf(stderr, "could not prepare %s\n", folder.c_str());
      return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<ChildProcess> shell = StartShellRun(folder, stand_in, {});
    // The page closes the shell when the capture is done.
    const int exit_code = shell->WaitForExit(600000);
    const double whole = std::chrono::duration<double, std::milli>(
                             std::chrono::steady_clock::now() - start).count();
    const double span = CaptureSpanMs(ReadWholeFile(RunBrowserLog(folder)));
    std::error_code ignored;
    const auto gif_size = std::filesystem::file_size(folder + "/documents/animation.gif", ignored);
    if (exit_code != 0 || span <= 0 || ignored) {
      fprintf(stderr, "the capture with %d browser(s) failed; see %s\n", browsers, folder.c_str());
      status = 1;
      continue;
    }
    printf("%8d %12.0f %10.1f %14.0f %9.0f\n", browsers, span, frames * 1000.0 / span, whole,
           gif_size / 1024.0);
  }
  if (status == 0) {
    std::error_code ignored;
    std::filesystem::remove_all(work, ignored);
  }
  return status;
}
