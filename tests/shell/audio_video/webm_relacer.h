// Rewrites a WebM file so that its blocks carry several frames (lacing),
// which ffmpeg's muxer never does: runs of SimpleBlocks of one track in a
// cluster become one laced SimpleBlock with the time of the run's first
// block. The Cues and the SeekHead are dropped (their positions would be
// stale), and the segment and clusters get 8-byte sizes. Enough of EBML
// for the files ffmpeg writes; a test helper, not a general muxer.

#ifndef TESTS_SHELL_AUDIO_VIDEO_WEBM_RELACER_H_
#define TESTS_SHELL_AUDIO_VIDEO_WEBM_RELACER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace lwv_test {

enum class Lacing { kXiph = 0x02, kFixed = 0x04, kEbml = 0x06 };

struct RelaceOptions {
  Lacing lacing = Lacing::kXiph;
  int frames_per_block = 3;
  // An empty frame before each block's frames (not with fixed lacing).
  bool empty_first_frame = false;
};

namespace relacer_internal {

constexpr uint32_t kSegmentId = 0x18538067;
constexpr uint32_t kSeekHeadId = 0x114D9B74;
constexpr uint32_t kCuesId = 0x1C53BB6B;
constexpr uint32_t kClusterId = 0x1F43B675;
constexpr uint32_t kSimpleBlockId = 0xA3;

struct Element {
  uint32_t id = 0;
  size_t header_size = 0;
  size_t size = 0;
};

// The element at `pos`; false past the end or for an unknown size.
inline bool ReadElement(const std::string& data, size_t pos, Element* element) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(data[i]); };
  if (pos >= data.size()) return false;
  int id_length = 1;
  while (id_length <= 4 && !(byte(pos) & (0x80 >> (id_length - 1)))) ++id_length;
  if (id_length > 4 || pos + id_length >= data.size()) return false;
  element->id = 0;
  for (int i = 0; i < id_length; ++i) element->id = (element->id << 8) | byte(pos + i);
  const size_t size_pos = pos + id_length;
  int size_length = 1;
  while (size_length <= 8 && !(byte(size_pos) & (0x80 >> (size_length - 1)))) ++size_length;
  if (size_length > 8 || size_pos + size_length > data.size()) return false;
  uint64_t size = byte(size_pos) & (0xFF >> size_length);
  bool unknown = size == (0xFFu >> size_length);
  for (int i = 1; i < size_length; ++i) {
    size = (size << 8) | byte(size_pos + i);
    unknown = unknown && byte(size_pos + i) == 0xFF;
  }
  if (unknown) return false;
  element->header_size = static_cast<size_t>(id_length + size_length);
  element->size = static_cast<size_t>(size);
  return pos + element->header_size + element->size <= data.size();
}

inline std::string IdBytes(uint32_t id) {
  std::string bytes;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!bytes.empty() || (id >> shift) != 0) bytes.push_back(static_cast<char>(id >> shift));
  }
  return bytes;
}

inline std::string ElementBytes(uint32_t id, const std::string& body) {
  std::string bytes = IdBytes(id);
  bytes.push_back(0x01);  // an 8-byte size
  for (int shift = 48; shift >= 0; shift -= 8) {
    bytes.push_back(static_cast<char>(static_cast<uint64_t>(body.size()) >> shift));
  }
  return bytes + body;
}

// A big-endian 8-byte value, the body of an unsigned or float element.
inline std::string EightBytes(uint64_t value) {
  std::string bytes;
  for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>(value >> shift));
  return bytes;
}

// The EBML header element of `webm` and the body of the segment after it;
// false when the file does not start with them.
inline bool SplitSegment(const std::string& webm, std::string* ebml, std::string* segment) {
  Element element;
  if (!ReadElement(webm, 0, &element)) return false;
  *ebml = webm.substr(0, element.header_size + element.size);
  if (!ReadElement(webm, ebml->size(), &element) || element.id != kSegmentId) return false;
  *segment = webm.substr(ebml->size() + element.header_size, element.size);
  return true;
}

// The smallest EBML variable-size integer for `value`.
inline std::string VarInt(uint64_t value) {
  int length = 1;
  while (length < 8 && value >= (uint64_t{1} << (7 * length)) - 1) ++length;
  std::string bytes;
  const uint64_t marked = value | (uint64_t{1} << (7 * length));
  for (int i = length - 1; i >= 0; --i) bytes.push_back(static_cast<char>(marked >> (8 * i)));
  return bytes;
}

struct Frame {
  std::string head;  // track number, timecode and flags
  std::string data;
};

// A laced SimpleBlock of `frames`, with the first one's head.
inline std::string LacedBlock(const std::vector<Frame>& frames, const RelaceOptions& options) {
  std::vector<std::string> datas;
  if (options.empty_first_frame) datas.emplace_back();
  for (const Frame& frame : frames) datas.push_back(frame.data);
  std::string body = frames.front().head;
  body.back() = static_cast<char>((body.back() & ~0x06) | static_cast<int>(options.lacing));
  body.push_back(static_cast<char>(datas.size() - 1));
  if (options.lacing == Lacing::kXiph) {
    for (size_t i = 0; i + 1 < datas.size(); ++i) {
      size_t size = datas[i].size();
      for (; size >= 255; size -= 255) body.push_back(static_cast<char>(0xFF));
      body.push_back(static_cast<char>(size));
    }
  } else if (options.lacing == Lacing::kEbml && datas.size() > 1) {
    body += VarInt(datas[0].size());
    for (size_t i = 1; i + 1 < datas.size(); ++i) {
      // Differences as 2-byte signed values with their bias.
      const int64_t difference =
          static_cast<int64_t>(datas[i].size()) - static_cast<int64_t>(datas[i - 1].size());
      const uint64_t coded = static_cast<uint64_t>(difference + ((1 << 13) - 1)) | 0x4000;
      body.push_back(static_cast<char>(coded >> 8));
      body.push_back(static_cast<char>(coded));
    }
  }
  for (const std::string& data : datas) body += data;
  return ElementBytes(kSimpleBlockId, body);
}

inline size_t TrackNumberLength(uint8_t first) {
  size_t length = 1;
  while (length < 8 && !(first & (0x80 >> (length - 1)))) ++length;
  return length;
}

inline std::string RelaceCluster(const std::string& body, const RelaceOptions& options) {
  std::string out;
  std::vector<Frame> run;
  auto flush = [&] {
    if (run.empty()) return;
    out += run.size() == 1 && !options.empty_first_frame
               ? ElementBytes(kSimpleBlockId, run[0].head + run[0].data)
               : LacedBlock(run, options);
    run.clear();
  };
  size_t pos = 0;
  Element element;
  while (pos < body.size() && ReadElement(body, pos, &element)) {
    const std::string whole = body.substr(pos, element.header_size + element.size);
    if (element.id == kSimpleBlockId) {
      const std::string block = whole.substr(element.header_size);
      const size_t head_size = TrackNumberLength(static_cast<uint8_t>(block[0])) + 3;
      Frame frame{block.substr(0, head_size), block.substr(head_size)};
      const bool same_track = !run.empty() && run[0].head.substr(0, head_size - 3) ==
                                                  frame.head.substr(0, head_size - 3);
      const bool same_size = run.empty() || options.lacing != Lacing::kFixed ||
                             run[0].data.size() == frame.data.size();
      if (!run.empty() && (!same_track || !same_size ||
                           static_cast<int>(run.size()) == options.frames_per_block)) {
        flush();
      }
      run.push_back(frame);
    } else {
      flush();
      out += whole;
    }
    pos += element.header_size + element.size;
  }
  flush();
  return out;
}

}  // namespace relacer_internal

// The relaced file, or an empty string when `webm` does not parse.
inline std::string RelaceWebM(const std::string& webm, const RelaceOptions& options) {
  using namespace relacer_internal;
  std::string out;  // the EBML header
  std::string segment;
  if (!SplitSegment(webm, &out, &segment)) return std::string();
  Element element;
  std::string body;
  size_t pos = 0;
  while (pos < segment.size() && ReadElement(segment, pos, &element)) {
    const size_t next = pos + element.header_size + element.size;
    if (element.id == kClusterId) {
      body += ElementBytes(kClusterId, RelaceCluster(segment.substr(pos + element.header_size,
                                                                    element.size),
                                                     options));
    } else if (element.id != kSeekHeadId && element.id != kCuesId) {
      body += segment.substr(pos, next - pos);
    }
    pos = next;
  }
  return out + ElementBytes(kSegmentId, body);
}

}  // namespace lwv_test

#endif  // TESTS_SHELL_AUDIO_VIDEO_WEBM_RELACER_H_
