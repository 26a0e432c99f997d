// Renders an audio mix (the soundtrack of an exported video) chunk by chunk
// into 48000 Hz stereo PCM.
//
// The mix is described by the audio mix JSON: an object with "outputFile"
// (URL-encoded path), "volumeMultiplier" (>= 0), "mixStartTime" and
// "mixEndTime" (rational times in seconds, {"numerator", "denominator"})
// and "clips", an array of objects with "source" (URL-encoded path),
// "startTime" (on the mix timeline), "inTime" (in the source), "duration",
// "fadeInDuration", "fadeOutDuration", "volumeMultiplier" and optionally
// "volumeEnvelope", an array of Bezier segments {"c0".."c3": {"time" (ms
// in the source), "decibels"}}.
//
// A mixer is initialised once and then mixed forward from the mix start to
// the mix end; each chunk loads the overlapping part of every clip, applies
// its fades, volume and envelope, sums the clips and scales the sum by the
// mix volume. A failed chunk leaves the mix where it was.
//
// Used by one thread at a time (the thread that finishes a capture).

#ifndef SHELL_AUDIO_VIDEO_AUDIO_MIXER_H_
#define SHELL_AUDIO_VIDEO_AUDIO_MIXER_H_

#include <string>
#include <vector>

#include "shell/audio_video/volume_envelope_segment.h"
#include "shell/core/json.h"
#include "shell/core/rational_number.h"

namespace lwv_shell {
namespace audio_video {

class PCMAudioBuffer;

struct AudioClip {
  std::string source;  // decoded path
  // Seconds: end = start + duration on the mix timeline, out = in + duration
  // in the source.
  core::RationalNumber start;
  core::RationalNumber end;
  core::RationalNumber in;
  core::RationalNumber out;
  core::RationalNumber fade_in;
  core::RationalNumber fade_out;
  float volume = 1.0f;
  std::vector<VolumeEnvelopeSegment> envelope;
};

class AudioMixer {
 public:
  AudioMixer();
  virtual ~AudioMixer();
  AudioMixer(const AudioMixer&) = delete;
  AudioMixer& operator=(const AudioMixer&) = delete;

  // Reads the mix JSON. Refused after a successful call; a failed call
  // leaves the mixer uninitialised and may be retried.
  virtual bool Initialize(const char* mix_json);

  // Renders the next chunk of at most `chunk` seconds (kUndefinedTime: all
  // that is left) into `out` and returns the seconds rendered: 0/1 once the
  // mix is complete, -1/1 on failure.
  virtual core::RationalNumber Mix(core::RationalNumber chunk, PCMAudioBuffer* out);

 protected:
  // A new buffer for loading clips, deleted by the mixer.
  virtual PCMAudioBuffer* CreatePCMAudioBuffer();

 private:
  // What a successful parse gives.
  struct ParsedMix {
    std::string output_file;
    float volume = 1.0f;
    core::RationalNumber start;
    core::RationalNumber end;
    std::vector<AudioClip> clips;
  };

  bool ParseMixJson(const char* json, ParsedMix* mix) const;
  bool ParseClips(const core::json& clips, std::vector<AudioClip>* out) const;
  bool ParseClip(const core::json& element, AudioClip* clip) const;
  bool ValidateClip(const AudioClip& clip) const;
  std::string ParseSourcePath(const std::string& text) const;
  // Adds the part of `clip` that falls into [chunk_start, chunk_end) to the
  // chunk's planes.
  bool MixClip(const AudioClip& clip, const core::RationalNumber& chunk_start,
               const core::RationalNumber& chunk_end, PCMAudioBuffer* clip_buffer,
               std::vector<float>* left, std::vector<float>* right) const;

  bool initialized_ = false;
  std::string output_file_;
  float volume_ = 1.0f;
  core::RationalNumber mix_start_;
  core::RationalNumber mix_end_;
  core::RationalNumber current_time_;
  std::vector<AudioClip> clips_;
};

}  // namespace audio_video
}  // namespace lwv_shell

#endif  // SHELL_AUDIO_VIDEO_AUDIO_MIXER_H_
