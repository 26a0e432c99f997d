// The settings of one output file of a capture, filled by the capture page
// protocol from the start request and handed to an encoder by
// VideoEncoderBase::Initialize, which owns them from then on.
//
// The fields are plain data; IsValid is the one check an encoder makes
// before it uses them. Default values are deliberately invalid, so options
// that were never filled in are refused.

#ifndef SHELL_AUDIO_VIDEO_ENCODER_OPTIONS_H_
#define SHELL_AUDIO_VIDEO_ENCODER_OPTIONS_H_

#include <string>

#include "shell/core/rational_number.h"

namespace lwv_shell {
namespace audio_video {

class EncoderOptionsBase {
 public:
  EncoderOptionsBase() = default;
  virtual ~EncoderOptionsBase();

  // Output path not empty, width and height above 0, and a valid frame rate
  // above 0/1.
  virtual bool IsValid() const;

  std::string output_path;
  int width = 0;   // pixels
  int height = 0;  // pixels
  core::RationalNumber frame_rate;  // frames per second
  std::string metadata;  // text embedded in the output; empty for none
};

class GifEncoderOptions : public EncoderOptionsBase {
 public:
  // The base test, loop >= 0, dither 0..100 and a GIF colour count for
  // max_color.
  bool IsValid() const override;

  // Play count: 0 for ever, 1 once, n > 1 n times.
  int loop = 0;
  // Palette size of every frame.
  int max_color = 0;
  // Dithering level in percent.
  int dither = 0;
};

class H264VideoEncoderOptions : public EncoderOptionsBase {
 public:
  // The base test, a profile given and a bitrate >= 0.
  bool IsValid() const override;

  int profile = 0;  // 1 baseline, 2 main, 3 high
  int bitrate = 0;  // bits per second
};

// True for the palette sizes a GIF colour table can have: 2, 4, ..., 256.
bool IsValidGifColorCount(int count);

}  // namespace audio_video
}  // namespace lwv_shell

#endif  // SHELL_AUDIO_VIDEO_ENCODER_OPTIONS_H_
