/*
 * Checks the arguments of an AAC export and hands the work to encoder hooks that a subclass
 * supplies. Initialize records the path and the bitrate once, before InitializeInternal starts the
 * encoder; WriteSamples then cuts each write into pieces for WriteSamplesInternal.
 */
#include "shell/audio_video/aac_audio_exporter_base.h"

#include <algorithm>

#include "shell/core/logging.h"

namespace lwv_shell {
namespace audio_video {

namespace {

// Frames handed to the encoder per call at most.
constexpr int kMaxFramesPerWrite = 96000;

}  // namespace

AacAudioExporterBase::AacAudioExporterBase() = default;

AacAudioExporterBase::~AacAudioExporterBase() = default;

bool AacAudioExporterBase::Initialize(const char* path, int bitrate) {
  if (path == nullptr || path[0] == '\0') {
    LOG(ERROR) << "Failed to write audio: output path is empty.";
    return false;
  }
  // Only a successful check above can make the stored path non-empty, so a non-empty path marks an
  // earlier call; it stays set even when InitializeInternal fails, so a failed start cannot be
  // tried again.
  if (!output_path_.empty()) {
    LOG(ERROR) << "Failed to write audio to " << path
               << ": exporter already initialized to write to " << output_path_;
    return false;
  }
  if (bitrate <= 0) {
    LOG(ERROR) << "Failed to write audio: bitrate is not a positive number.";
    return false;
  }
  output_path_ = path;
  bitrate_ = bitrate;
  return InitializeInternal(output_path_.c_str(), bitrate_);
}

bool AacAudioExporterBase::WriteSamples(const int16_t* left, const int16_t* right, int count) {
  if (count <= 0 || left == nullptr || right == nullptr) {
    LOG(ERROR) << "Failed writing audio to "
               << (output_path_.empty() ? std::string("null") : output_path_)
               << ": invalid WriteSamples arguments. " << static_cast<const void*>(left) << " "
               << static_cast<const void*>(right) << " " << count;
    return false;
  }
  // Both planes advance by the same offset; 200000 frames go to the encoder as 96000, 96000 and
  // 8000.
  for (int written = 0; written < count;) {
    const int piece = std::min(count - written, kMaxFramesPerWrite);
    if (!WriteSamplesInternal(left + written, right + written, piece)) return false;
    written += piece;
  }
  return true;
}

}  // namespace audio_video
}  // namespace lwv_shell
