// Decoded audio in the shell's internal format (48000 frames per second, two
// channels, signed 16 bits), stored as a left and a right plane of equal
// length.
//
// A buffer loads a time range of a media file through a PCM loader (it is
// the loader's receiver), reduces the audio to a waveform for the web
// application's audio display, and serves the audio mixer as clip store
// (gain ramps for fades) and as output (mixed float samples). Every
// failure is a false result with one ERROR line; nothing throws.
//
// Its users create it with new through their own factory seams and delete
// it after use. One thread at a time; the loader calls AddSamples on the
// thread that called Load.

#ifndef SHELL_AUDIO_VIDEO_PCM_AUDIO_BUFFER_H_
#define SHELL_AUDIO_VIDEO_PCM_AUDIO_BUFFER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "shell/audio_video/pcm_audio_loader.h"
#include "shell/audio_video/pcm_audio_samples.h"
#include "shell/core/rational_number.h"

namespace lwv_shell {
namespace audio_video {

class PCMAudioBuffer : public PCMAudioSampleReceiverInterface {
 public:
  PCMAudioBuffer();
  ~PCMAudioBuffer() override;
  PCMAudioBuffer(const PCMAudioBuffer&) = delete;
  PCMAudioBuffer& operator=(const PCMAudioBuffer&) = delete;

  // Appends interleaved little-endian frames (left, right; 4 bytes each).
  // The length must be positive and a multiple of 4, and the frames held
  // no more than announced (or the most a load holds).
  bool AddSamples(const uint8_t* data, int byte_length) override;

  // Makes room for the frames the loader announces, at most as many as the
  // range given to Load asked for (an hour for an open end). Room that
  // cannot be had is only logged: the planes then grow as samples come.
  // False (with an ERROR line) for more frames than a load holds at most;
  // otherwise AddSamples and SwapPlanes then refuse more frames than
  // announced.
  bool ReserveFrames(int64_t frames) override;

  // Exchanges the planes with the given ones when those are of equal
  // length, at most the frames announced (or the most a load holds).
  bool SwapPlanes(SampleVector<int16_t>* left, SampleVector<int16_t>* right) override;

  // Replaces the contents with the decoded range [start, end) of the file
  // (end kUndefinedTime: to the end of the media). Callers pass an end at
  // or after the start, or kUndefinedTime. A failed decoding leaves the
  // buffer empty; a refused path or a file no loader reads leaves it as it
  // was.
  virtual bool Load(const char* path, const core::RationalNumber* start,
                    const core::RationalNumber* end);

  // Replaces the contents with the given planes (of equal length), each
  // value clamped to the 16-bit range and cut toward zero; not-a-number
  // values become 0.
  virtual bool SetSamples(const std::vector<float>& left, const std::vector<float>& right);

  // Ramps the gain of the first fade_in_frames frames linearly from
  // in_start_gain (on frame 0) towards in_end_gain, and of the last
  // fade_out_frames frames from near out_start_gain to out_end_gain (on the
  // last frame). Gains are clamped to 0..1; overlapping fades both apply.
  virtual bool CreateFades(unsigned int fade_in_frames, unsigned int fade_out_frames,
                           float in_start_gain, float in_end_gain, float out_start_gain,
                           float out_end_gain);

  // The number of frames.
  int GetSampleCount() const;

  // Appends 4 x points waveform bytes: the left channel's `points` pairs of
  // (minimum, maximum), then the right channel's; each value a signed 8-bit
  // reduction of a 16-bit sample. 1 <= points <= GetSampleCount().
  bool GetWaveformData(int points, std::vector<int8_t>* out) const;
  // The same, each channel's 2 x points bytes to its own vector.
  bool GetWaveformData(int points, std::vector<int8_t>* left_out,
                       std::vector<int8_t>* right_out) const;

  // The planes, GetSampleCount() samples each.
  const int16_t* left_samples() const { return left_.data(); }
  const int16_t* right_samples() const { return right_.data(); }

 protected:
  // The loader for the source path by the WebM rule (av_factory_webm.h),
  // owned by the caller; null when no loader reads the file.
  virtual PCMAudioLoaderInterface* CreatePCMAudioLoader();

 private:
  void LogLoadError(const char* message, const char* path, const core::RationalNumber* start,
                    const core::RationalNumber* end) const;
  void Clear();

  SampleVector<int16_t> left_;
  SampleVector<int16_t> right_;
  std::string source_path_;
  // The most frames the current Load makes room for in advance.
  int64_t room_limit_ = 0;
  // The most frames the buffer takes from its loader: what the loader
  // announced, or the most a load holds before it announces.
  int64_t frame_limit_;
};

}  // namespace audio_video
}  // namespace lwv_shell

#endif  // SHELL_AUDIO_VIDEO_PCM_AUDIO_BUFFER_H_
