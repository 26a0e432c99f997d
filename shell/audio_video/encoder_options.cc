/*
 * Validates encoder options, with the base checks shared by every output and each kind adding its
 * own ranges.
 */
#include "shell/audio_video/encoder_options.h"

#include <algorithm>
#include <iterator>

namespace lwv_shell {
namespace audio_video {

EncoderOptionsBase::~EncoderOptionsBase() = default;

bool EncoderOptionsBase::IsValid() const {
  // The comparison with 0/1 rejects a zero or negative rate.
  return !output_path.empty() && width > 0 && height > 0 && frame_rate.IsValid() &&
         frame_rate > core::RationalNumber(0, 1);
}

bool GifEncoderOptions::IsValid() const {
  return EncoderOptionsBase::IsValid() && loop >= 0 && dither >= 0 && dither <= 100 &&
         IsValidGifColorCount(max_color);
}

bool H264VideoEncoderOptions::IsValid() const {
  return EncoderOptionsBase::IsValid() && profile != 0 && bitrate >= 0;
}

bool IsValidGifColorCount(int count) {
  // Only powers of two from 2 to 256 pass; 3 or 512 are refused.
  static const int kCounts[] = {2, 4, 8, 16, 32, 64, 128, 256};
  return std::find(std::begin(kCounts), std::end(kCounts), count) != std::end(kCounts);
}

}  // namespace audio_video
}  // namespace lwv_shell
