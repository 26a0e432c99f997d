// The reader of one WebM file: its duration, the properties of its first
// audio and first video track, and the audio (or video) frames one by one
// from the first cluster or from a seek point.
//
// Call Initialize once before anything else; every other method refuses
// (with an ERROR line naming the file) until it has succeeded. A demuxer
// reads one kind of frame only: once audio frames were read it refuses to
// read video frames (which EstimateFrameRate does), and the other way round.
// Reading runs forward through the clusters; Seek moves to the cluster that
// holds a time and reading starts again at that cluster's first block.
//
// Every call into the parser's objects goes through one of the protected
// virtual operations, which tests override to make a library call fail.
//
// Used by one thread at a time; the user deletes it.

#ifndef SHELL_AUDIO_VIDEO_WEBM_DEMUXER_H_
#define SHELL_AUDIO_VIDEO_WEBM_DEMUXER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "shell/audio_video/webm_segment.h"

namespace lwv_shell {
namespace audio_video {

class WebMFileReader;

struct AudioTrackInfo {
  double sampling_rate = 0.0;  // Hz
  int channels = 0;
  int bit_depth = 0;           // 0 when the file gives none
  std::string codec_id;        // such as "A_OPUS" or "A_VORBIS"
};

struct VideoTrackInfo {
  double frame_rate = 0.0;  // frames per second
  int display_width = 0;    // the display size, else the pixel size
  int display_height = 0;
  std::string codec_id;     // such as "V_VP8" or "V_VP9"
};

// The kind of read that produced a frame.
constexpr int kDemuxedAudioFrame = 1;
constexpr int kDemuxedVideoFrame = 2;

struct DemuxedFrame {
  std::string data;  // the frame's bytes; empty marks the end of the stream
  bool key_frame = false;
  int64_t time = 0;  // nanoseconds from the segment's start
  int kind = 0;      // kDemuxedAudioFrame or kDemuxedVideoFrame
  // Nanoseconds at the end of the frame's decoded audio that are padding,
  // not media; only the last frame of a block carries its block's padding.
  int64_t discard_padding = 0;
  // The frame follows another frame of its block (lacing). Its time is
  // still the block's: only the codec knows how long the frames before it
  // last. The first frame read after a seek never follows another.
  bool follows_in_block = false;
};

class WebMDemuxer {
 public:
  WebMDemuxer();
  virtual ~WebMDemuxer();
  WebMDemuxer(const WebMDemuxer&) = delete;
  WebMDemuxer& operator=(const WebMDemuxer&) = delete;

  // Opens the file, reads its header, segment information and tracks, and
  // places the reading position at the first cluster.
  bool Initialize(const char* path);

  // Nanoseconds; -1 before Initialize and for a file that gives no duration.
  virtual int64_t GetDuration();

  bool HasAudio();

  virtual bool GetAudioProperties(AudioTrackInfo* info);

  // The audio track's CodecPrivate bytes; empty on failure.
  std::string GetAudioCodecPrivate();

  // A track that stores no frame rate gets EstimateFrameRate's value.
  virtual bool GetVideoProperties(VideoTrackInfo* info);

  // Frames per second measured over the first five seconds of the video
  // track (from the current reading position), or -1.
  double EstimateFrameRate();

  // The next read starts at the first block of the cluster that holds
  // time_ns. Nothing happens before Initialize.
  void Seek(int64_t time_ns);

  // The next frame of the audio track; empty laced frames are passed over.
  // At the end of the stream: true with
  // empty data, the frame's other fields left as they were (so its time is
  // the last frame's time when the same frame is passed every time).
  bool ReadAudioFrame(DemuxedFrame* frame);

 protected:
  // Seams over the parser's objects, one per call; each returns kWebMOk (or
  // a block, or true) on success.
  virtual long CreateSegment(WebMFileReader* reader, uint64_t position,
                             std::unique_ptr<WebMSegment>* segment);
  virtual long LoadSegment(WebMSegment* segment);
  virtual long GetFirstBlockEntry(const WebMCluster* cluster, const WebMBlockEntry** entry);
  virtual long GetNextBlockEntry(const WebMCluster* cluster, const WebMBlockEntry* current,
                                 const WebMBlockEntry** next);
  virtual const WebMBlock* GetBlock(const WebMBlockEntry* entry);
  virtual long ReadFrame(const WebMFrame& frame, WebMFileReader* reader, uint8_t* dest);

 private:
  enum ReadMode { kNothingRead = 0, kAudioRead = 1, kVideoRead = 2 };
  enum AdvanceResult { kAdvanceFailed = 0, kAdvanceBlock = 1, kAdvanceEndOfStream = 2 };

  const WebMTrack* FindTrack(int64_t number) const;
  bool ReadFrameOfKind(int kind, DemuxedFrame* frame);
  // Makes block_ a block with a frame left to read.
  AdvanceResult Advance();

  std::string path_;
  std::unique_ptr<WebMFileReader> reader_;
  std::unique_ptr<WebMSegment> segment_;
  int64_t video_track_ = -1;
  int64_t audio_track_ = -1;
  uint64_t segment_position_ = 0;
  const WebMCluster* cluster_ = nullptr;
  const WebMBlockEntry* block_entry_ = nullptr;
  const WebMBlock* block_ = nullptr;
  size_t frame_index_ = 0;
  ReadMode read_mode_ = kNothingRead;
};

}  // namespace audio_video
}  // namespace lwv_shell

#endif  // SHELL_AUDIO_VIDEO_WEBM_DEMUXER_H_
