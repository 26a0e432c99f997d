// The capture page protocol, with the in-process engine acting as capture
// pages that paint frames carrying markers and send their requests to the
// capture request host: GIF captures by one and two browsers, the answers
// to bad requests, a busy queue, a marker that never shows, aborts, and
// still images.

#include "shell/audio_video/capture_app_handler.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "shell/core/image_utils.h"
#include "tests/shell/audio_video/capture_test_fixture.h"
#include "tests/shell/audio_video/gif_test_support.h"
#include "tests/support/image_decoding.h"

namespace lwv_test {
namespace {

// The view of these tests: 64 x 48 pixels of image and the marker row.
constexpr int kWidth = 64;
constexpr int kHeight = 49;

// A synthetic frame of the image's size with a marker row below it.
std::vector<uint8_t> ViewFrame(int index, int width = kWidth, int height = kHeight) {
  std::vector<uint8_t> pixels = MakeSyntheticFrame(width, height - 1, index);
  pixels.resize(static_cast<size_t>(width) * height * 4, 255);
  return pixels;
}

std::string FrameQuery(int id, int frame, int color) {
  return "method=dom-ready-for-video-frame&id=" + std::to_string(id) +
         "&frame=" + std::to_string(frame) + "&framecolor=" + std::to_string(color);
}

class CaptureAppHandlerTest : public CaptureTest {
 protected:
  // Paints frame `frame` into page `page` with the frame's index as its
  // marker and hands it over.
  int StoreFrame(int page, int id, int frame) {
    Paint(page, kWidth, kHeight, ViewFrame(frame), static_cast<uint8_t>(frame));
    return Protocol(page, FrameQuery(id, frame, frame)).status;
  }
};

TEST_F(CaptureAppHandlerTest, TwoBrowsersCaptureOneGif) {
  const int capture = StartCapture(2, kWidth, kHeight);
  const std::string gif = output_.Join("anim.gif");
  PageReply start0 = Protocol(0, "method=gif-start", GifStart(gif, kWidth, kHeight));
  PageReply start1 = Protocol(1, "method=gif-start", GifStart(gif, kWidth, kHeight));
  EXPECT_EQ(200, start0.status);
  EXPECT_EQ("{\"videoId\": 500000}", start0.body);
  EXPECT_EQ("text/json", start0.mime_type);
  // The same output file: the same encoder.
  EXPECT_EQ(start0.body, start1.body);

  EXPECT_EQ(200, Protocol(0, "method=status", "[\"frames\"]").status);
  const std::string status = "method=get-image-capture-status&capture-id=" +
                             std::to_string(capture);
  EXPECT_EQ("{\"captureStatusArray\":[[\"frames\"],[]],\"overallStatus\":\"notStarted\"}",
            Av(status).body);

  // The two pages share the frame indexes.
  for (int frame = 0; frame < 6; ++frame) {
    SCOPED_TRACE(frame);
    EXPECT_EQ(200, StoreFrame(frame % 2, 500000, frame));
  }
  EXPECT_EQ(200, Protocol(0, "method=video-finished&id=500000&completed=true").status);
  EXPECT_FALSE(file_services_->FileExists(gif.c_str()));  // one user is still writing
  EXPECT_EQ(200, Protocol(1, "method=video-finished&id=500000&completed=true").status);

  DecodedGif decoded;
  ASSERT_TRUE(ReadGif(gif, &decoded));
  EXPECT_EQ(kWidth, decoded.width);
  EXPECT_EQ(kHeight - 1, decoded.height);  // without the marker row
  ASSERT_EQ(6u, decoded.frames.size());
  for (int frame = 0; frame < 6; ++frame) {
    SCOPED_TRACE(frame);
    EXPECT_EQ(frame, ReadIndexStrip(decoded.frames[frame].rgb, kWidth, kHeight - 1));
    EXPECT_EQ(10, decoded.frames[frame].delay);
  }
  // Every browser has completed: the job takes no further start.
  EXPECT_EQ(500, Protocol(0, "method=gif-start", GifStart(output_.Join("b.gif"), 32, 32)).status);
}

// A page that is slow to start (a loaded machine) sends its first request
// after the other page has handed over all its frames and finished: the
// GIF waits for it and has every frame of both.
TEST_F(CaptureAppHandlerTest, APageThatStartsAfterTheOtherFinishedStillJoinsTheGif) {
  StartCapture(2, kWidth, kHeight);
  const std::string gif = output_.Join("late.gif");
  ASSERT_EQ(200, Protocol(0, "method=gif-start", GifStart(gif, kWidth, kHeight)).status);
  for (int frame = 0; frame < 6; frame += 2) {
    SCOPED_TRACE(frame);
    EXPECT_EQ(200, StoreFrame(0, 500000, frame));
  }
  EXPECT_EQ(200, Protocol(0, "method=video-finished&id=500000&completed=true").status);
  EXPECT_FALSE(file_services_->FileExists(gif.c_str()));  // the other page may still join

  PageReply late = Protocol(1, "method=gif-start", GifStart(gif, kWidth, kHeight));
  EXPECT_EQ("{\"videoId\": 500000}", late.body);
  for (int frame = 1; frame < 6; frame += 2) {
    SCOPED_TRACE(frame);
    EXPECT_EQ(200, StoreFrame(1, 500000, frame));
  }
  EXPECT_EQ(200, Protocol(1, "method=video-finished&id=500000&completed=true").status);
  DecodedGif decoded;
  ASSERT_TRUE(ReadGif(gif, &decoded));
  ASSERT_EQ(6u, decoded.frames.size());
  for (int frame = 0; frame < 6; ++frame) {
    SCOPED_TRACE(frame);
    EXPECT_EQ(frame, ReadIndexStrip(decoded.frames[frame].rgb, kWidth, kHeight - 1));
  }
}

// A page of a job that still runs starts a GIF the job has already
// written: refused with that reason, and the GIF stays as it was.
TEST_F(CaptureAppHandlerTest, AStartOfAGifTheJobAlreadyWroteIsRefused) {
  StartCapture(2, kWidth, kHeight);
  const std::string gif = output_.Join("a.gif");
  ASSERT_EQ(200, Protocol(0, "method=gif-start", GifStart(gif, kWidth, kHeight)).status);
  ASSERT_EQ(200, Protocol(1, "method=gif-start", GifStart(output_.Join("b.gif"), kWidth, kHeight))
                     .status);
  for (int frame = 0; frame < 3; ++frame) EXPECT_EQ(200, StoreFrame(0, 500000, frame));
  EXPECT_EQ(200, Protocol(0, "method=video-finished&id=500000&completed=true").status);
  const std::string written = ReadTextFile(gif);
  ASSERT_FALSE(written.empty());

  const PageReply again = Protocol(0, "method=gif-start", GifStart(gif, kWidth, kHeight));
  EXPECT_EQ(500, again.status);
  EXPECT_EQ("{\"error\":\"" + gif + " was already captured by this job\"}", again.body);
  EXPECT_EQ(written, ReadTextFile(gif));
}

TEST_F(CaptureAppHandlerTest, AnswersToBadRequests) {
  StartCapture(1, kWidth, kHeight);
  const std::string gif = output_.Join("bad.gif");
  const std::string rate = "\"frameRate\":{\"numerator\":10,\"denominator\":1}";
  const std::string path = "\"outputPath\":\"" + gif + "\"";
  struct BadCase {
    std::string query;
    std::string body;
    int status;
    std::string answer = "";
  };
  const std::vector<BadCase> cases = {
      {"", "", 400},
      {"method=nope", "", 400},
      {"method=Status", "[1]", 400},
      {"method=dom-ready-for-video-frame&id=500000&frame=-1&framecolor=0", "", 400},
      {"method=dom-ready-for-video-frame&id=500000&frame=0", "", 400},
      {"method=video-finished&id=500000&completed=maybe", "", 400},
      {"method=video-finished", "", 400},
      {"method=set-window-size&width=0&height=20", "", 400},
      {"method=status", "", 400},
      {"method=error", "", 400},
      {"method=gif-start", "", 400},
      {"method=gif-start", "not json", 400},
      {"method=gif-start", GifStart(gif, kWidth, kHeight, ",\"maxColor\":100"), 400},
      {"method=gif-start", "{" + path + "," + rate + ",\"width\":8,\"height\":8,\"loop\":-1,"
                           "\"maxColor\":16,\"dither\":0}", 400},
      {"method=gif-start", "{" + path + "," + rate + ",\"width\":8,\"height\":8,\"loop\":0,"
                           "\"maxColor\":16,\"dither\":101}", 400},
      {"method=gif-start", "{" + path + ",\"width\":8,\"height\":8,\"loop\":0,\"maxColor\":16,"
                           "\"dither\":0}", 400},
      {"method=gif-start", "{" + path + ",\"frameRate\":{\"numerator\":1,\"denominator\":0},"
                           "\"width\":8,\"height\":8,\"loop\":0,\"maxColor\":16,\"dither\":0}",
       400},
      {"method=gif-start", "{" + rate + ",\"width\":8,\"height\":8,\"loop\":0,\"maxColor\":16,"
                           "\"dither\":0}", 400},
      {"method=gif-start", "{" + path + "," + rate + ",\"width\":0,\"height\":8,\"loop\":0,"
                           "\"maxColor\":16,\"dither\":0}", 400},
      {"method=gif-start", GifStart(gif, kWidth, kHeight, ",\"metadata\":7"), 400},
      {"method=video-start", "{" + path + "," + rate + ",\"width\":8,\"height\":8,"
                             "\"h264Profile\":\"High\"}", 400},
      {"method=video-start", "{" + path + "," + rate + ",\"width\":8,\"height\":8,"
                             "\"videoBitrateBps\":-1}", 400},
      {"method=video-start", "{" + path + "," + rate + ",\"width\":8,\"height\":8,"
                             "\"audioMix\":\"mix\"}", 400},
      {"method=dom-ready-for-image", "{" + path + ",\"format\":\"jpeg\","
                                     "\"paintFinishedColor\":0}", 400},
      {"method=dom-ready-for-image", "{" + path + ",\"format\":\"jpg\",\"compressionRate\":101,"
                                     "\"paintFinishedColor\":0}", 400},
      {"method=dom-ready-for-image", "{" + path + ",\"format\":\"png\"}", 400},
      {"method=dom-ready-for-image", "{\"format\":\"png\",\"paintFinishedColor\":0}", 400},
      {"method=dom-ready-for-image", "{" + path + ",\"format\":\"png\",\"paintFinishedColor\":0,"
                                     "\"metadata\":[]}", 400},
      // Unknown encoders. Before any paint only colour -1 passes the marker
      // test, and no frame data goes with it.
      {FrameQuery(500000, 0, -1), "", 404},
      {"method=video-finished&id=500000&completed=true", "", 404},
      // The view refuses the size, the request still succeeds.
      {"method=set-window-size&width=30&height=1", "", 200},
      // No video encoder on this platform: a valid start (high profile by
      // default) fails, and ends the capture.
      {"method=video-start", "{" + path + "," + rate + ",\"width\":8,\"height\":8}", 500,
       "{\"error\":\"No video encoder is available for " + gif + "\"}"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.query + " " + c.body);
    PageReply reply = Protocol(0, c.query, c.body);
    EXPECT_EQ(c.status, reply.status);
    EXPECT_EQ(c.answer, reply.body);
  }
  EXPECT_TRUE(log_.Contains("Failed to allocate video encoder"));
  // None of these made an encoder or a file.
  EXPECT_EQ(404, Protocol(0, "method=video-finished&id=500000").status);
  EXPECT_FALSE(file_services_->FileExists(gif.c_str()));
}

TEST_F(CaptureAppHandlerTest, BusyQueueMarkerTimeOutAndAbort) {
  StartCapture(1, kWidth, kHeight);
  const std::string gif = output_.Join("failed.gif");
  ASSERT_EQ(200, Protocol(0, "method=gif-start", GifStart(gif, kWidth, kHeight)).status);
  // Too far ahead of the writer: the page sends it again later.
  EXPECT_EQ(429, StoreFrame(0, 500000, 25));
  EXPECT_EQ(200, StoreFrame(0, 500000, 0));
  // A marker that is never painted fails the frame and the capture.
  Paint(0, kWidth, kHeight, ViewFrame(1), 1);
  EXPECT_EQ(500, Protocol(0, FrameQuery(500000, 1, 300)).status);
  EXPECT_EQ(500, StoreFrame(0, 500000, 1));
  EXPECT_TRUE(log_.Contains("Timed out waiting for a frame with marker 300"));
  // An aborted GIF is never reported as written.
  EXPECT_EQ(500, Protocol(0, "method=video-finished&id=500000&completed=true").status);
  EXPECT_FALSE(file_services_->FileExists(gif.c_str()));
}

TEST_F(CaptureAppHandlerTest, PageErrorsAndFailedStartsAbortTheCapture) {
  const int capture = StartCapture(1, kWidth, kHeight);
  const std::string gif = output_.Join("error.gif");
  ASSERT_EQ(200, Protocol(0, "method=gif-start", GifStart(gif, kWidth, kHeight)).status);
  EXPECT_EQ(200, StoreFrame(0, 500000, 0));
  EXPECT_EQ(200, Protocol(0, "method=error", "[\"page failed\"]").status);
  EXPECT_EQ(500, StoreFrame(0, 500000, 1));
  EXPECT_EQ("{\"captureStatusArray\":[[\"page failed\"]],\"overallStatus\":\"notStarted\"}",
            Av("method=get-image-capture-status&capture-id=" + std::to_string(capture)).body);

  // The job has ended: nothing starts again.
  EXPECT_EQ(500, Protocol(0, "method=gif-start", GifStart(output_.Join("b.gif"), 32, 32)).status);
  EXPECT_EQ(500, Protocol(0, "method=video-finished&id=500000&completed=true").status);
  EXPECT_FALSE(file_services_->FileExists(gif.c_str()));
}

TEST_F(CaptureAppHandlerTest, AGifWithoutFramesIsNotReportedAsWritten) {
  StartCapture(1, kWidth, kHeight);
  const std::string gif = output_.Join("empty.gif");
  ASSERT_EQ(200, Protocol(0, "method=gif-start", GifStart(gif, kWidth, kHeight)).status);
  const PageReply finished = Protocol(0, "method=video-finished&id=500000&completed=true");
  EXPECT_EQ(500, finished.status);
  EXPECT_EQ("{\"error\":\"No frame of " + gif + " was captured\"}", finished.body);
  EXPECT_FALSE(file_services_->FileExists(gif.c_str()));
}

// A GIF whose folder refuses its file: the start still gives the page its
// encoder, and the first frame fails with the file and the system's
// reason, as does the end; the log says it too.
TEST_F(CaptureAppHandlerTest, AGifThatCannotBeWrittenTellsThePageWhichFileAndWhy) {
  StartCapture(1, kWidth, kHeight);
  const std::string gif = output_.Join("no/such/folder/anim.gif");
  ASSERT_EQ(200, Protocol(0, "method=gif-start", GifStart(gif, kWidth, kHeight)).status);
  const std::string why =
      "Failed writing GIF to " + gif + ": Creating the file failed: No such file or directory";
  Paint(0, kWidth, kHeight, ViewFrame(0), 0);
  const PageReply frame = Protocol(0, FrameQuery(500000, 0, 0));
  EXPECT_EQ(500, frame.status);
  EXPECT_EQ("{\"error\":\"" + why + "\"}", frame.body);
  EXPECT_EQ("text/json", frame.mime_type);
  EXPECT_TRUE(log_.Contains("dom-ready-for-video-frame failed: " + why));
  const PageReply finished = Protocol(0, "method=video-finished&id=500000&completed=true");
  EXPECT_EQ(500, finished.status);
  EXPECT_EQ("{\"error\":\"" + why + "\"}", finished.body);
}

// A GIF whose only page finished before the other page started waits for
// that page; its file is written by the request that ends the wait. When
// writing it fails there (its folder is gone before the unnamed file gets
// its name), that request's answer tells which file and why.
struct PutOffGifCase {
  const char* name;
  // The request to the audio/video service that writes it ("stop-capture",
  // "remove-capture"); null for the other page's start.
  const char* av_method;
};

void PrintTo(const PutOffGifCase& c, std::ostream* os) { *os << c.name; }

class PutOffGifTest : public CaptureAppHandlerTest,
                      public testing::WithParamInterface<PutOffGifCase> {};

TEST_P(PutOffGifTest, AFailedPutOffGifFailsTheRequestThatWroteIt) {
  const int capture = StartCapture(2, kWidth, kHeight);
  const std::string folder = output_.Join("sub");
  ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
  const std::string gif = folder + "/a.gif";
  ASSERT_EQ(200, Protocol(0, "method=gif-start", GifStart(gif, kWidth, kHeight)).status);
  for (int frame = 0; frame < 3; ++frame) EXPECT_EQ(200, StoreFrame(0, 500000, frame));
  ASSERT_EQ(200, Protocol(0, "method=video-finished&id=500000&completed=true").status);
  ASSERT_EQ(0, rmdir(folder.c_str())) << "the unfinished GIF must have no name yet";

  std::string answer;
  if (GetParam().av_method) {
    const FetchedResource ended = Av(std::string("method=") + GetParam().av_method +
                                     "&capture-id=" + std::to_string(capture));
    EXPECT_EQ(500, ended.status);
    answer = ended.body;
    if (std::string(GetParam().av_method) == "remove-capture") {
      // Removed all the same.
      EXPECT_EQ(400, Av("method=get-image-capture-status&capture-id=" + std::to_string(capture))
                         .status);
    }
  } else {
    const PageReply started =
        Protocol(1, "method=gif-start", GifStart(output_.Join("b.gif"), kWidth, kHeight));
    EXPECT_EQ(500, started.status);
    answer = started.body;
  }
  EXPECT_EQ("{\"error\":\"Failed writing GIF to " + gif +
                ": Saving the file under its name failed: No such file or directory\"}",
            answer);
  EXPECT_FALSE(file_services_->FileExists(gif.c_str()));
}

INSTANTIATE_TEST_SUITE_P(WrittenBy, PutOffGifTest,
                         testing::Values(PutOffGifCase{"OtherPagesStart", nullptr},
                                         PutOffGifCase{"StopCapture", "stop-capture"},
                                         // Without a stop first.
                                         PutOffGifCase{"RemoveCapture", "remove-capture"}),
                         [](const testing::TestParamInfo<PutOffGifCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(CaptureAppHandlerTest, StillImagesArePngAndJpegOneRowShorterThanTheView) {
  const int capture = StartCapture(1, 40, 31);
  std::vector<uint8_t> view = ViewFrame(3, 40, 31);
  Paint(0, 40, 31, view, 7);
  view[static_cast<size_t>(30) * 40 * 4] = 7;
  const std::vector<uint8_t> image(view.begin(), view.begin() + 40 * 30 * 4);

  const std::string png = output_.Join("still.png");
  EXPECT_EQ(200, Protocol(0, "method=dom-ready-for-image",
                          "{\"outputPath\":\"" + png + "\",\"format\":\"png\","
                          "\"paintFinishedColor\":7,\"metadata\":\"made by test\"}")
                     .status);
  PngImage decoded;
  ASSERT_TRUE(DecodePng(ReadTextFile(png), &decoded));
  EXPECT_EQ(40, decoded.width);
  EXPECT_EQ(30, decoded.height);
  EXPECT_EQ("made by test", decoded.texts["Software"]);
  ASSERT_EQ(image.size(), decoded.pixels.size());
  for (size_t i = 0; i < image.size(); i += 4) {  // RGBA from BGRA
    ASSERT_EQ(image[i + 2], decoded.pixels[i]) << i;
    ASSERT_EQ(image[i], decoded.pixels[i + 2]) << i;
  }

  // Without a quality the JPEG gets 90; the same frame is taken again.
  const std::string jpeg = output_.Join("still.jpg");
  EXPECT_EQ(200, Protocol(0, "method=dom-ready-for-image",
                          "{\"outputPath\":\"" + jpeg + "\",\"format\":\"jpg\","
                          "\"paintFinishedColor\":7}")
                     .status);
  std::string expected;
  ASSERT_TRUE(lwv_shell::ConvertRawImageToJpeg(image.data(), 40, 30, lwv_shell::PIXEL_FORMAT_BGRA,
                                               90, "", &expected));
  EXPECT_EQ(expected, ReadTextFile(jpeg));
  EXPECT_EQ(200, Protocol(0, "method=dom-ready-for-image",
                          "{\"outputPath\":\"" + jpeg + "\",\"format\":\"jpg\","
                          "\"compressionRate\":100,\"paintFinishedColor\":7}")
                     .status);
  JpegImage best;
  ASSERT_TRUE(DecodeJpeg(ReadTextFile(jpeg), &best));
  EXPECT_EQ(40, best.width);
  EXPECT_EQ(30, best.height);
  EXPECT_NE(expected, ReadTextFile(jpeg));

  const std::string status = "method=get-image-capture-status&capture-id=" +
                             std::to_string(capture);
  EXPECT_EQ("{\"captureStatusArray\":[[]],\"overallStatus\":\"running\"}", Av(status).body);
  EXPECT_EQ(200, Protocol(0, "method=image-finished").status);
  EXPECT_EQ("{\"captureStatusArray\":[[]],\"overallStatus\":\"complete\"}", Av(status).body);
  // A finished image capture takes no more images.
  EXPECT_EQ(500, Protocol(0, "method=dom-ready-for-image",
                          "{\"outputPath\":\"" + png + "\",\"format\":\"png\","
                          "\"paintFinishedColor\":7}")
                     .status);
}

TEST_F(CaptureAppHandlerTest, AStillImageThatCannotBeWrittenFailsTheImageCapture) {
  const int capture = StartCapture(1, 40, 31);
  Paint(0, 40, 31, ViewFrame(0, 40, 31), 5);
  const std::string unwritable = output_.Join("no/such/folder/still.png");
  const PageReply failed = Protocol(0, "method=dom-ready-for-image",
                                    "{\"outputPath\":\"" + unwritable + "\",\"format\":\"png\","
                                    "\"paintFinishedColor\":5}");
  EXPECT_EQ(500, failed.status);
  // The page is told the file and the system's reason, and so is the log.
  const std::string why =
      "Failed to write the captured image to " + unwritable + ": No such file or directory";
  EXPECT_EQ("{\"error\":\"" + why + "\"}", failed.body);
  EXPECT_EQ("text/json", failed.mime_type);
  EXPECT_TRUE(log_.Contains(why));
  EXPECT_EQ("{\"captureStatusArray\":[[]],\"overallStatus\":\"failed\"}",
            Av("method=get-image-capture-status&capture-id=" + std::to_string(capture)).body);
  // Failed is final, and says so.
  const PageReply again = Protocol(0, "method=dom-ready-for-image",
                                   "{\"outputPath\":\"" + output_.Join("a.png") +
                                       "\",\"format\":\"png\",\"paintFinishedColor\":5}");
  EXPECT_EQ(500, again.status);
  EXPECT_EQ("{\"error\":\"The image capture has already ended\"}", again.body);
  EXPECT_FALSE(file_services_->FileExists(output_.Join("a.png").c_str()));
}

}  // namespace
}  // namespace lwv_test
