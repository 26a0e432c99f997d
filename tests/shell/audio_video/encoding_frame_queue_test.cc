// The frame queue between capture producers and encoder writers: every
// answer a producer can get (at once, never waiting), the order the writer
// sees, buffer reuse and release, and a heap that refuses memory.

#include "shell/audio_video/encoding_frame_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/log_capture.h"

namespace lwv_shell {
namespace audio_video {
namespace {

constexpr int kVideo = 500000;
constexpr int kOtherVideo = 500001;

std::vector<uint8_t> Bytes(int length, uint8_t value) {
  return std::vector<uint8_t>(static_cast<size_t>(length), value);
}

StoreFrameResult Store(EncodingFrameQueue* queue, int video, int index, uint8_t value = 1,
                       int length = 16) {
  const std::vector<uint8_t> data = Bytes(length, value);
  return queue->StoreFrame(video, index, data.data(), length);
}

// The value of the frame the writer would get next (its first byte), or -1
// when there is none; then removes it.
int TakeNext(EncodingFrameQueue* queue, int video) {
  const QueuedFrame frame = queue->GetFrame(video);
  if (!frame.data) return -1;
  const int value = frame.data[0];
  EXPECT_TRUE(queue->RemoveNextFrame(video));
  return value;
}

TEST(EncodingFrameQueueTest, BufferCountIsClampedIntoOneToTwenty) {
  struct Case {
    int requested;
    int expected;
    bool warned;
  } const cases[] = {{0, 1, true}, {-3, 1, true}, {1, 1, false}, {20, 20, false}, {25, 20, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requested);
    lwv_test::ScopedLogCapture log;
    EncodingFrameQueue queue(c.requested);
    EXPECT_EQ(queue.num_buffers(), c.expected);
    EXPECT_EQ(log.Contains("Specified number of frame buffers is outside of the allowed range. "
                           "num_buffers=" +
                           std::to_string(c.requested)),
              c.warned);
  }
}

// Each row sets the queue up, then stores one frame and checks the answer.
TEST(EncodingFrameQueueTest, StoreAnswers) {
  struct Case {
    const char* name;
    void (*setup)(EncodingFrameQueue* queue);
    int video;
    int index;
    int length;
    bool null_data;
    StoreFrameResult expected;
    const char* logged;
  };
  auto nothing = [](EncodingFrameQueue*) {};
  auto fill = [](EncodingFrameQueue* queue) {
    for (int i = 0; i < queue->num_buffers(); ++i) Store(queue, kVideo, i);
  };
  const Case cases[] = {
      {"stored", nothing, kVideo, 0, 16, false, STORE_FRAME_STORED, nullptr},
      {"last index of the window", nothing, kVideo, 19, 16, false, STORE_FRAME_STORED, nullptr},
      {"first index past the window", nothing, kVideo, 20, 16, false, STORE_FRAME_BUSY, nullptr},
      {"null data", nothing, kVideo, 0, 16, true, STORE_FRAME_INVALID,
       "Invalid parameters passed to StoreFrame"},
      {"zero length", nothing, kVideo, 0, 0, false, STORE_FRAME_INVALID,
       "Invalid parameters passed to StoreFrame"},
      {"unknown video", nothing, 123, 0, 16, false, STORE_FRAME_INVALID,
       "Unknown video ID passed to StoreFrame: 123"},
      {"no free buffer", fill, kVideo, 5, 16, false, STORE_FRAME_BUSY, nullptr},
      {"already passed",
       [](EncodingFrameQueue* queue) {
         Store(queue, kVideo, 0);
         queue->RemoveNextFrame(kVideo);
       },
       kVideo, 0, 16, false, STORE_FRAME_ALREADY_PASSED, nullptr},
      {"window moves with the writer",
       [](EncodingFrameQueue* queue) {
         Store(queue, kVideo, 0);
         queue->RemoveNextFrame(kVideo);
       },
       kVideo, 20, 16, false, STORE_FRAME_STORED, nullptr},
      {"finished with a free buffer",
       [](EncodingFrameQueue* queue) { queue->SetVideoFinished(kVideo); }, kVideo, 0, 16, false,
       STORE_FRAME_FINISHED, nullptr},
      {"finished without a free buffer",
       [](EncodingFrameQueue* queue) {
         for (int i = 0; i < queue->num_buffers(); ++i) Store(queue, kVideo, i);
         queue->SetVideoFinished(kVideo);
       },
       kVideo, 0, 16, false, STORE_FRAME_BUSY, nullptr},
      {"another video is receiving", [](EncodingFrameQueue* queue) { Store(queue, kVideo, 0); },
       kOtherVideo, 0, 16, false, STORE_FRAME_BUSY, nullptr},
      {"the receiving video has finished",
       [](EncodingFrameQueue* queue) {
         Store(queue, kVideo, 0);
         queue->SetVideoFinished(kVideo);
       },
       kOtherVideo, 0, 16, false, STORE_FRAME_STORED, nullptr},
      {"another video only started", nothing, kOtherVideo, 0, 16, false, STORE_FRAME_STORED,
       nullptr},
      {"the same index twice", [](EncodingFrameQueue* queue) { Store(queue, kVideo, 3); },
       kVideo, 3, 16, false, STORE_FRAME_STORED, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lwv_test::ScopedLogCapture log;
    EncodingFrameQueue queue(EncodingFrameQueue::kMaxBuffers);
    ASSERT_TRUE(queue.StartVideo(kVideo));
    ASSERT_TRUE(queue.StartVideo(kOtherVideo));
    c.setup(&queue);
    const std::vector<uint8_t> data = Bytes(16, 7);
    EXPECT_EQ(queue.StoreFrame(c.video, c.index, c.null_data ? nullptr : data.data(), c.length),
              c.expected);
    if (c.logged) {
      EXPECT_TRUE(log.Contains(c.logged));
    }
    queue.SetVideoFinished(kVideo);
    queue.SetVideoFinished(kOtherVideo);
    queue.RemoveAllFrames(kVideo);
    queue.RemoveAllFrames(kOtherVideo);
  }
}

TEST(EncodingFrameQueueTest, VideoStartsOncePerQueue) {
  EncodingFrameQueue queue(4);
  EXPECT_TRUE(queue.StartVideo(kVideo));
  EXPECT_FALSE(queue.StartVideo(kVideo));
  queue.SetVideoFinished(kVideo);
  EXPECT_FALSE(queue.StartVideo(kVideo));
}

TEST(EncodingFrameQueueTest, WriterTakesFramesInIndexOrderWhateverTheStoreOrder) {
  EncodingFrameQueue queue(EncodingFrameQueue::kMaxBuffers);
  ASSERT_TRUE(queue.StartVideo(kVideo));
  for (int index : {2, 0, 1, 4}) {
    ASSERT_EQ(Store(&queue, kVideo, index, static_cast<uint8_t>(100 + index)),
              STORE_FRAME_STORED);
  }
  queue.SetVideoFinished(kVideo);
  EXPECT_EQ(TakeNext(&queue, kVideo), 100);
  EXPECT_EQ(TakeNext(&queue, kVideo), 101);
  EXPECT_EQ(TakeNext(&queue, kVideo), 102);
  // Index 3 never came: the finished video ends there, frame 4 stays.
  EXPECT_EQ(TakeNext(&queue, kVideo), -1);
  EXPECT_FALSE(queue.RemoveNextFrame(kVideo));
  queue.RemoveAllFrames(kVideo);
}

// A page may send a frame again (its answer was lost, or a hostile page
// repeats it): the repeats answer stored but take no buffer and no bytes,
// also for the writer's next frame, which the byte budget lets in always.
// The writer gets the first copy.
TEST(EncodingFrameQueueTest, ARepeatedIndexIsStoredOnce) {
  for (int index : {0, 1}) {  // the writer's next frame, and one ahead
    SCOPED_TRACE(index);
    EncodingFrameQueue queue(3, 96);
    ASSERT_TRUE(queue.StartVideo(kVideo));
    for (int repeat = 0; repeat < EncodingFrameQueue::kMaxBuffers; ++repeat) {
      EXPECT_EQ(Store(&queue, kVideo, index, static_cast<uint8_t>(100 + repeat), 32),
                STORE_FRAME_STORED)
          << repeat;
    }
    // The two other buffers and the rest of the bytes are still free.
    EXPECT_EQ(Store(&queue, kVideo, 1 - index, 50, 32), STORE_FRAME_STORED);
    EXPECT_EQ(Store(&queue, kVideo, 2, 52, 32), STORE_FRAME_STORED);
    queue.SetVideoFinished(kVideo);
    EXPECT_EQ(TakeNext(&queue, kVideo), index == 0 ? 100 : 50);
    EXPECT_EQ(TakeNext(&queue, kVideo), index == 0 ? 50 : 100);
    EXPECT_EQ(TakeNext(&queue, kVideo), 52);
    queue.RemoveAllFrames(kVideo);
  }
}

// Large frames are bounded by their bytes, not the buffer count; the
// writer's next frame always gets in, or a full queue would wait for ever
// for the frame it refuses.
TEST(EncodingFrameQueueTest, FramesAheadStayWithinTheByteBudgetButTheNextOneAlwaysGetsIn) {
  EncodingFrameQueue queue(EncodingFrameQueue::kMaxBuffers, 64);
  ASSERT_TRUE(queue.StartVideo(kVideo));
  EXPECT_EQ(Store(&queue, kVideo, 1, 101, 32), STORE_FRAME_STORED);
  EXPECT_EQ(Store(&queue, kVideo, 2, 102, 32), STORE_FRAME_STORED);
  EXPECT_EQ(Store(&queue, kVideo, 3, 103, 1), STORE_FRAME_BUSY);
  EXPECT_EQ(Store(&queue, kVideo, 0, 100, 32), STORE_FRAME_STORED);
  EXPECT_EQ(TakeNext(&queue, kVideo), 100);
  EXPECT_EQ(Store(&queue, kVideo, 3, 103, 1), STORE_FRAME_BUSY);
  EXPECT_EQ(TakeNext(&queue, kVideo), 101);
  EXPECT_EQ(Store(&queue, kVideo, 3, 103, 32), STORE_FRAME_STORED);
  queue.SetVideoFinished(kVideo);
  EXPECT_EQ(TakeNext(&queue, kVideo), 102);
  EXPECT_EQ(TakeNext(&queue, kVideo), 103);
  // Released frames give their bytes back, dropped ones too.
  EncodingFrameQueue reused(EncodingFrameQueue::kMaxBuffers, 64);
  ASSERT_TRUE(reused.StartVideo(kVideo));
  ASSERT_TRUE(reused.StartVideo(kOtherVideo));
  EXPECT_EQ(Store(&reused, kVideo, 1, 1, 64), STORE_FRAME_STORED);
  reused.SetVideoFinished(kVideo);
  reused.RemoveAllFrames(kVideo);
  EXPECT_EQ(Store(&reused, kOtherVideo, 1, 1, 64), STORE_FRAME_STORED);
  reused.SetVideoFinished(kOtherVideo);
  reused.RemoveAllFrames(kOtherVideo);
}

TEST(EncodingFrameQueueTest, UnknownAndUnfinishedVideosAreRefusedWithALogLine) {
  lwv_test::ScopedLogCapture log;
  EncodingFrameQueue queue(4);
  EXPECT_EQ(queue.GetFrame(kVideo).data, nullptr);
  EXPECT_TRUE(log.Contains("GetFrame called for a video that was not started."));
  EXPECT_FALSE(queue.RemoveNextFrame(kVideo));
  EXPECT_TRUE(log.Contains("Attempted to remove next frame for video 500000 which is unknown."));
  queue.RemoveAllFrames(kVideo);  // unknown: nothing happens
  queue.SetVideoFinished(kVideo);
  EXPECT_EQ(queue.GetFrame(kVideo).data, nullptr);

  ASSERT_TRUE(queue.StartVideo(kOtherVideo));
  ASSERT_EQ(Store(&queue, kOtherVideo, 0), STORE_FRAME_STORED);
  queue.RemoveAllFrames(kOtherVideo);
  EXPECT_TRUE(log.Contains("RemoveAllFrames called on encoding buffer queue for an unfinished "
                           "video. No frames were removed."));
  EXPECT_EQ(TakeNext(&queue, kOtherVideo), 1);  // still there
  queue.SetVideoFinished(kOtherVideo);
}

TEST(EncodingFrameQueueTest, DestroyingWithFramesInsideIsLogged) {
  lwv_test::ScopedLogCapture log;
  {
    EncodingFrameQueue queue(2);
    ASSERT_TRUE(queue.StartVideo(kVideo));
    ASSERT_EQ(Store(&queue, kVideo, 0), STORE_FRAME_STORED);
  }
  EXPECT_TRUE(log.Contains("EncodingFrameQueue destroyed with buffers still in the queue"));
}

// GetFrame waits for a frame that is not there yet and wakes for the store
// and for the finish; stores never wait for the writer, also with every
// buffer taken.
TEST(EncodingFrameQueueTest, WriterWaitsAndProducersDoNot) {
  EncodingFrameQueue queue(2);
  ASSERT_TRUE(queue.StartVideo(kVideo));
  std::vector<int> taken;
  std::thread writer([&] {
    for (int value; (value = TakeNext(&queue, kVideo)) != -1;) taken.push_back(value);
  });
  int stored = 0;
  for (int index = 0; index < 50;) {
    const StoreFrameResult result = Store(&queue, kVideo, index, static_cast<uint8_t>(index));
    if (result == STORE_FRAME_STORED) {
      ++index;
      ++stored;
    } else {
      ASSERT_EQ(result, STORE_FRAME_BUSY);
      std::this_thread::yield();
    }
  }
  queue.SetVideoFinished(kVideo);
  writer.join();
  ASSERT_EQ(taken.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(taken[static_cast<size_t>(i)], i);
}

// A heap that refuses on demand, counting what it was asked for.
class RefusingHeapQueue : public EncodingFrameQueue {
 public:
  explicit RefusingHeapQueue(int buffers) : EncodingFrameQueue(buffers) {}
  bool refuse = false;
  int allocations = 0;
  int reallocations = 0;

 protected:
  void* AllocateBuffer(size_t size) override {
    ++allocations;
    return refuse ? nullptr : EncodingFrameQueue::AllocateBuffer(size);
  }
  void* ReallocateBuffer(void* data, size_t size) override {
    ++reallocations;
    return refuse ? nullptr : EncodingFrameQueue::ReallocateBuffer(data, size);
  }
};

TEST(EncodingFrameQueueTest, BlocksAreReusedGrownOnlyAndAFailedAllocationIsRetried) {
  lwv_test::ScopedLogCapture log;
  RefusingHeapQueue queue(1);
  ASSERT_TRUE(queue.StartVideo(kVideo));

  ASSERT_EQ(Store(&queue, kVideo, 0, 1, 100), STORE_FRAME_STORED);
  ASSERT_TRUE(queue.RemoveNextFrame(kVideo));
  ASSERT_EQ(Store(&queue, kVideo, 1, 2, 60), STORE_FRAME_STORED);  // fits: reused
  EXPECT_EQ(queue.allocations, 1);
  EXPECT_EQ(queue.reallocations, 0);
  ASSERT_TRUE(queue.RemoveNextFrame(kVideo));

  queue.refuse = true;  // growing fails: the old block goes, the buffer stays free
  EXPECT_EQ(Store(&queue, kVideo, 2, 3, 200), STORE_FRAME_ALLOCATION_FAILED);
  EXPECT_TRUE(log.Contains("EncodingFrameQueue failed to create a buffer of length 200"));
  EXPECT_EQ(queue.reallocations, 1);
  EXPECT_EQ(Store(&queue, kVideo, 2, 3, 200), STORE_FRAME_ALLOCATION_FAILED);
  EXPECT_EQ(queue.allocations, 2);  // no block left to grow

  queue.refuse = false;
  ASSERT_EQ(Store(&queue, kVideo, 2, 3, 200), STORE_FRAME_STORED);
  const QueuedFrame frame = queue.GetFrame(kVideo);
  ASSERT_NE(frame.data, nullptr);
  EXPECT_EQ(frame.length, 200);
  EXPECT_EQ(std::vector<uint8_t>(frame.data, frame.data + frame.length), Bytes(200, 3));
  queue.SetVideoFinished(kVideo);
  queue.RemoveAllFrames(kVideo);
}

}  // namespace
}  // namespace audio_video
}  // namespace lwv_shell
