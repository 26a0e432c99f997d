// Capture processes: the encoders browsers share, how the job's end is
// counted, and the suffixes of intermediate files.

#include "shell/audio_video/capture_process.h"

#include <unistd.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/shell/audio_video/capture_test_fixture.h"
#include "tests/support/held_connections.h"

namespace lwv_test {
namespace {

using lwv_shell::audio_video::CAPTURE_FINISHED_FAILED;
using lwv_shell::audio_video::CAPTURE_FINISHED_OK;
using lwv_shell::audio_video::CAPTURE_FINISHED_UNKNOWN_ID;
using lwv_shell::audio_video::CaptureProcess;
using lwv_shell::audio_video::GifEncoderOptions;
using lwv_shell::audio_video::H264VideoEncoderOptions;
using lwv_shell::audio_video::InsertPathSuffix;

TEST(InsertPathSuffixTest, GoesBeforeTheExtensionOfTheLastComponent) {
  const struct {
    const char* path;
    const char* result;
  } cases[] = {
      {"/a/movie.mp4", "/a/movie_video.mp4"},
      {"/a/movie.tar.mp4", "/a/movie.tar_video.mp4"},
      {"/a/movie", "/a/movie_video"},
      {"/a.b/movie", "/a.b/movie_video"},  // a '.' of a folder is no extension
      {"/a.b/c/movie", "/a.b/c/movie_video"},
      {"movie.mp4", "movie_video.mp4"},
      {"/a/.hidden", "/a/_video.hidden"},
      {"", "_video"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.result, InsertPathSuffix(c.path, "_video"));
  }
}

class CaptureProcessTest : public CaptureTest {
 protected:
  static GifEncoderOptions Gif(const std::string& path) {
    GifEncoderOptions options;
    options.output_path = path;
    options.width = 16;
    options.height = 16;
    options.frame_rate = lwv_shell::core::RationalNumber(10, 1);
    options.max_color = 16;
    return options;
  }
};

TEST_F(CaptureProcessTest, BrowsersShareEncodersByPathAndTheJobEndsWhenAllHaveCompleted) {
  ASSERT_EQ(200000, CreateCapture(2, 16, 17));
  CefRefPtr<CaptureProcess> process = manager_->GetCaptureProcess(200000);
  ASSERT_NE(nullptr, process);
  EXPECT_EQ(0, process->CreateBrowsers(2, CefSize(16, 17)));  // once per process
  EXPECT_EQ(2u, process->GetCaptureBrowsers().size());

  // Each refusal says why, in words for the page.
  std::string why;
  const GifEncoderOptions a = Gif(output_.Join("a.gif"));
  EXPECT_EQ(500000, process->StartGifCapture(&a, &why));
  EXPECT_EQ(500000, process->StartGifCapture(&a, &why));
  const GifEncoderOptions b = Gif(output_.Join("b.gif"));
  EXPECT_EQ(500001, process->StartGifCapture(&b, &why));
  EXPECT_EQ("", why);
  const GifEncoderOptions unnamed = Gif("");
  EXPECT_EQ(-1, process->StartGifCapture(&unnamed, &why));
  EXPECT_EQ("The capture names no output file", why);
  H264VideoEncoderOptions video;
  video.output_path = output_.Join("v.mp4");
  // No video encoder here.
  EXPECT_EQ(-1, process->StartVideoCapture(&video, "{}", &why));
  EXPECT_EQ("No video encoder is available for " + video.output_path, why);

  // An end that is not a completed capture finishes the encoder of its
  // last user (without frames: no file) but not the job.
  EXPECT_EQ(CAPTURE_FINISHED_FAILED, process->CaptureFinished(500001, false, &why));
  EXPECT_EQ("No frame of " + b.output_path + " was captured", why);
  const GifEncoderOptions c = Gif(output_.Join("c.gif"));
  EXPECT_EQ(500002, process->StartGifCapture(&c, nullptr));

  EXPECT_EQ(CAPTURE_FINISHED_OK, process->CaptureFinished(500000, true, nullptr));
  EXPECT_EQ(CAPTURE_FINISHED_FAILED, process->CaptureFinished(500000, true, nullptr));
  EXPECT_EQ(CAPTURE_FINISHED_UNKNOWN_ID, process->CaptureFinished(123, true, nullptr));
  // Both browsers have completed: the job takes no new start.
  const GifEncoderOptions d = Gif(output_.Join("d.gif"));
  EXPECT_EQ(-1, process->StartGifCapture(&d, &why));
  EXPECT_EQ("The capture has already finished: it starts nothing more", why);
  EXPECT_FALSE(process->LoadBrowsers(pages_.Join("none.html").c_str()));
}

// A page that starts capture after capture under new output paths gets no
// more running encoders than the process has browsers: the starts beyond
// are refused with a reason and make no threads or descriptors, and one
// finished makes room for the next.
TEST_F(CaptureProcessTest, StartsBeyondOneRunningEncoderPerBrowserAreRefused) {
  ASSERT_EQ(200000, CreateCapture(2, 16, 17));
  CefRefPtr<CaptureProcess> process = manager_->GetCaptureProcess(200000);
  ASSERT_NE(nullptr, process);
  std::string why;
  const GifEncoderOptions a = Gif(output_.Join("a.gif"));
  const GifEncoderOptions b = Gif(output_.Join("b.gif"));
  ASSERT_EQ(500000, process->StartGifCapture(&a, &why));
  ASSERT_EQ(500001, process->StartGifCapture(&b, &why));
  const int threads = ThreadCount(getpid());
  const int descriptors = OpenDescriptors(getpid());
  // Far more than the runtime's own threads or descriptors come and go by;
  // each encoder that was let through would add nine threads and a file.
  constexpr int kStarts = 16;
  constexpr int kSlack = 4;
  for (int i = 0; i < kStarts; ++i) {
    const GifEncoderOptions more = Gif(output_.Join("more" + std::to_string(i) + ".gif"));
    EXPECT_EQ(-1, process->StartGifCapture(&more, &why)) << i;
  }
  EXPECT_EQ("The capture already runs its most encoders at once (2): it starts no more until "
            "one has finished",
            why);
  EXPECT_LE(ThreadCount(getpid()), threads + kSlack);
  EXPECT_LE(OpenDescriptors(getpid()), descriptors + kSlack);
  // A start that joins a running encoder by its path makes nothing.
  EXPECT_EQ(500000, process->StartGifCapture(&a, &why));

  EXPECT_EQ(CAPTURE_FINISHED_FAILED, process->CaptureFinished(500001, false, nullptr));
  const GifEncoderOptions c = Gif(output_.Join("c.gif"));
  EXPECT_EQ(500002, process->StartGifCapture(&c, &why));
}

}  // namespace
}  // namespace lwv_test
