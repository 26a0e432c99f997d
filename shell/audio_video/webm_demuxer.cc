/*
 * Reads a WebM file through a WebMFileReader and a loaded WebMSegment. Initialize opens the file,
 * parses the EBML header, loads the segment and picks the first video and first audio track. After
 * that, cluster_, block_entry_, block_ and frame_index_ form a read cursor: Advance moves it block
 * by block and ReadFrameOfKind hands out the current block's frames one by one, skipping blocks of
 * other tracks. A demuxer reads either audio or video frames, never both, since read_mode_ is set
 * by the first read and refuses the other kind.
 */
#include "shell/audio_video/webm_demuxer.h"

#include <new>
#include <string>

#include "shell/audio_video/webm_file_reader.h"
#include "shell/core/logging.h"

namespace lwv_shell {
namespace audio_video {

namespace {

// Frames after this time are not needed to measure a frame rate.
constexpr int64_t kFrameRateWindowNs = 4999999999;

void LogNotInitialized() { LOG(ERROR) << "WebMDemuxer has not been initialized yet"; }

// ": " and the limit a failed parse ran into, or nothing.
std::string Reason(const WebMSegment& segment) {
  // For example an empty failure gives "", and a failure "x" gives ": x".
  return segment.failure().empty() ? std::string() : ": " + segment.failure();
}

}  // namespace

// segment_ stays null until Initialize succeeds, and every getter checks it.
WebMDemuxer::WebMDemuxer() : reader_(new WebMFileReader()) {}

WebMDemuxer::~WebMDemuxer() = default;

bool WebMDemuxer::Initialize(const char* path) {
  if (path == nullptr || path[0] == '\0') {
    LOG(ERROR) << "WebMDemuxer needs a non-empty file path";
    return false;
  }
  // Paths are UTF-8 already on this platform.
  path_ = path;
  if (!reader_->Open(path)) {
    LOG(ERROR) << "WebMDemuxer failed to open the file at " << path_;
    return false;
  }
  // segment_position_ receives the file offset where the Segment element begins.
  if (ParseEbmlHeader(reader_.get(), &segment_position_) != kWebMOk) {
    LOG(ERROR) << "WebMDemuxer failed to parse the EBML header in " << path_;
    return false;
  }
  std::unique_ptr<WebMSegment> segment;
  if (CreateSegment(reader_.get(), segment_position_, &segment) != kWebMOk || !segment) {
    LOG(ERROR) << "WebMDemuxer failed to create a Segment instance for " << path_;
    return false;
  }
  if (LoadSegment(segment.get()) != kWebMOk) {
    LOG(ERROR) << "WebMDemuxer failed to load Segment in " << path_ << Reason(*segment);
    return false;
  }
  // Stored only after a full load, so any failed Initialize leaves segment_ null and later calls
  // report the demuxer as uninitialised.
  segment_ = std::move(segment);
  for (const WebMTrack& track : segment_->tracks()) {
    // The -1 checks keep the first track of each type; later video or audio tracks are ignored,
    // and -1 stays the mark for "no such track".
    if (track.type == kWebMTrackTypeVideo && video_track_ == -1) {
      video_track_ = static_cast<int64_t>(track.number);
    } else if (track.type == kWebMTrackTypeAudio && audio_track_ == -1) {
      audio_track_ = static_cast<int64_t>(track.number);
    }
  }
  // block_entry_ is still null, so the first Advance starts at this cluster's first block entry.
  cluster_ = segment_->GetFirst();
  return true;
}

int64_t WebMDemuxer::GetDuration() {
  if (!segment_) {
    LOG(ERROR) << "WebMDemuxer cannot get duration because it has not been initialized";
    return -1;
  }
  return segment_->GetDuration();
}

bool WebMDemuxer::HasAudio() {
  if (!segment_) {
    LogNotInitialized();
    return false;
  }
  return audio_track_ != -1;
}

const WebMTrack* WebMDemuxer::FindTrack(int64_t number) const {
  if (!segment_ || number < 0) return nullptr;
  for (const WebMTrack& track : segment_->tracks()) {
    if (track.number == static_cast<uint64_t>(number)) return &track;
  }
  return nullptr;
}

bool WebMDemuxer::GetAudioProperties(AudioTrackInfo* info) {
  // Only logged: FindTrack also returns null without a segment, so the call still fails below.
  if (!segment_) LogNotInitialized();
  const WebMTrack* track = FindTrack(audio_track_);
  if (track == nullptr || info == nullptr) {
    LOG(ERROR) << "WebMDemuxer could not retrieve audio properties from " << path_;
    return false;
  }
  // The segment refuses tracks whose values do not fit these fields.
  info->sampling_rate = track->sampling_frequency;
  info->channels = static_cast<int>(track->channels);
  info->bit_depth = static_cast<int>(track->bit_depth);
  info->codec_id = track->codec_id;
  return true;
}

std::string WebMDemuxer::GetAudioCodecPrivate() {
  if (!segment_) LogNotInitialized();
  const WebMTrack* track = FindTrack(audio_track_);
  if (track == nullptr) {
    LOG(ERROR) << "WebMDemuxer could not retrieve audio codec headers from " << path_;
    return std::string();
  }
  return track->codec_private;
}

bool WebMDemuxer::GetVideoProperties(VideoTrackInfo* info) {
  if (!segment_) LogNotInitialized();
  const WebMTrack* track = FindTrack(video_track_);
  if (track == nullptr || info == nullptr) {
    LOG(ERROR) << "WebMDemuxer could not retrieve video properties from " << path_;
    return false;
  }
  double frame_rate = track->frame_rate;
  // Zero means the track states no rate. Estimating reads video frames, which fixes read_mode_ to
  // video and moves the read cursor, so later audio reads are refused and later video reads
  // continue after the frames consumed here.
  if (frame_rate == 0) {
    frame_rate = EstimateFrameRate();
    if (frame_rate <= 0) {
      LOG(ERROR) << "WebMDemuxer failed to estimate the frame rate (EstimateFrameRate returned "
                 << frame_rate << ") of " << path_;
      return false;
    }
  }
  info->frame_rate = frame_rate;
  info->display_width = static_cast<int>(track->display_width);
  info->display_height = static_cast<int>(track->display_height);
  info->codec_id = track->codec_id;
  return true;
}

double WebMDemuxer::EstimateFrameRate() {
  if (read_mode_ == kAudioRead) {
    LOG(ERROR) << "WebMDemuxer cannot read a video frame after reading an audio frame";
    return -1;
  }
  read_mode_ = kVideoRead;
  if (!segment_ || video_track_ == -1) return -1;
  DemuxedFrame frame;
  // The first frame's time is the base. A stream with no video frame, or one that ends here, gives
  // -1.
  if (!ReadFrameOfKind(kDemuxedVideoFrame, &frame) || frame.data.empty()) return -1;
  const int64_t first_time = frame.time;
  int count = 0;
  for (;;) {
    if (!ReadFrameOfKind(kDemuxedVideoFrame, &frame)) return -1;
    if (frame.data.empty()) break;
    ++count;
    // For frames every 1/30 s starting at 0, the frame at 5.0 s is the 150th after the first and
    // ends the loop: 150 frames over 5.0 s gives 30.
    if (frame.time > kFrameRateWindowNs) break;
  }
  // At the end of the stream the frame still holds the last frame's time.
  const double span = static_cast<double>(frame.time - first_time) / 1e9;
  // Zero when every frame read shares one time, as frames of one laced block do, since each frame
  // carries its block's time.
  if (span <= 0) return -1;
  return count / span;
}

// Puts the cursor before the first block of the cluster FindCluster picks; read_mode_ is kept.
void WebMDemuxer::Seek(int64_t time_ns) {
  if (!segment_) return;
  cluster_ = segment_->FindCluster(time_ns);
  block_entry_ = nullptr;
  block_ = nullptr;
  frame_index_ = 0;
}

bool WebMDemuxer::ReadAudioFrame(DemuxedFrame* frame) {
  if (read_mode_ == kVideoRead) {
    LOG(ERROR) << "WebMDemuxer cannot read an audio frame after reading a video frame";
    return false;
  }
  read_mode_ = kAudioRead;
  if (!segment_) {
    LogNotInitialized();
    return false;
  }
  // A file without an audio track fails here without a log entry.
  if (audio_track_ == -1 || frame == nullptr) return false;
  return ReadFrameOfKind(kDemuxedAudioFrame, frame);
}

// Returns true with empty data at the end of the stream, so callers must test data.empty() to tell
// the end from a frame.
bool WebMDemuxer::ReadFrameOfKind(int kind, DemuxedFrame* frame) {
  const int64_t track = kind == kDemuxedAudioFrame ? audio_track_ : video_track_;
  for (;;) {
    const AdvanceResult result = Advance();
    if (result == kAdvanceFailed) return false;
    if (result == kAdvanceEndOfStream) {
      frame->data.clear();
      return true;
    }
    if (track < 0 || block_->track_number != static_cast<uint64_t>(track) ||
        frame_index_ >= block_->frames.size()) {
      // Marking the block as used up makes the next Advance move past it.
      frame_index_ = block_->frames.size();
      continue;
    }
    const WebMFrame& source = block_->frames[frame_index_++];
    frame->key_frame = block_->key;
    frame->time = block_->time_ns;
    frame->kind = kind;
    // True for the second and later frames of a laced block.
    frame->follows_in_block = frame_index_ > 1;
    frame->discard_padding =
        frame_index_ == block_->frames.size() ? block_->discard_padding_ns : 0;
    bool read = false;
    try {
      // The length lies within the file and kMaxWebMValueBytes, which the
      // segment checked.
      frame->data.resize(static_cast<size_t>(source.length));
      read = ReadFrame(source, reader_.get(),
                       reinterpret_cast<uint8_t*>(&frame->data[0])) == kWebMOk;
    } catch (const std::bad_alloc&) {
      read = false;
    }
    if (!read) {
      LOG(ERROR) << "WebMDemuxer failed to read the "
                 << (kind == kDemuxedAudioFrame ? "audio " : "video ") << "Frame at "
                 << frame->time / 1000000 << "ms when reading " << path_;
      return false;
    }
    return true;
  }
}

// Returns kAdvanceBlock at once while the current block still has frames; otherwise steps to the
// next block entry, passing over clusters without blocks, and reports the end when no cluster
// follows or the next one is an end-of-stream marker.
WebMDemuxer::AdvanceResult WebMDemuxer::Advance() {
  long status = kWebMOk;
  const WebMBlockEntry* entry = nullptr;
  bool next_cluster = false;
  if (block_entry_ == nullptr) {
    status = GetFirstBlockEntry(cluster_, &entry);
    // A cluster without blocks is passed over.
    next_cluster = status == kWebMOk && entry == nullptr;
  } else if (!block_entry_->EOS()) {
    if (block_ != nullptr && frame_index_ < block_->frames.size()) return kAdvanceBlock;
    status = GetNextBlockEntry(cluster_, block_entry_, &entry);
    // A missing or end-of-stream next entry means this cluster is done.
    next_cluster = status == kWebMOk && (entry == nullptr || entry->EOS());
  } else {
    next_cluster = true;
  }
  while (next_cluster) {
    const WebMCluster* previous = cluster_;
    cluster_ = segment_->GetNext(cluster_);
    // The blocks of a cluster that was read through are parsed again only
    // if a seek returns to it.
    if (previous != nullptr && previous != cluster_) previous->ReleaseEntries();
    block_entry_ = nullptr;
    block_ = nullptr;
    if (cluster_ == nullptr || cluster_->EOS()) return kAdvanceEndOfStream;
    status = GetFirstBlockEntry(cluster_, &entry);
    next_cluster = status == kWebMOk && entry == nullptr;
  }
  // A failed status from the first, next or loop lookup ends here, as does a null entry left after
  // a failed lookup.
  if (status != kWebMOk || entry == nullptr) {
    LOG(ERROR) << "WebMDemuxer failed to get a Block Entry when reading " << path_
               << Reason(*segment_);
    return kAdvanceFailed;
  }
  block_entry_ = entry;
  block_ = GetBlock(entry);
  // Reset before the null check, so after a failure the cursor never points into the previous
  // block.
  frame_index_ = 0;
  if (block_ == nullptr) {
    LOG(ERROR) << "WebMDemuxer failed to get a Block when reading " << path_;
    return kAdvanceFailed;
  }
  return kAdvanceBlock;
}

long WebMDemuxer::CreateSegment(WebMFileReader* reader, uint64_t position,
                                std::unique_ptr<WebMSegment>* segment) {
  return WebMSegment::CreateInstance(reader, position, segment);
}

long WebMDemuxer::LoadSegment(WebMSegment* segment) { return segment->Load(); }

long WebMDemuxer::GetFirstBlockEntry(const WebMCluster* cluster, const WebMBlockEntry** entry) {
  return cluster->GetFirst(entry);
}

long WebMDemuxer::GetNextBlockEntry(const WebMCluster* cluster, const WebMBlockEntry* current,
                                    const WebMBlockEntry** next) {
  return cluster->GetNext(current, next);
}

const WebMBlock* WebMDemuxer::GetBlock(const WebMBlockEntry* entry) { return entry->GetBlock(); }

long WebMDemuxer::ReadFrame(const WebMFrame& frame, WebMFileReader* reader, uint8_t* dest) {
  // The reader's success is mapped onto the segment's status codes, so ReadFrameOfKind tests every
  // read step against kWebMOk alike.
  return reader->ReadAt(frame.position, frame.length, dest) ? kWebMOk : kWebMReadFailed;
}

}  // namespace audio_video
}  // namespace lwv_shell
