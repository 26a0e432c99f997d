#include "shell/audio_video/webm_segment.h"

#include <webm/callback.h>
#include <webm/dom_types.h>
#include <webm/element.h>
#include <webm/id.h>
#include <webm/status.h>
#include <webm/webm_parser.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "shell/audio_video/webm_file_reader.h"

namespace lwv_shell {
namespace audio_video {

namespace {

using webm::Action;
using webm::ElementMetadata;
using webm::Id;
using webm::Status;

// Callbacks stop the parser with positive codes, which the library leaves
// to its users: kStopDone when the part that was asked for has been read,
// kStopInvalid when the content is not acceptable.
constexpr int32_t kStopDone = 1;
constexpr int32_t kStopInvalid = 2;

Status Continue() { return Status(Status::kOkCompleted); }
Status StopDone() { return Status(kStopDone); }
Status StopInvalid() { return Status(kStopInvalid); }

// The result of a Feed that the callback ends with StopDone (or that ends
// with the document).
long FeedResult(const Status& status) {
  if (status.code == kStopDone || status.code == Status::kOkCompleted) return kWebMOk;
  if (status.code == Status::kEndOfFile || status.code == Status::kOkPartial ||
      status.code == Status::kWouldBlock) {
    return kWebMReadFailed;
  }
  return kWebMInvalidFile;
}

// (cluster timecode + block timecode) x scale in nanoseconds, summed in 128
// bits; false when the result leaves +-kWebMMaxTimeNs.
bool TimecodeToNs(int64_t cluster_timecode, int64_t block_timecode, uint64_t scale,
                  int64_t* ns) {
  const __int128 value =
      (static_cast<__int128>(cluster_timecode) + block_timecode) * static_cast<__int128>(scale);
  if (value > kWebMMaxTimeNs || value < -kWebMMaxTimeNs) return false;
  *ns = static_cast<int64_t>(value);
  return true;
}

constexpr uint64_t kMaxIntValue = static_cast<uint64_t>(std::numeric_limits<int>::max());

// Copies what the shell reads of a track; false for values no real file
// holds (they would overflow the shell's int and rate fields).
bool ConvertTrack(const webm::TrackEntry& entry, WebMTrack* track) {
  track->number = entry.track_number.value();
  if (track->number == 0) return false;
  track->type = static_cast<uint64_t>(entry.track_type.value());
  track->codec_id = entry.codec_id.value();
  const std::vector<uint8_t>& codec_private = entry.codec_private.value();
  track->codec_private.assign(codec_private.begin(), codec_private.end());

  if (entry.audio.is_present()) {
    const webm::Audio& audio = entry.audio.value();
    track->sampling_frequency = audio.sampling_frequency.value();
    track->channels = audio.channels.value();
    track->bit_depth = audio.bit_depth.value();
    if (!std::isfinite(track->sampling_frequency) || track->sampling_frequency <= 0 ||
        track->sampling_frequency > static_cast<double>(kMaxIntValue) ||
        track->channels == 0 || track->channels > kMaxIntValue ||
        track->bit_depth > kMaxIntValue) {
      return false;
    }
  }
  if (entry.video.is_present()) {
    const webm::Video& video = entry.video.value();
    track->pixel_width = video.pixel_width.value();
    track->pixel_height = video.pixel_height.value();
    track->display_width = video.display_width.is_present() ? video.display_width.value()
                                                            : track->pixel_width;
    track->display_height = video.display_height.is_present() ? video.display_height.value()
                                                              : track->pixel_height;
    if (video.frame_rate.is_present()) {
      track->frame_rate = video.frame_rate.value();
      if (!std::isfinite(track->frame_rate) || track->frame_rate <= 0) return false;
    }
    if (track->display_width > kMaxIntValue || track->display_height > kMaxIntValue) {
      return false;
    }
  }
  return true;
}

// The lacing bits of a block's flags byte.
constexpr uint8_t kLacingMask = 0x06;
constexpr uint8_t kXiphLacing = 0x02;
constexpr uint8_t kFixedLacing = 0x04;
constexpr uint8_t kEbmlLacing = 0x06;
// A block header's bytes before its lace sizes at most: an 8-byte track
// number, the 2-byte timecode, the flags and the frame count.
constexpr uint64_t kMaxBlockHeaderStart = 12;
// The bytes of one EBML lace size at most.
constexpr uint64_t kMaxEbmlLaceSizeBytes = 8;
constexpr uint64_t kMaxLacedFrames = 256;

// The longest header a block of `body_size` bytes can have: Xiph lacing
// spends a byte per 255 bytes of frame and one more per frame, EBML
// lacing at most 8 bytes per frame.
uint64_t MaxBlockHeaderLength(uint64_t body_size) {
  return kMaxBlockHeaderStart +
         std::max(body_size / 255 + kMaxLacedFrames, kMaxEbmlLaceSizeBytes * kMaxLacedFrames);
}

// Reads bytes of a block header in order; every read fails past its end.
class HeaderBytes {
 public:
  HeaderBytes(const uint8_t* bytes, uint64_t length) : bytes_(bytes), length_(length) {}

  uint64_t consumed() const { return position_; }

  bool Byte(uint8_t* value) {
    if (position_ >= length_) return false;
    *value = bytes_[position_++];
    return true;
  }

  // An EBML variable-size integer: its value without the length marker,
  // and its length in bytes.
  bool VarInt(uint64_t* value, int* length) {
    uint8_t first = 0;
    if (!Byte(&first) || first == 0) return false;
    *length = 1;
    while ((first & (0x80 >> (*length - 1))) == 0) ++*length;
    *value = first & (0xFF >> *length);
    for (int i = 1; i < *length; ++i) {
      uint8_t next = 0;
      if (!Byte(&next)) return false;
      *value = (*value << 8) | next;
    }
    return true;
  }

 private:
  const uint8_t* bytes_;
  const uint64_t length_;
  uint64_t position_ = 0;
};

// The frames of a laced block from its own bytes: `bytes` holds the first
// `available` bytes of the block's body, which starts at file offset
// `body_start` and ends at `body_end`. The frames follow the header back to
// back up to the body's end. *sizes_start gets the offset of the lace sizes
// (after the frame count). False when the header does not parse within the
// bytes, or gives sizes that do not fill the body.
bool ParseBlockFrames(const uint8_t* block, uint64_t available, uint64_t body_start,
                      uint64_t body_end, uint64_t* sizes_start, std::vector<WebMFrame>* frames) {
  HeaderBytes bytes(block, available);
  uint64_t track = 0;
  int length = 0;
  uint8_t timecode[2] = {0, 0};
  uint8_t flags = 0;
  uint8_t count_minus_one = 0;
  if (!bytes.VarInt(&track, &length) || !bytes.Byte(&timecode[0]) || !bytes.Byte(&timecode[1]) ||
      !bytes.Byte(&flags) || (flags & kLacingMask) == 0 || !bytes.Byte(&count_minus_one)) {
    return false;
  }
  *sizes_start = body_start + bytes.consumed();
  const uint64_t count = uint64_t{count_minus_one} + 1;
  const uint8_t lacing = flags & kLacingMask;
  std::vector<uint64_t> sizes;  // all but the last frame's
  if (lacing == kXiphLacing) {
    for (uint64_t i = 0; i + 1 < count; ++i) {
      uint64_t size = 0;
      uint8_t byte = 255;
      while (byte == 255) {
        if (!bytes.Byte(&byte)) return false;
        size += byte;
      }
      sizes.push_back(size);
    }
  } else if (lacing == kEbmlLacing && count > 1) {
    uint64_t size = 0;
    if (!bytes.VarInt(&size, &length)) return false;
    sizes.push_back(size);
    for (uint64_t i = 1; i + 1 < count; ++i) {
      uint64_t coded = 0;
      if (!bytes.VarInt(&coded, &length)) return false;
      // A signed difference to the previous size, stored with a bias.
      const int64_t bias = (int64_t{1} << (7 * length - 1)) - 1;
      const __int128 next = static_cast<__int128>(size) + static_cast<__int128>(coded) - bias;
      if (next < 0 || next > static_cast<__int128>(body_end - body_start)) return false;
      size = static_cast<uint64_t>(next);
      sizes.push_back(size);
    }
  }
  const uint64_t first_frame = body_start + bytes.consumed();
  if (first_frame > body_end) return false;
  uint64_t remaining = body_end - first_frame;
  if (lacing == kFixedLacing) {
    if (remaining % count != 0) return false;
    sizes.assign(count - 1, remaining / count);
  }
  frames->clear();
  uint64_t position = first_frame;
  for (uint64_t size : sizes) {
    if (size > remaining) return false;
    frames->push_back({position, size});
    position += size;
    remaining -= size;
  }
  frames->push_back({position, remaining});
  return true;
}

// An element's ID in hex, as the format's tables list it.
std::string HexId(Id id) {
  char text[9];
  snprintf(text, sizeof(text), "%X", static_cast<unsigned>(id));
  return text;
}

// The elements whose whole value ends up in memory: the strings and binary
// values the parser stores, and the blocks, whose frames the demuxer reads.
// Masters are walked child by child; Void, unknown elements and frames the
// parser passes over are skipped without being held.
bool IsHeldInMemory(Id id) {
  switch (id) {
    case Id::kDocType:
    case Id::kSeekId:
    case Id::kTitle:
    case Id::kMuxingApp:
    case Id::kWritingApp:
    case Id::kSimpleBlock:
    case Id::kBlock:
    case Id::kBlockAdditional:
    case Id::kName:
    case Id::kLanguage:
    case Id::kCodecId:
    case Id::kCodecPrivate:
    case Id::kCodecName:
    case Id::kProjectionPrivate:
    case Id::kContentEncKeyId:
    case Id::kChapterStringUid:
    case Id::kChapString:
    case Id::kChapLanguage:
    case Id::kChapCountry:
    case Id::kTargetType:
    case Id::kTagName:
    case Id::kTagLanguage:
    case Id::kTagString:
    case Id::kTagBinary:
      return true;
    default:
      return false;
  }
}

// Where each element that is still open ends, to refuse an element whose
// declared size runs past the end of the file or of its parent before the
// parser allocates that size for its value. Elements are told in file
// order, so every element that ends at or before the start of the next one
// is closed by then; a leaf is closed by its next sibling.
// An element held in memory and larger than kMaxWebMValueBytes is refused
// too, and so is one that takes the values held in this parse past
// kMaxWebMHeldBytes, with the reason in *failure when one is given.
class ElementBounds {
 public:
  explicit ElementBounds(uint64_t file_length, std::string* failure = nullptr)
      : file_length_(file_length), failure_(failure) {}

  // False when the element does not fit in the file or its parent, or is
  // held in memory and too large.
  bool Open(const ElementMetadata& metadata) {
    if (IsHeldInMemory(metadata.id) && metadata.size > kMaxWebMValueBytes) {
      if (failure_ != nullptr) {
        *failure_ = "element 0x" + HexId(metadata.id) + " at " +
                    std::to_string(metadata.position) + " holds " +
                    (metadata.size == webm::kUnknownElementSize ? std::string("an unknown size")
                                                                : std::to_string(metadata.size)) +
                    " bytes, more than the " + std::to_string(kMaxWebMValueBytes) +
                    " read into memory at most";
      }
      return false;
    }
    // Blocks are read a frame at a time, not held.
    if (IsHeldInMemory(metadata.id) && metadata.id != Id::kSimpleBlock &&
        metadata.id != Id::kBlock) {
      held_bytes_ += metadata.size;  // each at most kMaxWebMValueBytes
      if (held_bytes_ > kMaxWebMHeldBytes) {
        if (failure_ != nullptr) {
          *failure_ = "element 0x" + HexId(metadata.id) + " at " +
                      std::to_string(metadata.position) + " brings the values read to " +
                      std::to_string(held_bytes_) + " bytes, more than the " +
                      std::to_string(kMaxWebMHeldBytes) + " held at most";
        }
        return false;
      }
    }
    while (!ends_.empty() && ends_.back() <= metadata.position) ends_.pop_back();
    const uint64_t limit = ends_.empty() ? file_length_ : ends_.back();
    if (metadata.position > limit || metadata.header_size > limit - metadata.position) {
      return false;
    }
    // An element of unknown size ends with its parent at the latest, whose
    // end already bounds its children.
    if (metadata.size == webm::kUnknownElementSize) return true;
    const uint64_t body_start = metadata.position + metadata.header_size;
    if (metadata.size > limit - body_start) return false;
    ends_.push_back(body_start + metadata.size);
    return true;
  }

 private:
  const uint64_t file_length_;
  std::string* const failure_;
  std::vector<uint64_t> ends_;
  uint64_t held_bytes_ = 0;
};

// Reads the EBML header and stops where the segment begins.
class HeaderCallback : public webm::Callback {
 public:
  explicit HeaderCallback(uint64_t file_length) : bounds_(file_length) {}

  uint64_t segment_position() const { return segment_position_; }

  Status OnElementBegin(const ElementMetadata& metadata, Action* action) override {
    *action = Action::kRead;
    // The segment's own size is checked when it is read.
    if (metadata.id != Id::kSegment && !bounds_.Open(metadata)) return StopInvalid();
    if (!header_seen_) {
      if (metadata.id != Id::kEbml) return StopInvalid();
      header_seen_ = true;
      return Continue();
    }
    if (metadata.id == Id::kSegment) {
      if (!header_valid_) return StopInvalid();
      segment_position_ = metadata.position;
      return StopDone();
    }
    return Continue();
  }

  Status OnEbml(const ElementMetadata&, const webm::Ebml& ebml) override {
    const std::string& doc_type = ebml.doc_type.value();
    header_valid_ = (doc_type == "webm" || doc_type == "matroska") &&
                    ebml.ebml_read_version.value() == 1 &&
                    ebml.ebml_max_id_length.value() <= 4 &&
                    ebml.ebml_max_size_length.value() <= 8 &&
                    ebml.doc_type_read_version.value() >= 1 &&
                    ebml.doc_type_read_version.value() <= 2;
    return header_valid_ ? Continue() : StopInvalid();
  }

 private:
  ElementBounds bounds_;
  bool header_seen_ = false;
  bool header_valid_ = false;
  uint64_t segment_position_ = 0;
};

// Checks that a segment element starts at the reader's position.
class SegmentHeaderCallback : public webm::Callback {
 public:
  explicit SegmentHeaderCallback(uint64_t file_length) : bounds_(file_length) {}

  Status OnElementBegin(const ElementMetadata& element, Action* action) override {
    *action = Action::kRead;
    return element.id == Id::kSegment && bounds_.Open(element) ? StopDone() : StopInvalid();
  }

 private:
  ElementBounds bounds_;
};

}  // namespace

const WebMBlockEntry* WebMBlockEntry::EndOfStream() {
  static const WebMBlockEntry* const kEndOfStream = new WebMBlockEntry();
  return kEndOfStream;
}

long WebMCluster::GetFirst(const WebMBlockEntry** entry) const {
  *entry = nullptr;
  if (EOS()) return kWebMOk;
  if (!loaded_) {
    const long status = segment_->LoadEntries(*this);
    if (status != kWebMOk) return status;
  }
  if (!entries_.empty()) *entry = &entries_.front();
  return kWebMOk;
}

long WebMCluster::GetNext(const WebMBlockEntry* current, const WebMBlockEntry** next) const {
  *next = nullptr;
  if (EOS() || current == nullptr || entries_.empty()) return kWebMInvalidFile;
  if (current < &entries_.front() || current > &entries_.back()) return kWebMInvalidFile;
  if (current != &entries_.back()) *next = current + 1;
  return kWebMOk;
}

void WebMCluster::ReleaseEntries() const {
  std::vector<WebMBlockEntry>().swap(entries_);
  loaded_ = false;
}

long ParseEbmlHeader(WebMFileReader* reader, uint64_t* segment_position) {
  if (reader == nullptr || !reader->Seek(0)) return kWebMReadFailed;
  HeaderCallback callback(reader->length());
  webm::WebmParser parser;
  const Status status = parser.Feed(&callback, reader);
  if (status.code != kStopDone) {
    return status.code == Status::kEndOfFile ? kWebMReadFailed : kWebMInvalidFile;
  }
  *segment_position = callback.segment_position();
  return kWebMOk;
}

// Gathers information, tracks and the cluster index. Clusters of known
// size are skipped whole once their timecode is known; in clusters of
// unknown size (live recordings) only the blocks are skipped.
class WebMSegment::LoadCallback : public webm::Callback {
 public:
  LoadCallback(WebMSegment* segment, uint64_t file_length)
      : segment_(segment), bounds_(file_length, &segment->failure_) {}

  Status OnElementBegin(const ElementMetadata& metadata, Action* action) override {
    *action = Action::kRead;
    if (!bounds_.Open(metadata)) return StopInvalid();
    switch (metadata.id) {
      case Id::kCluster:
        cluster_has_blocks_ = false;
        return Continue();
      case Id::kSimpleBlock:
      case Id::kBlockGroup:
        // Told before the cluster's OnClusterBegin.
        cluster_has_blocks_ = true;
        return Continue();
      case Id::kTrackEntry:
        content_encodings_ = 0;
        return Continue();
      case Id::kContentEncoding:
        if (++content_encodings_ > kMaxWebMContentEncodings) {
          segment_->failure_ = "the content encoding at " + std::to_string(metadata.position) +
                               " makes more than the " +
                               std::to_string(kMaxWebMContentEncodings) +
                               " a track entry holds at most";
          return StopInvalid();
        }
        return Continue();
      case Id::kSegment:
        // Only the first segment of a file is read.
        return metadata.position == segment_->position_ ? Continue() : StopDone();
      case Id::kSeekHead:
      case Id::kCues:
      case Id::kChapters:
      case Id::kTags:
        // The cluster index replaces the cues; the rest is not needed.
        *action = Action::kSkip;
        return Continue();
      default:
        return Continue();
    }
  }

  Status OnInfo(const ElementMetadata&, const webm::Info& info) override {
    const uint64_t scale = info.timecode_scale.value();
    if (scale == 0) return StopInvalid();
    segment_->timecode_scale_ = scale;
    segment_->duration_ns_ = -1;
    if (info.duration.is_present()) {
      const double ns = info.duration.value() * static_cast<double>(scale);
      // Outside this range the file's duration counts as absent.
      if (ns >= 0 && ns <= static_cast<double>(kWebMMaxTimeNs)) {
        segment_->duration_ns_ = static_cast<int64_t>(ns);
      }
    }
    return Continue();
  }

  Status OnTrackEntry(const ElementMetadata&, const webm::TrackEntry& entry) override {
    WebMTrack track;
    if (!ConvertTrack(entry, &track)) return StopInvalid();
    // Only the first track of each type the shell reads is used; a file can
    // hold millions of entries of a few bytes each.
    if (track.type != kWebMTrackTypeAudio && track.type != kWebMTrackTypeVideo) {
      return Continue();
    }
    for (const WebMTrack& kept : segment_->tracks_) {
      if (kept.type == track.type) return Continue();
    }
    segment_->tracks_.push_back(std::move(track));
    return Continue();
  }

  Status OnClusterBegin(const ElementMetadata& metadata, const webm::Cluster& cluster,
                        Action* action) override {
    *action = metadata.size == webm::kUnknownElementSize ? Action::kRead : Action::kSkip;
    // A cluster without blocks holds nothing to index; the index stays
    // proportional to the clusters that hold audio or video.
    if (!cluster_has_blocks_) return Continue();
    // Blocks are timed from their cluster's time, which must be given.
    if (!cluster.timecode.is_present()) return StopInvalid();
    const uint64_t timecode = cluster.timecode.value();
    int64_t time_ns = 0;
    if (timecode > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ||
        !TimecodeToNs(static_cast<int64_t>(timecode), 0, segment_->timecode_scale_, &time_ns)) {
      return StopInvalid();
    }
    auto& clusters = segment_->clusters_;
    if (clusters.size() >= kMaxWebMClusters) {
      segment_->failure_ = "more than " + std::to_string(kMaxWebMClusters) + " clusters";
      return StopInvalid();
    }
    clusters.push_back(std::unique_ptr<WebMCluster>(
        new WebMCluster(segment_, clusters.size(), metadata.position, time_ns)));
    return Continue();
  }

  Status OnSimpleBlockBegin(const ElementMetadata&, const webm::SimpleBlock&,
                            Action* action) override {
    *action = Action::kSkip;
    return Continue();
  }

  Status OnBlockGroupBegin(const ElementMetadata&, Action* action) override {
    *action = Action::kSkip;
    return Continue();
  }

  // Data after the segment (another segment, or padding) is not read.
  Status OnSegmentEnd(const ElementMetadata&) override { return StopDone(); }

 private:
  WebMSegment* segment_;
  ElementBounds bounds_;
  bool cluster_has_blocks_ = false;
  size_t content_encodings_ = 0;  // in the current track entry
};

// Collects the blocks of one cluster and stops at its end.
class WebMSegment::ClusterCallback : public webm::Callback {
 public:
  ClusterCallback(const WebMCluster& cluster, WebMFileReader* reader, uint64_t timecode_scale,
                  std::vector<WebMBlockEntry>* entries, std::string* failure)
      : cluster_(cluster), reader_(reader), timecode_scale_(timecode_scale),
        bounds_(reader->length(), failure), entries_(entries), failure_(failure) {}

  Status OnElementBegin(const ElementMetadata& metadata, Action* action) override {
    *action = Action::kRead;
    if (!bounds_.Open(metadata)) return StopInvalid();
    // A cluster of unknown size ends where the next one starts.
    if (metadata.id == Id::kCluster && metadata.position != cluster_.position()) {
      return StopDone();
    }
    switch (metadata.id) {
      case Id::kBlockGroup:
      case Id::kReferenceBlock:
      case Id::kBlockMore:
      case Id::kTimeSlice:
        if (++group_elements_ > kMaxWebMGroupElementsPerCluster) {
          *failure_ = "the cluster at " + std::to_string(cluster_.position()) +
                      " holds more than " + std::to_string(kMaxWebMGroupElementsPerCluster) +
                      " elements of block groups";
          return StopInvalid();
        }
        return Continue();
      default:
        return Continue();
    }
  }

  Status OnClusterBegin(const ElementMetadata&, const webm::Cluster& cluster,
                        Action* action) override {
    *action = Action::kRead;
    const uint64_t timecode = cluster.timecode.value();
    if (timecode > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return StopInvalid();
    }
    timecode_ = static_cast<int64_t>(timecode);
    return Continue();
  }

  // A skipped block has no end callback: a SimpleBlock is complete at its
  // start, a BlockGroup's block when the group ends.
  Status OnSimpleBlockBegin(const ElementMetadata& metadata, const webm::SimpleBlock& block,
                            Action* action) override {
    const Status status = StartBlock(metadata, block, block.is_key_frame, action);
    FinishBlock();
    return status;
  }

  Status OnBlockBegin(const ElementMetadata& metadata, const webm::Block& block,
                      Action* action) override {
    return StartBlock(metadata, block, true, action);
  }

  Status OnBlockGroupEnd(const ElementMetadata&, const webm::BlockGroup& group) override {
    pending_.key = group.references.empty();
    if (group.discard_padding.value() > 0) {
      pending_.discard_padding_ns = group.discard_padding.value();
    }
    FinishBlock();
    return Continue();
  }

  Status OnClusterEnd(const ElementMetadata&, const webm::Cluster&) override {
    return StopDone();
  }

 private:
  // The parser has read the block's track number, timecode and flags, and
  // for a laced block its frame count; the reader stands after them. The
  // frames are found here, from the block's own bytes, and the parser skips
  // the rest of the block.
  Status StartBlock(const ElementMetadata& element, const webm::Block& block, bool key,
                    Action* action) {
    *action = Action::kSkip;
    pending_ = WebMBlock();
    in_block_ = false;
    if (entries_->size() >= kMaxWebMBlocksPerCluster) {
      *failure_ = "the cluster at " + std::to_string(cluster_.position()) + " holds more than " +
                  std::to_string(kMaxWebMBlocksPerCluster) + " blocks";
      return StopInvalid();
    }
    pending_.track_number = block.track_number;
    pending_.key = key;
    if (element.size == webm::kUnknownElementSize ||
        !TimecodeToNs(timecode_, block.timecode, timecode_scale_, &pending_.time_ns)) {
      return StopInvalid();
    }
    // The element lies within the file: its bounds were checked when it began.
    const uint64_t body_start = element.position + element.header_size;
    const uint64_t body_end = body_start + element.size;
    const uint64_t position = reader_->Position();
    if (position < body_start || position > body_end) return StopInvalid();
    if (block.lacing == webm::Lacing::kNone) {
      pending_.frames.push_back({position, body_end - position});
    } else if (!ReadLacedFrames(body_start, body_end, position, block.num_frames)) {
      return StopInvalid();
    }
    // Empty frames hold no media (an empty frame is the demuxer's end of
    // stream mark); a block of nothing but them is left out.
    auto& frames = pending_.frames;
    frames.erase(std::remove_if(frames.begin(), frames.end(),
                                [](const WebMFrame& frame) { return frame.length == 0; }),
                 frames.end());
    in_block_ = !frames.empty();
    return Continue();
  }

  // Lays out a laced block's frames from its lace sizes, read from the
  // file; the parser must have read as far as the sizes' start, and as
  // many frames. The reader is put back where the parser left it.
  bool ReadLacedFrames(uint64_t body_start, uint64_t body_end, uint64_t parser_position,
                       int parser_frames) {
    const uint64_t length =
        std::min(body_end - body_start, MaxBlockHeaderLength(body_end - body_start));
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    uint64_t sizes_start = 0;
    return reader_->ReadAt(body_start, length, bytes.data()) &&
           reader_->Seek(parser_position) &&
           ParseBlockFrames(bytes.data(), length, body_start, body_end, &sizes_start,
                            &pending_.frames) &&
           sizes_start == parser_position &&
           pending_.frames.size() == static_cast<size_t>(parser_frames);
  }

  void FinishBlock() {
    if (in_block_) entries_->emplace_back(std::move(pending_));
    in_block_ = false;
  }

  const WebMCluster& cluster_;
  WebMFileReader* const reader_;
  const uint64_t timecode_scale_;
  ElementBounds bounds_;
  std::vector<WebMBlockEntry>* entries_;
  std::string* const failure_;
  int64_t timecode_ = 0;
  size_t group_elements_ = 0;
  // The block being parsed; it joins the entries once the block ends.
  WebMBlock pending_;
  bool in_block_ = false;
};

WebMSegment::WebMSegment(WebMFileReader* reader, uint64_t position)
    : reader_(reader), position_(position) {}

WebMSegment::~WebMSegment() = default;

long WebMSegment::CreateInstance(WebMFileReader* reader, uint64_t position,
                                 std::unique_ptr<WebMSegment>* segment) {
  if (reader == nullptr || segment == nullptr) return kWebMInvalidFile;
  if (!reader->Seek(position)) return kWebMReadFailed;
  SegmentHeaderCallback callback(reader->length());
  webm::WebmParser parser;
  parser.DidSeek();
  const Status status = parser.Feed(&callback, reader);
  if (status.code != kStopDone) {
    return status.code == Status::kEndOfFile ? kWebMReadFailed : kWebMInvalidFile;
  }
  segment->reset(new WebMSegment(reader, position));
  return kWebMOk;
}

long WebMSegment::Load() {
  if (loaded_) return kWebMOk;
  failure_.clear();
  if (!reader_->Seek(position_)) return kWebMReadFailed;
  LoadCallback callback(this, reader_->length());
  webm::WebmParser parser;
  parser.DidSeek();
  const long result = FeedResult(parser.Feed(&callback, reader_));
  if (result != kWebMOk) {
    tracks_.clear();
    clusters_.clear();
    return result;
  }
  loaded_ = true;
  return kWebMOk;
}

const WebMCluster* WebMSegment::GetFirst() const {
  return clusters_.empty() ? &eos_cluster_ : clusters_.front().get();
}

const WebMCluster* WebMSegment::GetNext(const WebMCluster* cluster) const {
  if (cluster == nullptr || cluster->EOS()) return &eos_cluster_;
  const size_t next = cluster->index_ + 1;
  return next < clusters_.size() ? clusters_[next].get() : &eos_cluster_;
}

const WebMCluster* WebMSegment::FindCluster(int64_t time_ns) const {
  if (clusters_.empty()) return &eos_cluster_;
  // The first cluster whose time is after time_ns; the one before it is
  // the answer.
  const auto after = std::upper_bound(
      clusters_.begin(), clusters_.end(), time_ns,
      [](int64_t time, const std::unique_ptr<WebMCluster>& cluster) {
        return time < cluster->time_ns();
      });
  if (after == clusters_.begin()) return clusters_.front().get();
  return (after - 1)->get();
}

long WebMSegment::LoadEntries(const WebMCluster& cluster) {
  cluster.entries_.clear();
  failure_.clear();
  if (!reader_->Seek(cluster.position())) return kWebMReadFailed;
  ClusterCallback callback(cluster, reader_, timecode_scale_, &cluster.entries_, &failure_);
  webm::WebmParser parser;
  parser.DidSeek();
  const long result = FeedResult(parser.Feed(&callback, reader_));
  if (result != kWebMOk) {
    cluster.entries_.clear();
    return result;
  }
  cluster.loaded_ = true;
  return kWebMOk;
}

}  // namespace audio_video
}  // namespace lwv_shell
