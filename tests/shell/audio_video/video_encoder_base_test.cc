// The encoder life cycle with its writer thread, driven through a concrete
// encoder that records what the base hands it: initialisation checks,
// frame order, the finish modes, a failing writer and the destructor's
// forced cancel.

#include "shell/audio_video/video_encoder_base.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/linux/file_io_manager.h"
#include "tests/shell/audio_video/gif_test_support.h"
#include "tests/support/cef_runtime.h"
#include "tests/support/log_capture.h"

namespace lwv_shell {
namespace audio_video {
namespace {

// An id the encoder accepts; 499999 is refused as below the encoder range, and the logged messages
// checked below quote this value.
constexpr int kVideo = 500000;
// Every frame is stored and written with this length, and WriteFrame checks it on each call.
constexpr int kFrameLength = 32;

// Options that count their deletions.
class CountedOptions : public EncoderOptionsBase {
 public:
  // Valid options: a 4 by 2 picture at 30/1 with an output path; tests make them invalid by
  // zeroing the height or clearing the path. The counter must outlive the options, since their
  // destructor increments it.
  explicit CountedOptions(int* deletions) : deletions_(deletions) {
    output_path = "/tmp/never-written";
    width = 4;
    height = 2;
    frame_rate = core::RationalNumber(30, 1);
  }
  // Counting here lets a test tell whether the encoder deleted its options, and when.
  ~CountedOptions() override { ++*deletions_; }

 private:
  int* deletions_;
};

// Records the first byte of every frame written and each FinishInternal.
// WriteFrame can be made to fail at one frame, or to hold frame 0 until
// released.
class RecordingEncoder : public VideoEncoderBase {
 public:
  // Each encoder gets its own file manager unless a test passes one; passing nullptr drives the
  // null file services refusal.
  RecordingEncoder(EncodingFrameQueue* queue, int video_id,
                   CefRefPtr<file_io::FileIOManagerBase> files = new file_io::FileIOManager())
      : VideoEncoderBase(files, queue, video_id) {}
  // Stops the writer while this object's members still exist, because WriteFrame and
  // FinishInternal use them from the writer thread; the base destructor runs only after they are
  // destroyed.
  ~RecordingEncoder() override { CancelIfWriterRunning(); }

  // Returned by InitializeInternal; false drives the refusal where the concrete encoder fails.
  bool initialize_result = true;
  // Returned by FinishInternal; false turns every finish mode into ENCODER_ERROR.
  bool finish_result = true;
  // Compared with the number of frames written so far, so 1 fails the second write, which is frame
  // 1 because writes go in index order; -1 never matches.
  int fail_at_frame = -1;
  bool hold_first_frame = false;

  // First byte of each written frame, which Frame sets to its index, so this lists the indices in
  // write order.
  std::vector<int> written;
  std::vector<FinishMode> finishes;
  // Lets a test see a finish that happens while the encoder is destroyed, after `finishes` is
  // gone.
  std::vector<FinishMode>* finishes_copy = nullptr;  // outlives the encoder
  std::vector<EncoderState> states_at_finish;

  // Called from the test thread to let a held WriteFrame go on.
  void ReleaseFirstFrame() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Returns once the writer thread is inside WriteFrame for frame 0, so a cancel can start while a
  // frame is mid-write.
  void WaitUntilFirstFrameHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return holding_; });
  }

 protected:
  bool InitializeInternal() override { return initialize_result; }
  // Records the mode and the state the base is in at that moment, such as ENCODER_WRITING for a
  // complete finish.
  bool FinishInternal(FinishMode mode) override {
    finishes.push_back(mode);
    if (finishes_copy) finishes_copy->push_back(mode);
    states_at_finish.push_back(GetState());
    return finish_result;
  }
  bool WriteFrame(const uint8_t* data, int length) override {
    EXPECT_EQ(length, kFrameLength);
    // Fails before recording, so `written` holds only frames that were written.
    if (static_cast<int>(written.size()) == fail_at_frame) return false;
    // Only the first frame is held; holding_ is announced before waiting so
    // WaitUntilFirstFrameHeld can return.
    if (hold_first_frame && written.empty()) {
      std::unique_lock<std::mutex> lock(mutex_);
      holding_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
    }
    written.push_back(data[0]);
    return true;
  }

 private:
  // Guards holding_ and released_, which the test thread and the writer thread share.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  bool released_ = false;
};

std::vector<uint8_t> Frame(int value) {
  // Every byte is the value cast to uint8_t, so indices up to 255 can be read back from any byte.
  return std::vector<uint8_t>(kFrameLength, static_cast<uint8_t>(value));
}

// The index is both the frame's position and its content; the vector lives until StoreFrame
// returns.
StoreFrameResult Store(VideoEncoderBase* encoder, int index) {
  const std::vector<uint8_t> frame = Frame(index);
  return encoder->StoreFrame(index, frame.data(), kFrameLength);
}

TEST(VideoEncoderBaseTest, FramesAreWrittenInIndexOrderAndCompleteFinishes) {
  lwv_test::ScopedLogCapture log;
  EncodingFrameQueue queue(EncodingFrameQueue::kMaxBuffers);
  // Baseline to check that the writer thread has ended once the encoder finishes.
  const size_t threads_before = lwv_test::CountProcessThreads();
  int deletions = 0;
  {
    RecordingEncoder encoder(&queue, kVideo);
    EXPECT_EQ(encoder.GetState(), ENCODER_UNINITIALIZED);
    ASSERT_TRUE(encoder.Initialize(new CountedOptions(&deletions)));
    EXPECT_TRUE(log.Contains("Encoder initialized for video ID 500000 and file /tmp/never-written"));
    // Stored out of order, 2 first, yet the writer must write 0, 1, 2.
    for (int index : {2, 0, 1}) EXPECT_EQ(Store(&encoder, index), STORE_FRAME_STORED);
    encoder.Finish(FINISH_COMPLETE);
    EXPECT_EQ(encoder.written, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(encoder.GetFramesWritten(), 3);
    EXPECT_EQ(encoder.finishes, std::vector<FinishMode>{FINISH_COMPLETE});
    EXPECT_EQ(encoder.states_at_finish, std::vector<EncoderState>{ENCODER_WRITING});
    EXPECT_EQ(encoder.GetState(), ENCODER_FINISHED);
    // The count returning to the baseline shows the writer thread was joined by Finish.
    EXPECT_EQ(lwv_test::WaitForProcessThreads(threads_before, 10000), threads_before);
    EXPECT_TRUE(log.Contains("Encoder frame writer started for id 500000"));
    EXPECT_EQ(Store(&encoder, 3), STORE_FRAME_FINISHED);

    encoder.Finish(FINISH_CANCEL);  // a second finish changes nothing
    EXPECT_TRUE(log.Contains("Finish already called for video encoding id 500000"));
    EXPECT_EQ(encoder.GetState(), ENCODER_FINISHED);
    EXPECT_EQ(encoder.finishes.size(), 1u);
    // Finishing does not delete the options; the encoder deletes them when it is destroyed.
    EXPECT_EQ(deletions, 0);
  }
  EXPECT_EQ(deletions, 1);
}

TEST(VideoEncoderBaseTest, CompleteStopsAtAMissingIndexAndFreesTheFramesBehindIt) {
  EncodingFrameQueue queue(EncodingFrameQueue::kMaxBuffers);
  int deletions = 0;
  RecordingEncoder encoder(&queue, kVideo);
  ASSERT_TRUE(encoder.Initialize(new CountedOptions(&deletions)));
  // Index 2 is missing, so a complete finish writes 0 and 1 and must still free the buffer holding
  // 3.
  for (int index : {0, 1, 3}) ASSERT_EQ(Store(&encoder, index), STORE_FRAME_STORED);
  encoder.Finish(FINISH_COMPLETE);
  EXPECT_EQ(encoder.written, (std::vector<int>{0, 1}));
  EXPECT_EQ(encoder.GetState(), ENCODER_FINISHED);
  EXPECT_TRUE(lwv_test::AllQueueBuffersFree(&queue, kVideo + 1));
}

TEST(VideoEncoderBaseTest, InitializeRefusals) {
  struct Case {
    const char* name;
    int video_id;
    bool null_options;
    bool invalid_options;
    bool null_files;
    bool null_queue;
    bool id_taken;
    bool internal_fails;
    const char* logged;
  } const cases[] = {
      {"null options", kVideo, true, false, false, false, false, false,
       "VideoEncoder Initialize passed invalid parameters"},
      {"invalid options", kVideo, false, true, false, false, false, false,
       "VideoEncoder Initialize passed invalid parameters"},
      {"id below the encoder range", 499999, false, false, false, false, false, false,
       "VideoEncoder passed invalid video ID 499999"},
      {"no file services", kVideo, false, false, true, false, false, false,
       "VideoEncoder Initialize failed, file IO manager is null"},
      {"no queue", kVideo, false, false, false, true, false, false,
       "VideoEncoder Initialize failed, frame queue is null"},
      {"id already started", kVideo, false, false, false, false, true, false,
       "Failed to start encoding for video id 500000"},
      {"concrete encoder fails", kVideo, false, false, false, false, false, true,
       "Encoder InitializeInternal failed for video id 500000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lwv_test::ScopedLogCapture log;
    // Four buffers are enough, since no case gets to store a frame.
    EncodingFrameQueue queue(4);
    if (c.id_taken) {
      // Claims the id in the queue first, so the encoder's own start of the video fails.
      ASSERT_TRUE(queue.StartVideo(c.video_id));
    }
    int deletions = 0;
    {
      RecordingEncoder encoder(c.null_queue ? nullptr : &queue, c.video_id,
                               c.null_files ? nullptr : new file_io::FileIOManager());
      encoder.initialize_result = !c.internal_fails;
      CountedOptions* options = c.null_options ? nullptr : new CountedOptions(&deletions);
      if (c.invalid_options) options->height = 0;
      EXPECT_FALSE(encoder.Initialize(options));
      EXPECT_TRUE(log.Contains(c.logged));
      EXPECT_EQ(encoder.GetState(), ENCODER_ERROR);
      // The options stay with an encoder whose own initialisation failed.
      EXPECT_EQ(deletions, c.internal_fails || c.null_options ? 0 : 1);
      // An encoder in ENCODER_ERROR refuses frames, and its Finish never reaches FinishInternal.
      EXPECT_EQ(Store(&encoder, 0), STORE_FRAME_ENCODER_ERROR);
      encoder.Finish(FINISH_COMPLETE);
      EXPECT_TRUE(encoder.finishes.empty());
    }
    EXPECT_EQ(deletions, c.null_options ? 0 : 1);
    // Ends the video this case started itself, since no encoder took it over.
    if (c.id_taken) queue.SetVideoFinished(c.video_id);
  }
}

TEST(VideoEncoderBaseTest, SecondInitializeIsRefusedAndLeavesTheEncoderWorking) {
  lwv_test::ScopedLogCapture log;
  int deletions = 0;  // outlives the encoder, which deletes its options
  EncodingFrameQueue queue(4);
  RecordingEncoder encoder(&queue, kVideo);
  ASSERT_TRUE(encoder.Initialize(new CountedOptions(&deletions)));
  // Refused while the first options stay in use.
  EXPECT_FALSE(encoder.Initialize(new CountedOptions(&deletions)));
  EXPECT_TRUE(log.Contains("VideoEncoder already initialized."));
  CountedOptions* invalid = new CountedOptions(&deletions);
  invalid->output_path.clear();
  EXPECT_FALSE(encoder.Initialize(invalid));
  // The refused valid options and the invalid ones are both deleted at once; the first ones are
  // still held, giving 2.
  EXPECT_EQ(deletions, 2);
  EXPECT_EQ(Store(&encoder, 0), STORE_FRAME_STORED);
  encoder.Finish(FINISH_COMPLETE);
  EXPECT_EQ(encoder.GetState(), ENCODER_FINISHED);
  EXPECT_EQ(encoder.written, std::vector<int>{0});
}

TEST(VideoEncoderBaseTest, UninitializedEncoderRefusesFramesAndFinish) {
  lwv_test::ScopedLogCapture log;
  EncodingFrameQueue queue(4);
  RecordingEncoder encoder(&queue, kVideo);
  EXPECT_EQ(Store(&encoder, 0), STORE_FRAME_NOT_INITIALIZED);
  EXPECT_TRUE(log.Contains(
      "VideoEncoder StoreFrame called without the encoder being properly initialized"));
  encoder.Finish(FINISH_COMPLETE);
  EXPECT_TRUE(log.Contains("VideoEncoder Finish() called for uninitialized encoder."));
  // An uninitialised encoder stays ENCODER_UNINITIALIZED instead of moving to ENCODER_ERROR.
  EXPECT_EQ(encoder.GetState(), ENCODER_UNINITIALIZED);
}

TEST(VideoEncoderBaseTest, FinishModesAndAFailingFinishInternal) {
  struct Case {
    FinishMode mode;
    bool finish_result;
    EncoderState expected;
  } const cases[] = {
      {FINISH_COMPLETE, true, ENCODER_FINISHED},  {FINISH_CANCEL, true, ENCODER_CANCELLED},
      {FINISH_ERROR, true, ENCODER_ERROR},        {FINISH_COMPLETE, false, ENCODER_ERROR},
      {FINISH_CANCEL, false, ENCODER_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << " " << c.finish_result);
    EncodingFrameQueue queue(4);
    int deletions = 0;
    RecordingEncoder encoder(&queue, kVideo);
    encoder.finish_result = c.finish_result;
    ASSERT_TRUE(encoder.Initialize(new CountedOptions(&deletions)));
    encoder.Finish(c.mode);
    EXPECT_EQ(encoder.GetState(), c.expected);
    EXPECT_EQ(encoder.finishes, std::vector<FinishMode>{c.mode});
    // After a finish the encoder reports its end state: an error stays an error, every other end
    // reads as finished.
    EXPECT_EQ(Store(&encoder, 0), c.expected == ENCODER_ERROR ? STORE_FRAME_ENCODER_ERROR
                                                              : STORE_FRAME_FINISHED);
  }
}

// A writer that cannot write ends the video in the queue: producers hear
// "error" from the encoder and "finished" from the queue rather than "busy"
// for ever, and the buffers are free for the next video.
TEST(VideoEncoderBaseTest, FailingWriterFinishesTheVideoAndDropsItsFrames) {
  lwv_test::ScopedLogCapture log;
  EncodingFrameQueue queue(EncodingFrameQueue::kMaxBuffers);
  int deletions = 0;
  RecordingEncoder encoder(&queue, kVideo);
  // The second write attempt fails, which is frame 1.
  encoder.fail_at_frame = 1;
  ASSERT_TRUE(encoder.Initialize(new CountedOptions(&deletions)));
  // Frames 2..5 first, so they are queued when the writer fails at 1.
  for (int index : {2, 3, 4, 5, 0, 1}) ASSERT_EQ(Store(&encoder, index), STORE_FRAME_STORED);
  // Until the writer has failed the queue finds the index beyond the
  // window; afterwards it answers that the video is over.
  const std::vector<uint8_t> frame = Frame(9);
  while (queue.StoreFrame(kVideo, 1000, frame.data(), kFrameLength) != STORE_FRAME_FINISHED) {
    std::this_thread::yield();
  }
  EXPECT_EQ(encoder.GetState(), ENCODER_ERROR);
  EXPECT_EQ(Store(&encoder, 6), STORE_FRAME_ENCODER_ERROR);
  EXPECT_TRUE(log.Contains("Failed to write video frame to video 500000"));
  EXPECT_TRUE(lwv_test::AllQueueBuffersFree(&queue, kVideo + 1));

  encoder.Finish(FINISH_COMPLETE);
  EXPECT_EQ(encoder.written, std::vector<int>{0});
  // FinishInternal still runs after the writer failed, and sees ENCODER_ERROR.
  EXPECT_EQ(encoder.states_at_finish, std::vector<EncoderState>{ENCODER_ERROR});
  EXPECT_EQ(encoder.GetState(), ENCODER_ERROR);
}

// Cancel while the writer is inside WriteFrame: it finishes that frame,
// writes no other, and is joined before the frames are dropped.
TEST(VideoEncoderBaseTest, CancelMidwayStopsTheWriterAndFreesTheBuffers) {
  EncodingFrameQueue queue(EncodingFrameQueue::kMaxBuffers);
  const size_t threads_before = lwv_test::CountProcessThreads();
  int deletions = 0;
  RecordingEncoder encoder(&queue, kVideo);
  encoder.hold_first_frame = true;
  ASSERT_TRUE(encoder.Initialize(new CountedOptions(&deletions)));
  // Eight frames are queued, and frame 0 reaches the writer first.
  for (int index = 0; index < 8; ++index) ASSERT_EQ(Store(&encoder, index), STORE_FRAME_STORED);
  encoder.WaitUntilFirstFrameHeld();

  // Finish runs on another thread because it blocks joining the writer, which stays inside
  // WriteFrame until this thread releases it.
  std::thread finisher([&] { encoder.Finish(FINISH_CANCEL); });
  // The finish has begun once the queue says the video is over; the index
  // lies beyond the window, so no attempt takes a buffer before that.
  const std::vector<uint8_t> frame = Frame(9);
  while (queue.StoreFrame(kVideo, 1000, frame.data(), kFrameLength) != STORE_FRAME_FINISHED) {
    std::this_thread::yield();
  }
  encoder.ReleaseFirstFrame();
  finisher.join();

  // Frame 0 was completed; frames 1 to 7 were never written.
  EXPECT_EQ(encoder.written, std::vector<int>{0});
  EXPECT_EQ(encoder.finishes, std::vector<FinishMode>{FINISH_CANCEL});
  EXPECT_EQ(encoder.GetState(), ENCODER_CANCELLED);
  EXPECT_EQ(lwv_test::WaitForProcessThreads(threads_before, 10000), threads_before);
  EXPECT_TRUE(lwv_test::AllQueueBuffersFree(&queue, kVideo + 1));
}

TEST(VideoEncoderBaseTest, DestroyingARunningEncoderCancelsIt) {
  lwv_test::ScopedLogCapture log;
  EncodingFrameQueue queue(EncodingFrameQueue::kMaxBuffers);
  const size_t threads_before = lwv_test::CountProcessThreads();
  std::vector<FinishMode> finishes;
  int deletions = 0;
  {
    RecordingEncoder encoder(&queue, kVideo);
    // The encoder's own `finishes` is destroyed with it, so the destructor's finish is recorded
    // here.
    encoder.finishes_copy = &finishes;
    ASSERT_TRUE(encoder.Initialize(new CountedOptions(&deletions)));
    // With index 0 never stored the writer has nothing it can write and is still running when the
    // encoder goes out of scope.
    ASSERT_EQ(Store(&encoder, 1), STORE_FRAME_STORED);
  }
  EXPECT_EQ(deletions, 1);
  EXPECT_TRUE(log.Contains("Video encoder frame writer for video 500000 still running at encoder "
                           "destruction time. Forcing cancellation."));
  EXPECT_EQ(finishes, std::vector<FinishMode>{FINISH_CANCEL});
  EXPECT_EQ(lwv_test::WaitForProcessThreads(threads_before, 10000), threads_before);
  EXPECT_TRUE(lwv_test::AllQueueBuffersFree(&queue, kVideo + 1));
}

}  // namespace
}  // namespace audio_video
}  // namespace lwv_shell
