// One capture job of the web application: a set of hidden capture browsers
// that all show the same capture page, each with its index, one frame queue
// shared by the job's encoders, and one encoder per output file.
//
// The audio/video request handler creates the browsers, loads the page,
// asks for the status, stops the job (CreateBrowsers, LoadBrowsers,
// GetImageCaptureStatus, Stop); the capture pages, through their browsers
// and CaptureApi, start encoders, store frames and report their ends.
// Browsers that start a capture into the same output path share one encoder
// and its frame indexes; its file is written when the last of them reports
// its end. A start that would run more encoders at once than the process
// has browsers is refused. The job has finished when every browser has reported a completed
// capture; AbortCapture (any page's failure) ends every encoder with an
// error, Stop cancels them and closes the browsers.
//
// Threads: every operation runs on request workers, several at once. The
// browsers lock guards the browsers and the loaded flag; the encoders lock
// the encoders, the next encoder id, the stopped flag and the count of
// active browsers. Only Stop holds both, the encoders lock first. StoreFrame
// and CaptureFinished hold the encoders lock while the encoder works (the
// last CaptureFinished writes the GIF file under it). No lock is held while
// a browser calls into the browser layer.
//
// Ownership: reference counted. The manager and each browser hold the
// process; the process holds its browsers until Stop; the encoders belong
// to the process.

#ifndef SHELL_AUDIO_VIDEO_CAPTURE_PROCESS_H_
#define SHELL_AUDIO_VIDEO_CAPTURE_PROCESS_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "include/internal/cef_types_wrappers.h"
#include "runtime/mutex.h"
#include "shell/audio_video/capture_api.h"
#include "shell/audio_video/capture_browser.h"
#include "shell/audio_video/encoding_frame_queue.h"
#include "shell/audio_video/video_encoder_base.h"
#include "shell/core/file_io_manager_base.h"
#include "shell/core/platform_utils_base.h"

namespace lwv_shell {
namespace audio_video {

class AacAudioExporterBase;
class AudioMixer;
class VideoExporter;

enum EncoderKind {
  ENCODER_KIND_VIDEO = 1,  // H.264 with an audio mix
  ENCODER_KIND_GIF = 2,
};

// `path` with `suffix` inserted before the extension of its last component,
// or appended when that component has no '.': ("/a.b/c.gif", "_video")
// gives "/a.b/c_video.gif", ("/a.b/c", "_video") "/a.b/c_video".
std::string InsertPathSuffix(const std::string& path, const char* suffix);

class CaptureProcess : public CaptureApi {
 public:
  static constexpr int kFrameQueueBuffers = 20;
  // Audio of a video capture is mixed and written in chunks of this many
  // seconds.
  static constexpr int kAudioChunkSeconds = 30;
  static constexpr int kDefaultAudioBitrate = 192000;
  // A capture page runs one capture at a time, and an encode holds a
  // writer thread, up to eight quantizer threads and an open file until it
  // is finished: a page starting encode after encode under new output paths
  // would use up the shell's threads and descriptors. Starts beyond this
  // many encoders that hold these per browser of the process are refused;
  // a start that joins an encoder by its path makes nothing.
  static constexpr int kMaxRunningEncodersPerBrowser = 1;

  CaptureProcess(CefRefPtr<file_io::FileIOManagerBase> file_services,
                 core::PlatformUtilsBase* platform);

  // ---- CaptureApi (capture request workers) ----
  int StartVideoCapture(const H264VideoEncoderOptions* options, const char* audio_mix_json,
                        std::string* failure) override;
  int StartGifCapture(const GifEncoderOptions* options, std::string* failure) override;
  StoreFrameResult StoreFrame(int encoder_id, int frame_index, const uint8_t* data, int length,
                              std::string* failure) override;
  CaptureFinishedResult CaptureFinished(int encoder_id, bool completed,
                                        std::string* failure) override;
  void AbortCapture() override;

  // ---- The audio/video handler's operations (request workers) ----

  // Creates up to `count` browsers of `size`, in index order, stopping at
  // the first failure; the browsers made before it are kept. The number
  // made; 0 when browsers already exist.
  virtual int CreateBrowsers(int count, const CefSize& size);
  // Loads the capture page file into every browser, once per process.
  virtual bool LoadBrowsers(const char* path);
  // Writes the deferred encoders' files, cancels the encoders that still
  // run, closes the browsers and drops them. False, with the first file's
  // reason in *failure (may be null), when a deferred file was not written.
  virtual bool Stop(std::string* failure);
  // {"captureStatusArray":[<each browser's status text>],"overallStatus":S}
  // with S one of "running", "complete", "failed", "stopped",
  // "notStarted".
  virtual std::string GetImageCaptureStatus();
  // The same array, then "captureStatus" decided by the encoders.
  virtual std::string GetVideoCaptureStatus();

  // The browsers the process holds, in index order.
  std::vector<CefRefPtr<CaptureBrowser>> GetCaptureBrowsers();

 protected:
  // Deletes the encoders (cancelling those still running), then the queue.
  ~CaptureProcess() override;

  // ---- Seams: the objects the process creates ----

  // A new browser of this process, not yet created in the layer.
  virtual CefRefPtr<CaptureBrowser> CreateCaptureBrowser(const CefSize& size, int index);
  // The platform's video encoder; none on this platform.
  virtual VideoEncoderBase* CreateVideoEncoder(EncodingFrameQueue* queue, int id);
  // A mixer with mix volume 1 and every time 0/1.
  virtual AudioMixer* CreateAudioMixer();
  // The platform's AAC exporter and video exporter; none on this platform.
  virtual AacAudioExporterBase* CreateAacAudioExporter();
  virtual VideoExporter* CreateVideoExporter();
  virtual VideoEncoderBase* CreateGifEncoder(EncodingFrameQueue* queue, int id);

 private:
  struct EncoderEntry {
    std::unique_ptr<VideoEncoderBase> encoder;
    int use_count = 0;  // browsers still writing into the encoder
    std::string output_path;
    std::string metadata;
    std::string audio_mix;   // JSON of a video capture's mix; empty for none
    std::string audio_path;  // the intermediate audio file of a video capture
    bool success = false;    // the finished encoder produced its file
    EncoderKind kind = ENCODER_KIND_GIF;
    // Every user has finished, but a browser of the process had not started
    // yet and may still join (a slow page's first start can come after a
    // fast page's last frame): finished once none can.
    bool finish_deferred = false;
  };

  // The common body of the two starts; `options` is the process's own
  // copy.
  int StartCapture(std::unique_ptr<EncoderOptionsBase> options, EncoderKind kind,
                   const char* audio_mix_json, std::string* failure);
  // Why the entry's encoder did not produce its file, or refused a frame:
  // its own reason, else what its state tells.
  static std::string DescribeFailure(const EncoderEntry& entry);
  // Finishes the last user's encoder and records whether it produced its
  // file. Under the encoders lock.
  void FinishEncoder(EncoderEntry* entry) ABSL_EXCLUSIVE_LOCKS_REQUIRED(encoders_mutex_);
  // Whether a browser of the process may still start a capture and so
  // join an encoder whose users have all finished.
  bool MayStillBeJoined() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(encoders_mutex_);
  // Finishes the deferred encoders that nobody uses any more. False, with
  // the first failed file's reason in *failure (may be null), when one of
  // them did not produce its file.
  bool FinishDeferredEncoders(std::string* failure)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(encoders_mutex_);
  // A video capture's soundtrack mixed, encoded and joined with the
  // intermediate video file into the output. Under the encoders lock.
  bool MixAudioAndExport(const EncoderEntry& entry)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(encoders_mutex_);
  bool MixAudio(const EncoderEntry& entry, AudioMixer* mixer, AacAudioExporterBase* exporter);
  // The statuses of the browsers as a JSON array text, and the counts
  // the overall status is decided from. Under the browsers lock.
  struct BrowserCounts {
    int total = 0;
    int running = 0;
    int failed = 0;
    int complete = 0;
    int closing = 0;
  };
  std::string BrowserStatusArray(BrowserCounts* counts)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(browsers_mutex_);
  bool IsStopped();

  // Set at construction and never changed (the queue is deleted by the
  // destructor, after the encoders).
  const CefRefPtr<file_io::FileIOManagerBase> file_services_;
  core::PlatformUtilsBase* const platform_;
  std::unique_ptr<EncodingFrameQueue> frame_queue_;

  cef_runtime::RecursiveMutex browsers_mutex_;
  std::vector<CefRefPtr<CaptureBrowser>> browsers_ ABSL_GUARDED_BY(browsers_mutex_);
  bool loaded_ ABSL_GUARDED_BY(browsers_mutex_) = false;

  cef_runtime::RecursiveMutex encoders_mutex_;
  std::map<int, EncoderEntry> encoders_ ABSL_GUARDED_BY(encoders_mutex_);
  int next_encoder_id_ ABSL_GUARDED_BY(encoders_mutex_) = kMinEncoderVideoId;
  bool stopped_ ABSL_GUARDED_BY(encoders_mutex_) = false;
  int active_browsers_ ABSL_GUARDED_BY(encoders_mutex_) = 0;
  // The browsers CreateBrowsers made, and the captures started so far.
  int browsers_made_ ABSL_GUARDED_BY(encoders_mutex_) = 0;
  int captures_started_ ABSL_GUARDED_BY(encoders_mutex_) = 0;

  IMPLEMENT_REFCOUNTING(CaptureProcess);
};

}  // namespace audio_video
}  // namespace lwv_shell

#endif  // SHELL_AUDIO_VIDEO_CAPTURE_PROCESS_H_
