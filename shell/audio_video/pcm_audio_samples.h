// Storage for decoded and resampled audio samples, whose buffers reach
// hundreds of megabytes for a long file.
//
// SampleVector is a std::vector whose resize leaves new elements
// uninitialized: every user writes the samples right after making room for
// them, and zero-filling first would write the memory twice. Allocations of
// a huge page or more are aligned to huge pages and marked for transparent
// huge pages (madvise), which spares most of the page faults of touching
// them; the kernel ignores the mark where it does not use such pages.
//
// Only for trivially constructible element types (samples). Thread-safe as
// malloc is.

#ifndef SHELL_AUDIO_VIDEO_PCM_AUDIO_SAMPLES_H_
#define SHELL_AUDIO_VIDEO_PCM_AUDIO_SAMPLES_H_

#include <sys/mman.h>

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
    if (count > std::numeric_limits<size_t>::max() / sizeof(T) - kSampleHugePageBytes) {
      throw std::bad_alloc();
    }
    const size_t bytes = count * sizeof(T);
    if (bytes < kSampleHugePageBytes) return static_cast<T*>(::operator new(bytes));
    const size_t rounded = RoundedToHugePages(bytes);
    void* memory = aligned_alloc(kSampleHugePageBytes, rounded);
    if (memory == nullptr) throw std::bad_alloc();
    // Only a hint: without huge pages the memory is used as it is.
    madvise(memory, rounded, MADV_HUGEPAGE);
    return static_cast<T*>(memory);
  }

  void deallocate(T* pointer, size_t count) noexcept {
    if (count * sizeof(T) < kSampleHugePageBytes) {
      ::operator delete(pointer);
    } else {
      free(pointer);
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

 private:
  static size_t RoundedToHugePages(size_t bytes) {
    return (bytes + kSampleHugePageBytes - 1) / kSampleHugePageBytes * kSampleHugePageBytes;
  }
};

template <typename T>
using SampleVector = std::vector<T, SampleAllocator<T>>;

// Interleaved left/right 16-bit samples.
using StereoSampleVector = SampleVector<int16_t>;

}  // namespace audio_video
}  // namespace lwv_shell

#endif  // SHELL_AUDIO_VIDEO_PCM_AUDIO_SAMPLES_H_
