// What each kind of encoder options accepts.

#include "shell/audio_video/encoder_options.h"

#include <gtest/gtest.h>

#include <functional>

namespace lwv_shell {
namespace audio_video {
namespace {

// Checks which field values make the GIF and H.264 encoder options report themselves valid.
// ValidGifOptions builds a GIF baseline that passes, and each GIF row changes one field of a fresh
// copy of it, so a failing row points at one field. The H.264 test fills every field but profile
// and bitrate itself, then zeroes the width of each row to show that a bad size fails whatever
// those two hold.
GifEncoderOptions ValidGifOptions() {
  GifEncoderOptions options;
  options.output_path = "/tmp/out.gif";
  options.width = 640;
  options.height = 480;
  options.frame_rate = core::RationalNumber(30, 1);
  options.loop = 0;
  options.max_color = 256;
  options.dither = 100;
  return options;
}

TEST(EncoderOptionsTest, GifOptions) {
  // A row names its case for the trace, changes the baseline through change, and gives the IsValid
  // answer it expects. Together the rows keep dither within 0 to 100 and loop at 0 or more, and
  // they accept 2, 128 and 256 colours but not 1, 100 or 512.
  struct Case {
    const char* name;
    std::function<void(GifEncoderOptions*)> change;
    bool valid;
  } const cases[] = {
      {"as filled", [](GifEncoderOptions*) {}, true},
      {"no output path", [](GifEncoderOptions* o) { o->output_path.clear(); }, false},
      {"zero width", [](GifEncoderOptions* o) { o->width = 0; }, false},
      {"negative height", [](GifEncoderOptions* o) { o->height = -1; }, false},
      {"zero frame rate", [](GifEncoderOptions* o) { o->frame_rate = {0, 1}; }, false},
      {"negative frame rate", [](GifEncoderOptions* o) { o->frame_rate = {-30, 1}; }, false},
      {"invalid frame rate", [](GifEncoderOptions* o) { o->frame_rate = {30, 0}; }, false},
      {"fractional frame rate", [](GifEncoderOptions* o) { o->frame_rate = {30000, 1001}; },
       true},
      {"metadata is optional", [](GifEncoderOptions* o) { o->metadata = "x"; }, true},
      {"loop three times", [](GifEncoderOptions* o) { o->loop = 3; }, true},
      {"negative loop", [](GifEncoderOptions* o) { o->loop = -1; }, false},
      {"no dithering", [](GifEncoderOptions* o) { o->dither = 0; }, true},
      {"dither 101", [](GifEncoderOptions* o) { o->dither = 101; }, false},
      {"dither -1", [](GifEncoderOptions* o) { o->dither = -1; }, false},
      {"2 colours", [](GifEncoderOptions* o) { o->max_color = 2; }, true},
      {"128 colours", [](GifEncoderOptions* o) { o->max_color = 128; }, true},
      {"1 colour", [](GifEncoderOptions* o) { o->max_color = 1; }, false},
      {"100 colours", [](GifEncoderOptions* o) { o->max_color = 100; }, false},
      {"512 colours", [](GifEncoderOptions* o) { o->max_color = 512; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh baseline for each row keeps one row's change from leaking into the next.
    GifEncoderOptions options = ValidGifOptions();
    c.change(&options);
    EXPECT_EQ(options.IsValid(), c.valid);
  }
  // Default-constructed options fail, so a caller cannot rely on the defaults alone.
  EXPECT_FALSE(GifEncoderOptions().IsValid());
}

TEST(EncoderOptionsTest, H264Options) {
  struct Case {
    int profile;
    int bitrate;
    bool valid;
  } const cases[] = {
      {1, 0, true}, {3, 4000000, true}, {0, 4000000, false}, {2, -1, false},
  };
  // Profile 0 and bitrate -1 are refused, while bitrate 0 passes.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.profile << " " << c.bitrate);
    H264VideoEncoderOptions options;
    options.output_path = "/tmp/out.mp4";
    options.width = 1280;
    options.height = 720;
    options.frame_rate = core::RationalNumber(25, 1);
    options.profile = c.profile;
    options.bitrate = c.bitrate;
    EXPECT_EQ(options.IsValid(), c.valid);
    // This runs after the row's own check, so it also covers rows whose profile or bitrate is
    // already rejected.
    options.width = 0;
    EXPECT_FALSE(options.IsValid());
  }
}

}  // namespace
}  // namespace audio_video
}  // namespace lwv_shell
