// Decoding a time range of a media file into the shell's internal audio
// format: 48000 frames per second, two channels, signed 16-bit samples,
// delivered as interleaved little-endian frames (left, right; 4 bytes per
// frame) to a receiver as the decoding goes.

#ifndef SHELL_AUDIO_VIDEO_PCM_AUDIO_LOADER_H_
#define SHELL_AUDIO_VIDEO_PCM_AUDIO_LOADER_H_

#include <cstdint>
#include <string>

#include "shell/audio_video/pcm_audio_samples.h"
#include "shell/core/rational_number.h"

namespace lwv_shell {
namespace audio_video {

// Where a loader delivers its samples; called on the loading thread.
class PCMAudioSampleReceiverInterface {
 public:
  virtual ~PCMAudioSampleReceiverInterface() = default;

  // Appends byte_length bytes of interleaved frames; false refuses them and
  // ends the load.
  virtual bool AddSamples(const uint8_t* data, int byte_length) = 0;

  // Called once before the first AddSamples, when the loader knows how much
  // of the requested range the media holds: at most `frames` frames will
  // follow. Lets the receiver make room in advance; false (room could not
  // be made) ends the load.
  virtual bool ReserveFrames(int64_t frames) = 0;

  // For a loader that writes the samples in place (resampled audio)
  // instead of calling AddSamples: exchanges the receiver's planes, left
  // and right samples of equal length, with the given ones. The loader
  // takes the receiver's empty planes (with the room ReserveFrames made)
  // after ReserveFrames, and gives them back filled at the end. False, with
  // nothing exchanged, from a receiver that keeps no planes (the default)
  // or for planes of unequal or too great a length; the loader then calls
  // AddSamples.
  virtual bool SwapPlanes(SampleVector<int16_t>* /*left*/, SampleVector<int16_t>* /*right*/) {
    return false;
  }
};

// A time of a range for log lines: "numerator/denominator", or "null".
inline std::string TimeOrNullText(const core::RationalNumber* time) {
  return time == nullptr ? std::string("null") : time->ToString();
}

// Made for one load by the owner of the receiver, then deleted.
class PCMAudioLoaderInterface {
 public:
  virtual ~PCMAudioLoaderInterface() = default;

  // Decodes [start, end) seconds of the file's first audio track (end
  // kUndefinedTime: to the end of the media) into `receiver`. A start at
  // or after the media's end delivers nothing and succeeds. False (logged)
  // on failure; frames delivered before a failure stay with the receiver.
  virtual bool LoadAudioFile(const char* path, const core::RationalNumber* start,
                             const core::RationalNumber* end,
                             PCMAudioSampleReceiverInterface* receiver) = 0;
};

}  // namespace audio_video
}  // namespace lwv_shell

#endif  // SHELL_AUDIO_VIDEO_PCM_AUDIO_LOADER_H_
