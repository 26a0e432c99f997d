// Capture with real Chromium: a page of the tests (pages/capture.html) runs
// the example application's capture code, so two hidden capture browsers
// paint the animated capture page (examples/capture) into one GIF, and one
// paints a still of known colours into a PNG; then it closes the shell. A
// still or a GIF that cannot be written reaches the application with the
// file and the system's reason.
// ffprobe and ffmpeg read the GIF; the PNG is decoded here.

#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e/e2e_fixture.h"
#include "tests/support/image_decoding.h"
#include "tests/support/run_program.h"

namespace lwv_e2e {
namespace {

struct ProbedGif {
  int width = 0;
  int height = 0;
  int frames = 0;
  std::vector<int> delays;  // per frame, in 1/100 s
  std::vector<std::string> frame_digests;  // MD5 of each decoded frame
};

::testing::AssertionResult Probe(const std::string& path, ProbedGif* gif) {
  std::string output;
  if (lwv_test::RunProgram({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                            "stream=width,height,nb_read_frames,time_base:frame=pkt_duration",
                            "-of", "json", path}, "", &output) != 0) {
    return ::testing::AssertionFailure() << "ffprobe cannot read " << path;
  }
  const nlohmann::json json = nlohmann::json::parse(output, nullptr, false);
  if (json.is_discarded() || json.value("streams", nlohmann::json::array()).size() != 1) {
    return ::testing::AssertionFailure() << "ffprobe said: " << output;
  }
  const nlohmann::json& stream = json["streams"][0];
  if (stream.value("time_base", "") != "1/100") {
    return ::testing::AssertionFailure() << "unexpected time base in " << output;
  }
  gif->width = stream.value("width", 0);
  gif->height = stream.value("height", 0);
  gif->frames = std::stoi(stream.value("nb_read_frames", "0"));
  for (const nlohmann::json& frame : json.value("frames", nlohmann::json::array())) {
    gif->delays.push_back(frame.value("pkt_duration", -1));
  }
  // framemd5: one line per decoded frame, its MD5 last; passthrough keeps
  // ffmpeg from repeating frames to make a constant rate.
  output.clear();
  if (lwv_test::RunProgram({"ffmpeg", "-v", "error", "-i", path, "-fps_mode", "passthrough", "-f",
                            "framemd5", "-"}, "", &output) != 0) {
    return ::testing::AssertionFailure() << "ffmpeg cannot decode " << path;
  }
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line[0] != '#') gif->frame_digests.push_back(line.substr(line.rfind(',') + 1));
  }
  return ::testing::AssertionSuccess();
}

TEST_F(EndToEndTest, TwoCaptureBrowsersWriteAGifAndOneAStillOfThePagesOwnPixels) {
  // 8 frames at 20 per second: 5/100 s each, which ffprobe reports as it
  // is (below 2/100 it would put its own default in).
  const int frames = 8;
  const char* colors[] = {"e05a2b", "2f6fde", "2fb36b", "f5c518"};
  StartStandIn(std::string(kTestPagesUrl) + "capture.html?frames=8&fps=20&width=240&height=121" +
               "&browsers=2&still=1&colors=" + colors[0] + "," + colors[1] + "," + colors[2] +
               "," + colors[3]);
  StartShell({});
  // The page closes the shell when it is done.
  EXPECT_EQ(0, shell_->WaitForExit(180000));
  ExpectNoProcessLeft();
  ASSERT_TRUE(LogHas("Capture run: done"));
  EXPECT_TRUE(LogHas("Capture run: GIF of 8 frames written in "));
  EXPECT_TRUE(LogHas(" by 2 browsers"));

  ProbedGif gif;
  ASSERT_TRUE(Probe(Documents() + "/animation.gif", &gif));
  EXPECT_EQ(240, gif.width);
  EXPECT_EQ(120, gif.height) << "the marker row is left out";
  EXPECT_EQ(frames, gif.frames);
  EXPECT_EQ(std::vector<int>(frames, 5), gif.delays);
  EXPECT_EQ(static_cast<size_t>(frames), gif.frame_digests.size());
  const std::set<std::string> distinct(gif.frame_digests.begin(), gif.frame_digests.end());
  EXPECT_EQ(gif.frame_digests.size(), distinct.size())
      << "some frames are alike: the animation did not move between them";

  // The still: four flat quarters in the page's colours, 200 x 100.
  lwv_test::PngImage png;
  ASSERT_TRUE(lwv_test::DecodePng(ReadWholeFile(Documents() + "/still.png"), &png));
  ASSERT_EQ(200, png.width);
  ASSERT_EQ(100, png.height);
  ASSERT_EQ(8, png.bit_depth);
  const int channels = static_cast<int>(png.pixels.size() / (png.width * png.height));
  ASSERT_GE(channels, 3);
  int wrong = 0;
  for (int y = 0; y < png.height; ++y) {
    for (int x = 0; x < png.width; ++x) {
      const uint32_t expected =
          static_cast<uint32_t>(std::stoul(colors[(y < 50 ? 0 : 2) + (x < 100 ? 0 : 1)], nullptr, 16));
      const uint8_t* p = &png.pixels[(static_cast<size_t>(y) * png.width + x) * channels];
      const uint32_t actual = (p[0] << 16) | (p[1] << 8) | p[2];
      if (actual != expected && wrong++ < 5) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex << actual
                      << ", not " << expected;
      }
    }
  }
  EXPECT_EQ(0, wrong) << "pixels differ from the page's";
}

TEST_F(EndToEndTest, AStillThatCannotBeWrittenTellsTheApplicationWhichFileAndWhy) {
  StartStandIn(std::string(kTestPagesUrl) + "capture.html?gif=0&still=1&stillname=missing/still.png");
  StartShell({});
  EXPECT_EQ(0, shell_->WaitForExit(180000));
  ExpectNoProcessLeft();
  const std::string why = "Failed to write the captured image to " + Documents() +
                          "/missing/still.png: No such file or directory";
  EXPECT_TRUE(LogHas("Capture run: failed: capture page 0 failed: Error: dom-ready-for-image "
                     "answered 500: " + why));
  EXPECT_TRUE(LogHas("dom-ready-for-image failed: " + why));
}

TEST_F(EndToEndTest, AGifThatCannotBeWrittenTellsTheApplicationWhichFileAndWhy) {
  // A folder the shell may not write into. Root writes into any folder
  // whatever its mode, so for root a file stands where the folder should
  // be, which stops root as well.
  const std::string folder = Documents() + "/locked";
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_TRUE(WriteWholeFile(folder, "not a folder"));
  } else {
    ASSERT_EQ(0, mkdir(folder.c_str(), 0555));
  }
  StartStandIn(std::string(kTestPagesUrl) + "capture.html?browsers=1&gifname=locked/a.gif");
  StartShell({});
  EXPECT_EQ(0, shell_->WaitForExit(180000));
  ExpectNoProcessLeft();
  // The file is made when the capture starts: the first frame the shell
  // takes fails. Which frame that is depends on the paints the screencast
  // delivers: one painted over before it was taken (a loaded machine) is
  // answered as busy and painted again after those already on their way.
  const std::string why = "Failed writing GIF to " + folder + "/a.gif: Creating the file failed: " +
                          (root ? "Not a directory" : "Permission denied");
  const std::vector<std::string> failed =
      LogLines("Capture run: failed: capture page 0 failed: Error: frame ");
  ASSERT_EQ(1u, failed.size());
  EXPECT_NE(std::string::npos, failed[0].find(" answered 500: " + why)) << failed[0];
  EXPECT_TRUE(LogHas("dom-ready-for-video-frame failed: " + why));
}

}  // namespace
}  // namespace lwv_e2e
