#include "shell/audio_video/pcm_audio_loader_webm.h"

#include <sched.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "shell/core/logging.h"

namespace lwv_shell {
namespace audio_video {

namespace {

using core::RationalNumber;

constexpr int kOutputRate = 48000;
constexpr int kOutputChannels = 2;
constexpr int kResamplerQuality = 10;
// Audio decoded before the start of a resampled range, for the decoder and
// the resampler to settle on.
constexpr int64_t kResamplingPreRollNs = 250000000;
// Audio decoded before the start of an Opus range: a decoder started
// mid-stream needs this long to converge on the stream's audio.
constexpr int64_t kOpusPreRollNs = 80000000;
// The samples per channel of the longest Opus packet (120 ms at 48 kHz),
// which the decoder's output must hold.
constexpr int kMaxOpusFrameSamples = 5760;
// How far before the seek point the demuxer starts, for Vorbis: far enough
// back to reach the frame before the seek point's frame, even across a
// cluster boundary (a Vorbis packet spans at most 8192 samples).
constexpr int64_t kVorbisPrimingWindowNs = 1000000000;
// The Vorbis sampling rates decoded: from the lowest rate Vorbis encoders
// offer to the highest any recording uses. The resampler's work grows with
// the rate, and a header may claim any 32-bit rate.
constexpr long kMinVorbisRate = 8000;
constexpr long kMaxVorbisRate = 192000;
// Frames handed to the receiver per call at most (a 32-bit byte count).
constexpr size_t kMaxFramesPerDelivery = 1 << 26;
// Resampling runs on at most this many threads: a 10-minute file's
// resampling then takes about as long as its decoding, so more would only
// wait. Each chunk is this many input frames (about 3 s at 44.1 kHz): the
// warm-up and the filter table each chunk's resampler makes again stay
// small beside its work (under 1%), a short range is one chunk resampled on
// the loading thread, and a long one makes hundreds to share out.
constexpr int kMaxResamplingThreads = 8;
constexpr uint64_t kResamplingChunkFrames = 1 << 17;

constexpr int64_t kNsPerSecond = 1000000000;

double NsToSeconds(int64_t ns) { return static_cast<double>(ns) / kNsPerSecond; }

// Frames of `rate` per second in `ns` nanoseconds, rounded down, up or to
// the nearest, in exact integer arithmetic: block times are whole
// milliseconds, and a float product would put some ranges a frame off.
int64_t FloorFrames(int64_t ns, int64_t rate) {
  const __int128 product = static_cast<__int128>(ns) * rate;
  __int128 frames = product / kNsPerSecond;
  if (product % kNsPerSecond != 0 && product < 0) --frames;
  return static_cast<int64_t>(frames);
}
int64_t CeilFrames(int64_t ns, int64_t rate) { return -FloorFrames(-ns, rate); }
int64_t RoundFrames(int64_t ns, int64_t rate) {
  const __int128 product = static_cast<__int128>(ns) * rate;
  const __int128 half = kNsPerSecond / 2;
  return static_cast<int64_t>(product >= 0 ? (product + half) / kNsPerSecond
                                           : -((-product + half) / kNsPerSecond));
}

// A Vorbis float sample as 16 bits: the negative range reaches -32768, the
// positive 32767; halves round away from zero (in double precision, where
// adding the half is exact); what does not fit is clamped, and a sample
// that is not a number is silence. Selects rather than branches: the sign
// of audio samples changes too often for branches to be predicted.
// The channel heard as front right among `channels` in Vorbis's channel
// order, which Opus's mapping family 1 shares: from three channels on the
// centre comes second, except in the four-channel layout; orders beyond
// eight channels are the application's, taken as left and right first.
// Front left is always the first channel.
int FrontRightChannel(int channels) {
  if (channels <= 1) return 0;
  if (channels == 2 || channels == 4 || channels > 8) return 1;
  return 2;
}

// The parts of an Opus identification header ("OpusHead", the CodecPrivate
// of an Opus track) that decoding needs.
struct OpusHead {
  int channels = 0;
  int64_t pre_skip = 0;  // samples at 48000 Hz
  int mapping_family = 0;
  int streams = 0;
  int coupled_streams = 0;
  const unsigned char* mapping = nullptr;  // `channels` entries, into the header's bytes
};

// Byte layout of the identification header.
constexpr size_t kOpusHeadSize = 19;           // with mapping family 0
constexpr size_t kOpusHeadMappingOffset = 21;  // the channel mapping table
constexpr int kOpusMappingFamilyVorbisOrder = 1;
constexpr int kOpusMappingFamilyUndefined = 255;
constexpr int kOpusVorbisOrderMaxChannels = 8;

bool ParseOpusHead(const std::string& bytes, OpusHead* head) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() < kOpusHeadSize || bytes.compare(0, 8, "OpusHead") != 0) return false;
  if ((data[8] >> 4) != 0) return false;  // a major version this reader does not know
  head->channels = data[9];
  head->pre_skip = data[10] | (data[11] << 8);
  head->mapping_family = data[18];
  if (head->channels == 0) return false;
  if (head->mapping_family == 0) return head->channels <= 2;
  if (head->mapping_family == kOpusMappingFamilyVorbisOrder &&
      head->channels > kOpusVorbisOrderMaxChannels) {
    return false;
  }
  if (bytes.size() < kOpusHeadMappingOffset + static_cast<size_t>(head->channels)) return false;
  head->streams = data[19];
  head->coupled_streams = data[20];
  head->mapping = data + kOpusHeadMappingOffset;
  return head->streams > 0 && head->coupled_streams <= head->streams &&
         head->streams + head->coupled_streams <= 255;
}

inline int16_t VorbisSampleToInt16(float sample) {
  const double value = sample == sample ? sample : 0.0f;
  const double scaled = value * (value < 0 ? 32768.0 : 32767.0);
  const double rounded = scaled + (scaled < 0 ? -0.5 : 0.5);
  return static_cast<int16_t>(std::min(32767.0, std::max(-32768.0, rounded)));
}

}  // namespace

PCMAudioLoaderWebM::PCMAudioLoaderWebM() {
  memset(&vorbis_info_, 0, sizeof(vorbis_info_));
  memset(&vorbis_dsp_, 0, sizeof(vorbis_dsp_));
  memset(&vorbis_block_, 0, sizeof(vorbis_block_));
  memset(&packet_, 0, sizeof(packet_));
}

PCMAudioLoaderWebM::~PCMAudioLoaderWebM() { ReleaseDecoders(); }

bool PCMAudioLoaderWebM::ValidateTimeRange(const char* path, const RationalNumber* start,
                                           const RationalNumber* end) {
  if (path == nullptr || path[0] == '\0') {
    LOG(ERROR) << "LoadAudioFile passed an invalid file path pointer";
    return false;
  }
  const bool valid = start != nullptr && end != nullptr && start->IsValid() && end->IsValid() &&
                     *start >= core::kZeroTime &&
                     (*end == core::kUndefinedTime ||
                      *end - *start >= core::kAudioSampleDuration);
  if (!valid) {
    LOG(ERROR) << "Cannot load " << path
               << ": invalid time range. The start time must be non-negative, and the time "
                  "range must be at "
               << "least 1/" << kOutputRate << "s. Start: " << TimeOrNullText(start)
               << " End: " << TimeOrNullText(end);
  }
  return valid;
}

WebMDemuxer* PCMAudioLoaderWebM::OpenDemuxer() {
  std::unique_ptr<WebMDemuxer> demuxer(CreateDemuxer());
  if (!demuxer || !demuxer->Initialize(path_)) {
    LOG(ERROR) << "Cannot load " << path_ << ": file is not a WebM file or is corrupt";
    return nullptr;
  }
  if (!demuxer->GetAudioProperties(&track_)) {
    LOG(ERROR) << "Failed to get audio properties for " << path_ << " during PCM decoding";
    return nullptr;
  }
  if (track_.codec_id != "A_OPUS" && track_.codec_id != "A_VORBIS") {
    LOG(ERROR) << "Cannot load " << path_ << ": unsupported audio codec";
    return nullptr;
  }
  duration_ = demuxer->GetDuration();
  if (duration_ < 0) {
    LOG(ERROR) << "Cannot load " << path_ << ": failed to get duration";
    return nullptr;
  }
  return demuxer.release();
}

bool PCMAudioLoaderWebM::CreateDecoder(WebMDemuxer* demuxer) {
  if (track_.codec_id != "A_OPUS") return CreateVorbisDecoder(demuxer);
  return CreateOpusDecoder(demuxer);
}

bool PCMAudioLoaderWebM::CreateOpusDecoder(WebMDemuxer* demuxer) {
  OpusHead head;
  const std::string codec_private = demuxer->GetAudioCodecPrivate();
  if (!ParseOpusHead(codec_private, &head)) {
    LOG(ERROR) << "Failed to create an Opus decoder: input file has a malformed or "
                  "unsupported OpusHead";
    return false;
  }
  if (head.mapping_family != 0 && head.mapping_family != kOpusMappingFamilyVorbisOrder &&
      head.mapping_family != kOpusMappingFamilyUndefined) {
    LOG(ERROR) << "Failed to create an Opus decoder: unsupported channel mapping family "
               << head.mapping_family;
    return false;
  }
  // Opus is defined at 48000 Hz whatever rate the container names.
  if (track_.sampling_rate != kOutputRate) {
    LOG(WARNING) << path_ << " names " << track_.sampling_rate
                 << " Hz for its Opus track, which decodes at " << kOutputRate << " Hz";
  }
  int error = OPUS_OK;
  if (head.mapping_family == 0) {
    opus_decoder_ = OpusDecoderCreate(kOutputRate, kOutputChannels, &error);
    if (opus_decoder_ == nullptr && error == OPUS_OK) error = OPUS_INTERNAL_ERROR;
    opus_channels_ = kOutputChannels;
    left_channel_ = 0;
    right_channel_ = 1;  // the decoder puts mono on both channels
  } else {
    opus_ms_decoder_ =
        OpusMultistreamDecoderCreate(kOutputRate, head.channels, head.streams,
                                     head.coupled_streams, head.mapping, &error);
    if (opus_ms_decoder_ == nullptr && error == OPUS_OK) error = OPUS_INTERNAL_ERROR;
    opus_channels_ = head.channels;
    left_channel_ = 0;
    right_channel_ = head.mapping_family == kOpusMappingFamilyVorbisOrder
                         ? FrontRightChannel(head.channels)
                         : (head.channels > 1 ? 1 : 0);
  }
  if (error != OPUS_OK) {
    LOG(ERROR) << "Failed to create an Opus decoder: " << error;
    return false;
  }
  opus_pre_skip_ = head.pre_skip;
  return true;
}

bool PCMAudioLoaderWebM::ParseVorbisCodecPrivate(const std::string& codec_private,
                                                 ogg_packet packets[3]) {
  const auto* data = reinterpret_cast<const unsigned char*>(codec_private.data());
  const uint64_t size = codec_private.size();
  uint64_t position = 1;  // after the packet count
  uint64_t sizes[2] = {0, 0};
  for (uint64_t& header_size : sizes) {
    for (;;) {
      if (position >= size) {
        LOG(ERROR) << "Failed to create a Vorbis decoder: input file has malformed codec headers";
        return false;
      }
      const unsigned char byte = data[position++];
      header_size += byte;
      if (byte != 255) break;
    }
  }
  if (sizes[0] > size - position || sizes[1] > size - position - sizes[0]) {
    LOG(ERROR) << "Failed to create a Vorbis decoder: input file has malformed codec headers";
    return false;
  }
  const uint64_t offsets[3] = {position, position + sizes[0], position + sizes[0] + sizes[1]};
  const uint64_t lengths[3] = {sizes[0], sizes[1], size - offsets[2]};
  for (int i = 0; i < 3; ++i) {
    memset(&packets[i], 0, sizeof(ogg_packet));
    packets[i].packet = const_cast<unsigned char*>(data + offsets[i]);
    packets[i].bytes = static_cast<long>(lengths[i]);
    packets[i].b_o_s = i == 0 ? 1 : 0;
  }
  return true;
}

bool PCMAudioLoaderWebM::CreateVorbisDecoder(WebMDemuxer* demuxer) {
  const std::string codec_private = demuxer->GetAudioCodecPrivate();
  if (codec_private.size() < 3 || codec_private[0] != 2) {
    LOG(ERROR) << "Failed to create a Vorbis decoder: input file has malformed codec headers";
    return false;
  }
  ogg_packet packets[3];
  if (!ParseVorbisCodecPrivate(codec_private, packets)) return false;

  vorbis_info_init(&vorbis_info_);
  vorbis_info_initialized_ = true;
  vorbis_comment comment;
  vorbis_comment_init(&comment);
  for (ogg_packet& packet : packets) {
    const int code = VorbisSynthesisHeaderin(&vorbis_info_, &comment, &packet);
    if (code != 0) {
      LOG(ERROR) << "Failed to upload a Vorbis header: " << code;
      vorbis_comment_clear(&comment);
      return false;
    }
  }
  vorbis_comment_clear(&comment);
  if (vorbis_info_.rate < kMinVorbisRate || vorbis_info_.rate > kMaxVorbisRate) {
    LOG(ERROR) << "Failed to create a Vorbis decoder: input file has a sampling rate of "
               << vorbis_info_.rate << " Hz, outside " << kMinVorbisRate << " to "
               << kMaxVorbisRate << " Hz";
    return false;
  }
  // The stream's own header is what the decoder produces, and what the
  // resampler is given.
  if (track_.sampling_rate != static_cast<double>(vorbis_info_.rate)) {
    LOG(WARNING) << path_ << " names " << track_.sampling_rate
                 << " Hz for its Vorbis track, whose header gives " << vorbis_info_.rate
                 << " Hz; decoding at the header's rate";
  }

  int code = VorbisSynthesisInit(&vorbis_dsp_, &vorbis_info_);
  if (code != 0) {
    LOG(ERROR) << "Failed to initialize the Vorbis DSP state: " << code;
    return false;
  }
  vorbis_dsp_initialized_ = true;
  code = VorbisBlockInit(&vorbis_dsp_, &vorbis_block_);
  if (code != 0) {
    LOG(ERROR) << "Failed to initialize a Vorbis block: " << code;
    return false;
  }
  vorbis_block_initialized_ = true;
  memset(&packet_, 0, sizeof(packet_));
  // The decoded headers, not the container, say what the stream holds.
  // Mono is resampled once and copied to both channels.
  resampling_channels_ = vorbis_info_.channels == 1 ? 1 : kOutputChannels;
  left_channel_ = 0;
  right_channel_ = FrontRightChannel(vorbis_info_.channels);

  if (vorbis_info_.rate != kOutputRate) {
    int error = RESAMPLER_ERR_SUCCESS;
    resampler_ = SpeexResamplerInit(static_cast<spx_uint32_t>(resampling_channels_),
                                    static_cast<spx_uint32_t>(vorbis_info_.rate), kOutputRate,
                                    kResamplerQuality, &error);
    if (error != RESAMPLER_ERR_SUCCESS || resampler_ == nullptr) {
      LOG(ERROR) << "Failed to initialize a resampler: " << error;
      return false;
    }
    // Without this the output would begin with the filter's delay.
    speex_resampler_skip_zeros(resampler_);
  }
  return true;
}

bool PCMAudioLoaderWebM::IsOpus() const {
  return opus_decoder_ != nullptr || opus_ms_decoder_ != nullptr;
}

PCMAudioLoaderWebM::DecodeResult PCMAudioLoaderWebM::Decode(const DemuxedFrame& frame,
                                                            StereoSampleVector* output) {
  return IsOpus() ? DecodeOpusFrame(frame, output) : DecodeVorbisFrame(frame, output);
}

PCMAudioLoaderWebM::DecodeResult PCMAudioLoaderWebM::DecodeOpusFrame(
    const DemuxedFrame& frame, StereoSampleVector* output) {
  const size_t limit = static_cast<size_t>(kMaxOpusFrameSamples);
  int result = OPUS_INVALID_PACKET;
  if (frame.data.size() <= static_cast<size_t>(INT_MAX)) {
    const auto* data = reinterpret_cast<const unsigned char*>(frame.data.data());
    const auto length = static_cast<opus_int32>(frame.data.size());
    if (opus_ms_decoder_ != nullptr) {
      opus_all_channels_.resize(limit * static_cast<size_t>(opus_channels_));
      result = OpusMultistreamDecode(opus_ms_decoder_, data, length, opus_all_channels_.data(),
                                     kMaxOpusFrameSamples, 0);
    } else {
      output->resize(limit * kOutputChannels);
      result = OpusDecode(opus_decoder_, data, length, output->data(), kMaxOpusFrameSamples, 0);
    }
  }
  if (result <= 0) {
    LOG(ERROR) << "Decoding the Opus frame at " << NsToSeconds(frame.time)
               << "s failed with error: " << result;
    output->clear();
    return kDecodeFailed;
  }
  // The end of the last packet is padding to a whole packet, not media.
  const int64_t padding =
      std::min<int64_t>(RoundFrames(frame.discard_padding, kOutputRate), result);
  const size_t frames = static_cast<size_t>(result - padding);
  if (opus_ms_decoder_ != nullptr) {
    output->resize(frames * kOutputChannels);
    const int16_t* in = opus_all_channels_.data();
    int16_t* out = output->data();
    for (size_t i = 0; i < frames; ++i, in += opus_channels_) {
      out[2 * i] = in[left_channel_];
      out[2 * i + 1] = in[right_channel_];
    }
  } else {
    output->resize(frames * kOutputChannels);
  }
  return kDecoded;
}

PCMAudioLoaderWebM::DecodeResult PCMAudioLoaderWebM::DecodeVorbisFrame(
    const DemuxedFrame& frame, StereoSampleVector* output) {
  const double time = NsToSeconds(frame.time);
  packet_.packet = frame.data.empty()
                       ? nullptr
                       : reinterpret_cast<unsigned char*>(const_cast<char*>(frame.data.data()));
  packet_.bytes = static_cast<long>(frame.data.size());
  int code = VorbisSynthesis(&vorbis_block_, &packet_);
  if (code != 0) {
    LOG(ERROR) << "Failed to synthesize a Vorbis block for the frame at " << time << "s: " << code;
    return kDecodeFailed;
  }
  code = VorbisSynthesisBlockin(&vorbis_dsp_, &vorbis_block_);
  if (code != 0) {
    LOG(ERROR) << "Failed to upload the Vorbis block for the frame at " << time << "s: " << code;
    return kDecodeFailed;
  }
  float** pcm = nullptr;
  const int frames = VorbisSynthesisPcmout(&vorbis_dsp_, &pcm);
  if (frames < 0) {
    LOG(ERROR) << "Failed to decode Vorbis audio data from the frame at " << time
               << "s: " << frames;
    return kDecodeFailed;
  }
  if (frames == 0) return kNeedMoreData;
  output->resize(static_cast<size_t>(frames) * kOutputChannels);
  const float* left = pcm[left_channel_];
  const float* right = pcm[right_channel_];
  int16_t* out = output->data();
  if (left == right) {
    // Mono: each sample converted once.
    for (int i = 0; i < frames; ++i) out[2 * i] = out[2 * i + 1] = VorbisSampleToInt16(left[i]);
  } else {
    for (int i = 0; i < frames; ++i) {
      out[2 * i] = VorbisSampleToInt16(left[i]);
      out[2 * i + 1] = VorbisSampleToInt16(right[i]);
    }
  }
  code = VorbisSynthesisRead(&vorbis_dsp_, frames);
  if (code != 0) {
    LOG(ERROR) << "Failed to notify the Vorbis decoder that samples were consumed from the "
                  "frame at "
               << time << "s: " << code;
    output->clear();
    return kDecodeFailed;
  }
  return kDecoded;
}

uint64_t PCMAudioLoaderWebM::ResamplingChunkFrames() { return kResamplingChunkFrames; }

int PCMAudioLoaderWebM::ResamplingThreads() {
  cpu_set_t cpus;
  int available = 1;
  if (sched_getaffinity(0, sizeof(cpus), &cpus) == 0) available = CPU_COUNT(&cpus);
  return std::min(std::max(available, 1), kMaxResamplingThreads);
}

std::unique_ptr<ParallelResampler> PCMAudioLoaderWebM::CreateResampler() {
  ParallelResampler::Library library;
  library.init = [this](spx_uint32_t channels, spx_uint32_t in_rate, spx_uint32_t out_rate,
                        int quality, int* error) {
    return SpeexResamplerInit(channels, in_rate, out_rate, quality, error);
  };
  library.process = [this](SpeexResamplerState* state, const spx_int16_t* in,
                           spx_uint32_t* in_frames, spx_int16_t* out, spx_uint32_t* out_frames) {
    return SpeexResamplerProcessInterleavedInt(state, in, in_frames, out, out_frames);
  };
  ParallelResampler::Options options;
  options.channels = resampling_channels_;
  options.in_rate = static_cast<uint32_t>(vorbis_info_.rate);
  options.out_rate = kOutputRate;
  options.quality = kResamplerQuality;
  options.chunk_frames = ResamplingChunkFrames();
  options.threads = ResamplingThreads();
  return std::make_unique<ParallelResampler>(std::move(library), resampler_, options);
}

bool PCMAudioLoaderWebM::Resample(ParallelResampler* gathered) {
  int error = RESAMPLER_ERR_SUCCESS;
  if (gathered->Finish(&error)) return true;
  LOG(ERROR) << "Resampling failed with error: " << error << " for " << path_;
  return false;
}

bool PCMAudioLoaderWebM::Deliver(const int16_t* samples, size_t frames,
                                 PCMAudioSampleReceiverInterface* receiver) {
  // The shell runs on little-endian machines, where these are the receiver's bytes.
  while (frames > 0) {
    const size_t count = std::min(frames, kMaxFramesPerDelivery);
    if (!receiver->AddSamples(reinterpret_cast<const uint8_t*>(samples),
                              static_cast<int>(count * kOutputChannels * sizeof(int16_t)))) {
      return false;
    }
    samples += count * kOutputChannels;
    frames -= count;
  }
  return true;
}

void PCMAudioLoaderWebM::KeepResampledRange(const Range& range, int64_t gathered_start_ns,
                                            ParallelResampler* gathered,
                                            PCMAudioSampleReceiverInterface* receiver) {
  // The pre-roll goes by its own length, so that a range the media does not
  // fill still starts at its start.
  int64_t pre_roll = 0;
  if (range.start_ns > gathered_start_ns) {
    pre_roll = RoundFrames(range.start_ns - gathered_start_ns, kOutputRate);
  }
  const int64_t wanted =
      std::max<int64_t>(RoundFrames(range.end_ns - range.start_ns, kOutputRate), 0);
  SampleVector<int16_t> left;
  SampleVector<int16_t> right;
  planes_lent_ = receiver->SwapPlanes(&left, &right);
  gathered->KeepOutput(static_cast<uint64_t>(pre_roll), static_cast<uint64_t>(wanted),
                       std::move(left), std::move(right));
}

bool PCMAudioLoaderWebM::AddResampledSamples(ParallelResampler* gathered,
                                             PCMAudioSampleReceiverInterface* receiver) {
  if (!Resample(gathered)) return false;
  SampleVector<int16_t> left;
  SampleVector<int16_t> right;
  gathered->TakeOutput(&left, &right);
  if (left.empty()) return true;
  if (planes_lent_ && receiver->SwapPlanes(&left, &right)) return true;
  // A receiver without planes gets the frames interleaved.
  bool delivered = false;
  try {
    StereoSampleVector frames(left.size() * kOutputChannels);
    for (size_t i = 0; i < left.size(); ++i) {
      frames[kOutputChannels * i] = left[i];
      frames[kOutputChannels * i + 1] = right[i];
    }
    delivered = Deliver(frames.data(), left.size(), receiver);
  } catch (const std::bad_alloc&) {
  }
  if (!delivered) {
    LOG(ERROR) << "Failed to add resampled samples from " << path_;
    return false;
  }
  return true;
}

void PCMAudioLoaderWebM::ReleaseDecoders() {
  if (opus_decoder_ != nullptr) opus_decoder_destroy(opus_decoder_);
  opus_decoder_ = nullptr;
  if (opus_ms_decoder_ != nullptr) opus_multistream_decoder_destroy(opus_ms_decoder_);
  opus_ms_decoder_ = nullptr;
  SampleVector<int16_t>().swap(opus_all_channels_);
  if (vorbis_block_initialized_) vorbis_block_clear(&vorbis_block_);
  if (vorbis_dsp_initialized_) vorbis_dsp_clear(&vorbis_dsp_);
  if (vorbis_info_initialized_) vorbis_info_clear(&vorbis_info_);
  vorbis_block_initialized_ = vorbis_dsp_initialized_ = vorbis_info_initialized_ = false;
  if (resampler_ != nullptr) speex_resampler_destroy(resampler_);
  resampler_ = nullptr;
}

bool PCMAudioLoaderWebM::LoadAudioFile(const char* path, const RationalNumber* start,
                                       const RationalNumber* end,
                                       PCMAudioSampleReceiverInterface* receiver) {
  if (!ValidateTimeRange(path, start, end)) return false;
  if (receiver == nullptr) {
    LOG(ERROR) << "LoadAudioFile passed no sample receiver for " << path;
    return false;
  }
  path_ = path;
  std::unique_ptr<WebMDemuxer> demuxer(OpenDemuxer());
  if (!demuxer) return false;
  const int64_t start_ns = start->GetTimeInNS();
  if (start_ns >= duration_) return true;

  struct DecoderRelease {
    PCMAudioLoaderWebM* loader;
    ~DecoderRelease() { loader->ReleaseDecoders(); }
  } release{this};
  if (!CreateDecoder(demuxer.get())) {
    LOG(ERROR) << "Failed to initialize an audio decoder for " << path_;
    return false;
  }
  const bool resampling = resampler_ != nullptr;
  Range range;
  range.rate = IsOpus() ? kOutputRate : static_cast<int64_t>(vorbis_info_.rate);
  range.deliver_from_ns = start_ns;
  range.decode_from_ns = start_ns;
  if (IsOpus()) {
    range.decode_from_ns = std::max<int64_t>(start_ns - kOpusPreRollNs, 0);
  } else if (resampling) {
    // The resampler needs the pre-roll too: it is gathered and resampled,
    // and dropped afterwards.
    range.decode_from_ns = std::max<int64_t>(start_ns - kResamplingPreRollNs, 0);
    range.deliver_from_ns = range.decode_from_ns;
  }
  range.start_ns = start_ns;
  // The media ends at its duration, also for a range that asks for more:
  // codecs pad their last packet beyond it.
  range.end_ns =
      *end == core::kUndefinedTime ? duration_ : std::min(end->GetTimeInNS(), duration_);
  // One frame more: the range's ends fall between samples, and a frame cut
  // by each of them counts.
  if (!receiver->ReserveFrames(CeilFrames(range.end_ns - start_ns, kOutputRate) + 1)) {
    LOG(ERROR) << "Failed to make room for the samples of " << path_;
    return false;
  }
  if (!resampling) return DecodeRange(demuxer.get(), range, receiver, nullptr);
  std::unique_ptr<ParallelResampler> gathered = CreateResampler();
  if (!DecodeRange(demuxer.get(), range, receiver, gathered.get())) return false;
  return AddResampledSamples(gathered.get(), receiver);
}

bool PCMAudioLoaderWebM::DecodeRange(WebMDemuxer* demuxer, const Range& range,
                                     PCMAudioSampleReceiverInterface* receiver,
                                     ParallelResampler* gathered) {
  const bool vorbis = !IsOpus();
  // Opus block times are those of the first sample after the pre-skip: a
  // frame's decoded samples start that many samples before its time.
  const int64_t lead = vorbis ? 0 : opus_pre_skip_;
  const int64_t lead_ns = lead * kNsPerSecond / range.rate;
  auto log_read_failure = [this] {
    LOG(ERROR) << "Failed to read an audio frame when decoding " << path_;
  };
  DemuxedFrame current;
  DemuxedFrame next;
  auto step = [&] { return StepFrames(demuxer, &current, &next); };

  demuxer->Seek(vorbis ? std::max<int64_t>(range.decode_from_ns - kVorbisPrimingWindowNs, 0)
                       : range.decode_from_ns);
  if (!demuxer->ReadAudioFrame(&next)) {
    log_read_failure();
    return false;
  }
  PlaceFrame(current, &next);
  StereoSampleVector decoded;
  DemuxedFrame primer;  // the frame before the first pass's frame
  bool first_pass = true;
  // Samples are counted from the load's first decoded sample, at base_ns.
  int64_t base_ns = 0;
  int64_t first = 0;     // samples before range.deliver_from_ns
  int64_t limit = 0;     // samples before range.end_ns
  int64_t position = 0;  // samples decoded so far
  for (;;) {
    // The first pass starts with the last frame at or before the point
    // where decoding starts; each later pass takes one frame.
    do {
      if (first_pass) {
        primer.data.swap(current.data);
        primer.time = current.time;
      }
      if (!step()) {
        log_read_failure();
        return false;
      }
    } while (!next.data.empty() && next.time <= range.decode_from_ns);
    if (current.data.empty()) break;  // no audio from here on

    // A fresh Vorbis decoder returns nothing for its first packet and the
    // samples of the second packet belong to that second packet's time.
    // Fed the frame before, the decoder returns the first frame's own
    // samples, so the audio of the first frame is not lost. At the stream's
    // start there is no frame before, and nothing to lose.
    if (first_pass && vorbis && !primer.data.empty() &&
        Decode(primer, &decoded) == kDecodeFailed) {
      LOG(ERROR) << "Failed to load " << path_;
      return false;
    }
    const int64_t pass_start = current.time;
    DecodeResult result = Decode(current, &decoded);
    while (result == kNeedMoreData && !next.data.empty()) {
      if (!step()) {
        log_read_failure();
        return false;
      }
      result = Decode(current, &decoded);
    }
    // The end of the stream is not decoded: it would be taken for a lost
    // packet and filled with made-up audio.
    if (result == kNeedMoreData) break;
    if (result == kDecodeFailed) {
      LOG(ERROR) << "Failed to load " << path_;
      return false;
    }

    const int64_t frames = static_cast<int64_t>(decoded.size() / kOutputChannels);
    if (first_pass) {
      first_pass = false;
      base_ns = pass_start;
      if (pass_start < range.deliver_from_ns + lead_ns) {
        first = std::max<int64_t>(
            FloorFrames(range.deliver_from_ns - pass_start, range.rate) + lead, 0);
      }
      limit = CeilFrames(range.end_ns - base_ns, range.rate) + lead;
      if (gathered != nullptr) {
        // In 128 bits: block times reach back to -kWebMMaxTimeNs, and
        // `first` counts the samples from there, whose nanoseconds overflow
        // 64 bits on the way. The result lies between base_ns and the
        // delivery's start plus the lead.
        const __int128 first_ns = static_cast<__int128>(first) * kNsPerSecond / range.rate;
        KeepResampledRange(range, static_cast<int64_t>(base_ns + first_ns), gathered, receiver);
      }
    }
    if (!KeepPassSamples(decoded, position, first, limit, gathered, receiver)) {
      LOG(ERROR) << "Failed to add decoded samples from " << path_ << " at "
                 << NsToSeconds(pass_start) << "s";
      return false;
    }
    position += frames;
    // The frame that should hold the start of the delivery ends before it.
    if (position <= first &&
        (next.data.empty() || next.time - lead_ns > range.deliver_from_ns)) {
      LOG(ERROR) << "Failed to load " << path_ << ": frame at " << NsToSeconds(pass_start)
                 << "s contains fewer samples than expected";
      return false;
    }
    if (position >= limit || next.data.empty()) break;
  }
  return true;
}

bool PCMAudioLoaderWebM::StepFrames(WebMDemuxer* demuxer, DemuxedFrame* current,
                                    DemuxedFrame* next) {
  current->data.swap(next->data);
  current->key_frame = next->key_frame;
  current->time = next->time;
  current->kind = next->kind;
  current->discard_padding = next->discard_padding;
  current->follows_in_block = next->follows_in_block;
  if (!demuxer->ReadAudioFrame(next)) return false;
  if (!next->data.empty()) PlaceFrame(*current, next);
  return true;
}

bool PCMAudioLoaderWebM::KeepPassSamples(const StereoSampleVector& decoded, int64_t position,
                                         int64_t first, int64_t limit,
                                         ParallelResampler* gathered,
                                         PCMAudioSampleReceiverInterface* receiver) {
  const int64_t frames = static_cast<int64_t>(decoded.size() / kOutputChannels);
  const int64_t from = std::max(first, position) - position;
  const int64_t to = std::min(limit, position + frames) - position;
  if (to <= from) return true;
  const int16_t* samples = decoded.data() + from * kOutputChannels;
  const size_t count = static_cast<size_t>(to - from);
  return gathered != nullptr ? gathered->Append(samples, count)
                             : Deliver(samples, count, receiver);
}

int64_t PCMAudioLoaderWebM::SamplesBefore(const DemuxedFrame& previous,
                                           const DemuxedFrame& frame) {
  if (IsOpus()) {
    if (previous.data.empty() || previous.data.size() > static_cast<size_t>(INT_MAX)) return 0;
    const int samples = opus_packet_get_nb_samples(
        reinterpret_cast<const unsigned char*>(previous.data.data()),
        static_cast<opus_int32>(previous.data.size()), kOutputRate);
    return std::max(samples, 0);
  }
  // Vorbis windows overlap by half: a packet's samples are those from the
  // middle of the window before it to the middle of its own, a quarter of
  // each block size. The times muxers write count the first packet as if a
  // packet of its own size came before it; after a seek that is a guess,
  // for the first block read only.
  ogg_packet packet;
  memset(&packet, 0, sizeof(packet));
  packet.packet = reinterpret_cast<unsigned char*>(const_cast<char*>(frame.data.data()));
  packet.bytes = static_cast<long>(std::min<size_t>(frame.data.size(), LONG_MAX));
  const int64_t size = std::max<long>(vorbis_packet_blocksize(&vorbis_info_, &packet), 0);
  if (previous.data.empty()) vorbis_block_sizes_[0] = vorbis_block_sizes_[1] = size;
  const int64_t samples = (vorbis_block_sizes_[0] + vorbis_block_sizes_[1]) / 4;
  vorbis_block_sizes_[0] = vorbis_block_sizes_[1];
  vorbis_block_sizes_[1] = size;
  return samples;
}

void PCMAudioLoaderWebM::PlaceFrame(const DemuxedFrame& previous, DemuxedFrame* frame) {
  const int64_t samples = SamplesBefore(previous, *frame);
  if (!frame->follows_in_block) {
    block_time_ns_ = frame->time;
    block_samples_ = 0;
    return;
  }
  // A block holds at most 256 frames of at most 8192 samples each, and its
  // time is within the demuxer's time range, so this stays within 64 bits.
  block_samples_ += samples;
  const int64_t rate = IsOpus() ? kOutputRate : static_cast<int64_t>(vorbis_info_.rate);
  frame->time = block_time_ns_ + (block_samples_ * kNsPerSecond + rate / 2) / rate;
}

WebMDemuxer* PCMAudioLoaderWebM::CreateDemuxer() { return new WebMDemuxer(); }

OpusDecoder* PCMAudioLoaderWebM::OpusDecoderCreate(opus_int32 sample_rate, int channels,
                                                   int* error) {
  return opus_decoder_create(sample_rate, channels, error);
}

int PCMAudioLoaderWebM::OpusDecode(OpusDecoder* decoder, const unsigned char* data,
                                   opus_int32 length, opus_int16* pcm, int frame_size,
                                   int decode_fec) {
  return opus_decode(decoder, data, length, pcm, frame_size, decode_fec);
}

OpusMSDecoder* PCMAudioLoaderWebM::OpusMultistreamDecoderCreate(
    opus_int32 sample_rate, int channels, int streams, int coupled_streams,
    const unsigned char* mapping, int* error) {
  return opus_multistream_decoder_create(sample_rate, channels, streams, coupled_streams, mapping,
                                         error);
}

int PCMAudioLoaderWebM::OpusMultistreamDecode(OpusMSDecoder* decoder, const unsigned char* data,
                                              opus_int32 length, opus_int16* pcm, int frame_size,
                                              int decode_fec) {
  return opus_multistream_decode(decoder, data, length, pcm, frame_size, decode_fec);
}

int PCMAudioLoaderWebM::VorbisSynthesisHeaderin(vorbis_info* info, vorbis_comment* comment,
                                                ogg_packet* packet) {
  return vorbis_synthesis_headerin(info, comment, packet);
}

int PCMAudioLoaderWebM::VorbisSynthesisInit(vorbis_dsp_state* state, vorbis_info* info) {
  return vorbis_synthesis_init(state, info);
}

int PCMAudioLoaderWebM::VorbisBlockInit(vorbis_dsp_state* state, vorbis_block* block) {
  return vorbis_block_init(state, block);
}

int PCMAudioLoaderWebM::VorbisSynthesis(vorbis_block* block, ogg_packet* packet) {
  return vorbis_synthesis(block, packet);
}

int PCMAudioLoaderWebM::VorbisSynthesisBlockin(vorbis_dsp_state* state, vorbis_block* block) {
  return vorbis_synthesis_blockin(state, block);
}

int PCMAudioLoaderWebM::VorbisSynthesisPcmout(vorbis_dsp_state* state, float*** pcm) {
  return vorbis_synthesis_pcmout(state, pcm);
}

int PCMAudioLoaderWebM::VorbisSynthesisRead(vorbis_dsp_state* state, int samples) {
  return vorbis_synthesis_read(state, samples);
}

SpeexResamplerState* PCMAudioLoaderWebM::SpeexResamplerInit(spx_uint32_t channels,
                                                            spx_uint32_t in_rate,
                                                            spx_uint32_t out_rate, int quality,
                                                            int* error) {
  return speex_resampler_init(channels, in_rate, out_rate, quality, error);
}

int PCMAudioLoaderWebM::SpeexResamplerProcessInterleavedInt(SpeexResamplerState* state,
                                                            const spx_int16_t* in,
                                                            spx_uint32_t* in_frames,
                                                            spx_int16_t* out,
                                                            spx_uint32_t* out_frames) {
  return speex_resampler_process_interleaved_int(state, in, in_frames, out, out_frames);
}

}  // namespace audio_video
}  // namespace lwv_shell
