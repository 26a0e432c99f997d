// One hidden windowless browser of a capture process.
//
// It renders the capture page at the view size the page asks for, keeps the
// last few painted frames, and serves the capture page protocol
// (capture_app_handler.h) through CaptureAppApi: it takes the frame that
// carries the marker value the page announced (the blue byte of the
// bottom-left pixel), waiting for its paint when it has not come yet, then
// hands the frame to its process's encoder or writes it as a PNG or JPEG
// still image. The bottom row of the view is the marker row: every
// captured image is one row shorter than the view.
//
// A paint that is slow to come may never come: an engine drops a frame
// while its earlier ones are still on their way (a busy machine) and
// paints again only when the page changes, which a page waiting for its
// frame does not. So a wait asks the browser, every repaint interval, to
// paint the page as it stands.
//
// A page may paint its next frames while earlier ones are still on their
// way (several requests at once): each request takes the newest kept frame
// with its marker, and a frame taken drops the ones painted before it, so
// a marker a page used earlier never brings back an old picture. A frame of
// the video whose paint never came while a later frame of the same video
// was taken was painted over before the screencast saw it: it is answered
// as busy (429), and the page paints it again.
//
// The object is also the browser layer's client of its browser and that
// browser's render, load, life-span, request and resource-request handler.
// Requests of its own browser to the capture page host are served from the
// folder of the loaded capture page, never from outside it; requests to the
// capture request host get a capture page protocol handler; requests of any
// other browser to either host are refused (404). It opens no pop-ups.
//
// Threads:
//  - the capture process calls CreateOffscreenBrowser, LoadCaptureApp and
//    CloseBrowser on request workers; CreateOffscreenBrowser blocks until
//    the layer reports the browser, at most the creation timeout;
//  - the CaptureAppApi operations run on capture request workers, several at
//    once; StoreVideoFrame and CaptureImage block until the marker shows, at
//    most the frame timeout;
//  - the render, load and life-span callbacks run on TID_UI, the resource
//    callbacks on TID_IO.
// Four independent locks guard the state: creation (the browser and its
// closing flags), state (status text, image state, page folder), size (the
// view rectangle) and paint (the frame). Only SetWindowSize and OnPaint nest
// two, size before paint. No lock is held while the browser layer is called.
//
// Ownership: the process holds each browser until it stops; the layer holds
// the browser as its client until OnBeforeClose; each browser holds its
// process.

#ifndef SHELL_AUDIO_VIDEO_CAPTURE_BROWSER_H_
#define SHELL_AUDIO_VIDEO_CAPTURE_BROWSER_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "include/cef_client.h"
#include "include/cef_request_context.h"
#include "include/cef_resource_request_handler.h"
#include "runtime/mutex.h"
#include "runtime/paint_limits.h"
#include "shell/audio_video/capture_api.h"
#include "shell/audio_video/capture_app_api.h"
#include "shell/core/file_io_manager_base.h"
#include "shell/core/platform_utils_base.h"

namespace lwv_shell {
namespace audio_video {

enum ImageCaptureState {
  IMAGE_CAPTURE_NOT_STARTED = 0,
  IMAGE_CAPTURE_RUNNING = 1,
  IMAGE_CAPTURE_FAILED = 2,    // final
  IMAGE_CAPTURE_COMPLETE = 3,  // final
};

class CaptureBrowser : public CaptureAppApi,
                       public CefClient,
                       public CefLifeSpanHandler,
                       public CefLoadHandler,
                       public CefRenderHandler,
                       public CefRequestHandler,
                       public CefResourceRequestHandler {
 public:
  // How long a request worker waits for the browser to appear, and for a
  // frame with the page's marker.
  static constexpr int kCreationTimeoutMs = 5000;
  static constexpr int kFrameTimeoutMs = 5000;
  // How long a frame wait lets the paint come by itself before it asks the
  // browser to paint the page as it stands, and again after each such
  // while: far beyond the paint's time on an idle machine (about 100 ms),
  // so that a repaint costs the engine a picture only when one is late.
  static constexpr int kRepaintAfterMs = 500;
  // The largest view width and height: the largest picture the browser
  // layer paints, whose frame fits the frame queue's int lengths.
  static constexpr int kMaxViewSize = cef_runtime::kMaxPaintSide;

  // `size` is the initial view size; `index` the browser's place in its
  // process, from 0.
  CaptureBrowser(CefRefPtr<file_io::FileIOManagerBase> file_services,
                 core::PlatformUtilsBase* platform, CefRefPtr<CaptureApi> process,
                 const CefSize& size, int index);

  // ---- The capture process's operations (request workers) ----

  // Creates the windowless browser on "about:blank" with a request context
  // of its own and waits until the layer reports it. False when it cannot
  // be created or did not appear in time; a browser that appears after the
  // wait gave up is closed at once.
  virtual bool CreateOffscreenBrowser();

  // Loads the capture page file `path` from the capture page host, with
  // "?index=<index>"; its folder becomes the folder the page's files are
  // served from. True once the load has started.
  virtual bool LoadCaptureApp(const char* path);

  // Asks the layer to close the browser, once.
  virtual void CloseBrowser();

  virtual ImageCaptureState GetImageCaptureState();
  // CloseBrowser was called, or the browser has closed.
  virtual bool IsClosing();
  // The page's last status text, "[]" when it sent none.
  std::string GetStatus();
  // A browser of this object exists and has not closed yet (it may be
  // closing); what the shutdown waits for.
  bool HasOpenBrowser();
  int index() const { return index_; }

  // ---- CaptureAppApi ----
  int StartVideoCapture(const H264VideoEncoderOptions* options, const std::string& audio_mix_json,
                        bool dump_frames, std::string* failure) override;
  int StartGifCapture(const GifEncoderOptions* options, bool dump_frames,
                      std::string* failure) override;
  StoreFrameResult StoreVideoFrame(int encoder_id, int frame_index, int frame_color,
                                   uint64_t sent, std::string* failure) override;
  bool CaptureImage(const char* output_path, bool is_jpeg, int quality, int frame_color,
                    const std::string& metadata, std::string* failure) override;
  void SetStatus(const char* text) override;
  CaptureFinishedResult VideoCaptureFinished(int encoder_id, bool completed,
                                             std::string* failure) override;
  void ImageCaptureFinished() override;
  void AbortCapture() override;
  // Width and height from 1 and 2 up to kMaxViewSize. A new size drops the
  // frame and tells the browser; the current size changes nothing.
  bool SetWindowSize(const CefSize& size) override;

  // ---- CefClient ----
  CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }

  // ---- CefRenderHandler ----
  bool GetRootScreenRect(CefRefPtr<CefBrowser> browser, CefRect& rect) override;
  void GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) override;
  bool GetScreenPoint(CefRefPtr<CefBrowser> browser, int viewX, int viewY, int& screenX,
                      int& screenY) override;
  bool GetScreenInfo(CefRefPtr<CefBrowser> browser, CefScreenInfo& screen_info) override;
  // Keeps a paint of the view's size as the frame and wakes the marker
  // waits; other sizes, and paints while closing, are dropped.
  void OnPaint(CefRefPtr<CefBrowser> browser, PaintElementType type, const RectList& dirtyRects,
               const void* buffer, int width, int height) override;

  // ---- CefLoadHandler ----
  void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                   ErrorCode errorCode, const CefString& errorText,
                   const CefString& failedUrl) override;

  // ---- CefLifeSpanHandler ----
  // Refuses every pop-up.
  bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                     const CefString& target_url, const CefString& target_frame_name,
                     WindowOpenDisposition target_disposition, bool user_gesture,
                     const CefPopupFeatures& popupFeatures, CefWindowInfo& windowInfo,
                     CefRefPtr<CefClient>& client, CefBrowserSettings& settings,
                     CefRefPtr<CefDictionaryValue>& extra_info,
                     bool* no_javascript_access) override;
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;

  // ---- CefRequestHandler ----
  CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(
      CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
      bool is_navigation, bool is_download, const CefString& request_initiator,
      bool& disable_default_handling) override;

  // ---- CefResourceRequestHandler ----
  CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser> browser,
                                                   CefRefPtr<CefFrame> frame,
                                                   CefRefPtr<CefRequest> request) override;

 protected:
  ~CaptureBrowser() override;

  // ---- Seams: the image encoders and the layer's browser creation ----

  // BGRA pixels to PNG (core's ConvertBGRAImageToPng).
  virtual bool EncodePng(const uint8_t* pixels, int width, int height, int bit_depth,
                         int row_stride, const char* text, std::string* png);
  // Tightly packed BGRA pixels to JPEG (core's ConvertRawImageToJpeg).
  virtual bool EncodeJpeg(const uint8_t* pixels, int width, int height, int quality,
                          const char* text, std::string* jpeg);
  // A new request context from `context_settings`, kept by this object,
  // and the browser on it.
  virtual bool CreateBrowser(const CefWindowInfo& window_info, CefRefPtr<CefClient> client,
                             const CefString& url, const CefBrowserSettings& settings,
                             CefRefPtr<CefDictionaryValue> extra_info,
                             const CefRequestContextSettings& context_settings);

  // The waits' limits; subclasses may change them before the waits start.
  int creation_timeout_ms_ = kCreationTimeoutMs;
  int frame_timeout_ms_ = kFrameTimeoutMs;
  int repaint_after_ms_ = kRepaintAfterMs;

 private:
  // A painted frame: BGRA rows top to bottom, with the size it was
  // painted at.
  struct Frame {
    int width = 0;
    int height = 0;
    std::unique_ptr<uint8_t[]> pixels;
    size_t size() const;
    // The blue byte of the bottom row's first pixel.
    int marker() const;
  };

  // What a frame wait ended with.
  enum class MarkerWait {
    kFound,
    kTimedOut,
    // A later frame of the same video was taken meanwhile: this one was
    // painted over unseen.
    kPaintedOver,
  };
  // Who waits: a video's frame (its encoder and index, and where its
  // request came among the page's requests) or a still image (encoder -1),
  // which nothing paints over.
  struct FrameRequest {
    int encoder_id = -1;
    int frame_index = -1;
    int frame_color = 0;
    uint64_t sent = 0;
  };

  // Waits until a kept frame carries the request's marker, and takes it
  // into *frame (null when there is no frame, which only colour -1
  // accepts), dropping the frames painted before it; asks for a repaint
  // each repaint interval of the wait.
  MarkerWait WaitForMarker(const FrameRequest& request, std::shared_ptr<const Frame>* frame);
  // WaitForMarker's wait under the paint lock until `until`: how it
  // ended, none when `until` came first.
  std::optional<MarkerWait> WaitForMarkerUntil(const FrameRequest& request,
                                               std::chrono::steady_clock::time_point until,
                                               std::shared_ptr<const Frame>* frame);
  // The newest kept frame with `frame_color`'s marker, kept_.end() when
  // none; under the paint lock.
  std::deque<std::shared_ptr<const Frame>>::iterator FindKept(int frame_color)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(paint_mutex_);
  // A copy of a paint; null when it could not be allocated.
  static std::shared_ptr<const Frame> CopyPaint(const void* buffer, int width, int height);
  // Keeps `frame` as the newest; under the paint lock.
  void Keep(std::shared_ptr<const Frame> frame) ABSL_EXCLUSIVE_LOCKS_REQUIRED(paint_mutex_);
  // What both starts do first: the frame dump choice and the view's size;
  // false with *failure set when the size is refused.
  bool PrepareCapture(const EncoderOptionsBase& options, bool dump_frames, std::string* failure);
  // Why WaitForMarker timed out, for the page.
  std::string MarkerFailure(int frame_color) const;
  // Writes the whole frame as frame_<index>.png into the page folder's
  // "_Frames" sibling.
  void DumpFrame(const Frame& frame, int frame_index);
  // WriteFile over an existing file, CreateFileWithData otherwise; on
  // failure *reason (when not null) gets the system's text for it.
  bool WriteImageFile(const std::string& path, const std::string& bytes,
                      std::string* reason = nullptr);
  void SetImageCaptureState(ImageCaptureState state);
  // The file of the page folder an address of the capture page host
  // names; false for anything outside that folder.
  bool MapPageAddress(const std::string& path, std::string* file);
  // Whether the request comes from this object's own browser's main frame.
  bool IsOwnFrame(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame);
  CefRefPtr<CefBrowser> GetBrowser();

  // Set at construction and never changed.
  core::PlatformUtilsBase* const platform_;
  const CefRefPtr<file_io::FileIOManagerBase> file_services_;
  const CefRefPtr<CaptureApi> process_;
  const int index_;

  cef_runtime::Mutex creation_mutex_;
  cef_runtime::CondVar creation_condition_;
  CefRefPtr<CefBrowser> browser_ ABSL_GUARDED_BY(creation_mutex_);
  bool closing_ ABSL_GUARDED_BY(creation_mutex_) = false;
  bool closed_ ABSL_GUARDED_BY(creation_mutex_) = false;
  bool creation_timed_out_ ABSL_GUARDED_BY(creation_mutex_) = false;
  CefRefPtr<CefRequestContext> request_context_ ABSL_GUARDED_BY(creation_mutex_);

  cef_runtime::Mutex state_mutex_;
  std::string status_text_ ABSL_GUARDED_BY(state_mutex_);
  ImageCaptureState image_state_ ABSL_GUARDED_BY(state_mutex_) = IMAGE_CAPTURE_NOT_STARTED;
  // As the load named it.
  std::string page_folder_ ABSL_GUARDED_BY(state_mutex_);
  // Links resolved, for the containment test.
  std::string canonical_page_folder_ ABSL_GUARDED_BY(state_mutex_);
  bool dump_frames_ ABSL_GUARDED_BY(state_mutex_) = false;

  cef_runtime::Mutex size_mutex_;
  CefRect view_rect_ ABSL_GUARDED_BY(size_mutex_);

  // The frames kept for requests: enough for the few frames a page has on
  // their way at once, and at most this many bytes (the newest is kept
  // whatever its size).
  static constexpr size_t kMaxKeptFrames = 6;
  static constexpr size_t kMaxKeptBytes = 6 * 1280 * 720 * 4;

  cef_runtime::Mutex paint_mutex_;
  cef_runtime::CondVar paint_condition_;
  // Paints of the current size, oldest first; none before the first. A
  // paint with the newest one's marker replaces it.
  std::deque<std::shared_ptr<const Frame>> kept_ ABSL_GUARDED_BY(paint_mutex_);
  // The latest-sent frame request whose frame was taken: the page painted
  // that frame after every frame it had asked for before it, so an earlier
  // request whose paint is not kept was painted over, whenever its worker
  // comes to look (a loaded machine may start it after the later one).
  uint64_t taken_sent_ ABSL_GUARDED_BY(paint_mutex_) = 0;
  // Where the next request of the page comes among its requests (from 1),
  // counted as the request host's handlers are made: CEF asks for them in
  // the order the page sent its requests.
  std::atomic<uint64_t> next_sent_{1};

  IMPLEMENT_REFCOUNTING(CaptureBrowser);
};

}  // namespace audio_video
}  // namespace lwv_shell

#endif  // SHELL_AUDIO_VIDEO_CAPTURE_BROWSER_H_
