// Sample buffers: large blocks freed by one user are what the next one of
// their size gets, within the limits of what is kept.

#include "shell/audio_video/pcm_audio_samples.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace lwv_shell {
namespace audio_video {
namespace {

constexpr size_t kMiB = size_t{1} << 20;

// The block that a vector with room for `bytes` of samples gets; the room
// is only reserved, so no page is touched.
const void* BlockFor(SampleVector<int16_t>* samples, size_t bytes) {
  samples->reserve(bytes / sizeof(int16_t));
  return samples->data();
}

TEST(SampleVectorTest, AFreedLargeBlockServesTheNextBufferOfItsSizeClass) {
  ReleaseKeptSampleBlocks();
  const void* freed = nullptr;
  {
    SampleVector<int16_t> planes;
    freed = BlockFor(&planes, 60 * kMiB);
    // Written like a loaded plane, so the block holds pages.
    planes.resize(60 * kMiB / sizeof(int16_t));
    for (size_t i = 0; i < planes.size(); i += 4096) planes[i] = static_cast<int16_t>(i);
  }
  EXPECT_GT(KeptSampleBytes(), 0u);

  // Small buffers and other size classes leave it kept.
  SampleVector<int16_t> small;
  EXPECT_NE(BlockFor(&small, kMiB), freed);
  SampleVector<int16_t> larger;
  EXPECT_NE(BlockFor(&larger, 90 * kMiB), freed);
  // A slightly shorter load's buffer takes it, and it works as new memory.
  SampleVector<int16_t> next;
  EXPECT_EQ(BlockFor(&next, 59 * kMiB), freed);
  next.assign(59 * kMiB / sizeof(int16_t), 7);
  EXPECT_EQ(next.front(), 7);
  EXPECT_EQ(next.back(), 7);
  EXPECT_EQ(KeptSampleBytes(), 0u);
}

TEST(SampleVectorTest, KeptMemoryStaysWithinItsLimits) {
  struct Case {
    const char* name;
    size_t block_bytes;
    int blocks;
    size_t kept_bytes;  // after all are freed
  };
  const Case cases[] = {
      {"more blocks than are kept", 2 * kMiB, 10, kMaxKeptSampleBlocks * 2 * kMiB},
      {"more bytes than are kept", 100 * kMiB, 3, 2 * 104 * kMiB},
      {"a block larger than all that is kept", kMaxKeptSampleBytes + kMiB, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReleaseKeptSampleBlocks();
    std::vector<SampleVector<int16_t>> buffers(static_cast<size_t>(c.blocks));
    for (SampleVector<int16_t>& buffer : buffers) BlockFor(&buffer, c.block_bytes);
    const void* last = buffers.back().data();
    // Freed in order: the last one freed is kept, and taken first.
    buffers.clear();
    EXPECT_EQ(KeptSampleBytes(), c.kept_bytes);
    SampleVector<int16_t> next;
    if (c.kept_bytes > 0) EXPECT_EQ(BlockFor(&next, c.block_bytes), last);
  }
  ReleaseKeptSampleBlocks();
  EXPECT_EQ(KeptSampleBytes(), 0u);
}

}  // namespace
}  // namespace audio_video
}  // namespace lwv_shell
