// /api/avsupport through the request pipeline: the answers to missing and
// bad parameters, unknown ids and the methods this platform lacks; a
// capture's life from creation to removal with real capture browsers; and
// waveforms of a WebM fixture.

#include "shell/audio_video/av_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/audio_video/pcm_audio_buffer.h"
#include "tests/shell/audio_video/capture_test_fixture.h"
#include "tests/shell/audio_video/webm_test_data.h"

namespace lwv_test {
namespace {

using lwv_shell::audio_video::AVHandler;
using lwv_shell::audio_video::PCMAudioBuffer;

// Adds nothing of its own: Av, Engine(), manager_, output_ and the other helpers come from
// CaptureTest.
class AVHandlerTest : public CaptureTest {};

// One query string and the HTTP status it must get.
struct Case {
  const char* query;
  int status;
};

// Each case must be refused with 400 before any capture, browser or decoding is started, which the
// checks after the loop confirm.
TEST_F(AVHandlerTest, RefusesBadQueriesBeforeAnyWork) {
  const std::string webm = TestDataPath("opus_48k_stereo.webm");
  const std::string missing = output_.Join("missing.webm");
  // "Create-Capture" shows that method names are matched case-sensitively; 17 browsers and a side
  // of 16385 pixels are over the limits, and capture id 200000 is unknown because no capture was
  // created yet.
  const std::vector<Case> cases = {
      {"", 400},
      {"method=", 400},  // an empty value is no parameter
      {"method=bogus", 400},
      {"method=Create-Capture&total-browsers=1&initial-width=8&initial-height=8", 400},
      {"method=create-capture&total-browsers=0&initial-width=8&initial-height=8", 400},
      {"method=create-capture&total-browsers=1&initial-width=8", 400},
      {"method=create-capture&total-browsers=1&initial-width=-8&initial-height=8", 400},
      // Over the limits: nothing is made for them.
      {"method=create-capture&total-browsers=17&initial-width=8&initial-height=8", 400},
      {"method=create-capture&total-browsers=1&initial-width=16385&initial-height=8", 400},
      {"method=create-capture&total-browsers=1&initial-width=8&initial-height=16385", 400},
      {"method=create-capture&total-browsers=x&initial-width=8&initial-height=8", 400},
      // Unknown capture ids.
      {"method=load-capture&capture-id=200000&file=/tmp", 400},
      {"method=get-image-capture-status&capture-id=200000", 400},
      {"method=stop-capture&capture-id=200000", 400},
      {"method=remove-capture&capture-id=200000", 400},
      {"method=load-capture&file=/tmp", 400},
      // Waveform parameters.
      {"method=get-waveform&total-samples=10", 400},
      {"method=get-waveform&file=F&total-samples=0", 400},
      {"method=get-waveform&file=F&total-samples=10&start-time=-1/1", 400},
      {"method=get-waveform&file=F&total-samples=10&start-time=2/1&end-time=1/1", 400},
      {"method=get-waveform&file=F&total-samples=10&start-time=abc", 400},
      {"method=get-waveform&file=F&total-samples=10&end-time=1/0", 400},
  };
  for (const Case& c : cases) {
    std::string query = c.query;
    // The six characters "file=F" are swapped for the fixture's path, so each waveform case names
    // a real, readable file and fails only on its other parameter.
    const size_t file = query.find("file=F");
    if (file != std::string::npos) query.replace(file, 6, "file=" + webm);
    SCOPED_TRACE(query);
    FetchedResource answer = Av(query);
    EXPECT_EQ(c.status, answer.status);
    // A refusal carries neither a body nor a MIME type.
    EXPECT_TRUE(answer.body.empty());
    EXPECT_TRUE(answer.mime_type.empty());
  }
  // No process, and no browser, was made for any of them.
  EXPECT_EQ(nullptr, manager_->GetCaptureProcess(200000));
  // An empty page list means no browser was opened.
  EXPECT_TRUE(Engine()->Pages().empty());
  // A missing file is found missing before any decoding.
  EXPECT_EQ(404, Av("method=get-waveform&file=" + missing + "&total-samples=10").status);
}

// Ten methods are in the table plus initialize-audio-mix below; each answers 501 only after its
// parameters pass, while the invalid form gets 400, so parameter checks run before the method is
// found unavailable.
TEST_F(AVHandlerTest, TheElevenMethodsWithoutWorkAnswer501AfterTheirChecks) {
  struct MethodCase {
    const char* valid;    // answered 501
    const char* invalid;  // a parameter missing or bad: 400
  };
  // Each invalid query differs from its valid one by a single missing, empty or malformed
  // parameter.
  const std::vector<MethodCase> cases = {
      {"method=audio-properties&file=a.webm", "method=audio-properties"},
      {"method=video-properties&file=a.webm", "method=video-properties&file="},
      {"method=cancel-audio-mix&mixer-id=400000", "method=cancel-audio-mix&mixer-id=x"},
      {"method=remove-audio-mix&mixer-id=400000", "method=remove-audio-mix"},
      {"method=create-audio-mix&total-samples=5&mixer-id=400000",
       "method=create-audio-mix&total-samples=0&mixer-id=400000"},
      {"method=cancel-transcode&transcoder-id=900000", "method=cancel-transcode"},
      {"method=get-transcode-status&transcoder-id=900000", "method=get-transcode-status"},
      {"method=remove-transcode&transcoder-id=900000", "method=remove-transcode&transcoder-id="},
      {"method=get-video-capture-status&capture-id=200000", "method=get-video-capture-status"},
      {"method=transcode-video&source-file=a.webm&output-file=b.mp4&output-width=64&"
       "output-height=48",
       "method=transcode-video&source-file=a.webm&output-width=64&output-height=48"},
  };
  for (const MethodCase& c : cases) {
    SCOPED_TRACE(c.valid);
    EXPECT_EQ(501, Av(c.valid).status);
    EXPECT_EQ(400, Av(c.invalid).status);
  }
  // The eleventh takes its description as the body.
  EXPECT_EQ(400, Av("method=initialize-audio-mix").status);
  // This method reads its mix description from the request body: without one it is 400, with a
  // JSON body it reaches 501.
  EXPECT_EQ(501, Av("method=initialize-audio-mix", "{\"clips\":[]}").status);
}

// The same query gets 400 in the first test because the capture id is unknown; here a null file
// service, capture manager or media manager gives 500 instead, so the collaborators are checked
// before the id is looked up.
TEST_F(AVHandlerTest, MissingCollaboratorsAnswer500) {
  CefRefPtr<CefRequest> request = MakeRequest(
      std::string("https://") + lwv_shell::core::kShellRequestHost +
      "/api/avsupport?method=get-image-capture-status&capture-id=200000");
  EXPECT_EQ(500, FetchOffThread(new AVHandler(file_services_, nullptr, media_manager_), request)
                     .status);
  EXPECT_EQ(500, FetchOffThread(new AVHandler(file_services_, manager_, nullptr), request).status);
  EXPECT_EQ(500, FetchOffThread(new AVHandler(nullptr, manager_, media_manager_), request).status);
}

TEST_F(AVHandlerTest, CaptureFromCreationToRemoval) {
  FetchedResource created =
      Av("method=create-capture&total-browsers=2&initial-width=64&initial-height=49");
  // 201 with a JSON body naming the new id and its browser count, and the engine now holds one
  // page per requested browser.
  EXPECT_EQ(201, created.status);
  EXPECT_EQ("{\"captureId\":200000,\"totalBrowsers\":2}", created.body);
  EXPECT_EQ("text/json", created.mime_type);
  EXPECT_EQ(2u, Engine()->Pages().size());

  const std::string status = "method=get-image-capture-status&capture-id=200000";
  FetchedResource first = Av(status);
  EXPECT_EQ(200, first.status);
  // Before any page reports, each browser has an empty status list and the capture is
  // "notStarted".
  EXPECT_EQ("{\"captureStatusArray\":[[],[]],\"overallStatus\":\"notStarted\"}", first.body);

  // The page file must exist; the page loads once.
  EXPECT_EQ(404, Av("method=load-capture&capture-id=200000&file=" + pages_.Join("none.html"))
                     .status);
  // After a successful load, a second load of the same capture is refused with 500.
  ASSERT_TRUE(LoadCapture(200000, 2));
  EXPECT_EQ(500, Av("method=load-capture&capture-id=200000&file=" + page_path_).status);

  EXPECT_EQ(200, Av("method=stop-capture&capture-id=200000").status);
  // Once stopped, the status lists no browsers and the overall state is "stopped".
  EXPECT_EQ("{\"captureStatusArray\":[],\"overallStatus\":\"stopped\"}", Av(status).body);
  // Waits until every page is closed; a page that Snapshot no longer knows counts as closed.
  EXPECT_TRUE(runtime_.RunUntil([&] {
    for (cef_runtime::BrowserId id : Engine()->Pages()) {
      cef_runtime::InProcessEngine::PageInfo info;
      if (Engine()->Snapshot(id, &info) && !info.closed) return false;
    }
    return true;
  }));
  // Removal succeeds once; after that the id is unknown, so a second removal and a status query
  // both get 400.
  EXPECT_EQ(200, Av("method=remove-capture&capture-id=200000").status);
  EXPECT_EQ(400, Av("method=remove-capture&capture-id=200000").status);
  EXPECT_EQ(400, Av(status).status);
}

// With fail_from set to 1, browser creation fails from the second browser on.
TEST_F(AVHandlerTest, CaptureKeepsTheBrowsersThatCouldBeMade) {
  // The second of three browsers cannot be made: one is kept.
  manager_->fail_from = 1;
  FetchedResource partial =
      Av("method=create-capture&total-browsers=3&initial-width=32&initial-height=32");
  EXPECT_EQ(201, partial.status);
  // The capture is still created, reporting one browser instead of three.
  EXPECT_EQ("{\"captureId\":200000,\"totalBrowsers\":1}", partial.body);

  // None at all: nothing is kept.
  manager_->fail_from = 0;
  // With fail_from at 0 no browser can be made, so the request fails with 500 and id 200001, the
  // next one handed out, is never registered, while 200000 remains.
  EXPECT_EQ(500, Av("method=create-capture&total-browsers=2&initial-width=32&initial-height=32")
                     .status);
  EXPECT_EQ(nullptr, manager_->GetCaptureProcess(200001));
  EXPECT_NE(nullptr, manager_->GetCaptureProcess(200000));
}

TEST_F(AVHandlerTest, WaveformsOfAWebMFile) {
  const std::string webm = TestDataPath("opus_48k_stereo.webm");
  // What the buffer itself makes of the same range.
  auto expected = [&](const lwv_shell::core::RationalNumber& start,
                      const lwv_shell::core::RationalNumber& end, int points) {
    PCMAudioBuffer buffer;
    EXPECT_TRUE(buffer.Load(webm.c_str(), &start, &end));
    std::vector<int8_t> waveform;
    EXPECT_TRUE(buffer.GetWaveformData(points, &waveform));
    return std::string(waveform.begin(), waveform.end());
  };

  const std::string base = "method=get-waveform&file=" + webm + "&total-samples=";
  FetchedResource whole = Av(base + "100");
  EXPECT_EQ(200, whole.status);
  EXPECT_EQ("application/octet-stream", whole.mime_type);
  EXPECT_EQ(400u, whole.body.size());  // 4 bytes a point
  // With no end-time the handler must match a buffer loaded up to kUndefinedTime, that is, to the
  // end of the media.
  EXPECT_EQ(expected(lwv_shell::core::kZeroTime, lwv_shell::core::kUndefinedTime, 100),
            whole.body);
  // An end of -1/1 reads to the end of the media.
  EXPECT_EQ(whole.body, Av(base + "100&end-time=-1/1").body);

  FetchedResource part = Av(base + "50&start-time=1/2&end-time=3/2");
  EXPECT_EQ(200, part.status);
  EXPECT_EQ(expected({1, 2}, {3, 2}, 50), part.body);
  // The first 200 bytes are the whole file's first 50 points; the half-second-to-1.5-second range
  // must give different points.
  EXPECT_NE(whole.body.substr(0, 200), part.body);

  // More points than samples, and a range that holds none, are refused; a
  // range beyond the end of the media decodes nothing.
  EXPECT_EQ(400, Av(base + "1000&start-time=1/1&end-time=48001/48000").status);
  // The range above spans 1/48000 s, a single sample at 48 kHz, against 1000 points; here start
  // equals end, so the range holds no sample at all.
  EXPECT_EQ(400, Av(base + "10&start-time=1/1&end-time=1/1").status);
  FetchedResource empty = Av(base + "10&start-time=10/1");
  // 204 with no body and no MIME type, which tells an empty decode apart from a refusal.
  EXPECT_EQ(204, empty.status);
  EXPECT_TRUE(empty.body.empty());
  EXPECT_TRUE(empty.mime_type.empty());
}

}  // namespace
}  // namespace lwv_test
