// The encoder of a mixed soundtrack into an AAC file: the argument checks
// and the cutting of long writes, around an encoder that a platform
// supplies. This platform supplies none (AvFactory creates no exporter).
//
// Used by one thread at a time: the thread that finishes a capture.

#ifndef SHELL_AUDIO_VIDEO_AAC_AUDIO_EXPORTER_BASE_H_
#define SHELL_AUDIO_VIDEO_AAC_AUDIO_EXPORTER_BASE_H_

#include <cstdint>
#include <string>

namespace lwv_shell {
namespace audio_video {

class AacAudioExporterBase {
 public:
  AacAudioExporterBase();
  virtual ~AacAudioExporterBase();
  AacAudioExporterBase(const AacAudioExporterBase&) = delete;
  AacAudioExporterBase& operator=(const AacAudioExporterBase&) = delete;

  // Keeps its own copy of the path and the bitrate (bits per second) and
  // starts the encoder. Refused for an empty path, a second call and a
  // bitrate that is not positive.
  bool Initialize(const char* path, int bitrate);

  // Encodes `count` frames of the two planes, handing them to the encoder
  // in pieces of at most 96000 frames; stops at the first failed piece.
  bool WriteSamples(const int16_t* left, const int16_t* right, int count);

  // Completes the file.
  virtual bool Finish() = 0;

 protected:
  virtual bool InitializeInternal(const char* path, int bitrate) = 0;
  virtual bool WriteSamplesInternal(const int16_t* left, const int16_t* right, int count) = 0;

  const std::string& output_path() const { return output_path_; }
  int bitrate() const { return bitrate_; }

 private:
  std::string output_path_;  // empty until initialised
  int bitrate_ = 0;
};

}  // namespace audio_video
}  // namespace lwv_shell

#endif  // SHELL_AUDIO_VIDEO_AAC_AUDIO_EXPORTER_BASE_H_
