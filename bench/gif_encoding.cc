// The shell's GIF encoder (frame queue, writer thread, up to eight quantizer
// threads) against ffmpeg's palettegen/paletteuse on the same 1280x720
// frames, with the same palette size (256 per frame) and Floyd-Steinberg
// dithering at full strength. Prints frames per second of each, their
// ratio, the mean PSNR of each GIF against the source frames and the peak
// resident memory of each encoding process.
//
// ffmpeg runs twice: with a palette per frame (stats_mode=single, new=1),
// which is what the shell's encoder makes, and with its usual single
// palette for the whole animation. The ratio is taken against the first.
//
// Usage: bench_gif_encoding [work folder] [frames] [runs]   (defaults:
// $TMPDIR or /tmp, 120, 3). Both sides read the raw frames from one file in
// the work folder and are timed from their process start to their exit.
// The shell and ffmpeg with a palette per frame run `runs` times and their
// fastest run counts; the much slower single-palette run, for reference
// only, runs once, and not at all with runs 1 (for long animations).

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "shell/audio_video/encoding_frame_queue.h"
#include "shell/audio_video/gif_encoder.h"
#include "shell/core/synchronization.h"
#include "shell/linux/file_io_manager.h"
#include "tests/shell/audio_video/gif_test_support.h"

namespace {

using lwv_shell::audio_video::EncodingFrameQueue;
using lwv_shell::audio_video::GifEncoder;
using lwv_shell::audio_video::GifEncoderOptions;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr size_t kFrameSize = static_cast<size_t>(kWidth) * kHeight * 4;
constexpr int kRuns = 3;

struct Timing {
  bool ok = false;
  double seconds = 0;      // elapsed
  double cpu_seconds = 0;  // user and system time of every thread
  long peak_kib = 0;
};

double Seconds(const struct timeval& time) { return time.tv_sec + time.tv_usec / 1e6; }

// Runs `child` in a forked process and times it to its exit; the peak
// resident memory is the child's own.
Timing TimeChild(const std::function<int()>& child) {
  Timing timing;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return timing;
  if (pid == 0) _exit(child());
  int status = 0;
  struct rusage usage = {};
  if (wait4(pid, &status, 0, &usage) != pid) return timing;
  timing.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  timing.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  timing.peak_kib = usage.ru_maxrss;
  timing.cpu_seconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  return timing;
}

Timing Fastest(const std::function<int()>& child, int runs = kRuns) {
  Timing best;
  for (int run = 0; run < runs; ++run) {
    const Timing timing = TimeChild(child);
    if (!timing.ok) return timing;
    if (!best.ok || timing.seconds < best.seconds) best = timing;
  }
  return best;
}

int RunProgram(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  return 127;
}

// The capture as the shell runs it: every frame read from the raw file and
// stored into the queue, sent again while the queue is busy.
int EncodeWithShell(const std::string& raw_path, int frames, const std::string& gif_path) {
  const int fd = open(raw_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  CefRefPtr<lwv_shell::file_io::FileIOManager> files = new lwv_shell::file_io::FileIOManager();
  EncodingFrameQueue queue(EncodingFrameQueue::kMaxBuffers);
  GifEncoder encoder(files, &queue, 500000);
  GifEncoderOptions* options = new GifEncoderOptions();
  options->output_path = gif_path;
  options->width = kWidth;
  options->height = kHeight;
  options->frame_rate = lwv_shell::core::RationalNumber(30, 1);
  options->loop = 0;
  options->max_color = 256;
  options->dither = 100;
  options->metadata = "bench";
  if (!encoder.Initialize(options)) return 1;
  std::vector<uint8_t> frame(kFrameSize);
  for (int i = 0; i < frames; ++i) {
    if (pread(fd, frame.data(), kFrameSize, static_cast<off_t>(i) * kFrameSize) !=
        static_cast<ssize_t>(kFrameSize)) {
      return 1;
    }
    lwv_shell::audio_video::StoreFrameResult result;
    while ((result = encoder.StoreFrame(i, frame.data(), static_cast<int>(kFrameSize))) ==
           lwv_shell::audio_video::STORE_FRAME_BUSY) {
      lwv_shell::core::SleepMs(1);
    }
    if (result != lwv_shell::audio_video::STORE_FRAME_STORED) return 1;
  }
  encoder.Finish(lwv_shell::audio_video::FINISH_COMPLETE);
  close(fd);
  return encoder.GetState() == lwv_shell::audio_video::ENCODER_FINISHED ? 0 : 1;
}

int EncodeWithFfmpeg(const std::string& raw_path, const std::string& gif_path,
                     bool palette_per_frame) {
  const std::string filter =
      palette_per_frame
          ? "split[a][b];[a]palettegen=max_colors=256:stats_mode=single[p];"
            "[b][p]paletteuse=dither=floyd_steinberg:new=1"
          : "split[a][b];[a]palettegen=max_colors=256[p];"
            "[b][p]paletteuse=dither=floyd_steinberg";
  return RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgra", "-s",
                     std::to_string(kWidth) + "x" + std::to_string(kHeight), "-framerate", "30",
                     "-i", raw_path, "-filter_complex", filter, "-loop", "0", gif_path});
}

// The mean PSNR of the GIF's frames against the raw frames; -1 when the
// GIF does not hold exactly `frames` frames that giflib can composite
// (frames that restore the background or the previous picture are not
// composited here and count as unreadable).
double MeanPsnr(const std::string& gif_path, const std::string& raw_path, int frames) {
  lwv_test::DecodedGif gif;
  if (!lwv_test::ReadGif(gif_path, &gif) || static_cast<int>(gif.frames.size()) != frames) {
    return -1;
  }
  const int fd = open(raw_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  std::vector<uint8_t> source(kFrameSize);
  double sum = 0;
  for (int i = 0; i < frames; ++i) {
    const lwv_test::DecodedGifFrame& frame = gif.frames[static_cast<size_t>(i)];
    if (frame.disposal > DISPOSE_DO_NOT ||
        pread(fd, source.data(), kFrameSize, static_cast<off_t>(i) * kFrameSize) !=
            static_cast<ssize_t>(kFrameSize)) {
      close(fd);
      return -1;
    }
    sum += lwv_test::Psnr(source.data(), frame.rgb.data(), static_cast<size_t>(kWidth) * kHeight);
  }
  close(fd);
  return sum / frames;
}

void Report(const char* name, const Timing& timing, int frames, double psnr) {
  if (!timing.ok) {
    printf("%-28s failed\n", name);
    return;
  }
  printf("%-28s %6.2f s (cpu %6.2f s)  %5.1f frames/s  mean PSNR %5.2f dB  peak memory %6.1f MiB\n",
         name, timing.seconds, timing.cpu_seconds, frames / timing.seconds, psnr,
         timing.peak_kib / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  const char* tmp = getenv("TMPDIR");
  const std::string work_root = argc > 1 ? argv[1] : (tmp && *tmp ? tmp : "/tmp");
  const int frames = argc > 2 ? atoi(argv[2]) : 120;
  const int runs = argc > 3 ? atoi(argv[3]) : kRuns;
  if (frames <= 0 || runs <= 0) {
    fprintf(stderr, "usage: %s [work folder] [frames] [runs]\n", argv[0]);
    return 2;
  }
  std::string work = work_root + "/bench_gif_XXXXXX";
  if (!mkdtemp(&work[0])) {
    perror("mkdtemp");
    return 1;
  }
  const std::string raw_path = work + "/frames.bgra";
  const std::string shell_gif = work + "/shell.gif";
  const std::string ffmpeg_gif = work + "/ffmpeg.gif";
  const std::string ffmpeg_global_gif = work + "/ffmpeg_global.gif";

  FILE* raw = fopen(raw_path.c_str(), "wb");
  for (int i = 0; raw && i < frames; ++i) {
    const std::vector<uint8_t> frame = lwv_test::MakeSyntheticFrame(kWidth, kHeight, i);
    if (fwrite(frame.data(), 1, frame.size(), raw) != frame.size()) break;
  }
  if (!raw || fclose(raw) != 0) {
    fprintf(stderr, "cannot write %s\n", raw_path.c_str());
    return 1;
  }
  printf("%d frames of %dx%d, 256 colours per frame, Floyd-Steinberg dithering\n", frames, kWidth,
         kHeight);
  // Both sides share the machine with whatever else runs: its load goes
  // with the figures.
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) == 3) {
    printf("load average before: %.2f %.2f %.2f on %ld cores\n", load[0], load[1], load[2],
           sysconf(_SC_NPROCESSORS_ONLN));
  }

  const Timing shell =
      Fastest([&] { return EncodeWithShell(raw_path, frames, shell_gif); }, runs);
  const Timing ffmpeg =
      Fastest([&] { return EncodeWithFfmpeg(raw_path, ffmpeg_gif, true); }, runs);
  const Timing ffmpeg_global =
      runs > 1 ? Fastest([&] { return EncodeWithFfmpeg(raw_path, ffmpeg_global_gif, false); }, 1)
               : Timing();

  const double shell_psnr = shell.ok ? MeanPsnr(shell_gif, raw_path, frames) : -1;
  const double ffmpeg_psnr = ffmpeg.ok ? MeanPsnr(ffmpeg_gif, raw_path, frames) : -1;
  const double global_psnr = ffmpeg_global.ok ? MeanPsnr(ffmpeg_global_gif, raw_path, frames) : -1;
  Report("shell GifEncoder", shell, frames, shell_psnr);
  Report("ffmpeg, palette per frame", ffmpeg, frames, ffmpeg_psnr);
  if (runs > 1) Report("ffmpeg, one palette", ffmpeg_global, frames, global_psnr);
  if (shell.ok && ffmpeg.ok) {
    printf("speed ratio shell / ffmpeg (palette per frame): %.2f   PSNR difference: %+.2f dB\n",
           ffmpeg.seconds / shell.seconds, shell_psnr - ffmpeg_psnr);
  }
  if (shell.ok && ffmpeg_global.ok) {
    printf("speed ratio shell / ffmpeg (one palette):       %.2f   PSNR difference: %+.2f dB\n",
           ffmpeg_global.seconds / shell.seconds, shell_psnr - global_psnr);
  }

  for (const std::string& path : {raw_path, shell_gif, ffmpeg_gif, ffmpeg_global_gif}) {
    unlink(path.c_str());
  }
  rmdir(work.c_str());
  return shell.ok && ffmpeg.ok ? 0 : 1;
}
