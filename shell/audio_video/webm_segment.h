// The parts of a WebM (Matroska) file that the demuxer walks: the segment
// with its facts and tracks, its clusters in file order, each cluster's
// block entries and each block's frames, built on libwebm's callback parser.
//
// Loading a segment reads the segment information and the tracks and makes
// an index of every cluster (position and time); the blocks of a cluster
// are parsed when the cluster is first asked for its entries, and only the
// frames' positions are kept: the bytes are read one frame at a time through
// ReadFrame. A file that ends inside an element, or whose elements do not
// parse, fails to load; so does a cluster whose blocks do not parse. An
// element whose declared size runs past the end of the file or of its
// parent is refused when it begins, before the parser allocates room for
// its value; so is a value read into memory, or a block, larger than
// kMaxWebMValueBytes, and a parse whose values together pass
// kMaxWebMHeldBytes. Clusters without blocks are left out of the index; a
// cluster with blocks must give its time. A segment of more than
// kMaxWebMClusters clusters with blocks fails to load, a cluster of more
// than kMaxWebMBlocksPerCluster blocks, or kMaxWebMGroupElementsPerCluster
// elements of block groups, fails to parse; a track entry of more than
// kMaxWebMContentEncodings content encodings fails the load. Of the tracks, only
// the first audio and the first video track are kept.
//
// Times are nanoseconds from the segment's start: element timecodes times
// the segment's timecode scale. A block or cluster time, or a duration, past
// kWebMMaxTimeNs either way makes the file malformed (a duration that large
// counts as absent), so that sums and differences of such times and of
// media lengths stay within 64 bits wherever they are used.
//
// A block's frames are found from its own bytes: an unlaced block's frame
// runs from its header to its end; a laced block's frames from its lace
// header (Xiph, fixed size or EBML), read from the file, which must agree
// with the parser's reading of the block's header and frame count and give
// frames that fill the block to its end, else the cluster is malformed.
// Empty frames are left out, and so are blocks of nothing else. Results that can fail are kWebMOk or one of
// the negative kWebM... codes; nothing is logged here (the demuxer says
// what failed for which file).
//
// Objects are used by one thread at a time and live as long as their
// segment; the segment needs its reader for its whole life.

#ifndef SHELL_AUDIO_VIDEO_WEBM_SEGMENT_H_
#define SHELL_AUDIO_VIDEO_WEBM_SEGMENT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lwv_shell {
namespace audio_video {

class WebMFileReader;
class WebMSegment;

constexpr long kWebMOk = 0;
// The file ended inside an element, or could not be read.
constexpr long kWebMReadFailed = -1;
// The bytes are not the WebM this code reads.
constexpr long kWebMInvalidFile = -2;

// 2^61 ns, about 73 years.
constexpr int64_t kWebMMaxTimeNs = int64_t{1} << 61;

// The largest string or binary value (such as CodecPrivate or
// BlockAdditional), and the largest block, that is read into memory. Sizes
// come from the file, and a sparse file claims gigabytes in a few bytes on
// disk. Real values are far smaller: an Opus packet is at most about 61 KB,
// codec private data a few KB, a 4K video key frame a few MB.
constexpr uint64_t kMaxWebMValueBytes = uint64_t{16} << 20;

// The most bytes of such values one parse (the segment's load, or one
// cluster's) holds together. The parser keeps every repeated child of an
// element until the element ends (the key IDs of a track's content
// encodings, the BlockAdditionals of a block group), so values each under
// kMaxWebMValueBytes still add up to gigabytes. Real files hold a few KB.
constexpr uint64_t kMaxWebMHeldBytes = uint64_t{64} << 20;

// The most blocks a cluster's entries hold (about 100 bytes each, for as
// little as 7 bytes of file). A cluster spanning the whole 65.5 s of a
// block's 16-bit timecode at the usual 1 ms scale, with 2.5 ms Opus frames
// and 120 fps video, holds 34,078.
constexpr size_t kMaxWebMBlocksPerCluster = 65536;

// The most BlockGroup, ReferenceBlock, BlockMore and TimeSlice elements a
// cluster holds. The parser keeps each until the cluster ends (up to 176
// bytes each, for 2 bytes of file), whether or not it gives a block. Real
// groups hold a block and a reference or two.
constexpr size_t kMaxWebMGroupElementsPerCluster = 4 * kMaxWebMBlocksPerCluster;

// The most ContentEncoding elements a track entry holds. The parser keeps
// each until the entry ends (136 bytes each, for 3 bytes of file); a real
// track has at most one for compression and one for encryption.
constexpr size_t kMaxWebMContentEncodings = 16;

// The most clusters the index holds (about 100 bytes each, for as little as
// 14 bytes of file): a 24-hour recording cut into 1-second clusters has
// 86,400.
constexpr size_t kMaxWebMClusters = size_t{1} << 20;

// The Matroska track types the shell looks for.
constexpr uint64_t kWebMTrackTypeVideo = 1;
constexpr uint64_t kWebMTrackTypeAudio = 2;

// Where the bytes of one frame lie in the file.
struct WebMFrame {
  uint64_t position = 0;
  uint64_t length = 0;
};

// One SimpleBlock, or the Block of a BlockGroup, with its laced frames.
struct WebMBlock {
  uint64_t track_number = 0;
  int64_t time_ns = 0;  // (cluster timecode + block timecode) x timecode scale
  // SimpleBlock: its key flag; BlockGroup: it refers to no other block.
  bool key = false;
  // BlockGroup: nanoseconds of decoded audio at the block's end that are
  // padding, not media (DiscardPadding); 0 when none.
  int64_t discard_padding_ns = 0;
  std::vector<WebMFrame> frames;
};

// One entry of a cluster. The end-of-stream entry has no block.
class WebMBlockEntry {
 public:
  WebMBlockEntry() = default;
  explicit WebMBlockEntry(WebMBlock block) : block_(std::move(block)), eos_(false) {}

  // The shared end-of-stream entry.
  static const WebMBlockEntry* EndOfStream();

  bool EOS() const { return eos_; }
  // Null for the end-of-stream entry.
  const WebMBlock* GetBlock() const { return eos_ ? nullptr : &block_; }

 private:
  WebMBlock block_;
  bool eos_ = true;
};

class WebMCluster {
 public:
  // The end-of-stream cluster, which has no entries.
  WebMCluster() = default;

  bool EOS() const { return segment_ == nullptr; }
  uint64_t position() const { return position_; }
  int64_t time_ns() const { return time_ns_; }

  // The cluster's first entry, parsing its blocks on first use; *entry is
  // null for a cluster without blocks and for the end-of-stream cluster.
  long GetFirst(const WebMBlockEntry** entry) const;

  // The entry after `current` (one of this cluster's); null after the last.
  long GetNext(const WebMBlockEntry* current, const WebMBlockEntry** next) const;

  // Frees the parsed entries; they are parsed again when asked for. Entries
  // handed out before are invalid afterwards.
  void ReleaseEntries() const;

 private:
  friend class WebMSegment;
  WebMCluster(WebMSegment* segment, size_t index, uint64_t position, int64_t time_ns)
      : segment_(segment), index_(index), position_(position), time_ns_(time_ns) {}

  WebMSegment* segment_ = nullptr;
  size_t index_ = 0;
  uint64_t position_ = 0;
  int64_t time_ns_ = 0;
  // Parsed on first use, as the demuxer reaches the cluster.
  mutable std::vector<WebMBlockEntry> entries_;
  mutable bool loaded_ = false;
};

// One track entry. Audio and video values hold the file's value, or the
// Matroska default when the file gives none (8000 Hz, 1 channel, bit depth
// 0, frame rate 0, sizes 0).
struct WebMTrack {
  uint64_t number = 0;
  uint64_t type = 0;
  std::string codec_id;
  std::string codec_private;
  double sampling_frequency = 8000.0;
  uint64_t channels = 1;
  uint64_t bit_depth = 0;
  double frame_rate = 0.0;
  uint64_t pixel_width = 0;
  uint64_t pixel_height = 0;
  // The display size, or the pixel size when the file stores none.
  uint64_t display_width = 0;
  uint64_t display_height = 0;
};

// Reads the EBML header at the start of the file: it must announce a
// "webm" or "matroska" document this parser can read, and be followed by a
// segment, whose position goes to *segment_position.
long ParseEbmlHeader(WebMFileReader* reader, uint64_t* segment_position);

class WebMSegment {
 public:
  // A segment whose element starts at `position`; reads the element's
  // header. kWebMInvalidFile when no segment starts there.
  static long CreateInstance(WebMFileReader* reader, uint64_t position,
                             std::unique_ptr<WebMSegment>* segment);

  ~WebMSegment();
  WebMSegment(const WebMSegment&) = delete;
  WebMSegment& operator=(const WebMSegment&) = delete;

  // Reads the whole segment once: information, tracks and the cluster
  // index. A second call does nothing.
  long Load();

  // The duration in nanoseconds, or -1 when the file gives none (or one
  // that is negative or out of range).
  int64_t GetDuration() const { return duration_ns_; }

  // The first audio and the first video track, in file order; the tracks
  // of other types, and those after the first of their type, are checked
  // but not kept.
  const std::vector<WebMTrack>& tracks() const { return tracks_; }

  // The first cluster; the end-of-stream cluster when there is none.
  const WebMCluster* GetFirst() const;
  // The cluster after `cluster`; the end-of-stream cluster after the last.
  const WebMCluster* GetNext(const WebMCluster* cluster) const;
  // The last cluster that starts at or before time_ns (the first when
  // time_ns is before every cluster); end-of-stream without clusters.
  const WebMCluster* FindCluster(int64_t time_ns) const;

  // Why the last Load or parse of a cluster failed when it went past one of
  // this parser's limits on memory; empty otherwise.
  const std::string& failure() const { return failure_; }

 private:
  friend class WebMCluster;
  class LoadCallback;
  class ClusterCallback;

  WebMSegment(WebMFileReader* reader, uint64_t position);

  // Parses the blocks of `cluster` into its entries.
  long LoadEntries(const WebMCluster& cluster);

  WebMFileReader* reader_;
  uint64_t position_;
  bool loaded_ = false;
  uint64_t timecode_scale_ = 1000000;
  int64_t duration_ns_ = -1;
  std::vector<WebMTrack> tracks_;
  std::vector<std::unique_ptr<WebMCluster>> clusters_;
  WebMCluster eos_cluster_;
  std::string failure_;
};

}  // namespace audio_video
}  // namespace lwv_shell

#endif  // SHELL_AUDIO_VIDEO_WEBM_SEGMENT_H_
