// Turns the frames of one capture into an animated GIF file.
//
// The whole GIF is built in memory in giflib's structure, one saved image
// per frame: WriteFrame (on the writer thread) appends frame N's saved
// image with its extension blocks and hands the pixels to an idle thread of
// the quantizer pool, which fills in the palette and raster later, in
// parallel with the following frames. A complete Finish waits for every
// quantizer, has giflib serialise the structure into a byte buffer and
// writes the file in one operation, through a temporary file next to it
// that replaces the target only once everything is written. Cancelled,
// failed and empty encodes touch no file.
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

  // giflib's output function: appends to the bytes of the encoder in the
  // GIF's user data. Returns the length taken, 0 when it could not be.
  static int WriteToMemory(GifFileType* gif, const GifByteType* bytes, int length);

 protected:
  bool InitializeInternal() override;
  bool FinishInternal(FinishMode mode) override;
  bool WriteFrame(const uint8_t* data, int length) override;

  // Seams for tests: the pool over `gif`, giflib's EGifOpen (with
  // WriteToMemory and this encoder) and EGifSpew.
  virtual std::unique_ptr<GifFrameQuantizerThreadPool> CreateQuantizerPool(GifFileType* gif);
  virtual GifFileType* OpenGif(int* error);
  virtual bool SpewGif();

  const std::string& gif_bytes() const { return gif_bytes_; }

 private:
  // An idle quantizer thread, waiting while all are busy; null (logged)
  // when the pool failed or none came free in time.
  GifFrameQuantizerThread* WaitForQuantizer(int frame_index);
  // The loop block and the comment of frame 0.
  bool AddFirstFrameExtensions(SavedImage* image);
  // Writes gif_bytes_ to the output path.
  bool WriteGifFile();
  // Frees the saved images and, unless giflib already did, the GIF.
  bool ReleaseGif(SavedImage* images, int image_count, bool gif_closed);

  GifFileType* gif_ = nullptr;
  int loop_ = -1;
  std::string metadata_;
  std::unique_ptr<GifFrameQuantizerThreadPool> quantizer_pool_;
  std::string gif_bytes_;
  bool gif_bytes_lost_ = false;  // an append failed
};

}  // namespace audio_video
}  // namespace lwv_shell

#endif  // SHELL_AUDIO_VIDEO_GIF_ENCODER_H_
