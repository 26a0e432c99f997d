#include "shell/audio_video/pcm_audio_samples.h"

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <algorithm>

#include "runtime/mutex.h"

namespace lwv_shell {
namespace audio_video {

namespace {

// Size classes: whole huge pages, and from 16 huge pages on eight classes
// per doubling, so that a class is at most an eighth larger than what it
// holds.
constexpr size_t kClassesPerDoubling = 8;

size_t SizeClassOf(size_t bytes) {
  size_t power = kSampleHugePageBytes;  // the largest power of two <= bytes
  while (power <= bytes / 2) power *= 2;
  const size_t step = std::max(power / kClassesPerDoubling, kSampleHugePageBytes);
  return (bytes + step - 1) / step * step;
}

struct KeptBlock {
  void* block = nullptr;
  size_t bytes = 0;  // its size class
};

// The kept blocks, oldest first. Never destroyed: blocks may be freed by
// other static objects' destructors at exit.
struct KeptBlocks {
  cef_runtime::Mutex mutex;
  KeptBlock blocks[kMaxKeptSampleBlocks] ABSL_GUARDED_BY(mutex);
  size_t count ABSL_GUARDED_BY(mutex) = 0;
  size_t bytes ABSL_GUARDED_BY(mutex) = 0;
};

KeptBlocks& Kept() {
  static KeptBlocks* const kept = new KeptBlocks();
  return *kept;
}

// Removes the block at `index` from the kept ones.
KeptBlock RemoveKept(KeptBlocks* kept, size_t index) ABSL_EXCLUSIVE_LOCKS_REQUIRED(kept->mutex) {
  const KeptBlock removed = kept->blocks[index];
  std::copy(kept->blocks + index + 1, kept->blocks + kept->count, kept->blocks + index);
  --kept->count;
  kept->bytes -= removed.bytes;
  return removed;
}

// A kept block of class `bytes`, the most recently kept; null when none.
void* TakeKept(size_t bytes) {
  KeptBlocks& kept = Kept();
  void* block = nullptr;
  {
    cef_runtime::MutexLock lock(&kept.mutex);
    for (size_t i = kept.count; i-- > 0;) {
      if (kept.blocks[i].bytes == bytes) {
        block = RemoveKept(&kept, i).block;
        break;
      }
    }
  }
  // Kept blocks are poisoned under AddressSanitizer, so that a use after
  // free still shows although the memory stays with the process.
  if (block != nullptr) ASAN_UNPOISON_MEMORY_REGION(block, bytes);
  return block;
}

void FreeBlocks(const KeptBlock* blocks, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    ASAN_UNPOISON_MEMORY_REGION(blocks[i].block, blocks[i].bytes);
    free(blocks[i].block);
  }
}

}  // namespace

void* AllocateLargeSampleBlock(size_t bytes) {
  const size_t size = SizeClassOf(bytes);
  if (void* block = TakeKept(size)) return block;
  void* block = aligned_alloc(kSampleHugePageBytes, size);
  if (block == nullptr) {
    // The kept blocks may be what the memory ran out for.
    ReleaseKeptSampleBlocks();
    block = aligned_alloc(kSampleHugePageBytes, size);
  }
  if (block == nullptr) throw std::bad_alloc();
  // Only a hint: without huge pages the memory is used as it is.
  madvise(block, size, MADV_HUGEPAGE);
  return block;
}

void FreeLargeSampleBlock(void* block, size_t bytes) noexcept {
  if (block == nullptr) return;
  const size_t size = SizeClassOf(bytes);
  if (size > kMaxKeptSampleBytes) {
    free(block);
    return;
  }
  // Its contents are not needed: the kernel may take the pages back rather
  // than swap them out.
  madvise(block, size, MADV_FREE);
  ASAN_POISON_MEMORY_REGION(block, size);
  KeptBlock evicted[kMaxKeptSampleBlocks];
  size_t evicted_count = 0;
  {
    KeptBlocks& kept = Kept();
    cef_runtime::MutexLock lock(&kept.mutex);
    while (kept.count == kMaxKeptSampleBlocks || kept.bytes + size > kMaxKeptSampleBytes) {
      evicted[evicted_count++] = RemoveKept(&kept, 0);
    }
    kept.blocks[kept.count++] = {block, size};
    kept.bytes += size;
  }
  FreeBlocks(evicted, evicted_count);
}

void ReleaseKeptSampleBlocks() noexcept {
  KeptBlock released[kMaxKeptSampleBlocks];
  size_t count = 0;
  {
    KeptBlocks& kept = Kept();
    cef_runtime::MutexLock lock(&kept.mutex);
    while (kept.count > 0) released[count++] = RemoveKept(&kept, kept.count - 1);
  }
  FreeBlocks(released, count);
}

size_t KeptSampleBytes() noexcept {
  KeptBlocks& kept = Kept();
  cef_runtime::MutexLock lock(&kept.mutex);
  return kept.bytes;
}

}  // namespace audio_video
}  // namespace lwv_shell
