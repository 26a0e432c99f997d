// Frames per second of a 1280x720 GIF capture with the Chromium engine, from
// the capture page's first painted frame to the GIF written: the built shell
// runs a page of the tests (tests/e2e/pages/capture.html) that captures the
// example capture page (an animated banner) with the example
// application's capture code, with 1, 2 and 4 hidden capture browsers
// sharing the frames. The capture page measures its own span (first frame
// handed over -> last browser's "video-finished" answered, which comes after
// the encoder has written the file) and the span until its browsers' last
// frame was taken (taken/s: the capture browsers' own rate, before the GIF
// encoder finishes); the whole run of the shell is timed too. "again"
// counts the frames the page had to paint again because the screencast
// never showed them: each costs the page a round trip, so the capture's
// rate swings with it from run to run.
//
// Beside each, the plain screencast rate of this machine, measured just
// before it and again just after it (the machine's load changes from minute
// to minute; "plain/s" is the mean of the two, and the two stand beside it,
// so a row whose load changed under it shows): headless
// Chromium, started and driven over its DevTools pipe by the benchmark
// itself (the engine's own command line and screencast parameters),
// showing the same capture page at the same size with its animations
// running, every frame acknowledged as soon as it arrives ("of plain":
// taken/s against it). Those frames are the compositor's alone. A capture
// changes the page itself for every frame it takes (it seeks the
// animations and sets the marker), and a frame that needs the page's own
// paint costs Chromium more: "page plain/s" is the same screencast with the
// page also changing its marker row in every animation frame, the most
// frames a capture browser could take on this machine ("of page plain").
//
// Usage, from the repository's root (it reads tools/, examples/ and
// tests/e2e/pages/):
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/bench_capture_gif [frames [browsers...]]
// (default 60 frames at 30 per second with 1, 2 and 4 browsers; needs
// Chromium).

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/chromium/chromium_engine_impl.h"
#include "runtime/chromium/chromium_process.h"
#include "runtime/chromium/devtools_pipe.h"
#include "tests/e2e/shell_session.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// A span in ms from the log lines the test page writes: after `before`
// in the line that begins with `line` ("Capture run: GIF of N frames
// written in M ms by B browsers", "Capture run: frames taken in T ms"); -1
// when there is none.
double LoggedSpanMs(const std::string& log, const std::string& line, const std::string& before) {
  const size_t at = log.find(line);
  if (at == std::string::npos) return -1;
  const size_t in = log.find(before, at);
  if (in == std::string::npos) return -1;
  return atof(log.c_str() + in + before.size());
}

// How long the plain screencast is counted, after a second of warm-up.
constexpr int kPlainSeconds = 5;
// The most any one step of driving plain Chromium may take (start, page
// load) before the measurement gives up.
constexpr int kPlainStepMs = 30000;

// What changes the capture page from one frame to the next while the plain
// screencast is counted.
enum class PlainChange {
  // Its CSS animations run: the compositor makes each new frame without
  // the page's main thread, as a playing animation does.
  kAnimations,
  // As kAnimations, and the page's main thread also changes the marker row
  // in every animation frame, as a capture does for each frame it takes:
  // each frame then needs the page's own paint, which is what a capture
  // browser can at most take.
  kPageEachFrame,
};

// Script that sets `change` going on the capture page (its marker setter).
const char* PlainChangeScript(PlainChange change) {
  switch (change) {
    case PlainChange::kAnimations:
      return "for (const a of document.getAnimations()) a.play();";
    case PlainChange::kPageEachFrame:
      return "for (const a of document.getAnimations()) a.play();"
             "let marked = 0;"
             "(function mark() { setMarker((marked++ % 250) + 1); requestAnimationFrame(mark); })();";
  }
  return "";
}

// The plain screencast rate (frames per second) of the capture page in
// `source`/examples/capture at `width` x `height`, changed by `change`; -1,
// with the reason on standard error, when it could not be measured.
double PlainScreencastRate(const std::string& source, const std::string& work, int width,
                           int height, PlainChange change) {
  using cef_runtime::Json;
  cef_runtime::ChromiumOptions options;
  options.program = cef_runtime::FindChromiumProgram();
  options.headless = true;
  // A profile of its own each time: the last one may still be locked.
  static int runs = 0;
  options.user_data_dir = work + "/plain-profile-" + std::to_string(++runs);
  // As the engine: Chromium does not start as root with its sandbox.
  options.no_sandbox = geteuid() == 0;
  int ends[2];
  if (options.program.empty() || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    fprintf(stderr, "plain screencast: no Chromium or no socket\n");
    return -1;
  }
  std::unique_ptr<cef_runtime::ChromiumProcess> chromium = cef_runtime::ChromiumProcess::Launch(
      cef_runtime::MakeChromiumCommandLine(options), ends[1], work + "/plain-chromium.txt");
  std::atomic<int> frames{0};
  std::atomic<bool> loaded{false};
  // Set before the screencast starts, read by the pipe's reader.
  std::string session;
  std::shared_ptr<cef_runtime::DevToolsPipe> pipe;
  std::weak_ptr<cef_runtime::DevToolsPipe> weak_pipe;
  pipe = std::make_shared<cef_runtime::DevToolsPipe>(
      ends[0],
      [&frames, &loaded, &weak_pipe](const std::string& method, Json params,
                                               const std::string& from) {
        if (method == "Page.loadEventFired") loaded = true;
        if (method != "Page.screencastFrame") return;
        ++frames;
        if (auto self = weak_pipe.lock()) {
          self->Send("Page.screencastFrameAck",
                     {{"sessionId", cef_runtime::IntMember(params, "sessionId")}}, from);
        }
      },
      [] {});
  weak_pipe = pipe;
  double rate = -1;
  Json result;
  const std::string page = "file://" + source + "/examples/capture/index.html?index=0";
  const char* failed = nullptr;
  if (!chromium) {
    failed = "Chromium did not start";
  } else if (!pipe->Call("Target.createTarget", {{"url", "about:blank"}, {"newWindow", true}}, "",
                         &result, kPlainStepMs)) {
    failed = "no page";
  } else if (!pipe->Call("Target.attachToTarget",
                         {{"targetId", cef_runtime::StringMember(result, "targetId")},
                          {"flatten", true}},
                         "", &result, kPlainStepMs)) {
    failed = "no session";
  } else {
    session = cef_runtime::StringMember(result, "sessionId");
    pipe->Call("Page.enable", Json::object(), session, &result, kPlainStepMs);
    pipe->Call("Emulation.setDeviceMetricsOverride",
               {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}},
               session, &result, kPlainStepMs);
    pipe->Call("Page.navigate", {{"url", page}}, session, &result, kPlainStepMs);
    const bool came = lwv_test::WaitUntil([&] { return loaded.load(); }, kPlainStepMs, 10);
    // The page's animations are paused until a capture seeks them: here
    // they run, so every frame of the screen shows a change.
    if (!came || !pipe->Call("Runtime.evaluate", {{"expression", PlainChangeScript(change)}},
                             session, &result, kPlainStepMs)) {
      failed = "the capture page did not load";
    } else {
      pipe->Send("Page.startScreencast", cef_runtime::ScreencastParams(width, height), session);
      std::this_thread::sleep_for(std::chrono::seconds(1));
      const int before = frames.load();
      const auto start = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(std::chrono::seconds(kPlainSeconds));
      const int counted = frames.load() - before;
      const double took =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      rate = counted / took;
      pipe->Call("Page.stopScreencast", Json::object(), session, &result, kPlainStepMs);
    }
  }
  if (failed) fprintf(stderr, "plain screencast: %s\n", failed);
  if (chromium) {
    pipe->Call("Browser.close", Json::object(), "", &result, kPlainStepMs);
    chromium->WaitForExit(kPlainStepMs);
  }
  pipe->Stop();
  return rate;
}

// One kind of plain rate, measured just before a capture and again just
// after it, so that together they meet the load the capture met (the
// machine's load changes from minute to minute).
struct PlainRate {
  double before = -1;
  double after = -1;
  // The mean of the two, or the one that could be measured.
  double Mean() const {
    return before > 0 && after > 0 ? (before + after) / 2 : std::max(before, after);
  }
};

}  // namespace

int main(int argc, char** argv) {
  using namespace lwv_e2e;
  // Each row as soon as it is measured, also into a file.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  const int frames = argc > 1 ? std::max(1, atoi(argv[1])) : 60;
  std::vector<int> counts;
  for (int i = 2; i < argc; ++i) counts.push_back(std::max(1, atoi(argv[i])));
  if (counts.empty()) counts = {1, 2, 4};
  std::string source, work;
  if (!SourceAndWorkFolders("lwv_bench_capture", &source, &work)) return 1;
  if (!getenv("DISPLAY")) {
    fprintf(stderr, "No X display: run under xvfb-run.\n");
    return 1;
  }

  // The machine's load, which the figures depend on.
  printf("load average: %s", ReadWholeFile("/proc/loadavg").c_str());
  printf("%d frames of %dx%d at 30 per second into one GIF; plain: the plain screencast of\n"
         "the capture page at %dx%d with its animations running, measured just before and\n"
         "just after each capture; page plain: the same with the page also changing its\n"
         "marker row in every frame, as a capture changes the page for every frame\n",
         frames, kWidth, kHeight, kWidth, kHeight + 1);
  printf("browsers   capture ms   frames/s   taken/s   plain/s   before/after   of plain"
         "   page plain/s   before/after   of page plain   again   whole run ms   GIF KiB\n");
  const auto plain_rate = [&source, &work](PlainChange change) {
    return PlainScreencastRate(source, work, kWidth, kHeight + 1, change);
  };
  int status = 0;
  for (size_t row = 0; row < counts.size(); ++row) {
    const int browsers = counts[row];
    PlainRate plain, page_plain;
    plain.before = plain_rate(PlainChange::kAnimations);
    page_plain.before = plain_rate(PlainChange::kPageEachFrame);
    // A folder of each row's own: the shell's log of an earlier row with
    // as many browsers is not read again.
    const std::string folder =
        work + "/row" + std::to_string(row + 1) + "-browsers" + std::to_string(browsers);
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
    const std::string log = ReadWholeFile(RunBrowserLog(folder));
    const double span = LoggedSpanMs(log, "Capture run: GIF of ", " written in ");
    const double taking = LoggedSpanMs(log, "Capture run: frames taken in ", " in ");
    // Frames the capture browsers could not take and the page painted again.
    const double again = LoggedSpanMs(log, "Capture run: frames taken in ", " ms, ");
    std::error_code ignored;
    const auto gif_size = std::filesystem::file_size(folder + "/documents/animation.gif", ignored);
    page_plain.after = plain_rate(PlainChange::kPageEachFrame);
    plain.after = plain_rate(PlainChange::kAnimations);
    if (exit_code != 0 || span <= 0 || ignored) {
      fprintf(stderr, "the capture with %d browser(s) failed; see %s\n", browsers, folder.c_str());
      status = 1;
      continue;
    }
    // Frames taken per second, and their share of each plain rate.
    const double taken = taking > 0 ? frames * 1000.0 / taking : 0;
    const auto share = [taken](const PlainRate& rate) {
      return rate.Mean() > 0 ? 100 * taken / rate.Mean() : 0.0;
    };
    printf("%8d %12.0f %10.1f %9.1f %9.1f %7.1f/%-6.1f %7.0f%% %14.1f %7.1f/%-6.1f %14.0f%% %7.0f"
           " %14.0f %9.0f\n",
           browsers, span, frames * 1000.0 / span, taken, plain.Mean(), plain.before, plain.after,
           share(plain), page_plain.Mean(), page_plain.before, page_plain.after, share(page_plain),
           again, whole, gif_size / 1024.0);
  }
  if (status == 0) {
    std::error_code ignored;
    std::filesystem::remove_all(work, ignored);
  }
  return status;
}
