/*
 * Runs one hidden windowless browser for a capture process and turns its paints into captured
 * video frames and still images. CreateOffscreenBrowser starts the browser and blocks until
 * OnAfterCreated or OnBeforeClose signals the creation lock's condition. LoadCaptureApp then
 * records the page folder that GetResourceHandler serves files from. OnPaint copies each paint of
 * the current view size into the kept frame queue and wakes the paint condition. StoreVideoFrame
 * and CaptureImage wait on that condition in WaitForMarker for a frame whose marker matches, then
 * pass it to the process's encoder or write it as an image file. SetWindowSize must run before
 * capturing, through PrepareCapture, because paints of any other size are dropped.
 */
#include "shell/audio_video/capture_browser.h"

#include <errno.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

#include "include/base/cef_callback.h"
#include "include/cef_browser.h"
#include "include/cef_parser.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "shell/audio_video/capture_app_handler.h"
#include "shell/cef_objects/file_read_resource_handler.h"
#include "shell/cef_objects/trusted_document.h"
#include "shell/core/host_names.h"
#include "shell/core/image_utils.h"
#include "shell/core/logging.h"
#include "shell/core/posix_file_utils.h"
#include "shell/core/url_utils.h"
#include "shell/core/utils.h"

namespace lwv_shell {
namespace audio_video {

namespace {

// Paints per second the layer produces for the windowless view; this also bounds how soon a
// requested repaint arrives.
constexpr int kWindowlessFrameRate = 60;
// ARGB opaque white, so a page without its own background still paints fully opaque pixels.
constexpr cef_color_t kOpaqueWhite = 0xFFFFFFFF;
// Appended to the platform cache folder with the index: browser 2 gets "<cache>/video_browser_2",
// so browsers of one process never share a cache.
constexpr char kCacheFolderPrefix[] = "/video_browser_";
// Appended to the page folder: a page loaded from "/p/app" dumps its frames into "/p/app_Frames".
constexpr char kFrameDumpSuffix[] = "_Frames";

// The page's file name as one path segment of its address: characters that
// would end the path or change its meaning ('%', '?', '#', blanks, bytes
// beyond ASCII ...) are percent-escaped; serving decodes them again.
std::string EscapePathSegment(const std::string& name) {
  // The name holds no '/', because LoadCaptureApp splits it off at the last slash. Unreserved
  // characters and sub-delimiters stay as they are, so a plain name such as "capture.html" is
  // unchanged in the address.
  return core::PercentEscape(name, "-._~!$&'()*+,;=:@");
}

// A refusal with the file handler's standard 404 answer.
CefRefPtr<CefResourceHandler> NotFound(CefRefPtr<file_io::FileIOManagerBase> file_services) {
  // An empty file path gives the handler nothing to read, which is what turns it into the refusal.
  return new FileReadResourceHandler(file_services, "");
}

}  // namespace

// Four bytes per BGRA pixel, computed in size_t so the product cannot overflow int; 1280 x 720
// gives 3,686,400 bytes.
size_t CaptureBrowser::Frame::size() const {
  return static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
}

int CaptureBrowser::Frame::marker() const {
  // Index of the first byte of the bottom row. In BGRA that byte is blue, so the marker runs 0 to
  // 255; it needs height of at least 1, which SetWindowSize and OnPaint's size test ensure.
  return pixels[static_cast<size_t>(height - 1) * width * 4];
}

CaptureBrowser::CaptureBrowser(CefRefPtr<file_io::FileIOManagerBase> file_services,
                               core::PlatformUtilsBase* platform, CefRefPtr<CaptureApi> process,
                               const CefSize& size, int index)
    : platform_(platform),
      file_services_(file_services),
      process_(process),
      index_(index),
      view_rect_(0, 0, size.width, size.height) {}

CaptureBrowser::~CaptureBrowser() {
  // A browser still set and not closed means OnBeforeClose never ran; the layer may still call
  // into this object, so the log records it.
  if (browser_ && !closed_) {
    LOG(ERROR) << "Capture browser's off-screen browser was not properly closed.";
  }
}

// ---- Creation, load and close ----

bool CaptureBrowser::CreateOffscreenBrowser() {
  // The cache folder comes from the platform, so nothing is created without it.
  if (!platform_) {
    LOG(ERROR) << "CreateOffscreenBrowser called with null platform utilities";
    return false;
  }
  CefWindowInfo window_info;
  // Windowless with no parent: pixels arrive only through OnPaint, as a CPU buffer (no shared
  // texture) paced by the browser's own frame rate.
  window_info.SetAsWindowless(0);
  window_info.shared_texture_enabled = 0;
  window_info.external_begin_frame_enabled = 0;

  CefBrowserSettings settings;
  settings.windowless_frame_rate = kWindowlessFrameRate;
  settings.remote_fonts = STATE_ENABLED;
  settings.javascript = STATE_ENABLED;
  settings.javascript_close_windows = STATE_DISABLED;
  settings.javascript_access_clipboard = STATE_DISABLED;
  settings.javascript_dom_paste = STATE_DISABLED;
  settings.image_loading = STATE_ENABLED;
  settings.tab_to_links = STATE_DISABLED;
  settings.local_storage = STATE_DISABLED;
  settings.databases = STATE_DISABLED;
  settings.webgl = STATE_DISABLED;
  settings.background_color = kOpaqueWhite;

  // Every capture browser keeps a cache of its own.
  CefRequestContextSettings context_settings;
  char cache_folder[core::kPathBufferSize] = {};
  // A failed lookup leaves cache_path empty, and the context is still created with that empty
  // setting instead of the browser being refused.
  if (platform_->GetBrowserCacheFolder(cache_folder, sizeof(cache_folder))) {
    const std::string cache_path =
        std::string(cache_folder) + kCacheFolderPrefix + std::to_string(index_);
    CefString(&context_settings.cache_path) = cache_path;
  } else {
    LOG(ERROR) << "GetBrowserCacheFolder failed when creating an off-screen browser";
  }

  // Creation is asynchronous: a true result means only that it started, and the browser arrives
  // later through OnAfterCreated.
  if (!CreateBrowser(window_info, this, "about:blank", settings, nullptr, context_settings)) {
    return false;
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(creation_timeout_ms_);
  cef_runtime::MutexLock lock(&creation_mutex_);
  // The predicate is tested under creation_mutex_; OnAfterCreated and OnBeforeClose change those
  // fields under the same lock and then signal, so no report falls between test and wait.
  const bool appeared = creation_condition_.WaitUntil(
      &creation_mutex_, deadline, [this]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(creation_mutex_) {
        return browser_ != nullptr || closed_;
      });
  if (!appeared) {
    // From now on a browser that still comes is closed as soon as it does.
    creation_timed_out_ = true;
    LOG(ERROR) << "Timed out waiting for off-screen browser creation";
    return false;
  }
  // closed_ without a browser means it closed before this wait saw it, which counts as failure.
  return browser_ != nullptr;
}

bool CaptureBrowser::LoadCaptureApp(const char* path) {
  CefRefPtr<CefBrowser> browser = GetBrowser();
  if (!browser) {
    LOG(ERROR) << "LoadCaptureApp called with null off-screen browser";
    return false;
  }
  CefRefPtr<CefFrame> main_frame = browser->GetMainFrame();
  if (!main_frame) {
    LOG(ERROR) << "LoadCaptureApp called with null main frame";
    return false;
  }
  if (!file_services_) {
    LOG(ERROR) << "LoadCaptureApp called with null file manager";
    return false;
  }
  if (!file_services_->FileExists(path)) {
    LOG(ERROR) << "Capture app file path does not exist in LoadCaptureApp";
    return false;
  }
  const std::string page_path = path;
  // For "/data/app/page.html" the folder becomes "/data/app" and the name "page.html".
  const size_t slash = page_path.rfind('/');
  const std::string folder = slash == std::string::npos ? page_path : page_path.substr(0, slash);
  const std::string name = slash == std::string::npos ? page_path : page_path.substr(slash + 1);
  std::string canonical_folder;
  // A folder that cannot be canonicalized leaves the canonical folder empty, and MapPageAddress
  // then refuses every page address, including the page itself.
  if (!file_io::CanonicalizeForComparison(folder, &canonical_folder)) canonical_folder.clear();
  {
    cef_runtime::MutexLock lock(&state_mutex_);
    // Both folders are stored before LoadURL, so the page's first request already finds them.
    page_folder_ = folder;
    canonical_page_folder_ = canonical_folder;
  }
  main_frame->LoadURL(std::string("https://") + core::kCapturePageHost + "/" +
                      EscapePathSegment(name) + "?index=" + std::to_string(index_));
  return true;
}

void CaptureBrowser::CloseBrowser() {
  CefRefPtr<CefBrowser> browser;
  {
    cef_runtime::MutexLock lock(&creation_mutex_);
    // Returns when there is nothing to close or a close has already been asked for, so the layer
    // is asked at most once.
    if (!browser_ || closing_ || closed_) return;
    closing_ = true;
    browser = browser_;
  }
  // Called after the lock is released; false lets the page's unload handling run before the layer
  // reports OnBeforeClose.
  browser->GetHost()->CloseBrowser(false);
}

ImageCaptureState CaptureBrowser::GetImageCaptureState() {
  cef_runtime::MutexLock lock(&state_mutex_);
  return image_state_;
}

bool CaptureBrowser::IsClosing() {
  cef_runtime::MutexLock lock(&creation_mutex_);
  return closing_ || closed_;
}

std::string CaptureBrowser::GetStatus() {
  cef_runtime::MutexLock lock(&state_mutex_);
  return status_text_.empty() ? "[]" : status_text_;
}

bool CaptureBrowser::HasOpenBrowser() {
  cef_runtime::MutexLock lock(&creation_mutex_);
  return browser_ != nullptr;
}

CefRefPtr<CefBrowser> CaptureBrowser::GetBrowser() {
  cef_runtime::MutexLock lock(&creation_mutex_);
  return browser_;
}

// ---- CaptureAppApi ----

bool CaptureBrowser::PrepareCapture(const EncoderOptionsBase& options, bool dump_frames,
                                    std::string* failure) {
  if (!process_) {
    *failure = "The capture browser has no capture process";
    return false;
  }
  {
    cef_runtime::MutexLock lock(&state_mutex_);
    // Set before the size check, so a refused size still leaves the dump choice in place.
    dump_frames_ = dump_frames;
  }
  // The view must be one row taller than the output: an output of 1280 x 720 needs options of 1280
  // x 721, and the extra bottom row carries the marker.
  if (!SetWindowSize(CefSize(options.width, options.height))) {
    const std::string limit = std::to_string(kMaxViewSize);
    *failure = "The capture size " + std::to_string(options.width) + " x " +
               std::to_string(options.height) + " is outside what the view takes (1 to " +
               limit + " wide, 2 to " + limit + " high)";
    return false;
  }
  return true;
}

int CaptureBrowser::StartVideoCapture(const H264VideoEncoderOptions* options,
                                      const std::string& audio_mix_json, bool dump_frames,
                                      std::string* failure) {
  std::string unused;
  // Callers may pass null; failures are then written to a local string and discarded.
  if (!failure) failure = &unused;
  if (!options || !PrepareCapture(*options, dump_frames, failure)) return -1;
  H264VideoEncoderOptions output = *options;
  // The encoder gets the height of the pixels StoreVideoFrame sends: 721 view rows give 720 output
  // rows.
  output.height -= 1;  // the marker row is not part of the output
  return process_->StartVideoCapture(&output, audio_mix_json.c_str(), failure);
}

int CaptureBrowser::StartGifCapture(const GifEncoderOptions* options, bool dump_frames,
                                    std::string* failure) {
  std::string unused;
  if (!failure) failure = &unused;
  if (!options || !PrepareCapture(*options, dump_frames, failure)) return -1;
  GifEncoderOptions output = *options;
  // Same marker-row adjustment as for video, so the GIF encoder's height matches the rows
  // StoreVideoFrame hands over.
  output.height -= 1;
  return process_->StartGifCapture(&output, failure);
}

StoreFrameResult CaptureBrowser::StoreVideoFrame(int encoder_id, int frame_index,
                                                 int frame_color, uint64_t sent,
                                                 std::string* failure) {
  std::shared_ptr<const Frame> frame;
  // The request's sent number lets WaitForMarkerUntil tell this frame apart from later frames of
  // the same encoder.
  switch (WaitForMarker({encoder_id, frame_index, frame_color, sent}, &frame)) {
    case MarkerWait::kFound:
      break;
    case MarkerWait::kPaintedOver:
      // The page paints it again.
      return STORE_FRAME_BUSY;
    case MarkerWait::kTimedOut:
      // failure is not redirected here, so a null pointer simply gets no text.
      if (failure) *failure = MarkerFailure(frame_color);
      return STORE_FRAME_ENCODER_ERROR;
  }
  bool dump_frames;
  {
    cef_runtime::MutexLock lock(&state_mutex_);
    dump_frames = dump_frames_;
  }
  // The dump writes the whole frame, marker row included.
  if (dump_frames && frame) DumpFrame(*frame, frame_index);
  if (!process_) return STORE_FRAME_INVALID;
  // The frame without its marker row; a frame of at most kMaxViewSize
  // squared fits an int.
  const size_t length = frame ? static_cast<size_t>(frame->height - 1) * frame->width * 4 : 0;
  return process_->StoreFrame(encoder_id, frame_index, frame ? frame->pixels.get() : nullptr,
                              static_cast<int>(length), failure);
}

bool CaptureBrowser::CaptureImage(const char* output_path_text, bool is_jpeg, int quality,
                                  int frame_color, const std::string& metadata,
                                  std::string* failure) {
  std::string unused;
  if (!failure) failure = &unused;
  const std::string output_path = output_path_text ? output_path_text : "";
  {
    cef_runtime::MutexLock lock(&state_mutex_);
    // FAILED and COMPLETE are final, so the capture is refused once it has ended; RUNNING allows
    // another call, for example a retry after a marker timeout.
    if (image_state_ == IMAGE_CAPTURE_FAILED || image_state_ == IMAGE_CAPTURE_COMPLETE) {
      *failure = "The image capture has already ended";
      return false;
    }
    // Marked RUNNING before the possibly long marker wait, so GetImageCaptureState shows the
    // capture in progress.
    image_state_ = IMAGE_CAPTURE_RUNNING;
  }
  std::shared_ptr<const Frame> frame;
  // Encoder -1 with sent 0 makes a still-image request, which is never answered as painted over.
  // Fewer than two rows would leave no image above the marker row.
  if (WaitForMarker({-1, -1, frame_color}, &frame) != MarkerWait::kFound || !frame ||
      frame->height < 2) {
    *failure = MarkerFailure(frame_color);
    SetImageCaptureState(IMAGE_CAPTURE_FAILED);
    return false;
  }
  // Drops the bottom marker row. Rows run top to bottom, so the encoders read only the first
  // height rows.
  const int height = frame->height - 1;
  std::string bytes;
  const bool encoded =
      is_jpeg ? EncodeJpeg(frame->pixels.get(), frame->width, height, quality, metadata.c_str(),
                           &bytes)
              : EncodePng(frame->pixels.get(), frame->width, height, 8, frame->width * 4,
                          metadata.c_str(), &bytes);
  if (!encoded) {
    *failure = "Failed to encode the captured image for " + output_path;
    LOG(ERROR) << *failure;
    SetImageCaptureState(IMAGE_CAPTURE_FAILED);
    return false;
  }
  // An image that never reached its file is a failed capture, not a
  // success the page would wait on in vain.
  std::string reason;
  if (!WriteImageFile(output_path, bytes, &reason)) {
    *failure = "Failed to write the captured image to " + output_path + ": " + reason;
    LOG(ERROR) << *failure;
    SetImageCaptureState(IMAGE_CAPTURE_FAILED);
    return false;
  }
  // A success leaves the state RUNNING; only ImageCaptureFinished moves it to COMPLETE.
  return true;
}

void CaptureBrowser::SetStatus(const char* text) {
  // A null or empty text is ignored, so the last non-empty status stays and GetStatus's "[]" holds
  // only before the first one.
  if (!text || !*text) return;
  cef_runtime::MutexLock lock(&state_mutex_);
  status_text_ = text;
}

CaptureFinishedResult CaptureBrowser::VideoCaptureFinished(int encoder_id, bool completed,
                                                           std::string* failure) {
  // Without a process no encoder id can be known, so every id counts as unknown.
  if (!process_) return CAPTURE_FINISHED_UNKNOWN_ID;
  return process_->CaptureFinished(encoder_id, completed, failure);
}

void CaptureBrowser::ImageCaptureFinished() {
  cef_runtime::MutexLock lock(&state_mutex_);
  // A failure stays final; the page reporting the end does not turn it into COMPLETE.
  if (image_state_ != IMAGE_CAPTURE_FAILED) image_state_ = IMAGE_CAPTURE_COMPLETE;
}

void CaptureBrowser::AbortCapture() {
  if (process_) process_->AbortCapture();
}

bool CaptureBrowser::SetWindowSize(const CefSize& size) {
  // A height of 2 is the least accepted: one image row plus the marker row.
  if (size.width < 1 || size.height < 2 || size.width > kMaxViewSize ||
      size.height > kMaxViewSize) {
    LOG(ERROR) << "Invalid size passed to set the browser window.";
    return false;
  }
  {
    cef_runtime::MutexLock size_lock(&size_mutex_);
    // An unchanged size keeps the frame queue and skips WasResized, so repeated starts at one size
    // keep their frames.
    if (view_rect_.width == size.width && view_rect_.height == size.height) return true;
    view_rect_ = CefRect(0, 0, size.width, size.height);
    cef_runtime::MutexLock paint_lock(&paint_mutex_);
    // Frames of the old size cannot carry a marker the page sets after the resize, so all are
    // dropped. The paint lock is taken inside the size lock, the same order OnPaint uses.
    kept_.clear();
  }
  // Outside the locks: on TID_UI the layer asks for the view rectangle at
  // once.
  if (CefRefPtr<CefBrowser> browser = GetBrowser()) browser->GetHost()->WasResized();
  return true;
}

// ---- Frames ----

std::string CaptureBrowser::MarkerFailure(int frame_color) const {
  return "No image with marker " + std::to_string(frame_color) + " was painted within " +
         std::to_string(frame_timeout_ms_) + " ms";
}

std::deque<std::shared_ptr<const CaptureBrowser::Frame>>::iterator CaptureBrowser::FindKept(
    int frame_color) {
  // Walks from the newest end, so the newest frame with the marker is chosen when several carry
  // it.
  for (auto kept = kept_.end(); kept != kept_.begin();) {
    --kept;
    if ((*kept)->marker() == frame_color) return kept;
  }
  return kept_.end();
}

CaptureBrowser::MarkerWait CaptureBrowser::WaitForMarker(const FrameRequest& request,
                                                         std::shared_ptr<const Frame>* frame) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(frame_timeout_ms_);
  // asked is false only on the first pass, so the informational log is written once per wait.
  for (bool asked = false;; asked = true) {
    // Each pass waits at most one repaint interval, never beyond the deadline: with 5000 ms and
    // 500 ms that is up to ten passes, with an Invalidate between passes.
    const auto repaint_at =
        std::min(deadline, Clock::now() + std::chrono::milliseconds(repaint_after_ms_));
    if (std::optional<MarkerWait> ended = WaitForMarkerUntil(request, repaint_at, frame)) {
      return *ended;
    }
    // Tested after the wait, so a wait that ran into the deadline ends here without asking for
    // another paint.
    if (Clock::now() >= deadline) break;
    if (!asked) {
      LOG(INFO) << "No paint with marker " << request.frame_color << " came within "
                << repaint_after_ms_ << " ms; asking the page for a new paint";
    }
    // No lock held: the layer may paint at once.
    if (CefRefPtr<CefBrowser> browser = GetBrowser()) browser->GetHost()->Invalidate(PET_VIEW);
  }
  LOG(ERROR) << "Timed out waiting for a frame with marker " << request.frame_color;
  return MarkerWait::kTimedOut;
}

std::optional<CaptureBrowser::MarkerWait> CaptureBrowser::WaitForMarkerUntil(
    const FrameRequest& request, std::chrono::steady_clock::time_point until,
    std::shared_ptr<const Frame>* frame) {
  // Only video requests carry an encoder id of 0 or more; still images use -1.
  const bool video = request.encoder_id >= 0;
  cef_runtime::MutexLock lock(&paint_mutex_);
  auto found = kept_.end();
  bool painted_over = false;
  const bool ended = paint_condition_.WaitUntil(
      &paint_mutex_, until, [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(paint_mutex_) {
        // The predicate runs under paint_mutex_ at every wake, so found always refers to the queue
        // as it currently stands.
        found = FindKept(request.frame_color);
        if (found != kept_.end() || (kept_.empty() && request.frame_color == -1)) return true;
        // Tested only while the marker is missing. Example: requests sent 3 and 5 are waiting, 5
        // takes its frame and raises taken_sent_ to 5, and request 3 then finds no frame and ends
        // as painted over.
        painted_over = video && taken_sent_ > request.sent;
        return painted_over;
      });
  if (!ended) return std::nullopt;
  if (painted_over) return MarkerWait::kPaintedOver;
  if (found == kept_.end()) return MarkerWait::kFound;  // colour -1 before any paint
  // The frames before it show states the page has left: a later request
  // with an earlier marker must wait for its new paint.
  *frame = *found;
  // Drops everything older than the taken frame, but keeps the frame itself; a second request with
  // the same marker may still take it.
  kept_.erase(kept_.begin(), found);
  if (video && request.sent > taken_sent_) {
    taken_sent_ = request.sent;
    // Wakes the other waiters, which are not woken by a paint here, so that earlier requests
    // re-test whether they were painted over.
    paint_condition_.SignalAll();
  }
  return MarkerWait::kFound;
}

std::shared_ptr<const CaptureBrowser::Frame> CaptureBrowser::CopyPaint(const void* buffer,
                                                                      int width, int height) {
  auto frame = std::make_shared<Frame>();
  frame->width = width;
  frame->height = height;
  // nothrow: a frame too large for memory makes OnPaint drop the paint instead of throwing on the
  // layer's thread.
  frame->pixels.reset(new (std::nothrow) uint8_t[frame->size()]);
  if (!frame->pixels) {
    LOG(ERROR) << "Out of memory keeping a painted frame of " << width << "x" << height;
    return nullptr;
  }
  // Copies exactly width x height x 4 bytes; OnPaint has already checked these against the view
  // size.
  memcpy(frame->pixels.get(), buffer, frame->size());
  return frame;
}

void CaptureBrowser::Keep(std::shared_ptr<const Frame> frame) {
  // A paint that shows the same marker again replaces the frame before it.
  if (!kept_.empty() && kept_.back()->marker() == frame->marker()) kept_.pop_back();
  kept_.push_back(std::move(frame));
  size_t bytes = 0;
  for (const auto& kept : kept_) bytes += kept->size();
  // Evicts oldest first but never the newest frame. Six 1280 x 720 frames reach kMaxKeptBytes
  // exactly, so a seventh pushes out the oldest; a single 4000 x 4000 frame over the byte limit
  // stays alone.
  while (kept_.size() > 1 && (kept_.size() > kMaxKeptFrames || bytes > kMaxKeptBytes)) {
    bytes -= kept_.front()->size();
    kept_.pop_front();
  }
}

void CaptureBrowser::DumpFrame(const Frame& frame, int frame_index) {
  std::string folder;
  {
    cef_runtime::MutexLock lock(&state_mutex_);
    // Uses the folder as LoadCaptureApp received it, not the canonical one.
    folder = page_folder_ + kFrameDumpSuffix;
  }
  if (!file_services_) return;
  if (!file_services_->DirectoryExists(folder.c_str()) &&
      !file_services_->CreateDirectory(folder.c_str())) {
    LOG(ERROR) << "Failed to create folder for dumping capture frames. " << folder;
    return;
  }
  char name[32];
  // Six zero-padded digits: index 7 becomes "/frame_000007.png". The longest int still fits the
  // 32-byte buffer.
  snprintf(name, sizeof(name), "/frame_%06d.png", frame_index);
  std::string png;
  if (!EncodePng(frame.pixels.get(), frame.width, frame.height, 8, frame.width * 4, nullptr,
                 &png)) {
    return;
  }
  // Write failures of a dump are ignored; frame capture goes on without them.
  WriteImageFile(folder + name, png);
}

bool CaptureBrowser::WriteImageFile(const std::string& path, const std::string& bytes,
                                    std::string* reason) {
  const char* refusal = nullptr;
  if (!file_services_) {
    refusal = "no file services";
  } else if (path.empty()) {
    refusal = "no file name";
  } else if (bytes.size() > UINT32_MAX) {
    refusal = "the image is larger than 4 GiB";
  }
  if (refusal) {
    if (reason) *reason = refusal;
    return false;
  }
  const uint32_t length = static_cast<uint32_t>(bytes.size());
  const bool written = file_services_->FileExists(path.c_str())
                           ? file_services_->WriteFile(path.c_str(), bytes.data(), length)
                           : file_services_->CreateFileWithData(path.c_str(), bytes.data(),
                                                                length);
  // errno is read directly after the file call, before any other call can change it.
  if (!written && reason) *reason = core::SystemErrorText(errno);
  return written;
}

void CaptureBrowser::SetImageCaptureState(ImageCaptureState state) {
  cef_runtime::MutexLock lock(&state_mutex_);
  image_state_ = state;
}

// ---- Render handler ----

bool CaptureBrowser::GetRootScreenRect(CefRefPtr<CefBrowser> browser, CefRect& rect) {
  // The root screen is the view itself, at the origin and of the same size.
  GetViewRect(browser, rect);
  return true;
}

void CaptureBrowser::GetViewRect(CefRefPtr<CefBrowser> /*browser*/, CefRect& rect) {
  cef_runtime::MutexLock lock(&size_mutex_);
  rect = view_rect_;
}

bool CaptureBrowser::GetScreenPoint(CefRefPtr<CefBrowser> /*browser*/, int viewX, int viewY,
                                    int& screenX, int& screenY) {
  // No real screen exists, so view and screen coordinates are the same.
  screenX = viewX;
  screenY = viewY;
  return true;
}

bool CaptureBrowser::GetScreenInfo(CefRefPtr<CefBrowser> browser, CefScreenInfo& screen_info) {
  CefRect rect;
  GetViewRect(browser, rect);
  // A scale factor of 1 makes a paint buffer exactly view width by view height pixels, which
  // OnPaint's size test relies on.
  screen_info.device_scale_factor = 1.0f;
  screen_info.rect = rect;
  screen_info.available_rect = rect;
  return true;
}

void CaptureBrowser::OnPaint(CefRefPtr<CefBrowser> /*browser*/, PaintElementType /*type*/,
                             const RectList& /*dirtyRects*/, const void* buffer, int width,
                             int height) {
  // IsClosing takes and releases the creation lock before the size lock is taken, so no lock is
  // held across both.
  if (!buffer || IsClosing()) return;
  // The size lock is held through the copy, so a resize cannot slip in
  // between the size test and the copy of a paint of the old size.
  cef_runtime::MutexLock size_lock(&size_mutex_);
  // Paints still on their way at the old size after SetWindowSize are dropped here rather than
  // kept with stale dimensions.
  if (width != view_rect_.width || height != view_rect_.height) return;
  // Copied before the paint lock: waiters need not wait for the copy.
  std::shared_ptr<const Frame> frame = CopyPaint(buffer, width, height);
  if (!frame) return;
  {
    cef_runtime::MutexLock paint_lock(&paint_mutex_);
    Keep(std::move(frame));
  }
  // Signalled after the paint lock is released; the waiters re-test under it.
  paint_condition_.SignalAll();
}

// ---- Load and life span ----

void CaptureBrowser::OnLoadError(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> frame,
                                 ErrorCode errorCode, const CefString& errorText,
                                 const CefString& /*failedUrl*/) {
  // Only main-frame failures are logged; failed loads of subframes are ignored.
  if (!frame || !frame->IsMain()) return;
  LOG(ERROR) << "Off-screen browser failed to load HTML content. ErrorCode: " << errorCode
             << " Error text: " << errorText.ToString();
}

bool CaptureBrowser::OnBeforePopup(CefRefPtr<CefBrowser> /*browser*/,
                                   CefRefPtr<CefFrame> /*frame*/,
                                   const CefString& /*target_url*/,
                                   const CefString& /*target_frame_name*/,
                                   WindowOpenDisposition /*target_disposition*/,
                                   bool /*user_gesture*/,
                                   const CefPopupFeatures& /*popupFeatures*/,
                                   CefWindowInfo& /*windowInfo*/,
                                   CefRefPtr<CefClient>& /*client*/,
                                   CefBrowserSettings& /*settings*/,
                                   CefRefPtr<CefDictionaryValue>& /*extra_info*/,
                                   bool* /*no_javascript_access*/) {
  // Returning true cancels the pop-up, so the page cannot open another browser.
  return true;
}

void CaptureBrowser::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
  bool close_now = false;
  {
    cef_runtime::MutexLock lock(&creation_mutex_);
    // Stored even after a timeout, so HasOpenBrowser reports the late browser until OnBeforeClose
    // clears it.
    browser_ = browser;
    if (creation_timed_out_) {
      // Nobody waits for it any more: the process has already dropped this
      // browser.
      closing_ = true;
      close_now = true;
    }
  }
  // Wakes CreateOffscreenBrowser whether or not it has given up; a waiter that gave up is no
  // longer waiting on it.
  creation_condition_.SignalAll();
  if (close_now && browser) {
    LOG(ERROR) << "Closing an off-screen browser that was created after its creation timed out";
    // Posted rather than closed from inside this callback: the page is
    // only being set up while it runs.
    CefPostTask(TID_UI, CefCreateClosureTask(base::BindOnce(
                            [](CefRefPtr<CefBrowser> created) {
                              // Forced close: no unload handling runs for a page nobody uses.
                              created->GetHost()->CloseBrowser(true);
                            },
                            browser)));
  }
}

void CaptureBrowser::OnBeforeClose(CefRefPtr<CefBrowser> /*browser*/) {
  {
    cef_runtime::MutexLock lock(&creation_mutex_);
    // Both are changed together under the lock: later CloseBrowser calls do nothing, and
    // GetBrowser returns null from now on.
    closed_ = true;
    browser_ = nullptr;
  }
  // Wakes a creation wait whose browser closed before it was seen.
  creation_condition_.SignalAll();
}

// ---- Requests ----

CefRefPtr<CefResourceRequestHandler> CaptureBrowser::GetResourceRequestHandler(
    CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
    CefRefPtr<CefRequest> request, bool is_navigation, bool /*is_download*/,
    const CefString& request_initiator, bool& /*disable_default_handling*/) {
  // The capture hosts answer the capture page alone: a request there that
  // the page's own origin did not make is refused (the page's own load,
  // which the shell starts, has no initiator). The answers echo the
  // request's Origin, and the protocol writes files where a request says.
  if (!request) return this;
  // Any other host falls through to GetResourceHandler, which returns null for it, so default
  // handling applies.
  const std::string url = request->GetURL().ToString();
  const std::string host = core::GetUrlHost(url.c_str());
  const bool capture_host = host == core::kCapturePageHost || host == core::kCaptureRequestHost;
  const std::string initiator = request_initiator.ToString();
  // The initiator must equal the page host's origin exactly; the only other accepted case is a
  // navigation with an empty initiator, the shell's own LoadURL.
  if (capture_host && initiator != std::string("https://") + core::kCapturePageHost &&
      !(is_navigation && initiator.empty())) {
    LOG(ERROR) << "Refused a capture request from " << initiator << ": " << url;
    // A refused request gets a handler of its own, so it never reaches GetResourceHandler.
    return cef_objects::RefusedRequest(file_services_);
  }
  return this;
}

CefRefPtr<CefResourceHandler> CaptureBrowser::GetResourceHandler(CefRefPtr<CefBrowser> browser,
                                                                 CefRefPtr<CefFrame> frame,
                                                                 CefRefPtr<CefRequest> request) {
  if (!request) return nullptr;
  const std::string url = request->GetURL().ToString();
  CefURLParts parts;
  if (!CefParseURL(url, parts)) return nullptr;
  const std::string host = CefString(&parts.host).ToString();
  const bool page_host = host == core::kCapturePageHost;
  const bool request_host = host == core::kCaptureRequestHost;
  if (!page_host && !request_host) return nullptr;
  // Checked again here because only here is the calling frame known; a subframe of this browser is
  // refused too.
  if (!IsOwnFrame(browser, frame)) {
    LOG(ERROR) << "Refused a capture request of another browser or frame: " << url;
    return NotFound(file_services_);
  }
  // Each request-host handler takes the next sent number, 1, 2, 3 and on; StoreVideoFrame later
  // uses it to order frame requests.
  if (request_host) return new CaptureAppHandler(this, file_services_, next_sent_.fetch_add(1));
  std::string file;
  // parts.path is still percent-encoded and is decoded only inside MapPageAddress.
  if (!MapPageAddress(CefString(&parts.path).ToString(), &file)) {
    LOG(ERROR) << "Refused a capture page address outside the page's folder: " << url;
    return NotFound(file_services_);
  }
  return new FileReadResourceHandler(file_services_, file.c_str());
}

bool CaptureBrowser::MapPageAddress(const std::string& path, std::string* file) {
  std::string folder;
  {
    cef_runtime::MutexLock lock(&state_mutex_);
    folder = canonical_page_folder_;
  }
  // Separators and parent components that only decoding reveals never
  // reach the disk.
  if (folder.empty() || core::PlatformUtilsBase::HasEncodedTraversal(path.c_str())) {
    return false;
  }
  const std::string decoded = core::UrlDecode(path);
  // An address path must start with '/': "/x%20y.html" decodes to "/x y.html" and maps to
  // "<folder>/x y.html".
  if (decoded.empty() || decoded[0] != '/') return false;
  // Links are resolved before the containment test, so neither a link in
  // the folder nor a climb reaches a file outside it.
  std::string canonical;
  if (!file_io::CanonicalizeForComparison(folder + decoded, &canonical) ||
      canonical == folder || !file_io::IsSameOrInside(canonical, folder)) {
    return false;
  }
  *file = canonical;
  return true;
}

bool CaptureBrowser::IsOwnFrame(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) {
  CefRefPtr<CefBrowser> own = GetBrowser();
  // Identifiers tell whether the request's browser is this object's browser; a null anywhere
  // refuses.
  if (!own || !browser || !frame || browser->GetIdentifier() != own->GetIdentifier()) {
    return false;
  }
  // Frames inside the page (whatever their origin or sandbox) are not the
  // page: the protocol writes files where a request says.
  CefRefPtr<CefBrowser> frame_browser = frame->GetBrowser();
  // The frame's own browser is checked as well as the request's browser, so a main frame of
  // another browser does not pass.
  return frame->IsMain() && frame_browser &&
         frame_browser->GetIdentifier() == own->GetIdentifier();
}

// ---- Seams ----

bool CaptureBrowser::EncodePng(const uint8_t* pixels, int width, int height, int bit_depth,
                               int row_stride, const char* text, std::string* png) {
  // Passes the row stride through unchanged, so callers can hand over padded rows.
  return ConvertBGRAImageToPng(pixels, width, height, bit_depth, row_stride, text, png);
}

bool CaptureBrowser::EncodeJpeg(const uint8_t* pixels, int width, int height, int quality,
                                const char* text, std::string* jpeg) {
  // Checked before the casts to unsigned, where negative values would wrap to huge numbers.
  if (width < 1 || height < 1 || quality < 0) return false;
  return ConvertRawImageToJpeg(pixels, static_cast<unsigned>(width),
                               static_cast<unsigned>(height), PIXEL_FORMAT_BGRA,
                               static_cast<unsigned>(quality), text, jpeg);
}

bool CaptureBrowser::CreateBrowser(const CefWindowInfo& window_info, CefRefPtr<CefClient> client,
                                   const CefString& url, const CefBrowserSettings& settings,
                                   CefRefPtr<CefDictionaryValue> extra_info,
                                   const CefRequestContextSettings& context_settings) {
  // The context is kept in request_context_ so it lives as long as this object, not only as long
  // as this call.
  CefRefPtr<CefRequestContext> context =
      CefRequestContext::CreateContext(context_settings, nullptr);
  {
    cef_runtime::MutexLock lock(&creation_mutex_);
    request_context_ = context;
  }
  // Uses the context just created, so the browser's cache path is the one set in
  // CreateOffscreenBrowser.
  return CefBrowserHost::CreateBrowser(window_info, client, url, settings, extra_info, context);
}

}  // namespace audio_video
}  // namespace lwv_shell
