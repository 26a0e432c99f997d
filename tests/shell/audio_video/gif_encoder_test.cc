// GIF encoding end to end: frames go through the frame queue, the writer
// thread and the quantizer pool into a file that giflib and ffprobe read
// back; then what the file holds for each option, and every way an encode
// can fail or be stopped.

#include "shell/audio_video/gif_encoder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/linux/file_io_manager.h"
#include "tests/shell/audio_video/gif_test_support.h"
#include "tests/shell/audio_video/library_threads.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/log_capture.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace lwv_shell {
namespace audio_video {
namespace {

using lwv_test::DecodedGif;
using lwv_test::ReadGif;

constexpr int kVideo = 500000;
// How long a test waits for the encoder's progress: no measurement, only the
// point at which a stuck encoder fails the test instead of hanging it.
constexpr int kProgressLimitMs = 60000;

struct GifSettings {
  int width = 48;
  int height = 32;
  int frames = 2;
  core::RationalNumber frame_rate{30, 1};
  int loop = 0;
  int max_color = 256;
  int dither = 100;
  std::string metadata = "made by a test";
};

GifEncoderOptions* MakeOptions(const std::string& path, const GifSettings& settings) {
  GifEncoderOptions* options = new GifEncoderOptions();
  options->output_path = path;
  options->width = settings.width;
  options->height = settings.height;
  options->frame_rate = settings.frame_rate;
  options->metadata = settings.metadata;
  options->loop = settings.loop;
  options->max_color = settings.max_color;
  options->dither = settings.dither;
  return options;
}

// Stores frames 0..count-1 as capture requests would: pairs swapped (1, 0,
// 3, 2, ...) and a busy frame sent again a moment later. Stops at the
// first other refusal and returns it, or STORED.
StoreFrameResult StoreFrames(VideoEncoderBase* encoder, int width, int height, int count) {
  for (int i = 0; i < count; ++i) {
    const int index = (i % 2 == 0 && i + 1 < count) ? i + 1 : (i % 2 == 1 ? i - 1 : i);
    const std::vector<uint8_t> frame = lwv_test::MakeSyntheticFrame(width, height, index);
    StoreFrameResult result = STORE_FRAME_BUSY;
    // A queue that stays busy for a minute has stopped taking frames: the
    // caller sees BUSY and fails instead of hanging.
    lwv_test::WaitUntil(
        [&] {
          result = encoder->StoreFrame(index, frame.data(), static_cast<int>(frame.size()));
          return result != STORE_FRAME_BUSY;
        },
        60000, 1);
    if (result != STORE_FRAME_STORED) return result;
  }
  return STORE_FRAME_STORED;
}

// A whole capture: initialise, store the frames, finish complete.
EncoderState Encode(GifEncoder* encoder, const std::string& path, const GifSettings& settings) {
  if (!encoder->Initialize(MakeOptions(path, settings))) return encoder->GetState();
  EXPECT_EQ(StoreFrames(encoder, settings.width, settings.height, settings.frames),
            STORE_FRAME_STORED);
  encoder->Finish(FINISH_COMPLETE);
  return encoder->GetState();
}

// The names in a folder.
std::vector<std::string> ListFolder(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// What ffprobe reads from a GIF; the loop count comes from its debug log.
struct ProbedGif {
  int width = 0;
  int height = 0;
  int frames = 0;
  std::vector<int> durations;  // per frame, in the stream's 1/100 s
  int loop_count = -1;
  std::string comment;
};

bool ProbeGif(const std::string& path, ProbedGif* out) {
  lwv_test::ScopedTempDir report_dir;
  const std::string report = report_dir.Join("report.log");
  lwv_test::ScopedEnv env("FFREPORT", ("file=" + report + ":level=48").c_str());
  std::string output;
  if (lwv_test::RunProgram({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                            "stream=width,height,nb_read_frames,time_base:frame=pkt_duration:"
                            "format_tags=comment",
                            "-of", "json", path},
                           "", &output) != 0) {
    return false;
  }
  const nlohmann::json json = nlohmann::json::parse(output, nullptr, false);
  if (json.is_discarded() || !json.contains("streams") || json["streams"].size() != 1) {
    return false;
  }
  const nlohmann::json& stream = json["streams"][0];
  EXPECT_EQ(stream.value("time_base", ""), "1/100");
  out->width = stream.value("width", 0);
  out->height = stream.value("height", 0);
  out->frames = std::stoi(stream.value("nb_read_frames", "0"));
  for (const nlohmann::json& frame : json.value("frames", nlohmann::json::array())) {
    out->durations.push_back(frame.value("pkt_duration", -1));
  }
  if (json.contains("format") && json["format"].contains("tags")) {
    out->comment = json["format"]["tags"].value("comment", "");
  }
  const std::string log = lwv_test::ReadTextFile(report);
  const std::string marker = "Loop count is ";
  const size_t at = log.find(marker);
  if (at != std::string::npos) out->loop_count = std::stoi(log.substr(at + marker.size()));
  return true;
}

class GifEncoderTest : public testing::Test {
 protected:
  lwv_test::ScopedTempDir dir_;
  CefRefPtr<file_io::FileIOManager> files_ = new file_io::FileIOManager();
  EncodingFrameQueue queue_{EncodingFrameQueue::kMaxBuffers};
};

TEST_F(GifEncoderTest, SyntheticAnimationReadsBackWithGiflibAndFfprobe) {
  std::string metadata = "{\"generator\": \"Lumen Weave\", \"title\": \"Caf\xC3\xA9 \xE2\x98\x95\"";
  while (metadata.size() < 700) metadata += ", \"k" + std::to_string(metadata.size()) + "\": 1";
  metadata += "}";
  struct Case {
    int width;
    int height;
    int frames;
  } const cases[] = {{1280, 720, 24}, {333, 201, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    const size_t threads_before = lwv_test::CountProcessThreads();
    const std::string path = dir_.Join("anim" + std::to_string(c.width) + ".gif");
    GifSettings settings;
    settings.width = c.width;
    settings.height = c.height;
    settings.frames = c.frames;
    settings.loop = 3;
    settings.metadata = metadata;
    {
      GifEncoder encoder(files_, &queue_, kVideo + c.width);
      ASSERT_EQ(Encode(&encoder, path, settings), ENCODER_FINISHED);
    }
    EXPECT_EQ(lwv_test::WaitForProcessThreads(threads_before, 10000), threads_before);

    DecodedGif gif;
    ASSERT_TRUE(ReadGif(path, &gif));
    EXPECT_EQ(gif.version, "GIF89a");
    EXPECT_EQ(gif.width, c.width);
    EXPECT_EQ(gif.height, c.height);
    EXPECT_EQ(gif.color_resolution, 8);
    EXPECT_FALSE(gif.has_global_color_table);
    EXPECT_EQ(gif.background_color, 0);
    EXPECT_EQ(gif.aspect_byte, 0);
    EXPECT_TRUE(gif.has_loop_block);
    EXPECT_EQ(gif.loop_count, 2);
    EXPECT_EQ(gif.comment, metadata);
    ASSERT_EQ(static_cast<int>(gif.frames.size()), c.frames);
    double worst_psnr = 99;
    for (int i = 0; i < c.frames; ++i) {
      SCOPED_TRACE(i);
      const lwv_test::DecodedGifFrame& frame = gif.frames[static_cast<size_t>(i)];
      EXPECT_EQ(frame.left, 0);
      EXPECT_EQ(frame.top, 0);
      EXPECT_EQ(frame.width, c.width);
      EXPECT_EQ(frame.height, c.height);
      EXPECT_FALSE(frame.interlaced);
      EXPECT_EQ(frame.local_color_count, 256);
      EXPECT_EQ(frame.delay, 3);
      EXPECT_EQ(frame.disposal, DISPOSAL_UNSPECIFIED);
      EXPECT_EQ(frame.transparent_color, NO_TRANSPARENT_COLOR);
      // Quantized in parallel, yet each frame is in its place.
      EXPECT_EQ(lwv_test::ReadIndexStrip(frame.rgb, c.width, c.height), i);
      const std::vector<uint8_t> source = lwv_test::MakeSyntheticFrame(c.width, c.height, i);
      worst_psnr = std::min(worst_psnr, lwv_test::Psnr(source.data(), frame.rgb.data(),
                                                       static_cast<size_t>(c.width) * c.height));
    }
    EXPECT_GT(worst_psnr, 25.0);

    ProbedGif probed;
    ASSERT_TRUE(ProbeGif(path, &probed));
    EXPECT_EQ(probed.width, c.width);
    EXPECT_EQ(probed.height, c.height);
    EXPECT_EQ(probed.frames, c.frames);
    EXPECT_EQ(probed.durations, std::vector<int>(static_cast<size_t>(c.frames), 3));
    EXPECT_EQ(probed.loop_count, 2);
    EXPECT_EQ(probed.comment, metadata);
  }
}

// Captures of every frame size under every OpenMP thread count the
// quantizing library may run with: each frame is read back in its place
// and close to what was captured.
TEST_F(GifEncoderTest, EveryFrameSizeUnderEveryLibraryThreadCount) {
  if (lwv_test::RanForEachLibraryThreadCount()) return;
  for (const lwv_test::FrameSize& size : lwv_test::kFrameSizes) {
    SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
    const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
    const std::string path = dir_.Join(name + ".gif");
    GifSettings settings;
    settings.width = size.width;
    settings.height = size.height;
    settings.frames = 3;
    GifEncoder encoder(files_, &queue_, kVideo + static_cast<int>(&size - lwv_test::kFrameSizes));
    ASSERT_EQ(Encode(&encoder, path, settings), ENCODER_FINISHED);

    DecodedGif gif;
    ASSERT_TRUE(ReadGif(path, &gif));
    EXPECT_EQ(gif.width, size.width);
    EXPECT_EQ(gif.height, size.height);
    ASSERT_EQ(static_cast<int>(gif.frames.size()), settings.frames);
    const size_t pixels = static_cast<size_t>(size.width) * size.height;
    for (int i = 0; i < settings.frames; ++i) {
      SCOPED_TRACE(i);
      const lwv_test::DecodedGifFrame& frame = gif.frames[static_cast<size_t>(i)];
      const std::vector<uint8_t> source = lwv_test::MakeSyntheticFrame(size.width, size.height, i);
      EXPECT_GT(lwv_test::Psnr(source.data(), frame.rgb.data(), pixels), 25.0);
      // Frames high and wide enough to show their index strip.
      if (size.height >= 2 * lwv_test::kIndexStripHeight &&
          size.width >= settings.frames * lwv_test::kIndexBarWidth) {
        EXPECT_EQ(lwv_test::ReadIndexStrip(frame.rgb, size.width, size.height), i);
      }
    }
  }
}

// What the file holds for each loop count, frame rate and palette size.
TEST_F(GifEncoderTest, OptionsBecomeTheFileLayout) {
  struct Case {
    const char* name;
    int loop;
    core::RationalNumber frame_rate;
    int max_color;
    bool loop_block;
    int loop_count;
    int delay;
    int color_resolution;
  } const cases[] = {
      {"loop for ever", 0, {30, 1}, 256, true, 0, 3, 8},
      {"play once", 1, {30, 1}, 256, false, -1, 3, 8},
      {"play three times", 3, {30, 1}, 256, true, 2, 3, 8},
      {"more plays than the field holds", 70000, {30, 1}, 256, true, 65535, 3, 8},
      {"1 fps", 0, {1, 1}, 256, true, 0, 100, 8},
      {"24 fps", 0, {24, 1}, 256, true, 0, 4, 8},
      {"NTSC rate", 0, {30000, 1001}, 256, true, 0, 3, 8},
      {"a frame every 1000 s", 0, {1, 1000}, 256, true, 0, 65535, 8},
      {"2 colours", 0, {30, 1}, 2, true, 0, 3, 1},
      {"16 colours", 0, {30, 1}, 16, true, 0, 3, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.Join(std::string(c.name) + ".gif");
    GifSettings settings;
    settings.loop = c.loop;
    settings.frame_rate = c.frame_rate;
    settings.max_color = c.max_color;
    GifEncoder encoder(files_, &queue_, kVideo + static_cast<int>(&c - cases));
    ASSERT_EQ(Encode(&encoder, path, settings), ENCODER_FINISHED);

    DecodedGif gif;
    ASSERT_TRUE(ReadGif(path, &gif));
    EXPECT_EQ(gif.has_loop_block, c.loop_block);
    EXPECT_EQ(gif.loop_count, c.loop_count);
    EXPECT_EQ(gif.color_resolution, c.color_resolution);
    EXPECT_EQ(gif.comment, settings.metadata);
    ASSERT_EQ(gif.frames.size(), 2u);
    for (const lwv_test::DecodedGifFrame& frame : gif.frames) {
      EXPECT_EQ(frame.delay, c.delay);
      EXPECT_EQ(frame.local_color_count, c.max_color);
    }
    const std::string bytes = lwv_test::ReadTextFile(path);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.back(), ';');  // the trailer
  }
}

TEST_F(GifEncoderTest, EmptyMetadataWritesNoCommentAndWarnsOnce) {
  lwv_test::ScopedLogCapture log;
  const std::string path = dir_.Join("plain.gif");
  GifSettings settings;
  settings.metadata.clear();
  settings.frames = 3;
  GifEncoder encoder(files_, &queue_, kVideo);
  ASSERT_EQ(Encode(&encoder, path, settings), ENCODER_FINISHED);
  DecodedGif gif;
  ASSERT_TRUE(ReadGif(path, &gif));
  EXPECT_FALSE(gif.has_comment);
  EXPECT_EQ(gif.frames.size(), 3u);
  const std::string warning = "No metadata is embed for GIF file: " + path;
  const std::vector<std::string> lines = log.Lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& line) {
                            return line.find(warning) != std::string::npos;
                          }),
            1);
}

TEST_F(GifEncoderTest, AnExistingFileIsReplaced) {
  const std::string path = dir_.Join("old.gif");
  ASSERT_TRUE(lwv_test::WriteTextFile(path, "not a GIF yet"));
  GifEncoder encoder(files_, &queue_, kVideo);
  ASSERT_EQ(Encode(&encoder, path, GifSettings()), ENCODER_FINISHED);
  DecodedGif gif;
  ASSERT_TRUE(ReadGif(path, &gif));
  EXPECT_EQ(gif.frames.size(), 2u);
  EXPECT_EQ(ListFolder(dir_.path()), std::vector<std::string>{"old.gif"});
}

// Completing an encode that received no frame writes nothing and is not
// an error.
TEST_F(GifEncoderTest, CompleteWithoutFramesWritesNoFile) {
  const std::string path = dir_.Join("empty.gif");
  GifSettings settings;
  settings.frames = 0;
  GifEncoder encoder(files_, &queue_, kVideo);
  EXPECT_EQ(Encode(&encoder, path, settings), ENCODER_FINISHED);
  EXPECT_TRUE(ListFolder(dir_.path()).empty());
}

// The bytes held by files the process has open in `folder`, which need
// not have a name there.
int64_t BytesOpenIn(const std::string& folder) {
  int64_t bytes = 0;
  DIR* fds = opendir("/proc/self/fd");
  if (!fds) return -1;
  while (dirent* entry = readdir(fds)) {
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    char target[4096];
    const ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
    if (length <= 0) continue;
    target[length] = '\0';
    struct stat info;
    if (std::string(target).rfind(folder + "/", 0) == 0 && stat(link.c_str(), &info) == 0 &&
        S_ISREG(info.st_mode)) {
      bytes += info.st_size;
    }
  }
  closedir(fds);
  return bytes;
}

// The GIF goes to disk while frames come in, into a file without a name
// that takes the target's name only when the encode completes.
TEST_F(GifEncoderTest, FramesAreWrittenAsTheyComeIntoAnUnnamedFile) {
  const std::string path = dir_.Join("streamed.gif");
  GifSettings settings;
  settings.width = 320;
  settings.height = 240;
  settings.frames = 60;
  GifEncoder encoder(files_, &queue_, kVideo);
  ASSERT_TRUE(encoder.Initialize(MakeOptions(path, settings)));
  ASSERT_EQ(StoreFrames(&encoder, settings.width, settings.height, settings.frames),
            STORE_FRAME_STORED);
  // Frames quantized ahead wait in memory only until those before them
  // are written.
  int64_t written = 0;
  for (int waited_ms = 0; waited_ms < 10000; waited_ms += 10) {
    written = BytesOpenIn(dir_.path());
    if (written > 0) break;
    core::SleepMs(10);
  }
  EXPECT_GT(written, 0);
  EXPECT_TRUE(ListFolder(dir_.path()).empty());
  encoder.Finish(FINISH_COMPLETE);
  ASSERT_EQ(encoder.GetState(), ENCODER_FINISHED);
  EXPECT_EQ(ListFolder(dir_.path()), std::vector<std::string>{"streamed.gif"});
  DecodedGif gif;
  ASSERT_TRUE(ReadGif(path, &gif));
  EXPECT_EQ(gif.frames.size(), 60u);
}

// Encoders whose quantization or the writing of a frame fails on demand.
class FaultyGifEncoder : public GifEncoder {
 public:
  FaultyGifEncoder(CefRefPtr<file_io::FileIOManagerBase> files, EncodingFrameQueue* queue,
                   int video_id, int fail_quantize_at, bool fail_spew)
      : GifEncoder(files, queue, video_id),
        fail_quantize_at_(fail_quantize_at),
        fail_spew_(fail_spew) {}
  ~FaultyGifEncoder() override { CancelIfWriterRunning(); }

 protected:
  std::unique_ptr<GifFrameQuantizerThreadPool> CreateQuantizerPool(GifFileType* gif) override {
    return std::unique_ptr<GifFrameQuantizerThreadPool>(
        new lwv_test::FailingQuantizerPool(gif, fail_quantize_at_));
  }
  bool PutImage(const SavedImage& image) override {
    return !fail_spew_ && GifEncoder::PutImage(image);
  }

 private:
  const int fail_quantize_at_;
  const bool fail_spew_;
};

// Each failure leaves the encoder in the error state, no new file (and an
// existing one as it was), nothing else in the folder and no thread.
TEST_F(GifEncoderTest, FailuresLeaveNoFileAndNoThread) {
  struct Case {
    const char* name;
    int fail_quantize_at;
    bool fail_spew;
    bool disk_full;
    bool existing_file;
    const char* logged;
    const char* told;  // in the failure the capture page is given
  } const cases[] = {
      {"quantizer fails", 3, false, false, false, "ImageQuant Error: Could not quantize image.",
       "quantization"},
      {"writing a frame fails", -1, true, false, false, "Writing frame 0 failed - ",
       "Writing frame 0 failed - "},
      {"disk full", -1, false, true, false, "Writing the file failed: File too large",
       "Writing the file failed: File too large"},
      {"disk full, file existed", -1, false, true, true,
       "Writing the file failed: File too large", "Writing the file failed: File too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lwv_test::ScopedLogCapture log;
    lwv_test::ScopedTempDir dir;
    const std::string path = dir.Join("out.gif");
    if (c.existing_file) {
      ASSERT_TRUE(lwv_test::WriteTextFile(path, "previous"));
    }
    const size_t threads_before = lwv_test::CountProcessThreads();
    GifSettings settings;
    settings.width = 320;
    settings.height = 240;
    settings.frames = 8;
    FaultyGifEncoder encoder(files_, &queue_, kVideo + static_cast<int>(&c - cases),
                             c.fail_quantize_at, c.fail_spew);
    ASSERT_TRUE(encoder.Initialize(MakeOptions(path, settings)));
    // A failed writer answers the producer "error"; the capture goes on to
    // finish the encoder anyway.
    {
      // Far less than the GIF; the log file stays far below it.
      lwv_test::ScopedFileSizeLimit limit(c.disk_full ? 16384 : RLIM_INFINITY);
      ASSERT_TRUE(limit.ok());
      const StoreFrameResult stored =
          StoreFrames(&encoder, settings.width, settings.height, settings.frames);
      EXPECT_TRUE(stored == STORE_FRAME_STORED || stored == STORE_FRAME_ENCODER_ERROR) << stored;
      encoder.Finish(FINISH_COMPLETE);
    }
    EXPECT_EQ(encoder.GetState(), ENCODER_ERROR);
    EXPECT_TRUE(log.Contains(c.logged));
    // The capture page is told the file and what failed.
    const std::string failure = encoder.GetFailure();
    EXPECT_EQ(0u, failure.find("Failed writing GIF to " + path + ": ")) << failure;
    EXPECT_NE(std::string::npos, failure.find(c.told)) << failure;
    EXPECT_EQ(ListFolder(dir.path()),
              c.existing_file ? std::vector<std::string>{"out.gif"} : std::vector<std::string>());
    if (c.existing_file) {
      EXPECT_EQ(lwv_test::ReadTextFile(path), "previous");
    }
    EXPECT_EQ(lwv_test::WaitForProcessThreads(threads_before, 10000), threads_before);
  }
}

// A target that cannot be made fails the encode at its start, with the
// system's reason, before any frame is taken, and the failed start keeps no
// quantizer thread while its encoder lives on in the capture.
TEST_F(GifEncoderTest, AnUnwritableTargetFailsTheStartWithItsReason) {
  struct Case {
    std::string path;
    const char* reason;
  };
  std::vector<Case> cases = {
      {dir_.Join("missing/x.gif"), "No such file or directory"},
      {"/dev/full", "Invalid argument"},  // a device, not a file
  };
  // A link that another account planted in a shared folder such as /tmp,
  // leading to a file of ours, which must not be replaced.
  lwv_test::ScopedTempDir elsewhere;
  const std::string shared = elsewhere.Join("shared");
  const std::string victim = elsewhere.Join("thesis.odt");
  ASSERT_TRUE(lwv_test::WriteTextFile(victim, "thesis"));
  ASSERT_EQ(0, mkdir(shared.c_str(), 0700));
  ASSERT_EQ(0, chmod(shared.c_str(), 01777));
  ASSERT_EQ(0, symlink(victim.c_str(), (shared + "/anim.gif").c_str()));
  const uid_t other = geteuid() == 65534 ? 65533 : 65534;
  // Only a privileged process can give the link away; elsewhere that case
  // is left out.
  if (lchown((shared + "/anim.gif").c_str(), other, static_cast<gid_t>(-1)) == 0) {
    cases.push_back({shared + "/anim.gif", "Permission denied"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    lwv_test::ScopedLogCapture log;
    const size_t threads_before = lwv_test::CountProcessThreads();
    GifEncoder encoder(files_, &queue_, kVideo + static_cast<int>(&c - cases.data()));
    EXPECT_FALSE(encoder.Initialize(MakeOptions(c.path, GifSettings())));
    EXPECT_EQ(encoder.GetState(), ENCODER_ERROR);
    EXPECT_EQ(lwv_test::WaitForProcessThreads(threads_before, 10000), threads_before);
    const std::string why =
        "Failed writing GIF to " + c.path + ": Creating the file failed: " + c.reason;
    EXPECT_EQ(why, encoder.GetFailure());
    EXPECT_TRUE(log.Contains(why));
    const std::vector<uint8_t> frame = lwv_test::MakeSyntheticFrame(48, 32, 0);
    EXPECT_EQ(STORE_FRAME_ENCODER_ERROR,
              encoder.StoreFrame(0, frame.data(), static_cast<int>(frame.size())));
  }
  EXPECT_TRUE(ListFolder(dir_.path()).empty());
  EXPECT_EQ("thesis", lwv_test::ReadTextFile(victim));
}

// Cancelling a capture midway: the writer and the quantizers stop, the
// frames are dropped, and nothing is written.
TEST_F(GifEncoderTest, CancelMidwayWritesNothing) {
  const std::string path = dir_.Join("cancelled.gif");
  const size_t threads_before = lwv_test::CountProcessThreads();
  GifSettings settings;
  settings.width = 1280;
  settings.height = 720;
  GifEncoder encoder(files_, &queue_, kVideo);
  ASSERT_TRUE(encoder.Initialize(MakeOptions(path, settings)));
  StoreFrameResult producer_result = STORE_FRAME_STORED;
  std::thread producer(
      [&] { producer_result = StoreFrames(&encoder, settings.width, settings.height, 60); });
  EXPECT_TRUE(lwv_test::WaitUntil([&] { return encoder.GetFramesWritten() >= 4; },
                                   kProgressLimitMs, 5))
      << "the encoder wrote no four frames";
  encoder.Finish(FINISH_CANCEL);
  producer.join();

  EXPECT_EQ(producer_result, STORE_FRAME_FINISHED);
  EXPECT_EQ(encoder.GetState(), ENCODER_CANCELLED);
  EXPECT_LT(encoder.GetFramesWritten(), 60);
  EXPECT_TRUE(ListFolder(dir_.path()).empty());
  EXPECT_EQ(lwv_test::WaitForProcessThreads(threads_before, 10000), threads_before);
  EXPECT_TRUE(lwv_test::AllQueueBuffersFree(&queue_, kVideo + 1));
}

TEST_F(GifEncoderTest, InitializeNeedsGifOptionsAndAGifSize) {
  lwv_test::ScopedLogCapture log;
  {
    GifEncoder encoder(files_, &queue_, kVideo);
    H264VideoEncoderOptions* options = new H264VideoEncoderOptions();
    options->output_path = dir_.Join("x.gif");
    options->width = 4;
    options->height = 4;
    options->frame_rate = core::RationalNumber(30, 1);
    options->profile = 1;
    EXPECT_FALSE(encoder.Initialize(options));
    EXPECT_TRUE(log.Contains("Failed writing GIF to " + dir_.Join("x.gif") +
                             ": Failed to create encoder with null encoder options."));
  }
  {
    GifEncoder encoder(files_, &queue_, kVideo + 1);
    GifSettings settings;
    settings.width = 70000;
    EXPECT_FALSE(encoder.Initialize(MakeOptions(dir_.Join("y.gif"), settings)));
    EXPECT_TRUE(log.Contains(": Create a quantizer thread failed."));
    EXPECT_EQ(encoder.GetState(), ENCODER_ERROR);
  }
  EXPECT_TRUE(ListFolder(dir_.path()).empty());
}

}  // namespace
}  // namespace audio_video
}  // namespace lwv_shell
