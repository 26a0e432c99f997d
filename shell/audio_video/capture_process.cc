/*
 * Runs a set of off-screen capture browsers and the GIF and H.264 encoders their pages feed, and
 * reports their progress as JSON. Browsers are created, loaded with one capture app, and later
 * stopped. Pages start captures by output path and store frames. Starts that name the same path
 * share one encoder through a use count. When the last user finishes while another browser could
 * still join, writing is deferred until none can, and whichever later start, finish or stop
 * triggers the write hears of any failure. A video encoder writes a "_video" intermediate that is
 * exported with optional mixed AAC audio into the output, after which the intermediates are
 * deleted. State is guarded by two recursive mutexes; Stop holds the encoders lock while taking
 * the browsers lock.
 */
#include "shell/audio_video/capture_process.h"

#include <algorithm>
#include <string>
#include <utility>

#include "shell/audio_video/aac_audio_exporter_base.h"
#include "shell/audio_video/audio_mixer.h"
#include "shell/audio_video/av_factory.h"
#include "shell/audio_video/gif_encoder.h"
#include "shell/audio_video/pcm_audio_buffer.h"
#include "shell/audio_video/video_exporter.h"
#include "shell/core/json_utils.h"
#include "shell/core/logging.h"

namespace lwv_shell {
namespace audio_video {

namespace {

// Only two kinds exist here: any kind other than video is named "gif" in logs and failure text.
const char* KindName(EncoderKind kind) { return kind == ENCODER_KIND_VIDEO ? "video" : "gif"; }

// AbortCapture uses this to skip encoders that already concluded by finishing or cancelling.
bool IsEnded(EncoderState state) {
  return state == ENCODER_CANCELLED || state == ENCODER_FINISHED;
}

}  // namespace

// Inserts the suffix before the extension of the last path component, or appends it when that
// component has none. Example: "out/clip.mp4" with "_video" gives "out/clip_video.mp4", and
// "a.b/clip" gives "a.b/clip_video" because its dot lies before the last slash. A null suffix
// inserts nothing.
std::string InsertPathSuffix(const std::string& path, const char* suffix) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  const bool has_extension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  std::string result = path;
  result.insert(has_extension ? dot : path.size(), suffix ? suffix : "");
  return result;
}

// Every encoder created later is handed this one frame queue.
CaptureProcess::CaptureProcess(CefRefPtr<file_io::FileIOManagerBase> file_services,
                               core::PlatformUtilsBase* platform)
    : file_services_(file_services),
      platform_(platform),
      frame_queue_(new EncodingFrameQueue(kFrameQueueBuffers)) {}

CaptureProcess::~CaptureProcess() {
  // The encoders first: their writers read the queue's buffers.
  encoders_.clear();
  frame_queue_.reset();
}

// ---- Browsers ----

int CaptureProcess::CreateBrowsers(int count, const CefSize& size) {
  // Creation stops at the first browser that fails to allocate or open. Browsers made before it
  // are kept and counted, so the result can be less than count.
  int made = 0;
  {
    cef_runtime::RecursiveMutexLock lock(&browsers_mutex_);
    // A second call is refused until Stop has emptied the list.
    if (!browsers_.empty()) {
      LOG(ERROR) << "CreateBrowsers failed. Capture browsers already exist.";
      return 0;
    }
    for (int index = 0; index < count; ++index) {
      CefRefPtr<CaptureBrowser> browser = CreateCaptureBrowser(size, index);
      if (!browser) {
        LOG(ERROR) << "Failed to allocate capture browser.";
        break;
      }
      if (!browser->CreateOffscreenBrowser()) {
        LOG(ERROR) << "Failed to create off-screen browser for capture.";
        break;
      }
      browsers_.push_back(browser);
    }
    made = static_cast<int>(browsers_.size());
  }
  // Set outside the browsers lock: Stop takes the encoders lock first.
  cef_runtime::RecursiveMutexLock lock(&encoders_mutex_);
  // active_browsers_ drops as browsers report completed captures. browsers_made_ bounds how many
  // starts may still join a shared encoder and scales the cap on running encoders.
  active_browsers_ = made;
  browsers_made_ = made;
  return made;
}

// Loading happens once. loaded_ is never cleared here, so a later call fails even after Stop. If
// one browser fails mid-loop, browsers before it stay loaded while loaded_ stays false.
bool CaptureProcess::LoadBrowsers(const char* path) {
  cef_runtime::RecursiveMutexLock lock(&browsers_mutex_);
  if (loaded_) {
    LOG(ERROR) << "LoadBrowsers failed. Capture apps have already been loaded";
    return false;
  }
  if (browsers_.empty()) {
    LOG(ERROR) << "LoadBrowsers called with no allocated capture browsers.";
    return false;
  }
  if (!file_services_ || !file_services_->FileExists(path)) {
    LOG(ERROR) << "Capture process cannot find capture app with path " << (path ? path : "");
    return false;
  }
  for (const CefRefPtr<CaptureBrowser>& browser : browsers_) {
    if (!browser->LoadCaptureApp(path)) {
      LOG(ERROR) << "Failed to load capture browser instance";
      return false;
    }
  }
  loaded_ = true;
  return true;
}

// Returns false when a deferred encoder's file fails to be written, with the first reason in
// failure. Zeroing browsers_made_ shrinks the running-encoder cap to its minimum for any later
// start.
bool CaptureProcess::Stop(std::string* failure) {
  std::vector<CefRefPtr<CaptureBrowser>> browsers;
  bool written = true;
  {
    cef_runtime::RecursiveMutexLock encoders_lock(&encoders_mutex_);
    // Every user of a deferred encoder said it was done: it is written,
    // not cancelled.
    browsers_made_ = 0;
    written = FinishDeferredEncoders(failure);
    for (auto& id_and_entry : encoders_) {
      EncoderEntry& entry = id_and_entry.second;
      const EncoderState state = entry.encoder->GetState();
      // Anything still open, including encoders with current users, is cancelled. Clearing
      // use_count means a later CaptureFinished counts its caller as the last user.
      if (state != ENCODER_ERROR && state != ENCODER_FINISHED) {
        entry.encoder->Finish(FINISH_CANCEL);
      }
      entry.use_count = 0;
    }
    active_browsers_ = 0;
    {
      cef_runtime::RecursiveMutexLock browsers_lock(&browsers_mutex_);
      // Swapping empties browsers_ so CreateBrowsers may run again, and the closing below works
      // from the local copy.
      browsers.swap(browsers_);
    }
    stopped_ = true;
  }
  // Closed outside the locks: closing calls into the browser layer.
  for (const CefRefPtr<CaptureBrowser>& browser : browsers) {
    // Browsers already closing are skipped so each is closed once.
    if (!browser->IsClosing()) browser->CloseBrowser();
  }
  return written;
}

std::vector<CefRefPtr<CaptureBrowser>> CaptureProcess::GetCaptureBrowsers() {
  cef_runtime::RecursiveMutexLock lock(&browsers_mutex_);
  // A copy is returned so callers can use the browsers without holding the lock.
  return browsers_;
}

bool CaptureProcess::IsStopped() {
  cef_runtime::RecursiveMutexLock lock(&encoders_mutex_);
  return stopped_;
}

// ---- Status ----

std::string CaptureProcess::BrowserStatusArray(BrowserCounts* counts) {
  // The caller holds browsers_mutex_ and passes zeroed counts. Each browser's status string is
  // spliced in as one JSON array element. A closing browser counts only as closing, whatever its
  // capture state.
  std::string array = "[";
  for (const CefRefPtr<CaptureBrowser>& browser : browsers_) {
    // The post-increment puts a comma before every element but the first.
    if (counts->total++ > 0) array += ",";
    array += browser->GetStatus();
    if (browser->IsClosing()) {
      counts->closing++;
      continue;
    }
    switch (browser->GetImageCaptureState()) {
      case IMAGE_CAPTURE_RUNNING:
        counts->running++;
        break;
      case IMAGE_CAPTURE_FAILED:
        counts->failed++;
        break;
      case IMAGE_CAPTURE_COMPLETE:
        counts->complete++;
        break;
      case IMAGE_CAPTURE_NOT_STARTED:
        break;
    }
  }
  return array + "]";
}

std::string CaptureProcess::GetImageCaptureStatus() {
  BrowserCounts counts;
  std::string array;
  {
    cef_runtime::RecursiveMutexLock lock(&browsers_mutex_);
    array = BrowserStatusArray(&counts);
  }
  const char* status;
  // Checks run in priority order. Example: with three browsers, two complete and one closing, none
  // is running and complete is 2 of 3, so failed is checked next and then "stopped" is chosen.
  if (counts.running > 0) {
    status = "running";
  } else if (counts.total > 0 && counts.complete == counts.total) {
    status = "complete";
  } else if (counts.failed > 0) {
    status = "failed";
  } else if (counts.closing > 0 || IsStopped()) {
    status = "stopped";
  } else {
    status = "notStarted";
  }
  return "{\"captureStatusArray\":" + array + ",\"overallStatus\":\"" + status + "\"}";
}

std::string CaptureProcess::GetVideoCaptureStatus() {
  BrowserCounts counts;
  std::string array;
  {
    cef_runtime::RecursiveMutexLock lock(&browsers_mutex_);
    array = BrowserStatusArray(&counts);
  }
  const char* status = nullptr;
  {
    cef_runtime::RecursiveMutexLock lock(&encoders_mutex_);
    bool running = false;
    bool failed = false;
    bool cancelled = false;
    for (const auto& id_and_entry : encoders_) {
      const EncoderEntry& entry = id_and_entry.second;
      const EncoderState state = entry.encoder->GetState();
      // A deferred encoder is not finished yet, so it still counts as running. An uninitialized
      // encoder counts as failed when Initialize refused it.
      running |= state == ENCODER_INITIALIZED || state == ENCODER_WRITING;
      failed |= state == ENCODER_ERROR ||
                ((state == ENCODER_UNINITIALIZED || state == ENCODER_FINISHED) && !entry.success);
      cancelled |= state == ENCODER_CANCELLED;
    }
    // True only while browsers exist and each one has reported a completed capture. After Stop
    // empties the list, total is 0, so a stopped job reads "stopped", not "complete".
    const bool job_finished = counts.total > 0 && active_browsers_ == 0;
    if (running) {
      status = "running";
    } else if (failed) {
      status = "failed";
    } else if (cancelled) {
      status = "stopped";
    } else if (job_finished) {
      status = "complete";
    } else {
      status = stopped_ ? "stopped" : "notStarted";
    }
  }
  return "{\"captureStatusArray\":" + array + ",\"captureStatus\":\"" + status + "\"}";
}

// ---- Encoders ----

int CaptureProcess::StartGifCapture(const GifEncoderOptions* options, std::string* failure) {
  // A null options pointer returns -1 and leaves failure untouched. The options are copied, so the
  // caller keeps its own.
  if (!options) return -1;
  return StartCapture(std::unique_ptr<EncoderOptionsBase>(new GifEncoderOptions(*options)),
                      ENCODER_KIND_GIF, nullptr, failure);
}

int CaptureProcess::StartVideoCapture(const H264VideoEncoderOptions* options,
                                      const char* audio_mix_json, std::string* failure) {
  if (!options) return -1;
  return StartCapture(
      std::unique_ptr<EncoderOptionsBase>(new H264VideoEncoderOptions(*options)),
      ENCODER_KIND_VIDEO, audio_mix_json, failure);
}

int CaptureProcess::StartCapture(std::unique_ptr<EncoderOptionsBase> options, EncoderKind kind,
                                 const char* audio_mix_json, std::string* failure) {
  // The local string lets every later step write a reason even when the caller passed no failure
  // string.
  std::string unused;
  if (!failure) failure = &unused;
  if (options->output_path.empty()) {
    LOG(ERROR) << "Start " << KindName(kind) << " capture called with no output file path.";
    *failure = "The capture names no output file";
    return -1;
  }
  size_t browser_count;
  {
    cef_runtime::RecursiveMutexLock lock(&browsers_mutex_);
    browser_count = browsers_.size();
  }
  cef_runtime::RecursiveMutexLock lock(&encoders_mutex_);
  // Starts are refused once every created browser has completed. A process with no browsers is
  // never refused here.
  if (browser_count > 0 && active_browsers_ == 0) {
    LOG(ERROR) << "Start " << KindName(kind)
               << " capture called for a capture process that has already finished.";
    *failure = "The capture has already finished: it starts nothing more";
    return -1;
  }
  const std::string output_path = options->output_path;
  int id = -1;
  // An open encoder for the same path is joined. Its use count grows and any pending deferred
  // finish is withdrawn, so this new user is waited for. The entry keeps the kind it was created
  // with.
  for (auto& id_and_entry : encoders_) {
    if (id_and_entry.second.output_path == output_path) {
      // A finished encoder writes nothing more: joining it would fail the
      // page's first frame and the whole job, over a file already done.
      if (id_and_entry.second.encoder->GetState() == ENCODER_FINISHED) {
        const EncoderEntry& done = id_and_entry.second;
        LOG(ERROR) << "Start " << KindName(kind) << " capture refused: " << output_path
                   << " was already captured by this capture process.";
        *failure = output_path + " was already captured by this job";
        if (!done.success) *failure += ", and not written: " + DescribeFailure(done);
        return -1;
      }
      id_and_entry.second.use_count++;
      id_and_entry.second.finish_deferred = false;
      id = id_and_entry.first;
      break;
    }
  }
  if (id == -1) {
    const std::string metadata = options->metadata;
    std::unique_ptr<VideoEncoderBase> encoder(
        kind == ENCODER_KIND_GIF ? CreateGifEncoder(frame_queue_.get(), next_encoder_id_)
                                 : CreateVideoEncoder(frame_queue_.get(), next_encoder_id_));
    if (!encoder) {
      LOG(ERROR) << "Failed to allocate " << KindName(kind) << " encoder";
      *failure = std::string("No ") + KindName(kind) + " encoder is available for " + output_path;
      return -1;
    }
    // Counts encoders still holding resources. Example: with 2 browsers made, at most 2 ×
    // kMaxRunningEncodersPerBrowser may run at once.
    int running = 0;
    for (const auto& id_and_entry : encoders_) {
      if (id_and_entry.second.encoder->HoldsResources()) ++running;
    }
    // A process without browsers (stopped, or driven directly) still gets
    // one.
    const int most_running = std::max(browsers_made_, 1) * kMaxRunningEncodersPerBrowser;
    if (running >= most_running) {
      LOG(ERROR) << "Start " << KindName(kind) << " capture refused: " << running
                 << " encoders of the capture process are still running.";
      *failure = "The capture already runs its most encoders at once (" +
                 std::to_string(running) + "): it starts no more until one has finished";
      return -1;
    }
    // The video encoder writes an intermediate file that the export joins
    // with the audio into the output.
    if (kind == ENCODER_KIND_VIDEO) options->output_path = InsertPathSuffix(output_path, "_video");
    // A refused encoder is entered all the same: the page gets its id and
    // its first frame fails.
    if (!encoder->Initialize(options.release())) {
      LOG(ERROR) << "Failed to initialize " << KindName(kind) << " encoder";
    }
    // Ids only grow and are never reused. The encoder was built with this same id before the
    // increment.
    id = next_encoder_id_++;
    EncoderEntry& entry = encoders_[id];
    entry.encoder = std::move(encoder);
    entry.use_count = 1;
    entry.output_path = output_path;
    entry.metadata = metadata;
    entry.kind = kind;
  }
  // Audio applies only to video starts with non-empty mix JSON. A joining start replaces any
  // earlier mix. Its PCM goes to e.g. "clip_audio.mp4" for "clip.mp4".
  if (kind == ENCODER_KIND_VIDEO && audio_mix_json && *audio_mix_json) {
    EncoderEntry& entry = encoders_[id];
    entry.audio_mix = audio_mix_json;
    entry.audio_path = InsertPathSuffix(output_path, "_audio");
  }
  // Every successful start counts, joins included. MayStillBeJoined compares this total with
  // browsers_made_.
  ++captures_started_;
  // This start may be what ends the wait of deferred encoders; a file that
  // fails to be written then fails this request, the only one still to
  // answer for it.
  if (!MayStillBeJoined() && !FinishDeferredEncoders(failure)) return -1;
  return id;
}

StoreFrameResult CaptureProcess::StoreFrame(int encoder_id, int frame_index,
                                            const uint8_t* data, int length,
                                            std::string* failure) {
  // The lock stays held while the encoder stores the frame.
  cef_runtime::RecursiveMutexLock lock(&encoders_mutex_);
  auto found = encoders_.find(encoder_id);
  if (found == encoders_.end()) {
    LOG(ERROR) << "StoreFrame called for non-existent encoder id " << encoder_id;
    if (failure) *failure = "No capture has the encoder id " + std::to_string(encoder_id);
    return STORE_FRAME_INVALID;
  }
  const EncoderEntry& entry = found->second;
  const StoreFrameResult result = entry.encoder->StoreFrame(frame_index, data, length);
  // Without a failure string, the encoder's result is returned as is. Stored and busy frames leave
  // failure untouched.
  if (!failure) return result;
  const std::string frame = "Frame " + std::to_string(frame_index) + " of " + entry.output_path;
  switch (result) {
    case STORE_FRAME_STORED:
    case STORE_FRAME_BUSY:
      break;
    case STORE_FRAME_INVALID:
      *failure = frame + " does not fit the capture's size";
      break;
    case STORE_FRAME_ALLOCATION_FAILED:
      *failure = frame + " found no memory";
      break;
    case STORE_FRAME_ALREADY_PASSED:
      *failure = frame + " came after the encoder had passed it";
      break;
    case STORE_FRAME_FINISHED:
    case STORE_FRAME_NOT_INITIALIZED:
    case STORE_FRAME_ENCODER_ERROR:
      *failure = DescribeFailure(entry);
      break;
  }
  return result;
}

std::string CaptureProcess::DescribeFailure(const EncoderEntry& entry) {
  // The encoder's own reason wins. Otherwise one is derived from its state.
  std::string why = entry.encoder->GetFailure();
  if (!why.empty()) return why;
  const std::string& path = entry.output_path;
  switch (entry.encoder->GetState()) {
    case ENCODER_UNINITIALIZED:
      return "The encoder for " + path + " was never started";
    case ENCODER_INITIALIZED:
    case ENCODER_WRITING:
      return "The capture of " + path + " has not finished";
    case ENCODER_ERROR:
      // Ended by AbortCapture: the request that failed first said why.
      return "The capture of " + path + " was ended by an earlier failure";
    case ENCODER_CANCELLED:
      return "The capture of " + path + " was stopped";
    case ENCODER_FINISHED:
      break;
  }
  // A GIF that finished with zero frames wrote no file, which FinishEncoder also counts as
  // failure.
  if (entry.kind == ENCODER_KIND_GIF && entry.encoder->GetFramesWritten() == 0) {
    return "No frame of " + path + " was captured";
  }
  return "Writing " + path + " failed; the log says more";
}

// Releases one use of the encoder. completed also marks the calling browser's capture as done. A
// call with completed false releases its use but leaves active_browsers_ unchanged.
CaptureFinishedResult CaptureProcess::CaptureFinished(int encoder_id, bool completed,
                                                      std::string* failure) {
  cef_runtime::RecursiveMutexLock lock(&encoders_mutex_);
  auto found = encoders_.find(encoder_id);
  if (found == encoders_.end()) {
    LOG(ERROR) << "CaptureFinished called for non-existent encoder id " << encoder_id;
    if (failure) *failure = "No capture has the encoder id " + std::to_string(encoder_id);
    return CAPTURE_FINISHED_UNKNOWN_ID;
  }
  EncoderEntry& entry = found->second;
  const bool last_user = entry.use_count <= 1;
  entry.use_count = std::max(entry.use_count - 1, 0);
  if (completed && active_browsers_ > 0) active_browsers_--;
  // Example: two browsers made, and browser A starts p and finishes. Starts are at 1 < 2 and one
  // browser is still active, so p is deferred. When B starts p, B joins it; when B finishes, p is
  // written and B hears the result.
  if (last_user && MayStillBeJoined()) {
    // Its file is written when the last browser joins and finishes, or
    // once none can join; until then the capture's status stays running.
    // The request that writes it (a start, a report like this one, or the
    // job's stop) is the one told when that fails.
    entry.finish_deferred = true;
    return CAPTURE_FINISHED_OK;
  }
  if (last_user) FinishEncoder(&entry);
  // One finishing may be what ends the wait of other deferred encoders.
  std::string deferred_failure;
  // Short-circuits so deferred encoders are untouched, and count as written, while joins remain
  // possible.
  const bool deferred_written = MayStillBeJoined() || FinishDeferredEncoders(&deferred_failure);
  // The last user learns whether the file was written: a capture whose
  // encoder failed is never reported as done.
  if (last_user && !entry.success) {
    if (failure) *failure = DescribeFailure(entry);
    return CAPTURE_FINISHED_FAILED;
  }
  if (deferred_written) return CAPTURE_FINISHED_OK;
  if (failure) *failure = deferred_failure;
  return CAPTURE_FINISHED_FAILED;
}

bool CaptureProcess::MayStillBeJoined() const {
  // Example: three browsers made, two starts and one browser active gives true. It becomes false
  // after the third start, or once every browser has completed.
  return captures_started_ < browsers_made_ && active_browsers_ > 0;
}

// The caller holds encoders_mutex_. Only deferred entries with no current user are finished. The
// loop keeps going after a failure so every file gets its attempt.
bool CaptureProcess::FinishDeferredEncoders(std::string* failure) {
  bool written = true;
  for (auto& id_and_entry : encoders_) {
    EncoderEntry& entry = id_and_entry.second;
    if (!entry.finish_deferred || entry.use_count > 0) continue;
    entry.finish_deferred = false;
    FinishEncoder(&entry);
    if (entry.success) continue;
    // The first failure is told; every one is in the log.
    if (written && failure) *failure = DescribeFailure(entry);
    written = false;
  }
  return written;
}

void CaptureProcess::FinishEncoder(EncoderEntry* entry) {
  VideoEncoderBase* encoder = entry->encoder.get();
  const EncoderState before = encoder->GetState();
  // Returning early keeps the success flag set when this encoder first concluded.
  if (before == ENCODER_FINISHED) return;  // concluded by an earlier report
  // Encoders ended by error or cancel are not completed, so they end up unsuccessful.
  if (before != ENCODER_ERROR && before != ENCODER_CANCELLED) encoder->Finish(FINISH_COMPLETE);
  const bool finished = encoder->GetState() == ENCODER_FINISHED;
  if (entry->kind == ENCODER_KIND_GIF) {
    // An encode without a single frame finishes but writes no file.
    entry->success = finished && encoder->GetFramesWritten() > 0;
    return;
  }
  // The export is attempted only for a finished encoder.
  entry->success = finished && MixAudioAndExport(*entry);
  // Intermediates are deleted whether or not the export succeeded. Without file services they stay
  // on disk.
  if (!file_services_) return;
  const std::string video_path = InsertPathSuffix(entry->output_path, "_video");
  for (const std::string& path : {video_path, entry->audio_path}) {
    if (!path.empty() && file_services_->FileExists(path.c_str())) {
      file_services_->DeleteFile(path.c_str(), false);
    }
  }
}

void CaptureProcess::AbortCapture() {
  cef_runtime::RecursiveMutexLock lock(&encoders_mutex_);
  for (auto& id_and_entry : encoders_) {
    EncoderEntry& entry = id_and_entry.second;
    // Finish(FINISH_ERROR) is skipped only for encoders that finished or were cancelled.
    if (!IsEnded(entry.encoder->GetState())) entry.encoder->Finish(FINISH_ERROR);
    entry.use_count = 0;
  }
  // With no active browser, MayStillBeJoined becomes false. Deferred entries are then written, and
  // fail, at the next start, finish or stop.
  active_browsers_ = 0;
}

// ---- Video export (no video encoder exists on this platform) ----

bool CaptureProcess::MixAudioAndExport(const EncoderEntry& entry) {
  // The audio step runs only when a start supplied a mix. The same JSON configures the mixer and
  // is parsed again for an optional "audioBitrateBps" integer, defaulting to kDefaultAudioBitrate.
  // A bitrate that is present but not an integer fails the export.
  if (!entry.audio_path.empty()) {
    std::unique_ptr<AudioMixer> mixer(CreateAudioMixer());
    if (!mixer || !mixer->Initialize(entry.audio_mix.c_str())) {
      LOG(ERROR) << "Failed to initialize audio mix for " << entry.output_path;
      return false;
    }
    core::json mix;
    if (!core::ParseJsonString(entry.audio_mix.c_str(), &mix)) {
      LOG(ERROR) << "Failed to parse audio mix JSON " << entry.audio_mix;
      return false;
    }
    int bitrate = kDefaultAudioBitrate;
    if (mix.contains("audioBitrateBps") && !core::GetJsonInt(mix, "audioBitrateBps", &bitrate)) {
      LOG(ERROR) << "Audio mix JSON has invalid audio bitrate.\n" << entry.audio_mix;
      return false;
    }
    std::unique_ptr<AacAudioExporterBase> exporter(CreateAacAudioExporter());
    if (!exporter || !exporter->Initialize(entry.audio_path.c_str(), bitrate)) {
      LOG(ERROR) << "Failed to allocate or start AAC exporter for " << entry.audio_path
                 << " for " << entry.output_path << " at the bitrate of " << bitrate;
      return false;
    }
    if (!MixAudio(entry, mixer.get(), exporter.get())) return false;
  }
  std::unique_ptr<VideoExporter> exporter(CreateVideoExporter());
  if (!exporter) {
    LOG(ERROR) << "Failed to allocate video exporter";
    return false;
  }
  const std::string video_path = InsertPathSuffix(entry.output_path, "_video");
  // The "_video" intermediate, the optional AAC file and the metadata are joined into the original
  // output path.
  return exporter->Export(video_path.c_str(),
                          entry.audio_path.empty() ? nullptr : entry.audio_path.c_str(),
                          entry.metadata.c_str(), entry.output_path.c_str());
}

bool CaptureProcess::MixAudio(const EncoderEntry& entry, AudioMixer* mixer,
                              AacAudioExporterBase* exporter) {
  // Audio is pulled in chunks of kAudioChunkSeconds. A zero length means the mix is done, and a
  // negative length is an error.
  const core::RationalNumber chunk(kAudioChunkSeconds, 1);
  PCMAudioBuffer buffer;
  for (;;) {
    const core::RationalNumber mixed = mixer->Mix(chunk, &buffer);
    if (mixed == core::kZeroTime) break;
    if (mixed < core::kZeroTime) {
      LOG(ERROR) << "Failed to mix audio for " << entry.output_path;
      return false;
    }
    // Empty chunks are skipped. Non-empty ones go to the exporter as separate left and right
    // sample arrays.
    if (buffer.GetSampleCount() > 0 &&
        !exporter->WriteSamples(buffer.left_samples(), buffer.right_samples(),
                                buffer.GetSampleCount())) {
      LOG(ERROR) << "Failed to write audio to " << entry.audio_path << " for "
                 << entry.output_path;
      return false;
    }
    // Example: a mix 2.5 chunks long yields two full chunks and then a half chunk, after which the
    // loop ends without calling Mix again.
    if (mixed < chunk) break;  // the last, shorter chunk
  }
  // Finish is reached only after all chunks were written, and a failed flush fails the whole
  // export.
  if (!exporter->Finish()) {
    LOG(ERROR) << "Failed to finish exporting audio to " << entry.audio_path << " for "
               << entry.output_path;
    return false;
  }
  return true;
}

// ---- Seams ----

CefRefPtr<CaptureBrowser> CaptureProcess::CreateCaptureBrowser(const CefSize& size, int index) {
  // Each browser gets this process and its index along with the shared file and platform services.
  return new CaptureBrowser(file_services_, platform_, this, size, index);
}

VideoEncoderBase* CaptureProcess::CreateVideoEncoder(EncodingFrameQueue* queue, int id) {
  // A fresh AvFactory is made per call. A missing factory or product yields null, which
  // StartCapture reports as no encoder available.
  std::unique_ptr<AvFactory> factory(AvFactory::Create());
  return factory ? factory->CreateVideoEncoder(file_services_, queue, id) : nullptr;
}

AudioMixer* CaptureProcess::CreateAudioMixer() { return new AudioMixer(); }

AacAudioExporterBase* CaptureProcess::CreateAacAudioExporter() {
  std::unique_ptr<AvFactory> factory(AvFactory::Create());
  return factory ? factory->CreateAacAudioExporter() : nullptr;
}

VideoExporter* CaptureProcess::CreateVideoExporter() {
  std::unique_ptr<AvFactory> factory(AvFactory::Create());
  return factory ? factory->CreateVideoExporter() : nullptr;
}

VideoEncoderBase* CaptureProcess::CreateGifEncoder(EncodingFrameQueue* queue, int id) {
  // The GIF encoder is built directly, not through AvFactory, on the shared queue with the given
  // id.
  return new GifEncoder(file_services_, queue, id);
}

}  // namespace audio_video
}  // namespace lwv_shell
