// Measures the shell's audio loading of 10-minute WebM files (decoding to
// 48 kHz stereo 16-bit PCM, as a get-waveform request does) plus the
// waveform of the result, against ffmpeg decoding the same file to the same
// format (`ffmpeg -i FILE -f s16le -ar 48000 -ac 2 -`, its output read
// through a pipe and dropped). Each side's CPU time (all threads) is given
// beside its elapsed time, which a busy machine stretches.
//
// The files are made with ffmpeg on the first run and kept in the folder:
// Opus at 48 kHz, Vorbis at 44.1 kHz (resampled by the shell) in stereo and
// in mono, and Vorbis at 48 kHz, all but one stereo.
//
// The shell resamples on as many threads as the process may use (at most
// 8); run it under `taskset -c 0,1` for the figure on two cores (ffmpeg,
// started from it, inherits the same cores).
//
// Large sample buffers freed by one load serve the next (pcm_audio_samples.h),
// so each file's first round, which finds fewer of them kept (none for the
// first file), is also given beside the best.
//
// Usage: bench_webm_audio [folder] [rounds] [name] [shell]
//        (default folder $TMPDIR/lwv_bench_webm_audio, default 3 rounds;
//        with a name, only the files whose name contains it, as for a
//        profile of one kind of file; with "shell" after it, ffmpeg is not
//        run, so that a profile of the process holds the loads alone)
//
// A profile of the later rounds alone (the first round of a file is a
// profile of its own, with 1 round): with LWV_PERF_CONTROL set to perf's
// control and acknowledgement FIFOs, "CTL,ACK", the bench turns a
// `perf record -D -1 --control fifo:CTL,ACK` on after each file's first
// round and off before the next file's, e.g.
//   mkfifo /tmp/ctl /tmp/ack; LWV_PERF_CONTROL=/tmp/ctl,/tmp/ack perf record
//   -D -1 --control fifo:/tmp/ctl,/tmp/ack -g -- bench_webm_audio DIR 4 mono shell

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "shell/audio_video/pcm_audio_buffer.h"
#include "shell/core/rational_number.h"

extern char** environ;

namespace {

using lwv_shell::audio_video::PCMAudioBuffer;
using lwv_shell::core::RationalNumber;

constexpr int kWaveformPoints = 2000;

// Runs a program from an argument vector; its output is read and counted,
// or sent to /dev/null. Returns the exit status, -1 when it did not run;
// *cpu_seconds, when given, gets the program's user and system time.
int Run(const std::vector<std::string>& argv, size_t* output_bytes,
        double* cpu_seconds = nullptr) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  int pipe_fds[2] = {-1, -1};
  if (output_bytes != nullptr && pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output_bytes != nullptr) {
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (output_bytes != nullptr) {
    close(pipe_fds[1]);
    std::vector<char> buffer(1 << 16);
    *output_bytes = 0;
    for (ssize_t got; (got = read(pipe_fds[0], buffer.data(), buffer.size())) > 0;) {
      *output_bytes += static_cast<size_t>(got);
    }
    close(pipe_fds[0]);
  }
  if (spawned != 0) return -1;
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) return -1;
  if (cpu_seconds != nullptr) {
    *cpu_seconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 +
                   usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && info.st_size > 0;
}

// A 10-minute test signal: a slowly wobbling tone on the left, a steady
// tone with a beat on the right.
bool MakeFile(const std::string& path, int rate, const std::vector<std::string>& codec) {
  if (Exists(path)) return true;
  printf("making %s ...\n", path.c_str());
  fflush(stdout);
  std::vector<std::string> argv = {
      "ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
      "aevalsrc=exprs='0.4*sin(2*PI*(220+50*sin(t))*t)|0.3*sin(2*PI*330*t)*(0.6+0.4*sin(2*PI*0.5*t))'"
      ":s=" + std::to_string(rate) + ":d=600"};
  argv.insert(argv.end(), codec.begin(), codec.end());
  argv.push_back(path);
  return Run(argv, nullptr) == 0;
}

double Seconds(const std::function<bool()>& work) {
  const auto start = std::chrono::steady_clock::now();
  if (!work()) {
    fprintf(stderr, "a run failed\n");
    exit(1);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// User and system time of every thread of this process so far.
double ProcessCpuSeconds() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
}

// A hash of the loaded samples, to compare the output of two builds.
uint64_t Fnv1a(const int16_t* left, const int16_t* right, int frames) {
  uint64_t hash = 14695981039346656037ull;
  for (const int16_t* plane : {left, right}) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(plane);
    for (size_t i = 0; i < static_cast<size_t>(frames) * sizeof(int16_t); ++i) {
      hash = (hash ^ bytes[i]) * 1099511628211ull;
    }
  }
  return hash;
}

// Tells a perf record started with `--control fifo:CTL,ACK` to "enable" or
// "disable" its counting, when LWV_PERF_CONTROL is "CTL,ACK", and waits for
// its acknowledgement, so that what follows is counted or not.
void PerfControl(const char* command) {
  const char* control = getenv("LWV_PERF_CONTROL");
  if (control == nullptr || *control == '\0') return;
  const std::string fifos = control;
  const size_t comma = fifos.find(',');
  if (comma == std::string::npos) return;
  const int ctl = open(fifos.substr(0, comma).c_str(), O_WRONLY | O_CLOEXEC);
  const int ack = open(fifos.substr(comma + 1).c_str(), O_RDONLY | O_CLOEXEC);
  if (ctl >= 0 && ack >= 0) {
    const std::string line = std::string(command) + "\n";
    char reply[16];
    if (write(ctl, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
      (void)!read(ack, reply, sizeof(reply));
    }
  }
  if (ctl >= 0) close(ctl);
  if (ack >= 0) close(ack);
}

double Best(const std::vector<double>& values) {
  return *std::min_element(values.begin(), values.end());
}

void Compare(const char* name, const std::string& path, int rounds, bool with_ffmpeg) {
  std::vector<double> shell_s;
  std::vector<double> shell_cpu_s;
  std::vector<double> waveform_s;
  std::vector<double> ffmpeg_s;
  std::vector<double> ffmpeg_cpu_s;
  int frames = 0;
  uint64_t hash = 0;
  size_t ffmpeg_bytes = 0;
  for (int round = 0; round < rounds; ++round) {
    if (round == 1) PerfControl("enable");
    // Alternated, so that both see the same machine state.
    const double cpu_before = ProcessCpuSeconds();
    PCMAudioBuffer buffer;
    shell_s.push_back(Seconds([&] {
      const RationalNumber start(0, 1);
      const RationalNumber end(-1, 1);
      if (!buffer.Load(path.c_str(), &start, &end)) return false;
      frames = buffer.GetSampleCount();
      std::vector<int8_t> waveform;
      const auto waveform_start = std::chrono::steady_clock::now();
      const bool made = buffer.GetWaveformData(kWaveformPoints, &waveform);
      waveform_s.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - waveform_start)
              .count());
      return made;
    }));
    shell_cpu_s.push_back(ProcessCpuSeconds() - cpu_before);
    hash = Fnv1a(buffer.left_samples(), buffer.right_samples(), frames);
    if (!with_ffmpeg) continue;
    double ffmpeg_cpu = 0;
    ffmpeg_s.push_back(Seconds([&] {
      return Run({"ffmpeg", "-v", "error", "-i", path, "-f", "s16le", "-ar", "48000", "-ac", "2",
                  "-"},
                 &ffmpeg_bytes, &ffmpeg_cpu) == 0;
    }));
    ffmpeg_cpu_s.push_back(ffmpeg_cpu);
  }
  if (rounds > 1) PerfControl("disable");
  if (!with_ffmpeg) {
    printf("%-22s shell %7.3f s (cpu %7.3f s, first %7.3f s cpu %7.3f s, waveform %5.3f s, "
           "%d frames, hash %016llx)\n",
           name, Best(shell_s), Best(shell_cpu_s), shell_s[0], shell_cpu_s[0], Best(waveform_s),
           frames, static_cast<unsigned long long>(hash));
    fflush(stdout);
    return;
  }
  printf("%-22s shell %7.3f s (cpu %7.3f s, first %7.3f s cpu %7.3f s, waveform %5.3f s, "
         "%d frames, hash %016llx)   "
         "ffmpeg %7.3f s (cpu %7.3f s, %zu frames)   ratio %.2f (cpu %.2f)\n",
         name, Best(shell_s), Best(shell_cpu_s), shell_s[0], shell_cpu_s[0], Best(waveform_s), frames,
         static_cast<unsigned long long>(hash), Best(ffmpeg_s), Best(ffmpeg_cpu_s),
         ffmpeg_bytes / 4, Best(shell_s) / Best(ffmpeg_s), Best(shell_cpu_s) / Best(ffmpeg_cpu_s));
  fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const char* tmp = getenv("TMPDIR");
  const std::string folder =
      argc > 1 ? argv[1] : std::string(tmp && *tmp ? tmp : "/tmp") + "/lwv_bench_webm_audio";
  const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
  mkdir(folder.c_str(), 0777);
  struct File {
    const char* name;
    int rate;
    std::vector<std::string> codec;
  };
  const File files[] = {
      {"opus_48k_stereo_10min.webm", 48000, {"-c:a", "libopus", "-b:a", "128k"}},
      {"vorbis_44k_stereo_10min.webm", 44100, {"-c:a", "libvorbis", "-q:a", "4"}},
      {"vorbis_44k_mono_10min.webm", 44100, {"-ac", "1", "-c:a", "libvorbis", "-q:a", "4"}},
      {"vorbis_48k_stereo_10min.webm", 48000, {"-c:a", "libvorbis", "-q:a", "4"}},
  };
  for (const File& file : files) {
    if (!MakeFile(folder + "/" + file.name, file.rate, file.codec)) {
      fprintf(stderr, "could not make %s with ffmpeg\n", file.name);
      return 1;
    }
  }
  cpu_set_t cpus;
  const int cores = sched_getaffinity(0, sizeof(cpus), &cpus) == 0 ? CPU_COUNT(&cpus) : -1;
  double load[3] = {-1, -1, -1};
  getloadavg(load, 3);
  printf("best of %d rounds on %d cores, load average %.2f %.2f %.2f; shell = load to 48 kHz "
         "stereo s16 + %d-point waveform\n",
         rounds, cores, load[0], load[1], load[2], kWaveformPoints);
  const std::string only = argc > 3 ? argv[3] : "";
  const bool with_ffmpeg = !(argc > 4 && std::string(argv[4]) == "shell");
  for (const File& file : files) {
    if (std::string(file.name).find(only) == std::string::npos) continue;
    Compare(file.name, folder + "/" + file.name, rounds, with_ffmpeg);
  }
  getloadavg(load, 3);
  printf("load average at the end %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  return 0;
}
