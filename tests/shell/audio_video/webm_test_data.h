// The WebM fixtures of tests/shell/audio_video/testdata (see the README
// there) and the reference decoding of a file with ffmpeg, for the tests of
// the WebM readers, the PCM loader and buffer, and the mixer.

#ifndef TESTS_SHELL_AUDIO_VIDEO_WEBM_TEST_DATA_H_
#define TESTS_SHELL_AUDIO_VIDEO_WEBM_TEST_DATA_H_

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "shell/core/json.h"
#include "tests/support/run_program.h"

namespace lwv_test {

inline std::string TestDataPath(const std::string& name) {
  return std::string(LWV_SOURCE_DIR) + "/tests/shell/audio_video/testdata/" + name;
}

// Interleaved 48000 Hz stereo 16-bit samples.
using StereoSamples = std::vector<int16_t>;

// ffmpeg's decoding of the file to 48000 Hz stereo s16. Mono is copied to
// both channels at full level, as the shell does (ffmpeg's own upmix would
// lower it by 3 dB). Opus is decoded with libopus: ffmpeg's built-in Opus
// decoder brings speech-mode (SILK) frames to 48000 Hz with a resampler of
// its own, which shifts their phase.
// `pan`, when given, is ffmpeg's pan filter that makes the two channels.
inline StereoSamples FfmpegDecode(const std::string& path, bool mono, bool opus,
                                  const char* pan = nullptr) {
  std::vector<std::string> argv = {"ffmpeg", "-v", "error"};
  if (opus) argv.insert(argv.end(), {"-c:a", "libopus"});
  argv.insert(argv.end(), {"-i", path});
  if (mono) pan = "pan=stereo|c0=c0|c1=c0";
  if (pan) argv.insert(argv.end(), {"-af", pan});
  argv.insert(argv.end(), {"-f", "s16le", "-ar", "48000", "-ac", "2", "-"});
  std::string output;
  if (RunProgram(argv, std::string(), &output) != 0) return StereoSamples();
  StereoSamples samples(output.size() / sizeof(int16_t));
  memcpy(samples.data(), output.data(), samples.size() * sizeof(int16_t));
  return samples;
}

// test[i] compared with reference[i - lag] (both interleaved), over the
// frames both hold.
struct Alignment {
  int lag = 0;
  double snr_db = 0;
};

// Signal-to-noise ratio in dB of `test` against `reference` at `lag`
// frames, over the test frames [first, last) that both hold.
inline double SnrDb(const StereoSamples& reference, const StereoSamples& test, int lag,
                    int64_t first = 0, int64_t last = INT64_MAX) {
  const int64_t ref_frames = static_cast<int64_t>(reference.size() / 2);
  const int64_t end = std::min<int64_t>({last, static_cast<int64_t>(test.size() / 2),
                                         ref_frames + lag});
  double signal = 0;
  double noise = 0;
  for (int64_t i = std::max<int64_t>(first, lag); i < end; ++i) {
    for (int c = 0; c < 2; ++c) {
      const double r = reference[2 * (i - lag) + c];
      const double t = test[2 * i + c];
      signal += r * r;
      noise += (r - t) * (r - t);
    }
  }
  if (noise == 0) return 200;
  return 10 * std::log10(signal / noise);
}

// The lag within [-max_lag, max_lag] frames that matches best, found on a
// window in the middle of the test samples, with the SNR over everything.
inline Alignment Align(const StereoSamples& reference, const StereoSamples& test, int max_lag) {
  const int64_t middle = static_cast<int64_t>(test.size() / 4);
  Alignment best;
  double best_window_snr = -1e9;
  for (int lag = -max_lag; lag <= max_lag; ++lag) {
    const double snr = SnrDb(reference, test, lag, middle, middle + 4800);
    if (snr > best_window_snr) {
      best_window_snr = snr;
      best.lag = lag;
    }
  }
  best.snr_db = SnrDb(reference, test, best.lag);
  return best;
}

// What ffprobe says about a file's first audio and first video stream.
struct ProbedFacts {
  double duration = -1;  // seconds
  bool has_audio = false;
  int sample_rate = 0;
  int channels = 0;
  bool has_video = false;
  int width = 0;
  int height = 0;
  std::string frame_rate;  // "numerator/denominator"
};

inline ProbedFacts Probe(const std::string& path) {
  std::string output;
  ProbedFacts facts;
  if (RunProgram({"ffprobe", "-v", "error", "-show_entries",
                  "format=duration:stream=codec_type,sample_rate,channels,width,height,"
                  "r_frame_rate",
                  "-of", "json", path},
                 "", &output) != 0) {
    return facts;
  }
  using lwv_shell::core::json;
  const json root = json::parse(output, nullptr, false);
  if (!root.is_object()) return facts;
  if (root.contains("format") && root["format"].contains("duration")) {
    facts.duration = std::stod(root["format"]["duration"].get<std::string>());
  }
  if (!root.contains("streams")) return facts;
  for (const json& stream : root["streams"]) {
    const std::string type = stream.value("codec_type", "");
    if (type == "audio" && !facts.has_audio) {
      facts.has_audio = true;
      facts.sample_rate = std::stoi(stream.value("sample_rate", "0"));
      facts.channels = stream.value("channels", 0);
    } else if (type == "video" && !facts.has_video) {
      facts.has_video = true;
      facts.width = stream.value("width", 0);
      facts.height = stream.value("height", 0);
      facts.frame_rate = stream.value("r_frame_rate", "");
    }
  }
  return facts;
}

}  // namespace lwv_test

#endif  // TESTS_SHELL_AUDIO_VIDEO_WEBM_TEST_DATA_H_
