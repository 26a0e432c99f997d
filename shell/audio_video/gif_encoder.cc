#include "shell/audio_video/gif_encoder.h"

#include <errno.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <utility>

#include "shell/core/logging.h"
#include "shell/core/synchronization.h"
#include "shell/core/utils.h"

namespace lwv_shell {
namespace audio_video {
namespace {

// Quantizations at once: one a core, at most eight. Each holds its frame,
// its indexes and the library's histogram, about 10 MB at 1280x720, and
// eight keep an eight-core machine busy beside the writer's compression;
// more would only hold more frames.
constexpr int kMaxQuantizerThreads = 8;
// How long WriteFrame waits in all for a quantizer thread to come free,
// and how often it looks.
constexpr int kQuantizerWaitMs = 5000;
constexpr int kQuantizerPollMs = 5;
// GIF fields of two bytes: frame delays and the loop count.
constexpr int kMaxGifWord = 65535;
// Data sub-blocks of a GIF extension hold at most this many bytes.
constexpr size_t kMaxSubBlockLength = 255;
// Frames handed to the quantizers ahead of the first one not yet written,
// beyond one a thread: the quantized frames waiting for a slower one before
// them hold their rasters until it is written.
constexpr int kMaxFramesAheadOfThreads = 4;
// giflib writes a few bytes per call; they reach the file in pieces of
// about this size.
constexpr size_t kOutputBufferSize = 1 << 18;
// Permission bits of a new GIF before the umask.
constexpr mode_t kNewFileMode = 0666;

const char* GifErrorText(int code) {
  const char* text = GifErrorString(code);
  return text ? text : "Unknown GIFLIB code error";
}

// Hundredths of a second per frame at `frame_rate` frames per second.
int FrameDelay(const core::RationalNumber& frame_rate) {
  if (frame_rate.numerator() <= 0) return 0;
  const double delay = 100.0 * static_cast<double>(frame_rate.denominator()) /
                       static_cast<double>(frame_rate.numerator());
  return static_cast<int>(std::min<double>(kMaxGifWord, std::round(delay)));
}

// Bits per primary colour that `max_color` palette entries take: 1 for 2
// colours up to 8 for 256.
int ColorResolution(int max_color) {
  int bits = 1;
  while (bits < 8 && (1 << bits) < max_color) ++bits;
  return bits;
}

int QuantizerThreadCount() {
  const unsigned cores = std::thread::hardware_concurrency();  // 0 when unknown
  return cores == 0 ? kMaxQuantizerThreads
                    : std::min(kMaxQuantizerThreads, static_cast<int>(cores));
}

}  // namespace

GifEncoder::GifEncoder(CefRefPtr<file_io::FileIOManagerBase> file_manager,
                       EncodingFrameQueue* frame_queue, int video_id)
    : VideoEncoderBase(std::move(file_manager), frame_queue, video_id) {}

GifEncoder::~GifEncoder() {
  CancelIfWriterRunning();
  // Left when Initialize failed after making them, so Finish never ran.
  quantizer_pool_.reset();
  output_.reset();  // discards what was written
  if (gif_) ReleaseGif(gif_->SavedImages, gif_->ImageCount, false);
}

std::string GifEncoder::GetLogPrefix() const {
  return "Failed writing GIF to " + (options() ? options()->output_path : std::string()) + ": ";
}

bool GifEncoder::Fail(const std::string& what) {
  const std::string why = GetLogPrefix() + what;
  LOG(ERROR) << why;
  SetFailure(why);
  return false;
}

std::string GifEncoder::WriteFailure() const {
  return output_errno_ ? "Writing the file failed: " + core::SystemErrorText(output_errno_)
                       : std::string("Writing the file failed.");
}

bool GifEncoder::InitializeInternal() {
  if (SetUpEncode()) return true;
  // A failed start is never finished (Finish needs a writer thread), and
  // the capture keeps the encoder until it is removed: what the start made
  // goes now, not at destruction, or each refused start would keep its
  // quantizer threads and the new file's descriptor.
  quantizer_pool_.reset();  // joins the threads, which use the GIF
  output_.reset();          // discards the unnamed file
  std::string().swap(output_buffer_);
  if (gif_) ReleaseGif(gif_->SavedImages, gif_->ImageCount, false);
  return false;
}

bool GifEncoder::SetUpEncode() {
  const GifEncoderOptions* options = dynamic_cast<const GifEncoderOptions*>(this->options());
  if (!options) {
    return Fail("Failed to create encoder with null encoder options.");
  }
  loop_ = options->loop;
  metadata_ = options->metadata;

  int error = 0;
  gif_ = OpenGif(&error);
  if (!gif_) {
    return Fail(std::string("Create a GifFileType failed : ") + GifErrorText(error));
  }
  gif_->SWidth = options->width;
  gif_->SHeight = options->height;
  gif_->SColorResolution = ColorResolution(options->max_color);
  gif_->SBackGroundColor = 0;
  gif_->AspectByte = 0;
  gif_->SColorMap = nullptr;

  quantizer_threads_ = QuantizerThreadCount();
  quantizer_pool_ = CreateQuantizerPool(gif_);
  if (!quantizer_pool_ ||
      !quantizer_pool_->CreateThreads(quantizer_threads_, options->width, options->height,
                                      options->max_color, options->dither)) {
    return Fail("Create a quantizer thread failed.");
  }
  // The file is made now, so a folder that refuses it fails the capture
  // at its start, before any frame is painted for nothing.
  return OpenOutput();
}

std::unique_ptr<GifFrameQuantizerThreadPool> GifEncoder::CreateQuantizerPool(
    GifFileType* gif) {
  return std::unique_ptr<GifFrameQuantizerThreadPool>(new GifFrameQuantizerThreadPool(gif));
}

GifFileType* GifEncoder::OpenGif(int* error) { return EGifOpen(this, &WriteToFile, error); }

int GifEncoder::WriteToFile(GifFileType* gif, const GifByteType* bytes, int length) {
  GifEncoder* encoder = gif ? static_cast<GifEncoder*>(gif->UserData) : nullptr;
  if (!encoder || !bytes || length < 0) return 0;
  // Bytes of a GIF that is not written (a cancelled encode's trailer) go
  // nowhere.
  if (!encoder->output_) return length;
  // No exception may cross giflib's C frames; a short count makes giflib
  // fail the write instead.
  try {
    encoder->output_buffer_.append(reinterpret_cast<const char*>(bytes),
                                   static_cast<size_t>(length));
  } catch (const std::bad_alloc&) {
    encoder->output_failed_ = true;
    encoder->output_errno_ = ENOMEM;
    return 0;
  }
  if (encoder->output_buffer_.size() >= kOutputBufferSize && !encoder->FlushOutput()) return 0;
  return length;
}

bool GifEncoder::FlushOutput() {
  if (output_failed_ || !output_) return false;
  if (!output_buffer_.empty() &&
      !file_io::WriteAll(output_->fd(), output_buffer_.data(), output_buffer_.size())) {
    output_failed_ = true;
    output_errno_ = errno;
    return false;
  }
  output_buffer_.clear();
  return true;
}

bool GifEncoder::OpenOutput() {
  std::unique_ptr<file_io::FileReplacement> output(new file_io::FileReplacement());
  if (!output->Begin(options()->output_path, kNewFileMode)) {
    return Fail("Creating the file failed: " + core::SystemErrorText(errno));
  }
  output_ = std::move(output);
  // The version, and then the logical screen, which the encoder set up.
  EGifSetGifVersion(gif_, true);
  if (EGifPutScreenDesc(gif_, gif_->SWidth, gif_->SHeight, gif_->SColorResolution,
                        gif_->SBackGroundColor, nullptr) != GIF_OK) {
    return Fail(WriteFailure());
  }
  return true;
}

bool GifEncoder::PutImage(const SavedImage& image) {
  // Extension blocks in giflib's in-memory form: a block with a function
  // code starts an extension, continuation blocks add data sub-blocks to
  // it, and the extension ends before the next one or after the last.
  for (int i = 0; i < image.ExtensionBlockCount; ++i) {
    const ExtensionBlock& block = image.ExtensionBlocks[i];
    if (block.Function != CONTINUE_EXT_FUNC_CODE &&
        EGifPutExtensionLeader(gif_, block.Function) == GIF_ERROR) {
      return false;
    }
    if (EGifPutExtensionBlock(gif_, block.ByteCount, block.Bytes) == GIF_ERROR) return false;
    const bool ends = i + 1 == image.ExtensionBlockCount ||
                      image.ExtensionBlocks[i + 1].Function != CONTINUE_EXT_FUNC_CODE;
    if (ends && EGifPutExtensionTrailer(gif_) == GIF_ERROR) return false;
  }
  const GifImageDesc& desc = image.ImageDesc;
  if (EGifPutImageDesc(gif_, desc.Left, desc.Top, desc.Width, desc.Height, desc.Interlace,
                       desc.ColorMap) == GIF_ERROR) {
    return false;
  }
  for (int row = 0; row < desc.Height; ++row) {
    if (EGifPutLine(gif_, image.RasterBits + static_cast<size_t>(row) * desc.Width,
                    desc.Width) == GIF_ERROR) {
      return false;
    }
  }
  return true;
}

bool GifEncoder::WriteQuantizedFrames() {
  while (next_to_write_ < gif_->ImageCount && quantizer_pool_->IsQuantized(next_to_write_)) {
    if (!output_) return Fail(WriteFailure());
    // No quantizer touches a saved image after storing into it, and only
    // this thread appends, which may move the array.
    SavedImage& image = gif_->SavedImages[next_to_write_];
    if (!PutImage(image)) {
      return Fail(output_failed_ ? WriteFailure()
                                 : "Writing frame " + std::to_string(next_to_write_) +
                                       " failed - " + GifErrorText(gif_->Error));
    }
    GifFreeMapObject(image.ImageDesc.ColorMap);
    image.ImageDesc.ColorMap = nullptr;
    free(image.RasterBits);
    image.RasterBits = nullptr;
    GifFreeExtensions(&image.ExtensionBlockCount, &image.ExtensionBlocks);
    ++next_to_write_;
  }
  return true;
}

bool GifEncoder::WriteFrame(const uint8_t* data, int length) {
  if (!data || length <= 0) return false;
  const int frame_index = GetFramesWritten();
  GifFrameQuantizerThread* thread = WaitForQuantizer(frame_index);
  if (!thread) return false;

  SavedImage* image = quantizer_pool_->MakeSavedImage();
  bool ok = image != nullptr;
  if (!ok) Fail("Adding an image data block failed.");
  if (ok && frame_index == 0) ok = AddFirstFrameExtensions(image);
  if (ok) {
    const GifEncoderOptions* options = static_cast<const GifEncoderOptions*>(this->options());
    image->ImageDesc.Left = 0;
    image->ImageDesc.Top = 0;
    image->ImageDesc.Width = options->width;
    image->ImageDesc.Height = options->height;
    image->ImageDesc.Interlace = false;
    image->ImageDesc.ColorMap = nullptr;  // the quantizer's palette, later
    GraphicsControlBlock control;
    control.DisposalMode = DISPOSAL_UNSPECIFIED;
    control.UserInputFlag = false;
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    control.DelayTime = FrameDelay(options->frame_rate);
    EGifGCBToSavedExtension(&control, gif_, frame_index);

    ok = thread->SetFrame(data, length, frame_index);
    if (!ok) Fail("Quantizer thread failed to copy the given frame buffer.");
  }
  if (!ok) quantizer_pool_->MakeThreadAvailable(thread);
  return ok && WriteQuantizedFrames();
}

GifFrameQuantizerThread* GifEncoder::WaitForQuantizer(int frame_index) {
  for (int waited_ms = 0;; waited_ms += kQuantizerPollMs) {
    if (quantizer_pool_->HasFailed()) {
      Fail("A quantization failed before frame " + std::to_string(frame_index));
      return nullptr;
    }
    if (!WriteQuantizedFrames()) return nullptr;
    GifFrameQuantizerThread* thread = frame_index - next_to_write_ <
                                              quantizer_threads_ + kMaxFramesAheadOfThreads
                                          ? quantizer_pool_->GetAvailableThread()
                                          : nullptr;
    if (thread) return thread;
    if (waited_ms >= kQuantizerWaitMs) {
      Fail("Unable to encode frame " + std::to_string(frame_index) +
           " : Timed out waiting for quantizer threads to accept new frame.");
      return nullptr;
    }
    core::SleepMs(kQuantizerPollMs);
  }
}

bool GifEncoder::AddFirstFrameExtensions(SavedImage* image) {
  // Loop 1 plays once, which a GIF without the block does anyway.
  if (loop_ != 1) {
    // The block counts repeats after the first play; 0 repeats for ever.
    const int repeats = loop_ == 0 ? 0 : std::min(loop_ - 1, kMaxGifWord);
    unsigned char identifier[] = "NETSCAPE2.0";
    unsigned char count[] = {1, static_cast<unsigned char>(repeats & 0xff),
                             static_cast<unsigned char>((repeats >> 8) & 0xff)};
    if (GifAddExtensionBlock(&image->ExtensionBlockCount, &image->ExtensionBlocks,
                             APPLICATION_EXT_FUNC_CODE, 11, identifier) == GIF_ERROR ||
        GifAddExtensionBlock(&image->ExtensionBlockCount, &image->ExtensionBlocks,
                             CONTINUE_EXT_FUNC_CODE, sizeof(count), count) == GIF_ERROR) {
      return Fail("Encoding animation loop count failed.");
    }
  }
  if (!AddMetadataComment(image)) {
    return Fail("Encoding metadata failed.");
  }
  return true;
}

bool GifEncoder::AddMetadataComment(SavedImage* image) {
  if (metadata_.empty()) {
    LOG(WARNING) << "No metadata is embed for GIF file: "
                 << (options() ? options()->output_path : std::string());
    return true;
  }
  // The metadata is UTF-8 already. giflib writes each block as one data
  // sub-block with a one-byte length, so longer text goes into continuation
  // blocks, which become further sub-blocks of the same comment.
  for (size_t offset = 0; offset < metadata_.size(); offset += kMaxSubBlockLength) {
    const size_t length = std::min(kMaxSubBlockLength, metadata_.size() - offset);
    const int function = offset == 0 ? COMMENT_EXT_FUNC_CODE : CONTINUE_EXT_FUNC_CODE;
    if (GifAddExtensionBlock(&image->ExtensionBlockCount, &image->ExtensionBlocks, function,
                             static_cast<unsigned int>(length),
                             reinterpret_cast<unsigned char*>(&metadata_[offset])) ==
        GIF_ERROR) {
      return false;
    }
  }
  return true;
}

bool GifEncoder::FinishInternal(FinishMode mode) {
  bool ok = true;
  if (quantizer_pool_ && !quantizer_pool_->StopAllThreads()) {
    ok = Fail("Failed to finish frame quantization.");
  }
  const int image_count = gif_ ? gif_->ImageCount : 0;
  bool gif_closed = false;
  if (ok && gif_ && mode == FINISH_COMPLETE && image_count > 0 &&
      GetState() == ENCODER_WRITING) {
    ok = WriteQuantizedFrames();
    if (ok && next_to_write_ != image_count) {
      ok = Fail("Frame " + std::to_string(next_to_write_) + " was never quantized.");
    }
    if (ok) {
      // Closing writes the trailer, which giflib does not check.
      SavedImage* images = gif_->SavedImages;
      gif_->SavedImages = nullptr;
      gif_->ImageCount = 0;
      int error = 0;
      const bool closed = EGifCloseFile(gif_, &error) == GIF_OK;
      gif_ = nullptr;
      gif_closed = true;
      ReleaseGif(images, image_count, true);
      if (!closed || !FlushOutput()) {
        ok = Fail(WriteFailure());
      } else if (!output_->Commit()) {
        ok = Fail("Saving the file under its name failed: " + core::SystemErrorText(errno));
      }
    }
  }
  // What was not committed is discarded, and nothing more is written.
  output_.reset();
  std::string().swap(output_buffer_);
  if (!gif_closed && gif_ && !ReleaseGif(gif_->SavedImages, gif_->ImageCount, false)) ok = false;
  return ok;
}

bool GifEncoder::ReleaseGif(SavedImage* images, int image_count, bool gif_closed) {
  for (int i = 0; images && i < image_count; ++i) {
    SavedImage& image = images[i];
    if (image.ImageDesc.ColorMap) GifFreeMapObject(image.ImageDesc.ColorMap);
    free(image.RasterBits);
    GifFreeExtensions(&image.ExtensionBlockCount, &image.ExtensionBlocks);
  }
  free(images);
  if (gif_closed || !gif_) return true;

  gif_->SavedImages = nullptr;
  gif_->ImageCount = 0;
  int error = 0;
  const bool closed = EGifCloseFile(gif_, &error) == GIF_OK;
  gif_ = nullptr;
  if (!closed) {
    Fail(std::string("Close the GifFileType failed : ") + GifErrorText(error));
  }
  return closed;
}

}  // namespace audio_video
}  // namespace lwv_shell
