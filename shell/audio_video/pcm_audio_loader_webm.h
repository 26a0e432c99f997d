// Decodes the first audio track of a WebM file, Opus or Vorbis, into the
// shell's internal audio format (pcm_audio_loader.h).
//
// Opus is decoded at 48000 Hz and delivered frame by frame, decoding starts
// 80 ms before the range so that the decoder has converged at its start.
// The OpusHead's pre-skip is not media: a block's decoded samples start
// that many samples before its time, so the first sample delivered is the
// media's time 0; a block's DiscardPadding is cut from its end. Mono,
// stereo and mapping family 0 use the plain decoder; families 1 (Vorbis
// channel order) and 255 (no order) the multistream decoder.
//
// Left and right are the front left and front right channels: in Vorbis
// order (Vorbis, and Opus family 1) the first and, from three channels on,
// the third (the second in the four-channel layout and beyond eight
// channels); otherwise the first two.
// Vorbis at 48000 Hz is delivered frame by frame too. Vorbis at any other
// rate is gathered from 250 ms before the start (so the resampler has audio
// to settle on) and resampled to 48000 Hz; the range's frames, without
// those 250 ms, are written in place into planes the receiver lends
// (SwapPlanes), or else delivered in one call once all are resampled.
// The Vorbis channel count and rate are those of the decoded headers; mono
// audio is delivered on both channels. Resampling runs on several threads
// while the decoding goes on, and gives the bytes one resampler would
// (parallel_resampler.h).
//
// A decoded frame's samples start at the frame's time: its block's time,
// plus, for a frame laced after others in its block, the samples of those
// (the times the muxers write for the same frames in blocks of their own).
// Samples are
// then counted from the first decoded one, which keeps a range exact
// although block times are whole milliseconds. Seeking Vorbis feeds the
// decoder the frame before the first one, so that the first frame's own
// samples come out. The media ends at its duration, and the end of the
// stream is never decoded as a lost packet.
//
// Every call into libopus, libvorbis and speexdsp that can fail goes through
// a protected virtual operation with the library's own signature, so tests
// can make one fail. The decoder states exist only during LoadAudioFile.
//
// A loader serves one load on one thread and is then deleted.

#ifndef SHELL_AUDIO_VIDEO_PCM_AUDIO_LOADER_WEBM_H_
#define SHELL_AUDIO_VIDEO_PCM_AUDIO_LOADER_WEBM_H_

#include <ogg/ogg.h>
#include <opus/opus.h>
#include <opus/opus_multistream.h>
#include <speex/speex_resampler.h>
#include <vorbis/codec.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shell/audio_video/parallel_resampler.h"
#include "shell/audio_video/pcm_audio_loader.h"
#include "shell/audio_video/pcm_audio_samples.h"
#include "shell/audio_video/webm_demuxer.h"

namespace lwv_shell {
namespace audio_video {

class PCMAudioLoaderWebM : public PCMAudioLoaderInterface {
 public:
  PCMAudioLoaderWebM();
  ~PCMAudioLoaderWebM() override;
  PCMAudioLoaderWebM(const PCMAudioLoaderWebM&) = delete;
  PCMAudioLoaderWebM& operator=(const PCMAudioLoaderWebM&) = delete;

  bool LoadAudioFile(const char* path, const core::RationalNumber* start,
                     const core::RationalNumber* end,
                     PCMAudioSampleReceiverInterface* receiver) override;

 protected:
  // A new demuxer, deleted by the loader.
  virtual WebMDemuxer* CreateDemuxer();

  // The library calls, with the library's signatures and results.
  virtual OpusDecoder* OpusDecoderCreate(opus_int32 sample_rate, int channels, int* error);
  virtual int OpusDecode(OpusDecoder* decoder, const unsigned char* data, opus_int32 length,
                         opus_int16* pcm, int frame_size, int decode_fec);
  virtual OpusMSDecoder* OpusMultistreamDecoderCreate(opus_int32 sample_rate, int channels,
                                                      int streams, int coupled_streams,
                                                      const unsigned char* mapping, int* error);
  virtual int OpusMultistreamDecode(OpusMSDecoder* decoder, const unsigned char* data,
                                    opus_int32 length, opus_int16* pcm, int frame_size,
                                    int decode_fec);
  virtual int VorbisSynthesisHeaderin(vorbis_info* info, vorbis_comment* comment,
                                      ogg_packet* packet);
  virtual int VorbisSynthesisInit(vorbis_dsp_state* state, vorbis_info* info);
  virtual int VorbisBlockInit(vorbis_dsp_state* state, vorbis_block* block);
  virtual int VorbisSynthesis(vorbis_block* block, ogg_packet* packet);
  virtual int VorbisSynthesisBlockin(vorbis_dsp_state* state, vorbis_block* block);
  virtual int VorbisSynthesisPcmout(vorbis_dsp_state* state, float*** pcm);
  virtual int VorbisSynthesisRead(vorbis_dsp_state* state, int samples);
  // The resampler's two are also called from the resampling threads, at
  // once, each with a state of its own.
  virtual SpeexResamplerState* SpeexResamplerInit(spx_uint32_t channels, spx_uint32_t in_rate,
                                                  spx_uint32_t out_rate, int quality,
                                                  int* error);
  virtual int SpeexResamplerProcessInterleavedInt(SpeexResamplerState* state,
                                                  const spx_int16_t* in,
                                                  spx_uint32_t* in_frames, spx_int16_t* out,
                                                  spx_uint32_t* out_frames);

  // Resampling is cut into chunks of about this many input frames, which
  // run on at most ResamplingThreads() threads while decoding goes on. The
  // output does not depend on either.
  virtual uint64_t ResamplingChunkFrames();
  // One per available CPU, at most 8.
  virtual int ResamplingThreads();

 private:
  // Results of decoding one frame.
  enum DecodeResult { kDecoded = 0, kDecodeFailed = 1, kNeedMoreData = 2 };

  // Where a load decodes and what it keeps, in nanoseconds.
  struct Range {
    int64_t decode_from_ns = 0;   // decoding starts with the frame holding it
    int64_t deliver_from_ns = 0;  // samples before it are decoded, not kept
    int64_t end_ns = 0;           // samples from it on are not kept
    int64_t start_ns = 0;         // the range's own start
    int64_t rate = 0;             // of the decoded samples
  };

  bool ValidateTimeRange(const char* path, const core::RationalNumber* start,
                         const core::RationalNumber* end);
  WebMDemuxer* OpenDemuxer();
  bool CreateDecoder(WebMDemuxer* demuxer);
  bool CreateOpusDecoder(WebMDemuxer* demuxer);
  bool CreateVorbisDecoder(WebMDemuxer* demuxer);
  // Splits the Xiph-laced CodecPrivate into the three header packets, which
  // point into codec_private.
  bool ParseVorbisCodecPrivate(const std::string& codec_private, ogg_packet packets[3]);
  bool IsOpus() const;
  DecodeResult Decode(const DemuxedFrame& frame, StereoSampleVector* output);
  DecodeResult DecodeOpusFrame(const DemuxedFrame& frame, StereoSampleVector* output);
  DecodeResult DecodeVorbisFrame(const DemuxedFrame& frame, StereoSampleVector* output);
  // Times a frame read after `previous` (empty for the first frame read
  // after a seek): a laced frame's time is its block's time plus the
  // samples of its block's frames before it.
  void PlaceFrame(const DemuxedFrame& previous, DemuxedFrame* frame);
  // The samples from `previous`'s time to `frame`'s, the next frame read,
  // from the packets themselves: Opus from the previous packet's table of
  // contents, Vorbis from the block sizes the setup header's modes give.
  // Called for every frame read, in order.
  int64_t SamplesBefore(const DemuxedFrame& previous, const DemuxedFrame& frame);
  // Decodes the range frame by frame, delivering the samples to the
  // receiver, or gathering them into `gathered` when it is given.
  bool DecodeRange(WebMDemuxer* demuxer, const Range& range,
                   PCMAudioSampleReceiverInterface* receiver, ParallelResampler* gathered);
  // DecodeRange's steps. Moves *next into *current and reads the frame
  // after it into *next; at the end of the stream *next keeps *current's
  // time and has no data. False when the read failed.
  bool StepFrames(WebMDemuxer* demuxer, DemuxedFrame* current, DemuxedFrame* next);
  // Keeps the samples of one decoded pass, whose first sample is the load's
  // sample `position`, that lie in [first, limit) of the load: delivered to
  // the receiver, or gathered when `gathered` is given. False when they
  // were refused.
  bool KeepPassSamples(const StereoSampleVector& decoded, int64_t position, int64_t first,
                       int64_t limit, ParallelResampler* gathered,
                       PCMAudioSampleReceiverInterface* receiver);
  // Resampling with the loader's resampler first and its seams.
  std::unique_ptr<ParallelResampler> CreateResampler();
  // Tells `gathered`, whose first input sample is at gathered_start_ns,
  // which of its output frames are the range's own (those from
  // range.start_ns on, at most the range's length), to be written in place
  // into the receiver's planes when it lends them.
  void KeepResampledRange(const Range& range, int64_t gathered_start_ns,
                          ParallelResampler* gathered, PCMAudioSampleReceiverInterface* receiver);
  // Waits for the resampling of everything gathered to end.
  bool Resample(ParallelResampler* gathered);
  // Resamples what was gathered and delivers the range's frames: the
  // receiver's own planes given back, or else the frames in one call.
  bool AddResampledSamples(ParallelResampler* gathered,
                           PCMAudioSampleReceiverInterface* receiver);
  // Hands interleaved frames to the receiver, in calls of bounded size.
  bool Deliver(const int16_t* samples, size_t frames, PCMAudioSampleReceiverInterface* receiver);
  void ReleaseDecoders();

  const char* path_ = nullptr;
  AudioTrackInfo track_;
  int64_t duration_ = 0;
  // Mono, stereo and mapping family 0 go to the plain decoder, which
  // always gives two channels; other mappings to the multistream decoder,
  // which gives every channel of the stream.
  OpusDecoder* opus_decoder_ = nullptr;
  OpusMSDecoder* opus_ms_decoder_ = nullptr;
  int opus_channels_ = 2;  // of the decoder's output
  // Samples at the start of the decoded stream that are not media.
  int64_t opus_pre_skip_ = 0;
  SampleVector<int16_t> opus_all_channels_;  // the multistream decoder's output
  int left_channel_ = 0;
  vorbis_info vorbis_info_;
  bool vorbis_info_initialized_ = false;
  vorbis_dsp_state vorbis_dsp_;
  bool vorbis_dsp_initialized_ = false;
  vorbis_block vorbis_block_;
  bool vorbis_block_initialized_ = false;
  ogg_packet packet_;
  int right_channel_ = 0;
  // The resampler of the first part; resampling_channels_ is 1 for mono
  // Vorbis (resampled once, copied to both channels), else 2.
  SpeexResamplerState* resampler_ = nullptr;
  int resampling_channels_ = 2;
  // The receiver lent its planes for the resampled frames.
  bool planes_lent_ = false;
  // The time of the block of the last frame read, and the samples of its
  // frames before that frame.
  int64_t block_time_ns_ = 0;
  int64_t block_samples_ = 0;
  // The Vorbis block sizes of the two frames read last, the latest second.
  int64_t vorbis_block_sizes_[2] = {0, 0};
};

}  // namespace audio_video
}  // namespace lwv_shell

#endif  // SHELL_AUDIO_VIDEO_PCM_AUDIO_LOADER_WEBM_H_
