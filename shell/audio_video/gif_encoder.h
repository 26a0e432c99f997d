// Turns the frames of one capture into an animated GIF file.
//
// WriteFrame (on the writer thread) appends frame N's saved image to
// giflib's structure with its extension blocks and hands the pixels to an
// idle thread of the quantizer pool, which fills in the palette and raster
// later, in parallel with the following frames. Quantized frames are
// written in order as soon as each is ready, and their raster is freed, so
// memory stays flat whatever the capture's length: the writer holds back
// when frames wait to be written. What an encode holds at most: one frame
// a quantizer thread (one a core, at most eight; about 10 MB each at
// 1280x720 with the library's working memory) and the rasters of up to
// four more frames quantized ahead of one not yet written. The bytes go
// into a new file without a name in the target's folder
// (file_io::FileReplacement), made by Initialize, so a folder that refuses
// it fails the capture at its start; the file takes the target's place
// only when a complete Finish has written the trailer. Cancelled, failed
// and empty encodes leave nothing under the target name. Every failure is
// logged and recorded as the encoder's failure (GetFailure), with the
// system's reason where the system refused.
//
// The file: logical screen of the options' size, colour resolution from
// the palette size, no global colour table; on frame 0 the NETSCAPE2.0
// loop block (absent for loop 1) and the metadata comment; on every frame a
// graphic control block with the frame delay and a local colour table of
// max_color entries.
//
// Threads as VideoEncoderBase; the destructor cancels an encode that was
// never finished.

#ifndef SHELL_AUDIO_VIDEO_GIF_ENCODER_H_
#define SHELL_AUDIO_VIDEO_GIF_ENCODER_H_

#include <gif_lib.h>

#include <cstdint>
#include <memory>
#include <string>

#include "shell/audio_video/gif_frame_quantizer_thread_pool.h"
#include "shell/core/posix_file_utils.h"
#include "shell/audio_video/video_encoder_base.h"

namespace lwv_shell {
namespace audio_video {

class GifEncoder : public VideoEncoderBase {
 public:
  GifEncoder(CefRefPtr<file_io::FileIOManagerBase> file_manager, EncodingFrameQueue* frame_queue,
             int video_id);
  ~GifEncoder() override;

  // Adds the metadata to `image` as a comment extension, in data
  // sub-blocks of at most 255 bytes. No metadata is logged as a warning
  // and is not an error.
  bool AddMetadataComment(SavedImage* image);

  // "Failed writing GIF to <output path>: ", the start of the error lines.
  std::string GetLogPrefix() const;

  // giflib's output function: buffers the bytes for the output file of the
  // encoder in the GIF's user data. Returns the length taken, 0 when it
  // could not be.
  static int WriteToFile(GifFileType* gif, const GifByteType* bytes, int length);

 protected:
  bool InitializeInternal() override;
  bool FinishInternal(FinishMode mode) override;
  bool WriteFrame(const uint8_t* data, int length) override;

  // Seams for tests: the pool over `gif`, giflib's EGifOpen (with
  // WriteToFile and this encoder), and the giflib calls that write one
  // quantized saved image: its extension blocks, descriptor and raster.
  virtual std::unique_ptr<GifFrameQuantizerThreadPool> CreateQuantizerPool(GifFileType* gif);
  virtual GifFileType* OpenGif(int* error);
  virtual bool PutImage(const SavedImage& image);

 private:
  // InitializeInternal's work: the GIF, the quantizer pool and its threads,
  // the output file. False (logged) at the first that fails, leaving what
  // was made for InitializeInternal to release.
  bool SetUpEncode();
  // An idle quantizer thread, waiting while all are busy; null (logged)
  // when the pool failed or none came free in time.
  GifFrameQuantizerThread* WaitForQuantizer(int frame_index);
  // The loop block and the comment of frame 0.
  bool AddFirstFrameExtensions(SavedImage* image);
  // Writes the quantized frames that are next in order; false (logged)
  // when a write fails.
  bool WriteQuantizedFrames();
  // Makes the new file in the target's folder and writes the GIF's head
  // into the buffer.
  bool OpenOutput();
  // Logs GetLogPrefix() + `what` and records it as the encoder's failure;
  // false.
  bool Fail(const std::string& what);
  // What failed in writing the file, with the system's reason when it
  // gave one.
  std::string WriteFailure() const;
  // Hands the buffered bytes to the output file.
  bool FlushOutput();
  // Frees the saved images and, unless giflib already did, the GIF.
  bool ReleaseGif(SavedImage* images, int image_count, bool gif_closed);

  GifFileType* gif_ = nullptr;
  int loop_ = -1;
  std::string metadata_;
  int quantizer_threads_ = 0;
  std::unique_ptr<GifFrameQuantizerThreadPool> quantizer_pool_;
  // The file being written, from InitializeInternal to FinishInternal; the
  // bytes giflib gave that are not in it yet.
  std::unique_ptr<file_io::FileReplacement> output_;
  std::string output_buffer_;
  bool output_failed_ = false;
  int output_errno_ = 0;  // the system's reason for output_failed_, if any
  int next_to_write_ = 0;  // the first frame not written yet
};

}  // namespace audio_video
}  // namespace lwv_shell

#endif  // SHELL_AUDIO_VIDEO_GIF_ENCODER_H_
