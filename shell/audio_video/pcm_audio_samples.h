// Storage for decoded and resampled audio samples, whose buffers reach
// hundreds of megabytes for a long file.
//
// SampleVector is a std::vector whose resize leaves new elements
// uninitialized: every user writes the samples right after making room for
// them, and zero-filling first would write the memory twice. Allocations of
// a huge page or more are large blocks (below): aligned to huge pages and
// marked for transparent huge pages (madvise), which spares most of the
// page faults of touching them; the kernel ignores the mark where it does
// not use such pages.
//
// Large blocks freed are kept for the next allocation of their size class
// (up to kMaxKeptSampleBytes in all), rather than given back: a load fills
// buffers of the same sizes as the load before it, and memory the kernel
// hands out fresh costs it a clearing of every page (on a virtual machine
// also the host's first touch), which was a fifth of the CPU time of
// loading resampled audio. A kept block is marked MADV_FREE, so the kernel
// may still take its pages back under memory pressure (they then come back
// cleared, as fresh memory would). Sizes are rounded up to a class, at most
// an eighth more than asked for, so that loads of similar lengths share
// blocks; the rounding is address space that is never touched.
//
// Only for trivially constructible element types (samples). Thread-safe as
// malloc is.

#ifndef SHELL_AUDIO_VIDEO_PCM_AUDIO_SAMPLES_H_
#define SHELL_AUDIO_VIDEO_PCM_AUDIO_SAMPLES_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace lwv_shell {
namespace audio_video {

// The size of a transparent huge page on the platforms the shell runs on.
constexpr size_t kSampleHugePageBytes = size_t{2} << 20;
// Freed large blocks kept for later allocations at most, in bytes and in
// blocks: the planes of two ten-minute buffers (115 MB each, which the
// resampler writes in place) fit, so that the next such loads find them.
constexpr size_t kMaxKeptSampleBytes = size_t{256} << 20;
constexpr size_t kMaxKeptSampleBlocks = 8;

// A large block of at least `bytes` (kSampleHugePageBytes or more): a kept
// one of the size class of `bytes` when there is one, else a new one.
// Throws std::bad_alloc.
void* AllocateLargeSampleBlock(size_t bytes);
// Frees or keeps a block from AllocateLargeSampleBlock(bytes), with the
// same `bytes`.
void FreeLargeSampleBlock(void* block, size_t bytes) noexcept;
// Frees every kept block. For tests, and for a failed allocation.
void ReleaseKeptSampleBlocks() noexcept;
// The bytes kept now.
size_t KeptSampleBytes() noexcept;

template <typename T>
class SampleAllocator {
 public:
  static_assert(std::is_trivially_default_constructible<T>::value,
                "samples are left uninitialized");
  using value_type = T;

  SampleAllocator() = default;
  template <typename U>
  SampleAllocator(const SampleAllocator<U>&) noexcept {}  // NOLINT: allocators convert

  T* allocate(size_t count) {
    if (count > std::numeric_limits<size_t>::max() / sizeof(T) / 2) throw std::bad_alloc();
    const size_t bytes = count * sizeof(T);
    if (bytes < kSampleHugePageBytes) return static_cast<T*>(::operator new(bytes));
    return static_cast<T*>(AllocateLargeSampleBlock(bytes));
  }

  void deallocate(T* pointer, size_t count) noexcept {
    const size_t bytes = count * sizeof(T);
    if (bytes < kSampleHugePageBytes) {
      ::operator delete(pointer);
    } else {
      FreeLargeSampleBlock(pointer, bytes);
    }
  }

  // Value-less construction leaves the element as it is.
  template <typename U>
  void construct(U* pointer) noexcept {
    ::new (static_cast<void*>(pointer)) U;
  }
  template <typename U, typename... Args>
  void construct(U* pointer, Args&&... args) {
    ::new (static_cast<void*>(pointer)) U(std::forward<Args>(args)...);
  }

  template <typename U>
  bool operator==(const SampleAllocator<U>&) const noexcept {
    return true;
  }
  template <typename U>
  bool operator!=(const SampleAllocator<U>&) const noexcept {
    return false;
  }
};

template <typename T>
using SampleVector = std::vector<T, SampleAllocator<T>>;

// Interleaved left/right 16-bit samples.
using StereoSampleVector = SampleVector<int16_t>;

}  // namespace audio_video
}  // namespace lwv_shell

#endif  // SHELL_AUDIO_VIDEO_PCM_AUDIO_SAMPLES_H_
