// The WebM demuxer reads real files through libwebm: its tracks, its frames
// against ffmpeg's packets of the same files, seeking with and without cues,
// laced blocks, the end of the stream, and every failure its seams report.

#include "shell/audio_video/webm_demuxer.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "shell/audio_video/webm_file_reader.h"
#include "shell/audio_video/webm_segment.h"
#include "tests/shell/audio_video/webm_test_data.h"
#include "tests/support/address_space_limit.h"
#include "tests/support/log_capture.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace lwv_shell {
namespace audio_video {
namespace {

using lwv_test::RunProgram;
using lwv_test::ScopedLogCapture;
using lwv_test::ScopedTempDir;
using lwv_test::TestDataPath;

std::vector<DemuxedFrame> ReadAllAudio(WebMDemuxer* demuxer) {
  std::vector<DemuxedFrame> frames;
  DemuxedFrame frame;
  while (demuxer->ReadAudioFrame(&frame) && !frame.data.empty()) frames.push_back(frame);
  return frames;
}

TEST(WebMDemuxerTest, TracksOfTheFixtures) {
  struct Case {
    const char* file;
    bool has_audio;
    double rate;
    int channels;
    int bit_depth;  // as ffmpeg stores it for its input
    const char* audio_codec;
    bool has_video;
  };
  const Case cases[] = {
      {"opus_48k_stereo.webm", true, 48000, 2, 32, "A_OPUS", false},
      {"vorbis_44k_mono.webm", true, 44100, 1, 32, "A_VORBIS", false},
      {"vp8_opus.webm", true, 48000, 1, 16, "A_OPUS", true},
      {"vp8_30000_1001.webm", false, 0, 0, 0, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    WebMDemuxer demuxer;
    ASSERT_TRUE(demuxer.Initialize(TestDataPath(c.file).c_str()));
    EXPECT_EQ(demuxer.HasAudio(), c.has_audio);
    AudioTrackInfo audio;
    EXPECT_EQ(demuxer.GetAudioProperties(&audio), c.has_audio);
    if (c.has_audio) {
      EXPECT_EQ(audio.sampling_rate, c.rate);
      EXPECT_EQ(audio.channels, c.channels);
      EXPECT_EQ(audio.bit_depth, c.bit_depth);
      EXPECT_EQ(audio.codec_id, c.audio_codec);
    }
    VideoTrackInfo video;
    EXPECT_EQ(demuxer.GetVideoProperties(&video), c.has_video);
    if (c.has_video) {
      EXPECT_EQ(video.display_width, 64);
      EXPECT_EQ(video.display_height, 48);
      EXPECT_EQ(video.codec_id, "V_VP8");
      EXPECT_GT(video.frame_rate, 0);
    }
  }
}

TEST(WebMDemuxerTest, AudioFramesAreFfmpegsPackets) {
  for (const char* name : {"opus_48k_stereo.webm", "vorbis_48k_stereo.webm", "vp8_opus.webm"}) {
    SCOPED_TRACE(name);
    const std::string path = TestDataPath(name);
    // The packets' bytes, back to back, and their sizes.
    std::string packet_bytes;
    ASSERT_EQ(RunProgram({"ffmpeg", "-v", "error", "-i", path, "-map", "0:a", "-c", "copy", "-f",
                          "data", "-"},
                         "", &packet_bytes),
              0);
    std::string sizes_text;
    ASSERT_EQ(RunProgram({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
                          "packet=size", "-of", "csv=p=0", path},
                         "", &sizes_text),
              0);
    std::vector<size_t> sizes;
    std::istringstream lines(sizes_text);
    for (size_t size; lines >> size;) sizes.push_back(size);

    WebMDemuxer demuxer;
    ASSERT_TRUE(demuxer.Initialize(path.c_str()));
    const std::vector<DemuxedFrame> frames = ReadAllAudio(&demuxer);
    ASSERT_EQ(frames.size(), sizes.size());
    std::string bytes;
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].data.size(), sizes[i]) << "frame " << i;
      EXPECT_EQ(frames[i].kind, kDemuxedAudioFrame);
      if (i > 0) {
        EXPECT_GT(frames[i].time, frames[i - 1].time);
      }
      bytes += frames[i].data;
    }
    EXPECT_TRUE(bytes == packet_bytes);
    EXPECT_EQ(frames.front().time, 0);
  }
}

TEST(WebMDemuxerTest, EndOfStreamRepeatsWithTheLastTime) {
  WebMDemuxer demuxer;
  ASSERT_TRUE(demuxer.Initialize(TestDataPath("vorbis_48k_stereo.webm").c_str()));
  DemuxedFrame frame;
  int64_t last_time = -1;
  while (demuxer.ReadAudioFrame(&frame) && !frame.data.empty()) last_time = frame.time;
  EXPECT_EQ(last_time, 3002000000);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(demuxer.ReadAudioFrame(&frame));
    EXPECT_TRUE(frame.data.empty());
    EXPECT_EQ(frame.time, last_time);
  }
}

TEST(WebMDemuxerTest, SeekStartsAtTheClusterOfTheTime) {
  // Clusters of the Opus fixture start at 0, 0.481, 0.981, 1.481, 1.981,
  // 2.481 and 2.981 s; a file without cues seeks the same way.
  struct Case {
    int64_t seek_ms;
    int64_t first_frame_ms;
  };
  const Case cases[] = {{0, 0}, {480, 0}, {481, 481}, {1234, 981}, {2999, 2981}, {9000, 2981}};
  for (const char* name : {"opus_48k_stereo.webm", "no_cues.webm"}) {
    WebMDemuxer demuxer;
    ASSERT_TRUE(demuxer.Initialize(TestDataPath(name).c_str()));
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name) + " at " + std::to_string(c.seek_ms) + " ms");
      demuxer.Seek(c.seek_ms * 1000000);
      DemuxedFrame frame;
      ASSERT_TRUE(demuxer.ReadAudioFrame(&frame));
      EXPECT_EQ(frame.time, c.first_frame_ms * 1000000);
      EXPECT_FALSE(frame.data.empty());
    }
  }
}

// A minimal Matroska writer for files ffmpeg does not make: every size is
// written on 8 bytes.
std::string Id(uint32_t id) {
  std::string bytes;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if ((id >> shift) != 0 || !bytes.empty()) bytes += static_cast<char>((id >> shift) & 0xFF);
  }
  return bytes;
}
std::string Header(uint32_t id, uint64_t size) {
  std::string header = Id(id) + '\x01';
  for (int shift = 48; shift >= 0; shift -= 8) header += static_cast<char>(size >> shift);
  return header;
}
std::string Element(uint32_t id, const std::string& body) { return Header(id, body.size()) + body; }
std::string Uint(uint32_t id, uint64_t value) {
  std::string body;
  for (int shift = 56; shift >= 0; shift -= 8) body += static_cast<char>(value >> shift);
  return Element(id, body);
}
std::string Float(uint32_t id, double value) {
  uint64_t bits;
  memcpy(&bits, &value, sizeof(bits));
  std::string body;
  for (int shift = 56; shift >= 0; shift -= 8) body += static_cast<char>(bits >> shift);
  return Element(id, body);
}
std::string SimpleBlock(int16_t timecode, char flags, const std::string& lacing_and_frames) {
  std::string body = "\x81";  // track 1
  body += static_cast<char>(timecode >> 8);
  body += static_cast<char>(timecode & 0xFF);
  body += flags;
  return Element(0xA3, body + lacing_and_frames);
}

std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

// A file of one Opus track whose first cluster holds `cluster_body` after
// its timecode of 0; a second cluster at 50 ms holds the frame "klm".
std::string FileWithCluster(const std::string& cluster_body) {
  const std::string header = Element(0x1A45DFA3, Element(0x4282, "webm"));
  const std::string info = Element(0x1549A966, Uint(0x2AD7B1, 1000000) + Float(0x4489, 100.0));
  const std::string track =
      Element(0xAE, Uint(0xD7, 1) + Uint(0x83, 2) + Element(0x86, "A_OPUS") +
                        Element(0xE1, Float(0xB5, 48000.0) + Uint(0x9F, 2)));
  const std::string cluster1 = Element(0x1F43B675, Uint(0xE7, 0) + cluster_body);
  const std::string cluster2 = Element(0x1F43B675, Uint(0xE7, 50) + SimpleBlock(5, '\x80', "klm"));
  return header + Element(0x18538067, info + Element(0x1654AE6B, track) + cluster1 + cluster2);
}

TEST(WebMDemuxerTest, LacedFramesComeOneByOneFromTheirLaceHeader) {
  struct Case {
    const char* name;
    std::string block;
    std::vector<std::string> frames;  // then "klm" from the next cluster
  };
  const Case cases[] = {
      {"xiph", SimpleBlock(10, '\x82', std::string("\x02\x03\x05", 3) + "abcdefghij"),
       {"abc", "defgh", "ij"}},
      // A Xiph size of 255 or more takes several bytes.
      {"xiph_long", SimpleBlock(10, '\x82', "\x01\xff\x01" + std::string(256, 'a') + "bc"),
       {std::string(256, 'a'), "bc"}},
      // The element's header is 9 bytes here, and 2 bytes below; the
      // parser's position of a fixed-size frame leaves it out.
      {"fixed", SimpleBlock(10, '\x84', "\x01" "AAAABBBB"), {"AAAA", "BBBB"}},
      {"fixed_short_header", FromHex("a38d81000a840141414141") + "BBBB", {"AAAA", "BBBB"}},
      // EBML sizes: 3, then 3 + 2 = 5 (a 1-byte signed difference), and the rest.
      {"ebml", SimpleBlock(10, '\x86', FromHex("0283c1") + "abcdefghij"), {"abc", "defgh", "ij"}},
      // Empty frames hold nothing and are passed over, wherever they are.
      {"empty_frames", SimpleBlock(10, '\x82', std::string("\x03\x00\x03\x00", 4) + "abcdef"),
       {"abc", "def"}},
      {"all_empty", SimpleBlock(10, '\x82', std::string("\x01\x00", 2)), {}},
  };
  ScopedTempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Join(std::string(c.name) + ".webm");
    ASSERT_TRUE(lwv_test::WriteTextFile(path, FileWithCluster(c.block)));
    WebMDemuxer demuxer;
    ASSERT_TRUE(demuxer.Initialize(path.c_str()));
    const std::vector<DemuxedFrame> frames = ReadAllAudio(&demuxer);
    ASSERT_EQ(frames.size(), c.frames.size() + 1);
    for (size_t i = 0; i < c.frames.size(); ++i) {
      EXPECT_EQ(frames[i].data, c.frames[i]);
      EXPECT_EQ(frames[i].time, 10000000);
      EXPECT_EQ(frames[i].follows_in_block, i > 0);
      EXPECT_TRUE(frames[i].key_frame);
    }
    EXPECT_EQ(frames.back().data, "klm");
    EXPECT_EQ(frames.back().time, 55000000);
    EXPECT_FALSE(frames.back().follows_in_block);
  }
}

TEST(WebMDemuxerTest, LaceHeadersThatDoNotFitTheirBlockAreRefused) {
  const std::string cases[] = {
      // Xiph sizes past the block's end.
      SimpleBlock(10, '\x82', std::string("\x01\x09", 2) + "abc"),
      // Fixed-size frames that do not divide the block.
      SimpleBlock(10, '\x84', "\x01" "abc"),
      // An EBML size past the block's end, and a size below zero.
      SimpleBlock(10, '\x86', FromHex("0189") + "abc"),
      SimpleBlock(10, '\x86', FromHex("0283a0") + "abcdefghij"),
      // A lace count with no sizes after it.
      SimpleBlock(10, '\x82', "\x02"),
  };
  ScopedTempDir dir;
  int index = 0;
  for (const std::string& block : cases) {
    SCOPED_TRACE(index);
    const std::string path = dir.Join("bad" + std::to_string(index++) + ".webm");
    ASSERT_TRUE(lwv_test::WriteTextFile(path, FileWithCluster(block)));
    ScopedLogCapture log;
    WebMDemuxer demuxer;
    ASSERT_TRUE(demuxer.Initialize(path.c_str()));
    DemuxedFrame frame;
    EXPECT_FALSE(demuxer.ReadAudioFrame(&frame));
    EXPECT_TRUE(log.Contains("WebMDemuxer failed to get a Block Entry when reading "));
  }
}

// Cluster and block times whose sum or scaled value leaves the time range:
// a cluster time of 2^63 - 1 plus a block's +1 overflowed before it was
// checked.
TEST(WebMDemuxerTest, TimesBeyondTheRangeAreRefused) {
  const std::string header = Element(0x1A45DFA3, Element(0x4282, "webm"));
  const std::string tracks = Element(
      0x1654AE6B, Element(0xAE, Uint(0xD7, 1) + Uint(0x83, 2) + Element(0x86, "A_OPUS")));
  struct Case {
    const char* name;
    uint64_t scale;
    uint64_t cluster_time;
    int16_t block_time;
    bool loads;  // the cluster's own time is in range
  };
  const Case cases[] = {
      {"int64_max_plus_one", 1, 0x7fffffffffffffff, 1, false},
      {"range_end_plus_one", 1, uint64_t{1} << 61, 1, true},
      {"scaled_past_the_range", 1000000, uint64_t{1} << 60, 0, false},
  };
  ScopedTempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string info = Element(0x1549A966, Uint(0x2AD7B1, c.scale));
    const std::string cluster =
        Element(0x1F43B675, Uint(0xE7, c.cluster_time) + SimpleBlock(c.block_time, '\x80', "abc"));
    const std::string path = dir.Join(std::string(c.name) + ".webm");
    ASSERT_TRUE(lwv_test::WriteTextFile(path, header + Element(0x18538067, info + tracks + cluster)));
    ScopedLogCapture log;
    WebMDemuxer demuxer;
    ASSERT_EQ(demuxer.Initialize(path.c_str()), c.loads);
    if (!c.loads) continue;
    DemuxedFrame frame;
    EXPECT_FALSE(demuxer.ReadAudioFrame(&frame));
  }
}


// The process's peak resident memory so far, in bytes.
int64_t PeakMemory() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<int64_t>(usage.ru_maxrss) * 1024;
}

TEST(WebMDemuxerTest, SizesBeyondTheFileAreRefusedBeforeAnythingIsAllocated) {
  const std::string header = Element(0x1A45DFA3, Element(0x4282, "webm"));
  const std::string unknown_size = FromHex("01ffffffffffffff");
  struct Case {
    const char* name;
    std::string content;
  };
  const Case cases[] = {
      // An EBML header whose DocType claims about 26 TB.
      {"doc_type_26TB", FromHex("1a45dfa3ff428202185380ffff22")},
      // 35 bytes whose DocType claims 1 GiB inside a 30-byte header.
      {"doc_type_1GiB", FromHex("1a45dfa39e4282084000000000") + std::string(22, 'w')},
      // A CodecPrivate of 1 TiB in an unknown-size segment and tracks.
      {"codec_private_1TiB",
       header + FromHex("18538067") + unknown_size + FromHex("1654ae6b") + unknown_size +
           FromHex("ae") + unknown_size + Uint(0xD7, 1) + Uint(0x83, 2) +
           Element(0x86, "A_OPUS") + FromHex("63a20100010000000000") + "OpusHead"},
      // A frame's block that runs past the end of its cluster.
      {"block_beyond_cluster",
       header + Element(0x18538067,
                        Element(0x1654AE6B, Element(0xAE, Uint(0xD7, 1) + Uint(0x83, 2) +
                                                              Element(0x86, "A_OPUS"))) +
                            Element(0x1F43B675, Uint(0xE7, 0) +
                                                    FromHex("a30100000040000000810000") +
                                                    "\x80" "abc"))},
  };
  ScopedTempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Join(std::string(c.name) + ".webm");
    ASSERT_TRUE(lwv_test::WriteTextFile(path, c.content));
    const int64_t peak_before = PeakMemory();
    ScopedLogCapture log;
    WebMDemuxer demuxer;
    if (demuxer.Initialize(path.c_str())) {
      // What the index let through is refused when the blocks are read.
      DemuxedFrame frame;
      EXPECT_FALSE(demuxer.ReadAudioFrame(&frame));
    }
    EXPECT_LT(PeakMemory() - peak_before, 64 << 20);
  }
}

// Elements nested from the outside in, each opening with its bytes; the
// innermost claims `tail` bytes more, which the file ends with.
std::string NestedBefore(const std::vector<std::pair<uint32_t, std::string>>& levels,
                         uint64_t tail) {
  std::string inner;
  for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
    const std::string body = level->second + inner;
    inner = Header(level->first, body.size() + tail) + body;
  }
  return inner;
}

// Files that would make the parser hold far more memory than they take on
// disk: values and blocks claiming hundreds of MiB in a sparse tail, and
// entries of a few bytes each, many times over. A 100 MB file of them
// took gigabytes and got the shell killed.
TEST(WebMDemuxerTest, MemoryStaysWithinTheParsersLimits) {
  const std::string header = Element(0x1A45DFA3, Element(0x4282, "webm"));
  const std::string info = Element(0x1549A966, Uint(0x2AD7B1, 1000000) + Float(0x4489, 100.0));
  const std::string opus_track =
      Element(0xAE, Uint(0xD7, 1) + Uint(0x83, 2) + Element(0x86, "A_OPUS"));
  const std::string tracks = Element(0x1654AE6B, opus_track);
  const uint64_t sparse = uint64_t{256} << 20;
  const std::string value_limit = "more than the 16777216 read into memory at most";
  // Track entries of 5 bytes (number 1, no type), clusters of 15 bytes and
  // blocks of 7 bytes (each with a 1-byte frame).
  std::string untyped_tracks;
  for (int i = 0; i < 600000; ++i) untyped_tracks += FromHex("ae83d78101");
  std::string small_blocks;
  for (size_t i = 0; i <= kMaxWebMBlocksPerCluster; ++i) {
    small_blocks += FromHex("a38581000080") + "a";
  }
  std::string small_clusters;
  for (size_t i = 0; i <= kMaxWebMClusters; ++i) {
    small_clusters += FromHex("1f43b6758ae78100a38581000080") + "a";
  }
  struct Case {
    const char* name;
    std::string content;
    uint64_t sparse_tail;  // zeros the file ends with, not written to disk
    bool initializes;
    std::string message;  // what the failure says
    int64_t max_growth;   // of the peak resident memory
  };
  const int64_t kBound = 64 << 20;
  // The peak only grows: the row whose only witness is memory comes first.
  const Case cases[] = {
      // Only the first audio and first video track are kept.
      {"track_entries",
       header + Element(0x18538067, info + Element(0x1654AE6B, opus_track + untyped_tracks)), 0,
       true, "", kBound},
      {"codec_private",
       header + NestedBefore({{0x18538067, info},
                              {0x1654AE6B, ""},
                              {0xAE, Uint(0xD7, 1) + Uint(0x83, 2) + Element(0x86, "A_OPUS")},
                              {0x63A2, ""}},
                             sparse),
       sparse, false, "WebMDemuxer failed to load Segment in ", kBound},
      // Read with its group although its block is passed over.
      {"block_additional",
       header + NestedBefore({{0x18538067, info + tracks},
                              {0x1F43B675, Uint(0xE7, 0)},
                              {0xA0, Element(0xA1, std::string("\x81\x00\x00\x00", 4) + "abc")},
                              {0x75A1, ""},
                              {0xA6, ""},
                              {0xA5, ""}},
                             sparse),
       sparse, true, "WebMDemuxer failed to get a Block Entry when reading ", kBound},
      // Refused when the index meets its cluster's first block.
      {"simple_block_frame",
       header + NestedBefore({{0x18538067, info + tracks},
                              {0x1F43B675, Uint(0xE7, 0)},
                              {0xA3, "\x81\x00\x00\x80"}},
                             sparse),
       sparse, false, "WebMDemuxer failed to load Segment in ", kBound},
      {"blocks_in_a_cluster",
       header + Element(0x18538067,
                        info + tracks + Element(0x1F43B675, Uint(0xE7, 0) + small_blocks)),
       0, true,
       "WebMDemuxer failed to get a Block Entry when reading {path}: the cluster at " +
           std::to_string(header.size() + 12 + info.size() + tracks.size()) +
           " holds more than 65536 blocks",
       kBound},
      // The index up to its limit takes about 100 MB.
      {"clusters", header + Element(0x18538067, info + tracks + small_clusters), 0, false,
       "WebMDemuxer failed to load Segment in {path}: more than 1048576 clusters", 256 << 20},
  };
  ScopedTempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Join(std::string(c.name) + ".webm");
    ASSERT_TRUE(lwv_test::WriteTextFile(path, c.content));
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(c.content.size() + c.sparse_tail)), 0);
    std::string message = c.message;
    const size_t placeholder = message.find("{path}");
    if (placeholder != std::string::npos) message.replace(placeholder, 6, path);
    const int64_t peak_before = PeakMemory();
    ScopedLogCapture log;
    WebMDemuxer demuxer;
    const bool initialized = demuxer.Initialize(path.c_str());
    EXPECT_EQ(initialized, c.initializes);
    if (initialized) {
      EXPECT_TRUE(demuxer.HasAudio());
      DemuxedFrame frame;
      EXPECT_EQ(demuxer.ReadAudioFrame(&frame), message.empty());
    }
    if (!message.empty()) EXPECT_TRUE(log.Contains(message));
    if (c.sparse_tail != 0) EXPECT_TRUE(log.Contains(value_limit));
    EXPECT_LT(PeakMemory() - peak_before, c.max_growth);
  }
}

// Writes each piece's bytes followed by its hole: bytes the file claims,
// which read as zeros and take no room on disk.
bool WriteSparseFile(const std::string& path,
                     const std::vector<std::pair<std::string, uint64_t>>& pieces) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  bool written = true;
  off_t end = 0;
  for (const auto& piece : pieces) {
    written = written && write(fd, piece.first.data(), piece.first.size()) ==
                             static_cast<ssize_t>(piece.first.size());
    end += static_cast<off_t>(piece.first.size() + piece.second);
    written = written && lseek(fd, end, SEEK_SET) == end;
  }
  written = written && ftruncate(fd, end) == 0;
  return close(fd) == 0 && written;
}

// Reads the file under an address-space limit, so that holding what it
// claims fails fast instead of taking the machine's memory; exits 0 when
// the demuxer refuses it (in Initialize, or when its blocks are read) and
// logs `message` and `reason`.
void ReadUnderMemoryLimitAndExit(const std::string& path, const std::string& message,
                                 const std::string& reason) {
  if (!lwv_test::LimitAddressSpaceAboveCurrent(192u << 20)) _exit(2);
  ScopedLogCapture log;
  WebMDemuxer demuxer;
  bool read = demuxer.Initialize(path.c_str());
  if (read) {
    DemuxedFrame frame;
    read = demuxer.ReadAudioFrame(&frame);
  }
  _exit(!read && log.Contains(message) && log.Contains(reason) ? 0 : 1);
}

// The parser keeps every repeated child of an element until the element
// ends: values each within the value limit, or empty groups of 2 bytes,
// add up to gigabytes (and an allocation failure in the parser ends the
// shell). 64 key IDs or BlockAdditionals of 16 MiB each lie in sparse
// files of 1 GiB; the empty content encodings and block groups take a few
// MB.
TEST(WebMDemuxerDeathTest, RepeatedChildrenStayWithinTheParsersLimits) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizers need their address space";
#endif
  const std::string header = Element(0x1A45DFA3, Element(0x4282, "webm"));
  const std::string unknown_segment = FromHex("1853806701ffffffffffffff");
  const std::string info = Element(0x1549A966, Uint(0x2AD7B1, 1000000) + Float(0x4489, 100.0));
  const std::string opus_entry = Uint(0xD7, 1) + Uint(0x83, 2) + Element(0x86, "A_OPUS");
  const std::string tracks = Element(0x1654AE6B, Element(0xAE, opus_entry));
  const uint64_t kValue = kMaxWebMValueBytes;
  const int kRepeats = 64;
  using Pieces = std::vector<std::pair<std::string, uint64_t>>;

  // A track entry's content encodings, each with a ContentEncKeyID.
  Pieces key_ids;
  {
    const std::string key = Header(0x47E2, kValue);
    const std::string encryption = Header(0x5035, key.size() + kValue);
    const std::string encoding = Header(0x6240, encryption.size() + key.size() + kValue);
    const uint64_t one = encoding.size() + encryption.size() + key.size() + kValue;
    const std::string encodings = Header(0x6D80, one * kRepeats);
    const uint64_t entry_size = opus_entry.size() + encodings.size() + one * kRepeats;
    const std::string entry = Header(0xAE, entry_size);
    key_ids.push_back({header + unknown_segment + info +
                           Header(0x1654AE6B, entry.size() + entry_size) + entry + opus_entry +
                           encodings,
                       0});
    for (int i = 0; i < kRepeats; ++i) key_ids.push_back({encoding + encryption + key, kValue});
  }
  // A block group's BlockMores, each with a BlockAdditional.
  Pieces block_additionals;
  {
    const std::string add_id = Uint(0xEE, 1);
    const std::string additional = Header(0xA5, kValue);
    const std::string more = Header(0xA6, add_id.size() + additional.size() + kValue);
    const uint64_t one = more.size() + add_id.size() + additional.size() + kValue;
    const std::string additions = Header(0x75A1, one * kRepeats);
    const std::string group = Header(0xA0, additions.size() + one * kRepeats);
    const std::string timecode = Uint(0xE7, 0);
    const std::string cluster =
        Header(0x1F43B675, timecode.size() + group.size() + additions.size() + one * kRepeats);
    block_additionals.push_back(
        {header + unknown_segment + info + tracks + cluster + timecode + group + additions, 0});
    for (int i = 0; i < kRepeats; ++i) {
      block_additionals.push_back({more + add_id + additional, kValue});
    }
  }
  std::string empty_encodings;
  for (int i = 0; i < 1500000; ++i) empty_encodings += "\x62\x40\x80";
  const Pieces encodings = {
      {header + Element(0x18538067,
                        info + Element(0x1654AE6B,
                                       Element(0xAE, opus_entry + Element(0x6D80, empty_encodings)))),
       0}};
  std::string empty_groups;
  for (int i = 0; i < 1000000; ++i) empty_groups += "\xa0\x80";
  const Pieces block_groups = {
      {header + Element(0x18538067,
                        info + tracks + Element(0x1F43B675, Uint(0xE7, 0) + empty_groups)),
       0}};

  const std::string held_limit = "more than the 67108864 held at most";
  struct Case {
    const char* name;
    const Pieces& pieces;
    std::string message;
  };
  const Case cases[] = {
      {"key_ids", key_ids, "WebMDemuxer failed to load Segment in {path}: element 0x47E2 at "},
      {"block_additionals", block_additionals,
       "WebMDemuxer failed to get a Block Entry when reading {path}: element 0xA5 at "},
      {"content_encodings", encodings,
       "WebMDemuxer failed to load Segment in {path}: the content encoding at " +
           // After the headers of the segment, tracks, entry and encodings.
           std::to_string(header.size() + 12 + info.size() + 12 + 9 + opus_entry.size() + 10 +
                          3 * 16) +
           " makes more than the 16 a track entry holds at most"},
      {"block_groups", block_groups,
       "WebMDemuxer failed to get a Block Entry when reading {path}: the cluster at " +
           std::to_string(header.size() + 12 + info.size() + tracks.size()) +
           " holds more than 262144 elements of block groups"},
  };
  ScopedTempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Join(std::string(c.name) + ".webm");
    ASSERT_TRUE(WriteSparseFile(path, c.pieces));
    std::string message = c.message;
    message.replace(message.find("{path}"), 6, path);
    const std::string& reason = c.pieces.size() > 1 ? held_limit : message;
    EXPECT_EXIT(ReadUnderMemoryLimitAndExit(path, message, reason), testing::ExitedWithCode(0),
                "");
  }
}

// The clusters of a segment, walked from the first.
int CountClusters(const std::string& path) {
  WebMFileReader reader;
  uint64_t position = 0;
  std::unique_ptr<WebMSegment> segment;
  if (!reader.Open(path.c_str()) || ParseEbmlHeader(&reader, &position) != kWebMOk ||
      WebMSegment::CreateInstance(&reader, position, &segment) != kWebMOk ||
      segment->Load() != kWebMOk) {
    return -1;
  }
  int count = 0;
  for (const WebMCluster* cluster = segment->GetFirst(); !cluster->EOS();
       cluster = segment->GetNext(cluster)) {
    ++count;
  }
  return count;
}

TEST(WebMDemuxerTest, ClustersWithoutBlocksAreLeftOutAndBlocksNeedATime) {
  const std::string header = Element(0x1A45DFA3, Element(0x4282, "webm"));
  const std::string info = Element(0x1549A966, Uint(0x2AD7B1, 1000000) + Float(0x4489, 100.0));
  const std::string tracks = Element(
      0x1654AE6B, Element(0xAE, Uint(0xD7, 1) + Uint(0x83, 2) + Element(0x86, "A_OPUS")));
  const std::string cluster1 = Element(0x1F43B675, Uint(0xE7, 0) + SimpleBlock(10, '\x80', "abc"));
  const std::string cluster2 = Element(0x1F43B675, Uint(0xE7, 50) + SimpleBlock(5, '\x80', "klm"));
  std::string empty_clusters;
  for (int i = 0; i < 10000; ++i) empty_clusters += Element(0x1F43B675, "");
  const std::string untimed = Element(0x1F43B675, SimpleBlock(5, '\x80', "xyz"));

  ScopedTempDir dir;
  const std::string padded = dir.Join("padded.webm");
  ASSERT_TRUE(lwv_test::WriteTextFile(
      padded, header + Element(0x18538067, info + tracks + cluster1 + cluster2 + empty_clusters)));
  EXPECT_EQ(CountClusters(padded), 2);
  WebMDemuxer demuxer;
  ASSERT_TRUE(demuxer.Initialize(padded.c_str()));
  demuxer.Seek(55000000);
  const std::vector<DemuxedFrame> frames = ReadAllAudio(&demuxer);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].data, "klm");

  const std::string no_time = dir.Join("no_time.webm");
  ASSERT_TRUE(lwv_test::WriteTextFile(
      no_time, header + Element(0x18538067, info + tracks + cluster1 + untimed)));
  ScopedLogCapture log;
  WebMDemuxer refusing;
  EXPECT_FALSE(refusing.Initialize(no_time.c_str()));
  EXPECT_TRUE(log.Contains("WebMDemuxer failed to load Segment in "));
}

TEST(WebMDemuxerTest, FrameRateIsEstimatedWhenTheTrackHasNone) {
  WebMDemuxer demuxer;
  ASSERT_TRUE(demuxer.Initialize(TestDataPath("vp8_30000_1001.webm").c_str()));
  VideoTrackInfo video;
  ASSERT_TRUE(demuxer.GetVideoProperties(&video));
  EXPECT_NEAR(video.frame_rate, 30000.0 / 1001, 0.01);

  ScopedTempDir dir;
  const std::string single = dir.Join("single.webm");
  ASSERT_EQ(RunProgram({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=32x32:rate=1",
                        "-frames:v", "1", "-c:v", "libvpx", single},
                       "", nullptr),
            0);
  ScopedLogCapture log;
  WebMDemuxer one_frame;
  ASSERT_TRUE(one_frame.Initialize(single.c_str()));
  EXPECT_FALSE(one_frame.GetVideoProperties(&video));
  EXPECT_TRUE(log.Contains("WebMDemuxer failed to estimate the frame rate (EstimateFrameRate "
                           "returned -1) of " + single));
}

TEST(WebMDemuxerTest, ReadsOneKindOfFrameOnly) {
  ScopedLogCapture log;
  WebMDemuxer video_first;
  ASSERT_TRUE(video_first.Initialize(TestDataPath("vp8_opus.webm").c_str()));
  EXPECT_NEAR(video_first.EstimateFrameRate(), 25, 0.01);
  DemuxedFrame frame;
  EXPECT_FALSE(video_first.ReadAudioFrame(&frame));
  EXPECT_TRUE(log.Contains("WebMDemuxer cannot read an audio frame after reading a video frame"));

  WebMDemuxer audio_first;
  ASSERT_TRUE(audio_first.Initialize(TestDataPath("vp8_opus.webm").c_str()));
  ASSERT_TRUE(audio_first.ReadAudioFrame(&frame));
  EXPECT_EQ(audio_first.EstimateFrameRate(), -1);
  EXPECT_TRUE(log.Contains("WebMDemuxer cannot read a video frame after reading an audio frame"));
}

TEST(WebMDemuxerTest, EverythingWaitsForInitialize) {
  ScopedLogCapture log;
  WebMDemuxer demuxer;
  AudioTrackInfo audio;
  VideoTrackInfo video;
  DemuxedFrame frame;
  demuxer.Seek(0);
  EXPECT_EQ(demuxer.GetDuration(), -1);
  EXPECT_FALSE(demuxer.HasAudio());
  EXPECT_FALSE(demuxer.GetAudioProperties(&audio));
  EXPECT_TRUE(demuxer.GetAudioCodecPrivate().empty());
  EXPECT_FALSE(demuxer.GetVideoProperties(&video));
  EXPECT_FALSE(demuxer.ReadAudioFrame(&frame));
  EXPECT_TRUE(log.Contains("WebMDemuxer cannot get duration because it has not been initialized"));
  EXPECT_TRUE(log.Contains("WebMDemuxer has not been initialized yet"));
  EXPECT_TRUE(log.Contains("WebMDemuxer could not retrieve audio properties from"));
  EXPECT_TRUE(log.Contains("WebMDemuxer could not retrieve audio codec headers from"));
  EXPECT_TRUE(log.Contains("WebMDemuxer could not retrieve video properties from"));
}

TEST(WebMDemuxerTest, InitializeRefusesWhatItCannotRead) {
  ScopedTempDir dir;
  const std::string text = dir.Join("notes.webm");
  ASSERT_TRUE(lwv_test::WriteTextFile(text, "Not a media file at all, only some text.\n"));
  const std::string pipe = dir.Join("pipe.webm");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  struct Case {
    std::string path;
    const char* message;
  };
  const Case cases[] = {
      {"", "WebMDemuxer needs a non-empty file path"},
      {dir.Join("missing.webm"), "WebMDemuxer failed to open the file at "},
      {dir.path(), "WebMDemuxer failed to open the file at "},
      {pipe, "WebMDemuxer failed to open the file at "},  // refused, not waited on
      {text, "WebMDemuxer failed to parse the EBML header in "},
      // Its segment's size runs past the end of the file.
      {TestDataPath("truncated.webm"), "WebMDemuxer failed to create a Segment instance for "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ScopedLogCapture log;
    WebMDemuxer demuxer;
    EXPECT_FALSE(demuxer.Initialize(c.path.c_str()));
    EXPECT_TRUE(log.Contains(c.message));
  }
}

enum class Failing { kCreate, kLoad, kFirstEntry, kNextEntry, kBlock, kFrame };

class FailingDemuxer : public WebMDemuxer {
 public:
  explicit FailingDemuxer(Failing failing) : failing_(failing) {}

 protected:
  long CreateSegment(WebMFileReader* reader, uint64_t position,
                     std::unique_ptr<WebMSegment>* segment) override {
    if (failing_ == Failing::kCreate) return kWebMInvalidFile;
    return WebMDemuxer::CreateSegment(reader, position, segment);
  }
  long LoadSegment(WebMSegment* segment) override {
    if (failing_ == Failing::kLoad) return kWebMReadFailed;
    return WebMDemuxer::LoadSegment(segment);
  }
  long GetFirstBlockEntry(const WebMCluster* cluster, const WebMBlockEntry** entry) override {
    if (failing_ == Failing::kFirstEntry) return kWebMReadFailed;
    return WebMDemuxer::GetFirstBlockEntry(cluster, entry);
  }
  long GetNextBlockEntry(const WebMCluster* cluster, const WebMBlockEntry* current,
                         const WebMBlockEntry** next) override {
    if (failing_ == Failing::kNextEntry) return kWebMInvalidFile;
    return WebMDemuxer::GetNextBlockEntry(cluster, current, next);
  }
  const WebMBlock* GetBlock(const WebMBlockEntry* entry) override {
    if (failing_ == Failing::kBlock) return nullptr;
    return WebMDemuxer::GetBlock(entry);
  }
  long ReadFrame(const WebMFrame& frame, WebMFileReader* reader, uint8_t* dest) override {
    if (failing_ == Failing::kFrame) return kWebMReadFailed;
    return WebMDemuxer::ReadFrame(frame, reader, dest);
  }

 private:
  const Failing failing_;
};

TEST(WebMDemuxerTest, LibraryFailuresAreReported) {
  struct Case {
    Failing failing;
    bool initializes;
    int frames_read;
    const char* message;
  };
  const Case cases[] = {
      {Failing::kCreate, false, 0, "WebMDemuxer failed to create a Segment instance for "},
      {Failing::kLoad, false, 0, "WebMDemuxer failed to load Segment in "},
      {Failing::kFirstEntry, true, 0, "WebMDemuxer failed to get a Block Entry when reading "},
      {Failing::kNextEntry, true, 1, "WebMDemuxer failed to get a Block Entry when reading "},
      {Failing::kBlock, true, 0, "WebMDemuxer failed to get a Block when reading "},
      {Failing::kFrame, true, 0, "WebMDemuxer failed to read the audio Frame at 0ms when reading "},
  };
  const std::string path = TestDataPath("opus_48k_stereo.webm");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ScopedLogCapture log;
    FailingDemuxer demuxer(c.failing);
    ASSERT_EQ(demuxer.Initialize(path.c_str()), c.initializes);
    if (c.initializes) {
      EXPECT_EQ(static_cast<int>(ReadAllAudio(&demuxer).size()), c.frames_read);
      DemuxedFrame frame;
      EXPECT_FALSE(demuxer.ReadAudioFrame(&frame));
    }
    EXPECT_TRUE(log.Contains(std::string(c.message) + path));
  }
}

}  // namespace
}  // namespace audio_video
}  // namespace lwv_shell
