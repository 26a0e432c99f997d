#include "shell/audio_video/image_quant_wrapper.h"

#include <libimagequant.h>
#include <stdint.h>

#include <mutex>
#include <new>

namespace lwv_shell {
namespace audio_video {
namespace {

// libimagequant's fastest setting: frames arrive faster than a slower
// setting could keep up with.
constexpr int kQuantizeSpeed = 10;

// Bytes per pixel of the library's float copy of an image (four floats).
constexpr size_t kFloatPixelSize = 16;

// Before remapping, the library converts the whole image to floats in one
// block, four times the frame's size (14.7 MB for 1280x720), and keeps it
// until the image is destroyed. When that block cannot be had it converts
// each row as it reads it instead, into a buffer of a few rows; the
// remapping reads each row once, so the work and the result are the same.
// The calling thread's quantizer names that block's size here for the
// length of its library calls, and the allocator refuses it.
thread_local size_t refused_block_size = 0;

// The blocks the library took during one frame's calls on this thread.
// When it falls back to row buffers it allocates them a second time without
// freeing the first (about 160 KB a frame at 1280x720); what is still held
// once the frame's image and result are destroyed is freed then.
thread_local ImageQuantWrapper::FrameBlocks* current_frame_blocks = nullptr;
// Guards every FrameBlocks: the library may free a block on another thread.
std::mutex frame_blocks_lock;

// Precedes every block the library gets, keeping its 16-byte alignment.
struct alignas(16) BlockHeader {
  ImageQuantWrapper::FrameBlocks* owner;  // null outside a frame's calls
};

void* AllocateForLibrary(size_t size) {
  if (size != 0 && size == refused_block_size) return nullptr;
  if (size > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
  BlockHeader* header = static_cast<BlockHeader*>(malloc(size + sizeof(BlockHeader)));
  if (!header) return nullptr;
  header->owner = current_frame_blocks;
  if (header->owner) {
    std::lock_guard<std::mutex> lock(frame_blocks_lock);
    try {
      header->owner->live.insert(header);
    } catch (const std::bad_alloc&) {
      free(header);
      return nullptr;
    }
  }
  return header + 1;
}

void FreeForLibrary(void* data) {
  if (!data) return;
  BlockHeader* header = static_cast<BlockHeader*>(data) - 1;
  if (header->owner) {
    std::lock_guard<std::mutex> lock(frame_blocks_lock);
    header->owner->live.erase(header);
  }
  free(header);
}

// One frame's library calls on this thread: rows converted one by one, and
// the blocks taken recorded.
class ScopedFrameCalls {
 public:
  ScopedFrameCalls(size_t image_block_size, ImageQuantWrapper::FrameBlocks* blocks) {
    refused_block_size = image_block_size;
    current_frame_blocks = blocks;
  }
  ~ScopedFrameCalls() {
    refused_block_size = 0;
    current_frame_blocks = nullptr;
  }
};

}  // namespace

ImageQuantWrapper::ImageQuantWrapper(const uint8_t* pixels, int width, int height,
                                     int max_colors)
    : width_(width), height_(height), pixels_(pixels) {
  attributes_ = liq_attr_create_with_allocator(&AllocateForLibrary, &FreeForLibrary);
  if (attributes_) {
    liq_set_speed(attributes_, kQuantizeSpeed);
    liq_set_max_colors(attributes_, max_colors);
  }
  if (width > 0 && height > 0) {
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    indexes_ = AllocateZeroedBytes(count);
    if (indexes_) index_count_ = count;
    float_image_size_ = count * kFloatPixelSize;
  }
}

ImageQuantWrapper::~ImageQuantWrapper() {
  ReleaseFrame();
  if (attributes_) liq_attr_destroy(attributes_);
}

void ImageQuantWrapper::ReleaseFrame() {
  if (result_) liq_result_destroy(result_);
  result_ = nullptr;
  if (image_) liq_image_destroy(image_);
  image_ = nullptr;
  // Nothing of the frame's is in use any more: what is left was lost.
  std::lock_guard<std::mutex> lock(frame_blocks_lock);
  for (void* block : frame_blocks_.live) free(block);
  frame_blocks_.live.clear();
}

bool ImageQuantWrapper::Quantize() {
  ReleaseFrame();
  if (!attributes_ || !pixels_) return false;
  ScopedFrameCalls calls(float_image_size_, &frame_blocks_);
  // Gamma 0 lets the library assume its default (sRGB).
  image_ = liq_image_create_rgba(attributes_, pixels_, width_, height_, 0);
  if (!image_) return false;
  return liq_image_quantize(image_, attributes_, &result_) == LIQ_OK;
}

bool ImageQuantWrapper::SetDitheringLevel(float level) {
  return result_ && liq_set_dithering_level(result_, level) == LIQ_OK;
}

bool ImageQuantWrapper::WriteRemappedImage() {
  if (!result_ || !image_ || !indexes_) return false;
  ScopedFrameCalls calls(float_image_size_, &frame_blocks_);
  return liq_write_remapped_image(result_, image_, indexes_.get(), index_count_) == LIQ_OK;
}

Palette ImageQuantWrapper::GetPalette() {
  const liq_palette* palette = result_ ? liq_get_palette(result_) : nullptr;
  if (!palette || !attributes_) return Palette();
  Palette colors(static_cast<size_t>(liq_get_max_colors(attributes_)));
  for (size_t i = 0; i < colors.size() && i < palette->count; ++i) {
    colors[i].red = palette->entries[i].r;
    colors[i].green = palette->entries[i].g;
    colors[i].blue = palette->entries[i].b;
  }
  return colors;
}

}  // namespace audio_video
}  // namespace lwv_shell
