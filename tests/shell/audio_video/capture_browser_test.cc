// Capture browsers with the in-process engine acting as their pages: where
// the page is loaded from and which files it may reach, which frames pass
// the marker test as the view changes size, as the page paints ahead and
// when a paint is lost, frame dumps, requests of other browsers, and a
// browser that appears after its creation timed out.

#include "shell/audio_video/capture_browser.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "include/cef_browser.h"
#include "shell/audio_video/capture_app_handler.h"
#include "tests/shell/audio_video/capture_test_fixture.h"
#include "tests/support/image_decoding.h"
#include "tests/support/recording_client.h"

namespace lwv_test {
namespace {

using lwv_shell::audio_video::CaptureBrowser;

std::string PageUrl(const std::string& path) {
  return std::string("https://") + lwv_shell::core::kCapturePageHost + path;
}

std::vector<uint8_t> Solid(int width, int height, uint8_t value) {
  return std::vector<uint8_t>(static_cast<size_t>(width) * height * 4, value);
}

std::string FrameQuery(int id, int frame, int color) {
  return "method=dom-ready-for-video-frame&id=" + std::to_string(id) +
         "&frame=" + std::to_string(frame) + "&framecolor=" + std::to_string(color);
}

class CaptureBrowserTest : public CaptureTest {
 protected:
  // Whether the page's marker test passes for `color`: an unknown encoder
  // answers 404 once the marker shows, 500 when it never does.
  bool MarkerPasses(int color) {
    const int status = Protocol(0, FrameQuery(999999, 0, color)).status;
    EXPECT_TRUE(status == 404 || status == 500) << status;
    return status == 404;
  }
};

TEST_F(CaptureBrowserTest, ThePageIsServedFromItsFolderAndNothingOutsideIt) {
  // pages_/app holds the page; its parent and a sibling hold files it must
  // not reach.
  ASSERT_TRUE(WriteTextFile(pages_.Join("secret.txt"), "secret"));
  mkdir(pages_.Join("app2").c_str(), 0700);
  ASSERT_TRUE(WriteTextFile(pages_.Join("app2/f.txt"), "sibling"));
  mkdir(pages_.Join("app/img").c_str(), 0700);
  ASSERT_TRUE(WriteTextFile(pages_.Join("app/img/x.png"), "image bytes"));
  mkdir(pages_.Join("app/sub dir").c_str(), 0700);
  ASSERT_TRUE(WriteTextFile(pages_.Join("app/sub dir/a b.txt"), "spaced"));
  ASSERT_EQ(0, symlink(pages_.path().c_str(), pages_.Join("app/up").c_str()));
  ASSERT_EQ(0, symlink(pages_.Join("app2").c_str(), pages_.Join("app/side").c_str()));
  ASSERT_EQ(0, symlink(pages_.Join("app/img").c_str(), pages_.Join("app/pictures").c_str()));
  StartCapture(1, 32, 32);

  cef_runtime::BrowserId browser = 0;
  cef_runtime::FrameId frame = 0;
  ASSERT_TRUE(FindPage(0, &browser, &frame));
  cef_runtime::InProcessEngine::PageInfo info;
  ASSERT_TRUE(Engine()->Snapshot(browser, &info));
  EXPECT_EQ(PageUrl("/page.html?index=0"), info.frames[0].url);
  EXPECT_EQ("<p>capture page</p>", info.frames[0].document);

  const struct {
    const char* path;
    int status;
    const char* body;
  } cases[] = {
      {"/img/x.png", 200, "image bytes"},
      {"/img/x.png?v=2", 200, "image bytes"},
      {"/sub%20dir/a%20b.txt", 200, "spaced"},
      {"/pictures/x.png", 200, "image bytes"},  // a link that stays inside
      {"/..%2Fsecret.txt", 404, ""},
      {"/%2E%2E%2Fsecret.txt", 404, ""},
      {"/img%2F..%2F..%2Fsecret.txt", 404, ""},
      {"/img%2f..%2f..%2fapp2%2ff.txt", 404, ""},
      {"/%2e%2e/secret.txt", 404, ""},
      {"/../secret.txt", 404, ""},
      {"/up/secret.txt", 404, ""},    // a link out of the folder
      {"/side/f.txt", 404, ""},       // a link to a sibling sharing the prefix
      {"/", 404, ""},
      {"/missing.txt", 404, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    PageReply reply = PageFetch(0, PageUrl(c.path));
    EXPECT_EQ(c.status, reply.status);
    EXPECT_EQ(c.body, reply.body);
  }
}

TEST_F(CaptureBrowserTest, APageFileNameWithSpecialCharactersLoads) {
  const std::string page = pages_.Join("app/my page #1%.html");
  ASSERT_TRUE(WriteTextFile(page, "<p>special</p>"));
  const int id = CreateCapture(1, 32, 32);
  ASSERT_TRUE(LoadCapture(id, 1, page));
  cef_runtime::BrowserId browser = 0;
  cef_runtime::FrameId frame = 0;
  ASSERT_TRUE(FindPage(0, &browser, &frame));
  cef_runtime::InProcessEngine::PageInfo info;
  ASSERT_TRUE(Engine()->Snapshot(browser, &info));
  EXPECT_EQ(200, info.frames[0].http_status);
  EXPECT_EQ("<p>special</p>", info.frames[0].document);
}

TEST_F(CaptureBrowserTest, OnlyPaintsOfTheViewSizeCarryMarkers) {
  StartCapture(1, 64, 49);
  // A paint of another size (a pop-up's, say) is no frame of the view.
  Paint(0, 10, 10, Solid(10, 10, 0), 9);
  EXPECT_FALSE(MarkerPasses(9));
  Paint(0, 64, 49, Solid(64, 49, 0), 9);
  EXPECT_TRUE(MarkerPasses(9));
  EXPECT_FALSE(MarkerPasses(8));

  // The current size, and a size the view refuses, keep the frame.
  EXPECT_EQ(200, Protocol(0, "method=set-window-size&width=64&height=49").status);
  EXPECT_TRUE(MarkerPasses(9));
  EXPECT_EQ(200, Protocol(0, "method=set-window-size&width=64&height=1").status);
  EXPECT_EQ(200, Protocol(0, "method=set-window-size&width=16385&height=20").status);
  EXPECT_TRUE(MarkerPasses(9));

  // A new size reaches the page and drops the frame: until the next paint
  // only -1 passes.
  EXPECT_EQ(200, Protocol(0, "method=set-window-size&width=80&height=60").status);
  cef_runtime::BrowserId browser = 0;
  cef_runtime::FrameId frame = 0;
  ASSERT_TRUE(FindPage(0, &browser, &frame));
  EXPECT_TRUE(runtime_.RunUntil([&] {
    cef_runtime::InProcessEngine::PageInfo info;
    return Engine()->Snapshot(browser, &info) && info.width == 80 && info.height == 60;
  }));
  EXPECT_FALSE(MarkerPasses(9));
  EXPECT_TRUE(MarkerPasses(-1));
  Paint(0, 64, 49, Solid(64, 49, 0), 7);  // late paint of the old size
  Paint(0, 80, 60, Solid(80, 60, 0), 7);
  EXPECT_TRUE(MarkerPasses(7));
  EXPECT_FALSE(MarkerPasses(-1));
}

// A page may paint its next frames before the earlier ones are handed
// over: each request takes the newest paint with its marker, and a frame
// taken drops the paints before it, so a marker used again never brings
// back an old picture.
TEST_F(CaptureBrowserTest, FramesPaintedAheadAreTakenAndOldPaintsAreNotTakenAgain) {
  StartCapture(1, 64, 49);
  ASSERT_EQ(200, Protocol(0, "method=gif-start", GifStart(output_.Join("ahead.gif"), 64, 49))
                     .status);
  Paint(0, 64, 49, Solid(64, 49, 10), 1);
  Paint(0, 64, 49, Solid(64, 49, 20), 2);
  Paint(0, 64, 49, Solid(64, 49, 30), 3);
  EXPECT_EQ(200, Protocol(0, FrameQuery(500000, 0, 1)).status);
  EXPECT_EQ(200, Protocol(0, FrameQuery(500000, 1, 2)).status);
  EXPECT_EQ(200, Protocol(0, FrameQuery(500000, 2, 3)).status);
  // Markers 1 and 2 again: their paints came before the last frame taken.
  EXPECT_FALSE(MarkerPasses(1));
  Paint(0, 64, 49, Solid(64, 49, 40), 2);
  EXPECT_TRUE(MarkerPasses(2));
  EXPECT_FALSE(MarkerPasses(3));
}

// The page sends frame 0 and then frame 1, but frame 1's worker runs first
// (a loaded machine) and takes its paint, which drops frame 0's. Frame 0's
// request, looking only now, answers busy at once, so the page paints it
// again, rather than waiting for a paint that never comes.
TEST_F(CaptureBrowserTest, AFrameRequestThatLooksAfterALaterOneWasTakenIsPaintedOver) {
  const int id = StartCapture(1, 64, 49);
  ASSERT_EQ(200, Protocol(0, "method=gif-start", GifStart(output_.Join("late.gif"), 64, 49))
                     .status);
  CefRefPtr<lwv_shell::audio_video::CaptureProcess> process = manager_->GetCaptureProcess(id);
  ASSERT_TRUE(process);
  // Sent before every request below.
  CefRefPtr<CefResourceHandler> first = new lwv_shell::audio_video::CaptureAppHandler(
      process->GetCaptureBrowsers().at(0).get(), file_services_, 1);
  Paint(0, 64, 49, Solid(64, 49, 10), 1);
  Paint(0, 64, 49, Solid(64, 49, 20), 2);
  EXPECT_EQ(200, Protocol(0, FrameQuery(500000, 1, 2)).status);
  const std::string frame0 = std::string("https://") + lwv_shell::core::kCaptureRequestHost +
                             "/?" + FrameQuery(500000, 0, 1);
  EXPECT_EQ(429, FetchOffThread(first, MakeRequest(frame0)).status);
  // Painted again, it is taken.
  Paint(0, 64, 49, Solid(64, 49, 10), 1);
  EXPECT_EQ(200, Protocol(0, FrameQuery(500000, 0, 1)).status);
}

// An engine drops a frame while its earlier ones are on their way, and
// paints again only when the page changes, which a page waiting for that
// frame does not: the wait asks for a repaint and takes the page as it
// stands. The wait's own limit is far beyond the test's repaint interval.
TEST_F(CaptureBrowserTest, AFrameWhosePaintWasDroppedIsTakenFromARepaint) {
  manager_->frame_timeout_ms = 15000;
  manager_->repaint_after_ms = 50;
  StartCapture(1, 64, 49);
  ASSERT_EQ(200, Protocol(0, "method=gif-start", GifStart(output_.Join("dropped.gif"), 64, 49))
                     .status);
  ChangePicture(0, 64, 49, Solid(64, 49, 10), 1);
  EXPECT_EQ(200, Protocol(0, FrameQuery(500000, 0, 1)).status);
}

TEST_F(CaptureBrowserTest, DumpedFramesAreWholePaintsBesideThePageFolder) {
  StartCapture(1, 64, 49);
  ASSERT_EQ(200, Protocol(0, "method=gif-start",
                          GifStart(output_.Join("dump.gif"), 64, 49, ",\"dumpFrames\":true"))
                     .status);
  std::vector<uint8_t> pixels = Solid(64, 49, 0);
  pixels[2] = 200;  // red of the first pixel
  Paint(0, 64, 49, pixels, 12);
  // Ahead of the writer, but within the queue's reach.
  EXPECT_EQ(200, Protocol(0, FrameQuery(500000, 12, 12)).status);
  PngImage dumped;
  ASSERT_TRUE(DecodePng(ReadTextFile(pages_.Join("app_Frames/frame_000012.png")), &dumped));
  EXPECT_EQ(64, dumped.width);
  EXPECT_EQ(49, dumped.height);  // the marker row included
  EXPECT_EQ(200, dumped.pixels[0]);
  EXPECT_EQ(12, dumped.pixels[(static_cast<size_t>(48) * 64) * 4 + 2]);  // the marker's blue
}

TEST_F(CaptureBrowserTest, RequestsOfOtherBrowsersAreRefused) {
  StartCapture(1, 32, 32);
  CefRefPtr<CaptureBrowser> capture_browser =
      manager_->GetCaptureProcess(200000)->GetCaptureBrowsers()[0];

  CefRefPtr<RecordingClient> other = new RecordingClient();
  CefWindowInfo window_info;
  window_info.SetAsWindowless(0);
  ASSERT_TRUE(CefBrowserHost::CreateBrowser(window_info, other.get(), "about:blank",
                                            CefBrowserSettings(), nullptr, nullptr));
  ASSERT_TRUE(runtime_.RunUntil([&] { return other->browser() != nullptr; }));
  CefRefPtr<CefBrowser> browser = other->browser();

  for (const std::string& url :
       {std::string("https://") + lwv_shell::core::kCaptureRequestHost + "/?method=status",
        PageUrl("/page.html")}) {
    SCOPED_TRACE(url);
    CefRefPtr<CefResourceHandler> handler =
        capture_browser->GetResourceHandler(browser, browser->GetMainFrame(), MakeRequest(url));
    ASSERT_NE(nullptr, handler);
    EXPECT_EQ(404, FetchResource(handler, MakeRequest(url)).status);
  }
  // Addresses of other hosts are not the capture browser's business.
  EXPECT_EQ(nullptr, capture_browser->GetResourceHandler(browser, browser->GetMainFrame(),
                                                         MakeRequest("https://example.org/")));
  browser->GetHost()->CloseBrowser(true);
  EXPECT_TRUE(runtime_.RunUntil([&] { return other->closed(); }));
}

// The protocol writes files where a request says: only the capture page
// itself may use it, never a frame inside it (even a sandboxed data: one)
// nor a document of another origin in its place.
TEST_F(CaptureBrowserTest, OnlyTheCapturePagesOwnMainFrameReachesTheProtocol) {
  StartCapture(1, 32, 32);
  cef_runtime::BrowserId browser = 0;
  cef_runtime::FrameId main = 0;
  ASSERT_TRUE(FindPage(0, &browser, &main));
  const cef_runtime::FrameId sub =
      Engine()->AttachFrame(browser, main, "", "data:text/html,<p>inside</p>");
  ASSERT_NE(0, sub);
  const std::string status_url =
      std::string("https://") + lwv_shell::core::kCaptureRequestHost + "/?method=status";
  const std::string page_origin = std::string("https://") + lwv_shell::core::kCapturePageHost;
  const struct {
    const char* name;
    bool sub_frame;
    std::string url;
    std::string origin;  // empty: none sent
    bool refused;
  } cases[] = {
      {"the page's protocol request", false, status_url, page_origin, false},
      {"the page's own file", false, PageUrl("/page.html"), "", false},
      {"a sub-frame's protocol request", true, status_url, "null", true},
      {"a sub-frame's file request", true, PageUrl("/page.html"), "null", true},
      {"another origin in the main frame", false, status_url, "https://evil.example", true},
      {"an opaque origin in the main frame", false, status_url, "null", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CefRefPtr<CefRequest> request = MakeRequest(c.url);
    if (!c.origin.empty()) request->SetHeaderByName("Origin", c.origin, true);
    PageReply reply = FrameFetch(browser, c.sub_frame ? sub : main, request);
    if (c.refused) {
      EXPECT_EQ(404, reply.status);
    } else {
      EXPECT_NE(404, reply.status);
    }
  }
}

TEST_F(CaptureBrowserTest, ABrowserThatAppearsAfterItsCreationTimedOutIsClosed) {
  // Created on TID_UI itself: the layer cannot report the browser while
  // this thread waits, so the wait always times out.
  CefRefPtr<CaptureBrowser> late = new QuickCaptureBrowser(file_services_, platform_.get(),
                                                           nullptr, CefSize(32, 32), 0, false, 0);
  EXPECT_FALSE(late->CreateOffscreenBrowser());
  EXPECT_TRUE(runtime_.RunUntil([&] { return !Engine()->Pages().empty(); }));
  EXPECT_TRUE(runtime_.RunUntil([&] {
    cef_runtime::InProcessEngine::PageInfo info;
    return Engine()->Snapshot(Engine()->Pages()[0], &info) && info.closed;
  }));
  EXPECT_TRUE(runtime_.RunUntil([&] { return !late->HasOpenBrowser(); }));
  EXPECT_TRUE(late->IsClosing());
  EXPECT_TRUE(log_.Contains("Timed out waiting for off-screen browser creation"));
}

}  // namespace
}  // namespace lwv_test
