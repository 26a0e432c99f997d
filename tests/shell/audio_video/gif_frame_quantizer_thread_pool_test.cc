// The quantizer pool and its threads on a real giflib structure and real
// libimagequant: argument checks, handing frames over, results landing in
// their own saved images whatever order the threads finish in, and a
// failing thread failing the pool.

#include "shell/audio_video/gif_frame_quantizer_thread_pool.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "shell/core/synchronization.h"
#include "tests/shell/audio_video/gif_test_support.h"
#include "tests/shell/audio_video/library_threads.h"
#include "tests/support/log_capture.h"

namespace lwv_shell {
namespace audio_video {
namespace {

// Sizes are in pixels. kFrameLength is the byte count of one BGRA frame: 8 * 4 pixels * 4 bytes =
// 128.
constexpr int kWidth = 8;
constexpr int kHeight = 4;
constexpr int kFrameLength = kWidth * kHeight * 4;

// An in-memory GIF under construction, with its saved images freed at the
// end.
class ScopedGif {
 public:
  // The write callback reports every byte as written but keeps none. The GIF therefore lives only
  // in memory, and the tests read its SavedImages array directly. The open error code is not
  // checked.
  ScopedGif() {
    int error = 0;
    gif_ = EGifOpen(nullptr, [](GifFileType*, const GifByteType*, int length) { return length; },
                    &error);
  }
  // Frees the saved images that MakeSavedImage added, then closes the handle.
  ~ScopedGif() {
    GifFreeSavedImages(gif_);
    int error = 0;
    EGifCloseFile(gif_, &error);
  }
  GifFileType* get() const { return gif_; }

 private:
  GifFileType* gif_ = nullptr;
};

// A BGRA frame of one colour.
std::vector<uint8_t> SolidFrame(uint8_t red, uint8_t green, uint8_t blue) {
  // Each pixel is stored blue, green, red, alpha, with alpha fixed at 255.
  std::vector<uint8_t> frame(kFrameLength);
  for (size_t i = 0; i < frame.size(); i += 4) {
    frame[i] = blue, frame[i + 1] = green, frame[i + 2] = red, frame[i + 3] = 255;
  }
  return frame;
}

// An idle thread of the pool; threads put themselves on the stack once they
// run, so this looks again for up to ten seconds.
GifFrameQuantizerThread* TakeThread(GifFrameQuantizerThreadPool* pool) {
  // 1000 tries with 10 ms between them gives the ten seconds. A nullptr return reaches the
  // callers' ASSERT_NE and fails the test there.
  for (int i = 0; i < 1000; ++i) {
    if (GifFrameQuantizerThread* thread = pool->GetAvailableThread()) return thread;
    core::SleepMs(10);
  }
  return nullptr;
}

// Quantizer threads that wait, before quantizing, until the test opens the
// gate of their frame, and report the order in which frames completed.
class Gates {
 public:
  // Threads for different frames all wait on the one condition variable, so notify_all is needed.
  // Each waiter re-checks only its own frame. A gate, once opened, is never closed again.
  void Open(int frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    open_.insert(frame);
    changed_.notify_all();
  }
  void WaitUntilOpen(int frame) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate makes the wait return only when this frame's gate is open, even after a
    // spurious wakeup.
    changed_.wait(lock, [&] { return open_.count(frame) > 0; });
  }
  void Completed(int frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    completed_.push_back(frame);
    changed_.notify_all();
  }
  // Waits for a count of completions, not for particular frames. The test opens one gate before
  // each wait, so the count tells it which frame finished.
  void WaitForCompletions(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return completed_.size() >= count; });
  }
  // Returns a copy taken under the lock, so the caller can read it while threads still append.
  std::vector<int> completed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return completed_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<int> open_;
  std::vector<int> completed_;
};

class GatedThread : public GifFrameQuantizerThread {
 public:
  GatedThread(GifFrameQuantizerThreadPool* pool, int width, int height, int max_colors,
              int dither, Gates* gates)
      : GifFrameQuantizerThread(pool, width, height, max_colors, dither), gates_(gates) {}

 protected:
  // Blocks before the real quantization and records completion after it, whatever the result. The
  // test can therefore hold a thread busy mid-frame and observe the finishing order.
  bool Quantize() override {
    gates_->WaitUntilOpen(frame_index());
    const bool ok = GifFrameQuantizerThread::Quantize();
    gates_->Completed(frame_index());
    return ok;
  }

 private:
  Gates* gates_;
};

class GatedPool : public GifFrameQuantizerThreadPool {
 public:
  GatedPool(GifFileType* gif, Gates* gates) : GifFrameQuantizerThreadPool(gif), gates_(gates) {}

 protected:
  // The pool's thread factory. CreateThreads builds every thread through it, so all threads of
  // this pool share one Gates.
  std::unique_ptr<GifFrameQuantizerThread> CreateThread(int width, int height, int max_colors,
                                                        int dither) override {
    return std::unique_ptr<GifFrameQuantizerThread>(
        new GatedThread(this, width, height, max_colors, dither, gates_));
  }

 private:
  Gates* gates_;
};

// Each case gets a fresh log capture, GIF and pool, so one refusal cannot affect the next. The
// expected texts keep "width: 0height: 4" exactly as the pool logs it.
TEST(GifFrameQuantizerThreadPoolTest, CreateThreadsChecksItsArguments) {
  struct Case {
    int count, width, height, dither;
    const char* logged;
  } const cases[] = {
      {0, 8, 4, 50, "Could not create quantizer threads: invalid number of threads 0"},
      {-2, 8, 4, 50, "Could not create quantizer threads: invalid number of threads -2"},
      {2, 0, 4, 50, "Could not create quantizer threads: invalid GIF size width: 0height: 4"},
      {2, 8, -1, 50, "Could not create quantizer threads: invalid GIF size width: 8height: -1"},
      {2, 65536, 4, 50,
       "Could not create quantizer threads: invalid GIF size width: 65536height: 4"},
      {2, 8, 4, 101, "Could not create quantizer threads: invalid dither level 101"},
      {2, 8, 4, -1, "Could not create quantizer threads: invalid dither level -1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    lwv_test::ScopedLogCapture log;
    ScopedGif gif;
    GifFrameQuantizerThreadPool pool(gif.get());
    EXPECT_FALSE(pool.CreateThreads(c.count, c.width, c.height, 256, c.dither));
    EXPECT_TRUE(log.Contains(c.logged));
    // A refused call leaves no thread behind to hand out.
    EXPECT_EQ(pool.GetAvailableThread(), nullptr);
  }

  lwv_test::ScopedLogCapture log;
  ScopedGif gif;
  GifFrameQuantizerThreadPool pool(gif.get());
  ASSERT_TRUE(pool.CreateThreads(2, kWidth, kHeight, 256, 0));
  // A pool that already holds threads refuses a second CreateThreads, even with valid arguments.
  EXPECT_FALSE(pool.CreateThreads(2, kWidth, kHeight, 256, 0));
  EXPECT_TRUE(log.Contains("Could not create quantizer threads: threads have been allocated."));
  EXPECT_TRUE(pool.StopAllThreads());
}

// Frames 0, 1 and 2 complete as 2, 0, 1 and each lands in its own saved
// image; a thread that is busy takes no second frame.
TEST(GifFrameQuantizerThreadPoolTest, ResultsLandInTheirOwnImagesWhateverTheCompletionOrder) {
  lwv_test::ScopedLogCapture log;
  ScopedGif gif;
  Gates gates;
  GatedPool pool(gif.get(), &gates);
  // max_colors is 4 here, which is why each colour map below must hold 4 entries.
  ASSERT_TRUE(pool.CreateThreads(3, kWidth, kHeight, 4, 0));
  const uint8_t colors[3][3] = {{200, 10, 10}, {10, 200, 10}, {10, 10, 200}};
  std::vector<GifFrameQuantizerThread*> threads;
  // For each frame: take a thread, add a saved image, then hand over the frame. The image at the
  // frame's index must exist before its result is stored (see the refused stores in the last
  // test).
  for (int frame = 0; frame < 3; ++frame) {
    GifFrameQuantizerThread* thread = TakeThread(&pool);
    ASSERT_NE(thread, nullptr);
    ASSERT_NE(pool.MakeSavedImage(), nullptr);
    const std::vector<uint8_t> data =
        SolidFrame(colors[frame][0], colors[frame][1], colors[frame][2]);
    ASSERT_TRUE(thread->SetFrame(data.data(), kFrameLength, frame));
    threads.push_back(thread);
  }
  // All three threads hold a frame, so none is available.
  EXPECT_EQ(pool.GetAvailableThread(), nullptr);

  // Opening gate 2 and waiting for one completion makes frame 2 finish first, then frame 0. Frame
  // 1 is still blocked.
  gates.Open(2);
  gates.WaitForCompletions(1);
  gates.Open(0);
  gates.WaitForCompletions(2);
  // Frame 1's thread is held inside its quantization.
  const std::vector<uint8_t> data = SolidFrame(1, 2, 3);
  // Frame 1's thread is waiting in WaitUntilOpen, so a new frame sent to it is refused and logged.
  // "whennew" is matched as the pool writes it.
  EXPECT_FALSE(threads[1]->SetFrame(data.data(), kFrameLength, 3));
  EXPECT_TRUE(log.Contains(
      "Could not quantize GIF frame: thread not available whennew data was sent."));
  // Without this, frame 1's thread would stay in WaitUntilOpen, and the completion list would end
  // at {2, 0}.
  gates.Open(1);
  EXPECT_TRUE(pool.StopAllThreads());
  EXPECT_EQ(gates.completed(), (std::vector<int>{2, 0, 1}));

  // Three, one for each MakeSavedImage call.
  ASSERT_EQ(gif.get()->ImageCount, 3);
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    const SavedImage& image = gif.get()->SavedImages[frame];
    ASSERT_NE(image.RasterBits, nullptr);
    ASSERT_NE(image.ImageDesc.ColorMap, nullptr);
    EXPECT_EQ(image.ImageDesc.ColorMap->ColorCount, 4);
    // The library's gamma round trip may move a channel by one.
    for (int i = 0; i < kWidth * kHeight; ++i) {
      // Every pixel, looked up through the map, must show its own frame's solid colour. A result
      // stored in the wrong image would show another frame's colour: for example, red 200 against
      // 10 is far outside the tolerance of 1.
      const GifColorType& color = image.ImageDesc.ColorMap->Colors[image.RasterBits[i]];
      EXPECT_NEAR(color.Red, colors[frame][0], 1);
      EXPECT_NEAR(color.Green, colors[frame][1], 1);
      EXPECT_NEAR(color.Blue, colors[frame][2], 1);
    }
  }
}

TEST(GifFrameQuantizerThreadPoolTest, ShortFrameIsRefusedAndTheThreadStaysIdle) {
  lwv_test::ScopedLogCapture log;
  ScopedGif gif;
  GifFrameQuantizerThreadPool pool(gif.get());
  // Dither 100 is the top of the accepted range; 101 is refused in the first test.
  ASSERT_TRUE(pool.CreateThreads(1, kWidth, kHeight, 256, 100));
  GifFrameQuantizerThread* thread = TakeThread(&pool);
  ASSERT_NE(thread, nullptr);
  const std::vector<uint8_t> data = SolidFrame(9, 99, 199);
  // 127 bytes instead of 128. The thread is refused but stays IDLE, so the same thread takes the
  // full frame next.
  EXPECT_FALSE(thread->SetFrame(data.data(), kFrameLength - 1, 0));
  EXPECT_TRUE(log.Contains("Could not quantize GIF frame: the length of the framebuffer is "
                           "different from the frame resolution."));
  EXPECT_EQ(thread->GetState(), GifFrameQuantizerThread::IDLE);

  ASSERT_NE(pool.MakeSavedImage(), nullptr);
  EXPECT_TRUE(thread->SetFrame(data.data(), kFrameLength, 0));
  // Stopping right away still quantizes the frame that was handed over.
  EXPECT_TRUE(pool.StopAllThreads());
  EXPECT_NE(gif.get()->SavedImages[0].RasterBits, nullptr);
  EXPECT_NE(gif.get()->SavedImages[0].ImageDesc.ColorMap, nullptr);
}

// What saved image `image` shows: its raster through its colour map, RGB.
std::vector<uint8_t> DecodeSavedImage(const SavedImage& image, size_t pixel_count) {
  // The modulo keeps any raster byte inside the colour map. With 256 entries, every byte value
  // already fits.
  std::vector<uint8_t> rgb(pixel_count * 3);
  const ColorMapObject* map = image.ImageDesc.ColorMap;
  for (size_t i = 0; i < pixel_count; ++i) {
    const GifColorType& color = map->Colors[image.RasterBits[i] % map->ColorCount];
    rgb[i * 3] = color.Red, rgb[i * 3 + 1] = color.Green, rgb[i * 3 + 2] = color.Blue;
  }
  return rgb;
}

// Frames of every size, dithered and not, under every OpenMP thread count
// the library may run with: each comes back as its own picture.
TEST(GifFrameQuantizerThreadPoolTest, EveryFrameSizeUnderEveryLibraryThreadCount) {
  if (lwv_test::RanForEachLibraryThreadCount()) return;
  constexpr int kFrames = 2;
  for (const lwv_test::FrameSize& size : lwv_test::kFrameSizes) {
    for (int dither : {0, 100}) {
      SCOPED_TRACE(testing::Message()
                   << size.width << "x" << size.height << ", dither " << dither);
      ScopedGif gif;
      GifFrameQuantizerThreadPool pool(gif.get());
      // One thread per frame, so each TakeThread finds an idle thread without waiting for an
      // earlier frame.
      ASSERT_TRUE(pool.CreateThreads(kFrames, size.width, size.height, 256, dither));
      std::vector<std::vector<uint8_t>> frames;
      for (int frame = 0; frame < kFrames; ++frame) {
        // Frames are kept until after StopAllThreads so each result can be compared with its
        // source.
        frames.push_back(lwv_test::MakeSyntheticFrame(size.width, size.height, frame));
        GifFrameQuantizerThread* thread = TakeThread(&pool);
        ASSERT_NE(thread, nullptr);
        ASSERT_NE(pool.MakeSavedImage(), nullptr);
        ASSERT_TRUE(thread->SetFrame(frames.back().data(),
                                     static_cast<int>(frames.back().size()), frame));
      }
      ASSERT_TRUE(pool.StopAllThreads());
      // Casting to size_t before multiplying keeps large sizes from overflowing int.
      const size_t pixels = static_cast<size_t>(size.width) * size.height;
      for (int frame = 0; frame < kFrames; ++frame) {
        SCOPED_TRACE(frame);
        const SavedImage& image = gif.get()->SavedImages[frame];
        ASSERT_NE(image.RasterBits, nullptr);
        ASSERT_NE(image.ImageDesc.ColorMap, nullptr);
        EXPECT_EQ(image.ImageDesc.ColorMap->ColorCount, 256);
        const std::vector<uint8_t> rgb = DecodeSavedImage(image, pixels);
        // 25 dB means a mean squared error below 65025 / 10^2.5 ≈ 205.6, about 14 levels RMS per
        // channel. Comparing each image with its own source also catches swapped frames.
        EXPECT_GT(lwv_test::Psnr(frames[frame].data(), rgb.data(), pixels), 25.0);
      }
    }
  }
}

TEST(GifFrameQuantizerThreadPoolTest, OneFailedQuantizationFailsThePool) {
  lwv_test::ScopedLogCapture log;
  ScopedGif gif;
  // Fail at frame 0: the first quantization of frame 0 reports failure.
  lwv_test::FailingQuantizerPool pool(gif.get(), 0);
  ASSERT_TRUE(pool.CreateThreads(3, kWidth, kHeight, 256, 100));
  GifFrameQuantizerThread* thread = TakeThread(&pool);
  ASSERT_NE(thread, nullptr);
  ASSERT_NE(pool.MakeSavedImage(), nullptr);
  const std::vector<uint8_t> data = SolidFrame(1, 2, 3);
  ASSERT_TRUE(thread->SetFrame(data.data(), kFrameLength, 0));
  // Polls for up to ten seconds, because the failure arrives on the thread asynchronously.
  for (int i = 0; i < 1000 && !pool.HasFailed(); ++i) core::SleepMs(10);
  ASSERT_TRUE(pool.HasFailed());
  EXPECT_TRUE(log.Contains("ImageQuant Error: Could not quantize image."));
  // Two threads are idle, yet none is handed out any more.
  EXPECT_EQ(pool.GetAvailableThread(), nullptr);
  // A failed pool makes StopAllThreads return false, and the failure stays recorded afterwards.
  EXPECT_FALSE(pool.StopAllThreads());
  EXPECT_TRUE(pool.HasFailed());
}

TEST(GifFrameQuantizerThreadPoolTest, RefusedStoresAndAvailabilityMistakes) {
  lwv_test::ScopedLogCapture log;
  ScopedGif gif;
  GifFrameQuantizerThreadPool pool(gif.get());
  const Palette palette(4);
  const std::vector<uint8_t> indexes(kWidth * kHeight, 0);
  // Taken so the next three refusals can be shown to log nothing.
  const size_t lines_before = log.Lines().size();
  // There is no saved image at 0 yet. Once one exists, index 1 and index -1 are still out of
  // range.
  EXPECT_FALSE(pool.StoreQuantizedFrame(0, palette, indexes.data(), indexes.size()));
  ASSERT_NE(pool.MakeSavedImage(), nullptr);
  EXPECT_FALSE(pool.StoreQuantizedFrame(1, palette, indexes.data(), indexes.size()));
  EXPECT_FALSE(pool.StoreQuantizedFrame(-1, palette, indexes.data(), indexes.size()));
  EXPECT_EQ(log.Lines().size(), lines_before);
  // A three-entry palette is refused with a log line. giflib builds colour maps only for
  // power-of-two sizes.
  EXPECT_FALSE(pool.StoreQuantizedFrame(0, Palette(3), indexes.data(), indexes.size()));
  EXPECT_TRUE(log.Contains("Could not generate GIF Color map."));
  EXPECT_TRUE(pool.StoreQuantizedFrame(0, palette, indexes.data(), indexes.size()));

  // Built directly rather than through CreateThreads, so the pool does not know it and refuses to
  // mark it available.
  GifFrameQuantizerThread stranger(&pool, kWidth, kHeight, 256, 0);
  pool.MakeThreadAvailable(&stranger);
  EXPECT_TRUE(log.Contains(
      "Could not make thread available: the given thread does not exist in the pool."));
  ASSERT_TRUE(pool.CreateThreads(1, kWidth, kHeight, 256, 0));
  GifFrameQuantizerThread* thread = TakeThread(&pool);
  ASSERT_NE(thread, nullptr);
  // Marking the same thread available twice is logged. The thread is then handed out only once:
  // the first GetAvailableThread returns it, the second returns nullptr.
  pool.MakeThreadAvailable(thread);
  pool.MakeThreadAvailable(thread);
  EXPECT_TRUE(log.Contains(
      "Could not make thread available: the given thread has already marked available"));
  EXPECT_EQ(pool.GetAvailableThread(), thread);
  EXPECT_EQ(pool.GetAvailableThread(), nullptr);
  EXPECT_TRUE(pool.StopAllThreads());
}

}  // namespace
}  // namespace audio_video
}  // namespace lwv_shell
