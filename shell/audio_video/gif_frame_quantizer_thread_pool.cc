/*
 * Implements the pool: CreateThreads fills threads_, which owns every thread until StopAllThreads
 * empties it, while available_ holds raw pointers into it for the idle ones. A running thread
 * calls MakeThreadAvailable, the writer takes it back with GetAvailableThread, and the thread
 * later calls StoreQuantizedFrame. That call writes into a saved image the writer appended with
 * MakeSavedImage. All three locks are recursive mutexes.
 */
#include "shell/audio_video/gif_frame_quantizer_thread_pool.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "shell/core/logging.h"
#include "shell/core/synchronization.h"

namespace lwv_shell {
namespace audio_video {

using core::ScopedLock;

GifFrameQuantizerThreadPool::GifFrameQuantizerThreadPool(GifFileType* gif) : gif_(gif) {
  core::InitRecursiveMutex(&available_lock_);
  core::InitRecursiveMutex(&failed_lock_);
  core::InitRecursiveMutex(&gif_lock_);
}

// Stopping comes first because running threads still take these locks; destroying them before the
// joins would leave threads using destroyed mutexes.
GifFrameQuantizerThreadPool::~GifFrameQuantizerThreadPool() {
  StopAllThreads();
  core::DestroyMutex(&available_lock_);
  core::DestroyMutex(&failed_lock_);
  core::DestroyMutex(&gif_lock_);
}

bool GifFrameQuantizerThreadPool::CreateThreads(int count, int width, int height,
                                                int max_colors, int dither) {
  // Arguments are checked before any lock is taken, so a refused call creates nothing; max_colors
  // is passed on unchecked.
  if (count <= 0) {
    LOG(ERROR) << "Could not create quantizer threads: invalid number of threads " << count;
    return false;
  }
  if (width <= 0 || height <= 0 || width > kMaxGifDimension || height > kMaxGifDimension) {
    LOG(ERROR) << "Could not create quantizer threads: invalid GIF size width: " << width
               << "height: " << height;
    return false;
  }
  if (dither < 0 || dither > 100) {
    LOG(ERROR) << "Could not create quantizer threads: invalid dither level " << dither;
    return false;
  }
  ScopedLock lock(&available_lock_);
  // Only a pool with no threads may create them. A run where CreateThread returned null every time
  // still returns true, leaves threads_ empty, and allows a later call.
  if (!threads_.empty()) {
    LOG(ERROR) << "Could not create quantizer threads: threads have been allocated.";
    return false;
  }
  for (int i = 0; i < count; ++i) {
    std::unique_ptr<GifFrameQuantizerThread> thread =
        CreateThread(width, height, max_colors, dither);
    // A thread the seam could not make is skipped, so the pool may hold fewer than `count`
    // threads.
    if (!thread) continue;
    // The thread puts itself on the stack, taking the available lock, once
    // it runs; that waits until this loop is done.
    thread->Start();
    threads_.push_back(std::move(thread));
  }
  return true;
}

std::unique_ptr<GifFrameQuantizerThread> GifFrameQuantizerThreadPool::CreateThread(
    int width, int height, int max_colors, int dither) {
  return std::unique_ptr<GifFrameQuantizerThread>(
      new GifFrameQuantizerThread(this, width, height, max_colors, dither));
}

GifFrameQuantizerThread* GifFrameQuantizerThreadPool::GetAvailableThread() {
  ScopedLock lock(&available_lock_);
  // The failed lock is taken while the available lock is held, the one nesting the locks allow.
  // Popping the back hands out the thread returned most recently.
  if (HasFailed() || available_.empty()) return nullptr;
  GifFrameQuantizerThread* thread = available_.back();
  available_.pop_back();
  return thread;
}

void GifFrameQuantizerThreadPool::MakeThreadAvailable(GifFrameQuantizerThread* thread) {
  ScopedLock lock(&available_lock_);
  // A linear search over the owned threads; refusing strangers keeps every pointer in available_
  // pointing at a thread threads_ owns.
  const bool member = std::any_of(
      threads_.begin(), threads_.end(),
      [thread](const std::unique_ptr<GifFrameQuantizerThread>& t) { return t.get() == thread; });
  if (!member) {
    LOG(ERROR) << "Could not make thread available: the given thread does not exist in the "
                  "pool.";
    return;
  }
  // Refusing a thread already on the stack keeps one thread from being handed two frames at once.
  if (std::find(available_.begin(), available_.end(), thread) != available_.end()) {
    LOG(ERROR) << "Could not make thread available: the given thread has already marked "
                  "available";
    return;
  }
  available_.push_back(thread);
}

SavedImage* GifFrameQuantizerThreadPool::MakeSavedImage() {
  // Appending may move giflib's SavedImages array, so it shares the GIF lock with the stores that
  // index into it.
  ScopedLock lock(&gif_lock_);
  return GifMakeSavedImage(gif_, nullptr);
}

ColorMapObject* GifFrameQuantizerThreadPool::MakeColorMap(const Palette& palette) {
  std::vector<GifColorType> colors(palette.size());
  for (size_t i = 0; i < palette.size(); ++i) {
    colors[i].Red = palette[i].red;
    colors[i].Green = palette[i].green;
    colors[i].Blue = palette[i].blue;
  }
  // giflib returns null for a count that is not a power of two. With max_colors 256 the palette
  // has 256 entries and passes; with 200 the map fails.
  return GifMakeMapObject(static_cast<int>(colors.size()), colors.data());
}

bool GifFrameQuantizerThreadPool::StoreQuantizedFrame(int frame_index, const Palette& palette,
                                                      const uint8_t* indexes,
                                                      size_t index_count) {
  ScopedLock lock(&gif_lock_);
  // An index past ImageCount means the writer never appended that image, so nothing is stored and
  // nothing is logged.
  if (frame_index < 0 || frame_index >= gif_->ImageCount || !gif_->SavedImages) return false;
  ColorMapObject* color_map = MakeColorMap(palette);
  if (!color_map) {
    LOG(ERROR) << "Could not generate GIF Color map.";
    return false;
  }
  // giflib frees the raster with free().
  GifByteType* raster = static_cast<GifByteType*>(malloc(index_count > 0 ? index_count : 1));
  if (!raster) {
    LOG(ERROR) << "Could not store GIF frame " << frame_index << ": no memory for its raster.";
    GifFreeMapObject(color_map);
    return false;
  }
  if (index_count > 0) memcpy(raster, indexes, index_count);
  SavedImage& image = gif_->SavedImages[frame_index];
  // Storing into the same image twice replaces the old raster and colour map instead of leaking
  // them.
  free(image.RasterBits);
  image.RasterBits = raster;
  if (image.ImageDesc.ColorMap) GifFreeMapObject(image.ImageDesc.ColorMap);
  image.ImageDesc.ColorMap = color_map;
  return true;
}

bool GifFrameQuantizerThreadPool::IsQuantized(int frame_index) {
  ScopedLock lock(&gif_lock_);
  return frame_index >= 0 && frame_index < gif_->ImageCount && gif_->SavedImages &&
         gif_->SavedImages[frame_index].RasterBits != nullptr;
}

bool GifFrameQuantizerThreadPool::HasFailed() {
  ScopedLock lock(&failed_lock_);
  return failed_;
}

void GifFrameQuantizerThreadPool::SetFailed() {
  ScopedLock lock(&failed_lock_);
  failed_ = true;
}

bool GifFrameQuantizerThreadPool::StopAllThreads() {
  // Joined without the available lock: a thread finishing its last frame
  // takes it to put itself back.
  std::vector<GifFrameQuantizerThread*> threads;
  {
    ScopedLock lock(&available_lock_);
    for (const auto& thread : threads_) threads.push_back(thread.get());
  }
  for (GifFrameQuantizerThread* thread : threads) {
    // Asking first lets a thread that holds a frame quantize it before the join returns. A thread
    // that never started is not joined.
    thread->RequestStop();
    if (thread->state() == core::STARTED) thread->Join();
  }
  ScopedLock lock(&available_lock_);
  // The stack is cleared before the threads are deleted, so it never holds a pointer to a deleted
  // thread.
  available_.clear();
  while (!threads_.empty()) threads_.pop_back();
  return !HasFailed();
}

}  // namespace audio_video
}  // namespace lwv_shell
