// A synthetic animation and a GIF reader for the GIF encoding tests and
// the GIF benchmark. Header-only and free of the test framework, so the
// benchmark program can use it too.

#ifndef TESTS_SHELL_AUDIO_VIDEO_GIF_TEST_SUPPORT_H_
#define TESTS_SHELL_AUDIO_VIDEO_GIF_TEST_SUPPORT_H_

#include <gif_lib.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <functional>
#include <memory>
#include <utility>

#include "shell/audio_video/encoding_frame_queue.h"
#include "shell/audio_video/gif_frame_quantizer_thread.h"
#include "shell/audio_video/gif_frame_quantizer_thread_pool.h"
#include "shell/audio_video/image_quant_wrapper.h"
#include "shell/core/synchronization.h"
#include "tests/support/cef_runtime.h"

namespace lwv_test {

// The strip at the bottom of each synthetic frame that tells its index: a
// white bar kIndexBarWidth pixels wide at x = index * kIndexBarWidth on
// black.
constexpr int kIndexStripHeight = 24;
constexpr int kIndexBarWidth = 8;

// Frame `index` of a moving animation in BGRA with opaque alpha: gradients
// that drift from frame to frame, a solid rectangle and diagonal stripes
// with sharp edges that move, and the index strip. Frames at least
// 2 * kIndexStripHeight high carry the strip.
inline std::vector<uint8_t> MakeSyntheticFrame(int width, int height, int index) {
  std::vector<uint8_t> frame(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  const int strip_top = height >= 2 * kIndexStripHeight ? height - kIndexStripHeight : height;
  const int box_width = width / 5 + 1;
  const int box_height = height / 4 + 1;
  const int box_left = (index * 12) % (width - box_width + 1);
  const int box_top = (index * 5) % (strip_top - box_height + 1 > 0 ? strip_top - box_height + 1 : 1);
  const int bar_left = (index * kIndexBarWidth) % (width > kIndexBarWidth ? width : 1);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &frame[(static_cast<size_t>(y) * width + x) * 4];
      uint8_t r, g, b;
      if (y >= strip_top) {
        const bool bar = x >= bar_left && x < bar_left + kIndexBarWidth;
        r = g = b = bar ? 255 : 0;
      } else if (x >= box_left && x < box_left + box_width && y >= box_top &&
                 y < box_top + box_height) {
        r = 30, g = 200, b = 90;
      } else if (((x + y + index * 3) / 16) % 7 == 0) {
        r = 250, g = 240, b = 20;
      } else {
        r = static_cast<uint8_t>((x * 255 / width + index * 5) & 255);
        g = static_cast<uint8_t>(y * 255 / height);
        b = static_cast<uint8_t>(((x + y) / 3 + index * 7) & 255);
      }
      p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
    }
  }
  return frame;
}

// What a GIF file holds, as giflib reads it.
struct DecodedGifFrame {
  int left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false;
  int local_color_count = 0;  // 0: no local colour table
  int delay = -1;             // hundredths of a second; -1 without a control block
  int disposal = -1;
  int transparent_color = -1;
  std::vector<uint8_t> rgb;   // the whole screen after this frame, RGB
};

struct DecodedGif {
  std::string version;  // "GIF87a" or "GIF89a"
  int width = 0, height = 0;
  int color_resolution = 0;
  int background_color = -1;
  int aspect_byte = -1;
  bool has_global_color_table = false;
  bool has_loop_block = false;
  int loop_count = -1;  // the NETSCAPE2.0 repeat count
  bool has_comment = false;
  std::string comment;  // every sub-block of the comment, joined
  std::vector<DecodedGifFrame> frames;
};

// Reads the whole file with giflib; false when giflib refuses it.
inline bool ReadGif(const std::string& path, DecodedGif* out) {
  std::ifstream file(path, std::ios::binary);
  char version[6] = {};
  if (!file.read(version, sizeof(version))) return false;
  file.close();

  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  if (!gif) return false;
  if (DGifSlurp(gif) != GIF_OK) {
    DGifCloseFile(gif, &error);
    return false;
  }
  DecodedGif result;
  result.version.assign(version, sizeof(version));
  result.width = gif->SWidth;
  result.height = gif->SHeight;
  result.color_resolution = gif->SColorResolution;
  result.background_color = gif->SBackGroundColor;
  result.aspect_byte = gif->AspectByte;
  result.has_global_color_table = gif->SColorMap != nullptr;

  std::vector<uint8_t> screen(static_cast<size_t>(gif->SWidth) * gif->SHeight * 3);
  bool ok = true;
  for (int i = 0; i < gif->ImageCount && ok; ++i) {
    const SavedImage& image = gif->SavedImages[i];
    for (int e = 0; e < image.ExtensionBlockCount; ++e) {
      const ExtensionBlock& block = image.ExtensionBlocks[e];
      const bool next_continues = e + 1 < image.ExtensionBlockCount &&
                                  image.ExtensionBlocks[e + 1].Function == CONTINUE_EXT_FUNC_CODE;
      if (block.Function == APPLICATION_EXT_FUNC_CODE && block.ByteCount == 11 &&
          memcmp(block.Bytes, "NETSCAPE2.0", 11) == 0 && next_continues) {
        const ExtensionBlock& data = image.ExtensionBlocks[e + 1];
        result.has_loop_block = true;
        if (data.ByteCount == 3 && data.Bytes[0] == 1) {
          result.loop_count = data.Bytes[1] | (data.Bytes[2] << 8);
        }
      } else if (block.Function == COMMENT_EXT_FUNC_CODE) {
        result.has_comment = true;
        result.comment.append(reinterpret_cast<const char*>(block.Bytes), block.ByteCount);
        for (int c = e + 1; c < image.ExtensionBlockCount &&
                            image.ExtensionBlocks[c].Function == CONTINUE_EXT_FUNC_CODE;
             ++c) {
          result.comment.append(reinterpret_cast<const char*>(image.ExtensionBlocks[c].Bytes),
                                image.ExtensionBlocks[c].ByteCount);
        }
      }
    }
    DecodedGifFrame frame;
    const GifImageDesc& desc = image.ImageDesc;
    frame.left = desc.Left, frame.top = desc.Top;
    frame.width = desc.Width, frame.height = desc.Height;
    frame.interlaced = desc.Interlace;
    frame.local_color_count = desc.ColorMap ? desc.ColorMap->ColorCount : 0;
    GraphicsControlBlock control;
    if (DGifSavedExtensionToGCB(gif, i, &control) == GIF_OK) {
      frame.delay = control.DelayTime;
      frame.disposal = control.DisposalMode;
      frame.transparent_color = control.TransparentColor;
    }
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    ok = map && image.RasterBits && desc.Left + desc.Width <= gif->SWidth &&
         desc.Top + desc.Height <= gif->SHeight;
    for (int y = 0; ok && y < desc.Height; ++y) {
      for (int x = 0; x < desc.Width; ++x) {
        const int index = image.RasterBits[static_cast<size_t>(y) * desc.Width + x];
        if (index == frame.transparent_color) continue;
        if (index >= map->ColorCount) {
          ok = false;
          break;
        }
        uint8_t* p =
            &screen[(static_cast<size_t>(desc.Top + y) * gif->SWidth + desc.Left + x) * 3];
        p[0] = map->Colors[index].Red;
        p[1] = map->Colors[index].Green;
        p[2] = map->Colors[index].Blue;
      }
    }
    frame.rgb = screen;
    result.frames.push_back(std::move(frame));
  }
  DGifCloseFile(gif, &error);
  if (ok) *out = std::move(result);
  return ok;
}

// Peak signal-to-noise ratio in dB of RGB pixels against BGRA pixels of
// the same size (alpha ignored); 99 for identical images.
inline double Psnr(const uint8_t* bgra, const uint8_t* rgb, size_t pixel_count) {
  double squared_error = 0;
  for (size_t i = 0; i < pixel_count; ++i) {
    const int dr = bgra[i * 4 + 2] - rgb[i * 3];
    const int dg = bgra[i * 4 + 1] - rgb[i * 3 + 1];
    const int db = bgra[i * 4] - rgb[i * 3 + 2];
    squared_error += dr * dr + dg * dg + db * db;
  }
  if (squared_error == 0) return 99;
  const double mse = squared_error / (static_cast<double>(pixel_count) * 3);
  return 10 * std::log10(255.0 * 255.0 / mse);
}

// The frame index that a decoded synthetic frame's strip shows (the
// leftmost bright column of its middle row), or -1.
inline int ReadIndexStrip(const std::vector<uint8_t>& rgb, int width, int height) {
  const size_t row = static_cast<size_t>(height - kIndexStripHeight / 2) * width;
  for (int x = 0; x < width; ++x) {
    const uint8_t* p = &rgb[(row + x) * 3];
    if (p[0] + p[1] + p[2] > 3 * 128) return x / kIndexBarWidth;
  }
  return -1;
}

// Quantizer parts whose library call fails for one frame index, through
// the pool's and the thread's seams; -1 fails none.
class FailingQuantWrapper : public lwv_shell::audio_video::ImageQuantWrapper {
 public:
  FailingQuantWrapper(const uint8_t* pixels, int width, int height, int max_colors,
                      std::function<bool()> fail_now)
      : ImageQuantWrapper(pixels, width, height, max_colors), fail_now_(std::move(fail_now)) {}
  bool Quantize() override { return !fail_now_() && ImageQuantWrapper::Quantize(); }

 private:
  std::function<bool()> fail_now_;
};

class FailingQuantizerThread : public lwv_shell::audio_video::GifFrameQuantizerThread {
 public:
  FailingQuantizerThread(lwv_shell::audio_video::GifFrameQuantizerThreadPool* pool, int width,
                         int height, int max_colors, int dither, int fail_at_frame)
      : GifFrameQuantizerThread(pool, width, height, max_colors, dither),
        fail_at_frame_(fail_at_frame) {}

 protected:
  std::unique_ptr<lwv_shell::audio_video::ImageQuantWrapper> CreateQuantizer(
      int width, int height, int max_colors) override {
    return std::unique_ptr<lwv_shell::audio_video::ImageQuantWrapper>(new FailingQuantWrapper(
        frame_data(), width, height, max_colors,
        [this] { return frame_index() == fail_at_frame_; }));
  }

 private:
  const int fail_at_frame_;
};

class FailingQuantizerPool : public lwv_shell::audio_video::GifFrameQuantizerThreadPool {
 public:
  FailingQuantizerPool(GifFileType* gif, int fail_at_frame)
      : GifFrameQuantizerThreadPool(gif), fail_at_frame_(fail_at_frame) {}

 protected:
  std::unique_ptr<lwv_shell::audio_video::GifFrameQuantizerThread> CreateThread(
      int width, int height, int max_colors, int dither) override {
    return std::unique_ptr<lwv_shell::audio_video::GifFrameQuantizerThread>(
        new FailingQuantizerThread(this, width, height, max_colors, dither, fail_at_frame_));
  }

 private:
  const int fail_at_frame_;
};

// True when every buffer of the queue is free: a new video (started here
// and finished again) can store a frame into each.
inline bool AllQueueBuffersFree(lwv_shell::audio_video::EncodingFrameQueue* queue,
                                int new_video) {
  if (!queue->StartVideo(new_video)) return false;
  const std::vector<uint8_t> frame(16, 0);
  bool all = true;
  for (int i = 0; i < queue->num_buffers(); ++i) {
    all = all && queue->StoreFrame(new_video, i, frame.data(), 16) ==
                     lwv_shell::audio_video::STORE_FRAME_STORED;
  }
  queue->SetVideoFinished(new_video);
  queue->RemoveAllFrames(new_video);
  return all;
}

}  // namespace lwv_test

#endif  // TESTS_SHELL_AUDIO_VIDEO_GIF_TEST_SUPPORT_H_
