// Media capture under test, with the browser layer's in-process engine
// acting as the capture pages: real file services and platform object on
// temporary folders, a real capture process manager whose browsers wait for
// missing markers a short time, /api/avsupport requests run through the
// layer's request pipeline, and the pages' own requests and paints made
// through the engine's test API.
//
// The test's thread is TID_UI: every wait below runs the message loop, so
// paints and browser creation go on while a request worker blocks.

#ifndef TESTS_SHELL_AUDIO_VIDEO_CAPTURE_TEST_FIXTURE_H_
#define TESTS_SHELL_AUDIO_VIDEO_CAPTURE_TEST_FIXTURE_H_

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "include/cef_request.h"
#include "runtime/in_process_engine.h"
#include "shell/audio_video/av_handler.h"
#include "shell/audio_video/capture_browser.h"
#include "shell/audio_video/capture_process.h"
#include "shell/audio_video/capture_process_manager.h"
#include "shell/audio_video/media_manager.h"
#include "shell/core/host_names.h"
#include "shell/core/json_utils.h"
#include "shell/core/platform_utils_base.h"
#include "shell/linux/file_io_manager.h"
#include "shell/linux/platform_utils.h"
#include "tests/support/cef_runtime.h"
#include "tests/support/log_capture.h"
#include "tests/support/resource_fetch.h"
#include "tests/support/temp_dir.h"

namespace lwv_test {

// A missing marker fails after this long instead of five seconds.
constexpr int kShortFrameTimeoutMs = 300;

// How long quick browsers wait for a marker, and when they ask for a
// repaint meanwhile (beyond the wait, so never, unless a test says so).
struct FrameWaits {
  int timeout_ms = kShortFrameTimeoutMs;
  int repaint_after_ms = lwv_shell::audio_video::CaptureBrowser::kRepaintAfterMs;
};

// A capture browser whose marker waits end sooner; with `fail_creation`
// the layer refuses to create its browser.
class QuickCaptureBrowser : public lwv_shell::audio_video::CaptureBrowser {
 public:
  QuickCaptureBrowser(CefRefPtr<lwv_shell::file_io::FileIOManagerBase> file_services,
                      lwv_shell::core::PlatformUtilsBase* platform,
                      CefRefPtr<lwv_shell::audio_video::CaptureApi> process, const CefSize& size,
                      int index, bool fail_creation = false, int creation_timeout_ms = -1,
                      FrameWaits waits = FrameWaits())
      : CaptureBrowser(file_services, platform, process, size, index),
        fail_creation_(fail_creation) {
    frame_timeout_ms_ = waits.timeout_ms;
    repaint_after_ms_ = waits.repaint_after_ms;
    if (creation_timeout_ms >= 0) creation_timeout_ms_ = creation_timeout_ms;
  }

 protected:
  bool CreateBrowser(const CefWindowInfo& window_info, CefRefPtr<CefClient> client,
                     const CefString& url, const CefBrowserSettings& settings,
                     CefRefPtr<CefDictionaryValue> extra_info,
                     const CefRequestContextSettings& context_settings) override {
    if (fail_creation_) return false;
    return CaptureBrowser::CreateBrowser(window_info, client, url, settings, extra_info,
                                         context_settings);
  }

 private:
  const bool fail_creation_;
};

// Processes of quick browsers; the browser at index `fail_from` and every
// later one cannot be created.
class TestCaptureProcess : public lwv_shell::audio_video::CaptureProcess {
 public:
  TestCaptureProcess(CefRefPtr<lwv_shell::file_io::FileIOManagerBase> file_services,
                     lwv_shell::core::PlatformUtilsBase* platform, int fail_from,
                     FrameWaits waits)
      : CaptureProcess(file_services, platform),
        file_services_(file_services),
        platform_(platform),
        fail_from_(fail_from),
        waits_(waits) {}

 protected:
  CefRefPtr<lwv_shell::audio_video::CaptureBrowser> CreateCaptureBrowser(const CefSize& size,
                                                                         int index) override {
    return new QuickCaptureBrowser(file_services_, platform_, this, size, index,
                                   fail_from_ >= 0 && index >= fail_from_, -1, waits_);
  }

 private:
  CefRefPtr<lwv_shell::file_io::FileIOManagerBase> file_services_;
  lwv_shell::core::PlatformUtilsBase* platform_;
  const int fail_from_;
  const FrameWaits waits_;
};

class TestCaptureProcessManager : public lwv_shell::audio_video::CaptureProcessManager {
 public:
  using CaptureProcessManager::CaptureProcessManager;
  // Browsers from this index on cannot be created (-1: all can).
  std::atomic<int> fail_from{-1};
  // The frame waits of the browsers of captures created from now on.
  std::atomic<int> frame_timeout_ms{kShortFrameTimeoutMs};
  std::atomic<int> repaint_after_ms{lwv_shell::audio_video::CaptureBrowser::kRepaintAfterMs};

 protected:
  CefRefPtr<lwv_shell::audio_video::CaptureProcess> NewCaptureProcess() override {
    return new TestCaptureProcess(file_services(), platform(), fail_from.load(),
                                  {frame_timeout_ms.load(), repaint_after_ms.load()});
  }
};

// What a capture page's request brought back.
struct PageReply {
  bool arrived = false;
  int status = 0;
  std::string mime_type;
  std::string body;
};

class CaptureTest : public testing::Test {
 protected:
  CaptureTest()
      : file_services_(new lwv_shell::file_io::FileIOManager()),
        platform_(new lwv_shell::core::PlatformUtils()) {
    lwv_shell::core::SetAppDataFolderOverride(app_data_.path().c_str());
    manager_ = std::make_shared<TestCaptureProcessManager>(file_services_, platform_.get());
    media_manager_ = std::make_shared<lwv_shell::audio_video::MediaManager>();
    mkdir(pages_.Join("app").c_str(), 0700);
    page_path_ = pages_.Join("app/page.html");
    WriteTextFile(page_path_, "<p>capture page</p>");
  }

  ~CaptureTest() override {
    // Every capture browser closes before the layer shuts down.
    bool done = false;
    manager_->StopAll(5000, [&done] { done = true; });
    EXPECT_TRUE(runtime_.RunUntil([&done] { return done; }));
    lwv_shell::core::ClearFolderOverridesForTesting();
  }

  static cef_runtime::InProcessEngine* Engine() { return cef_runtime::InProcessEngine::Current(); }

  // One /api/avsupport request with `query` (and a POST body when not
  // empty), run through the request pipeline on another thread while this
  // one runs the message loop.
  FetchedResource Av(const std::string& query, const std::string& body = "") {
    CefRefPtr<CefRequest> request = MakeRequest(std::string("https://") +
                                                lwv_shell::core::kShellRequestHost +
                                                "/api/avsupport?" + query);
    if (!body.empty()) SetBody(request, body);
    CefRefPtr<CefResourceHandler> handler =
        new lwv_shell::audio_video::AVHandler(file_services_, manager_, media_manager_);
    return FetchOffThread(handler, request);
  }

  FetchedResource FetchOffThread(CefRefPtr<CefResourceHandler> handler,
                                 CefRefPtr<CefRequest> request) {
    FetchedResource result;
    std::atomic<bool> done(false);
    std::thread fetcher([&] {
      result = FetchResource(handler, request);
      done = true;
    });
    EXPECT_TRUE(runtime_.RunUntil([&done] { return done.load(); }, 20000));
    fetcher.join();
    return result;
  }

  static void SetBody(CefRefPtr<CefRequest> request, const std::string& body) {
    CefRefPtr<CefPostDataElement> element = CefPostDataElement::Create();
    element->SetToBytes(body.size(), body.data());
    CefRefPtr<CefPostData> post_data = CefPostData::Create();
    post_data->AddElement(element);
    request->SetMethod("POST");
    request->SetPostData(post_data);
  }

  // "create-capture" of `browsers` browsers of width x height; the id, or
  // -1 when it did not answer 201.
  int CreateCapture(int browsers, int width, int height) {
    FetchedResource created =
        Av("method=create-capture&total-browsers=" + std::to_string(browsers) +
           "&initial-width=" + std::to_string(width) + "&initial-height=" +
           std::to_string(height));
    lwv_shell::core::json answer;
    int id = -1;
    if (created.status != 201 || !lwv_shell::core::ParseJsonString(created.body.c_str(), &answer) ||
        !lwv_shell::core::GetJsonInt(answer, "captureId", &id)) {
      return -1;
    }
    return id;
  }

  // "load-capture" of the page file, then waits until `browsers` capture
  // pages have loaded it.
  bool LoadCapture(int id, int browsers, const std::string& page = "") {
    const std::string path = page.empty() ? page_path_ : page;
    const int status =
        Av("method=load-capture&capture-id=" + std::to_string(id) + "&file=" + Escape(path))
            .status;
    EXPECT_EQ(200, status);
    if (status != 200) return false;
    const bool loaded = runtime_.RunUntil([&] { return LoadedPages() >= browsers; });
    if (!loaded) {
      for (cef_runtime::BrowserId page : Engine()->Pages()) {
        cef_runtime::InProcessEngine::PageInfo info;
        Engine()->Snapshot(page, &info);
        ADD_FAILURE() << "page " << page << " closed " << info.closed << " url "
                      << (info.frames.empty() ? "-" : info.frames[0].url) << " status "
                      << (info.frames.empty() ? -1 : info.frames[0].http_status);
      }
    }
    return loaded;
  }

  // `text` with the characters that would end or split a query value
  // escaped.
  static std::string Escape(const std::string& text) {
    std::string escaped;
    for (const char ch : text) {
      if (ch == '%' || ch == ' ' || ch == '#' || ch == '&' || ch == '?') {
        char code[4];
        snprintf(code, sizeof(code), "%%%02X", static_cast<unsigned char>(ch));
        escaped += code;
      } else {
        escaped += ch;
      }
    }
    return escaped;
  }

  // A capture with `browsers` browsers of width x height, its page loaded.
  int StartCapture(int browsers, int width, int height) {
    const int id = CreateCapture(browsers, width, height);
    EXPECT_NE(-1, id);
    EXPECT_TRUE(LoadCapture(id, browsers));
    return id;
  }

  // The engine's page of the capture browser with `index` (by its
  // address's query), of the last capture loaded; false when there is none.
  bool FindPage(int index, cef_runtime::BrowserId* browser, cef_runtime::FrameId* frame) {
    const std::string query = "?index=" + std::to_string(index);
    for (cef_runtime::BrowserId id : Engine()->Pages()) {
      cef_runtime::InProcessEngine::PageInfo info;
      if (!Engine()->Snapshot(id, &info) || info.closed || info.frames.empty()) continue;
      const std::string& url = info.frames[0].url;
      if (url.size() >= query.size() &&
          url.compare(url.size() - query.size(), query.size(), query) == 0) {
        *browser = id;
        *frame = info.frames[0].id;
        return true;
      }
    }
    return false;
  }

  // The capture pages whose document has been committed. (Not "done
  // loading": the engine may report a page loading for ever when a load
  // replaces its first "about:blank" before that one has ended.)
  int LoadedPages() {
    int loaded = 0;
    for (cef_runtime::BrowserId id : Engine()->Pages()) {
      cef_runtime::InProcessEngine::PageInfo info;
      if (Engine()->Snapshot(id, &info) && !info.closed && !info.frames.empty() &&
          info.frames[0].url.find(lwv_shell::core::kCapturePageHost) != std::string::npos &&
          info.frames[0].http_status == 200) {
        loaded++;
      }
    }
    return loaded;
  }

  // A request of capture page `index` to `url`, as the page's fetch would
  // make it (POST with a body when not empty); waits for the answer.
  PageReply PageFetch(int index, const std::string& url, const std::string& body = "") {
    cef_runtime::BrowserId browser = 0;
    cef_runtime::FrameId frame = 0;
    if (!FindPage(index, &browser, &frame)) {
      ADD_FAILURE() << "no capture page " << index;
      return PageReply();
    }
    CefRefPtr<CefRequest> request = MakeRequest(url);
    if (!body.empty()) SetBody(request, body);
    return FrameFetch(browser, frame, request);
  }

  // `request` made by `frame` of `browser`; waits for the answer.
  PageReply FrameFetch(cef_runtime::BrowserId browser, cef_runtime::FrameId frame,
                       CefRefPtr<CefRequest> request) {
    PageReply reply;
    std::mutex mutex;
    Engine()->Fetch(browser, frame, request,
                    [&](cef_runtime::InProcessEngine::FetchResult result) {
                      std::lock_guard<std::mutex> lock(mutex);
                      reply.status = result.response ? result.response->GetStatus() : 0;
                      reply.mime_type =
                          result.response ? result.response->GetMimeType().ToString() : "";
                      reply.body = result.body;
                      reply.arrived = true;
                    });
    EXPECT_TRUE(runtime_.RunUntil([&] {
      std::lock_guard<std::mutex> lock(mutex);
      return reply.arrived;
    }, 20000));
    std::lock_guard<std::mutex> lock(mutex);
    return reply;
  }

  // A capture page protocol request of page `index`.
  PageReply Protocol(int index, const std::string& query, const std::string& body = "") {
    return PageFetch(index,
                     std::string("https://") + lwv_shell::core::kCaptureRequestHost + "/?" + query,
                     body);
  }

  // Paints `pixels` (BGRA, width x height) into capture page `index` with
  // `marker` as the blue byte of the bottom-left pixel.
  void Paint(int index, int width, int height, std::vector<uint8_t> pixels, uint8_t marker) {
    cef_runtime::BrowserId browser = 0;
    cef_runtime::FrameId frame = 0;
    ASSERT_TRUE(FindPage(index, &browser, &frame));
    Engine()->Paint(browser, Picture(width, height, std::move(pixels), marker));
  }

  // As Paint, but the paint is lost (an engine that dropped the frame): the
  // browser sees the picture only once it asks for a repaint.
  void ChangePicture(int index, int width, int height, std::vector<uint8_t> pixels,
                     uint8_t marker) {
    cef_runtime::BrowserId browser = 0;
    cef_runtime::FrameId frame = 0;
    ASSERT_TRUE(FindPage(index, &browser, &frame));
    Engine()->ChangePicture(browser, Picture(width, height, std::move(pixels), marker));
  }

  static cef_runtime::PaintFrame Picture(int width, int height, std::vector<uint8_t> pixels,
                                         uint8_t marker) {
    pixels[static_cast<size_t>(height - 1) * width * 4] = marker;
    cef_runtime::PaintFrame paint;
    paint.width = width;
    paint.height = height;
    paint.pixels = std::move(pixels);
    return paint;
  }

  // A body of "gif-start" for a view of width x height.
  static std::string GifStart(const std::string& output, int width, int height,
                              const std::string& extra = "") {
    return "{\"outputPath\":\"" + output + "\",\"frameRate\":{\"numerator\":10,"
           "\"denominator\":1},\"width\":" + std::to_string(width) + ",\"height\":" +
           std::to_string(height) + ",\"loop\":0,\"maxColor\":256,\"dither\":0" + extra + "}";
  }

  ScopedLogCapture log_;
  ScopedTempDir app_data_;
  ScopedTempDir pages_;
  ScopedTempDir output_;
  ScopedCefRuntime runtime_;
  CefRefPtr<lwv_shell::file_io::FileIOManagerBase> file_services_;
  std::unique_ptr<lwv_shell::core::PlatformUtilsBase> platform_;
  std::shared_ptr<TestCaptureProcessManager> manager_;
  std::shared_ptr<lwv_shell::audio_video::MediaManager> media_manager_;
  std::string page_path_;
};

}  // namespace lwv_test

#endif  // TESTS_SHELL_AUDIO_VIDEO_CAPTURE_TEST_FIXTURE_H_
