/*
 * Builds zip archives two ways: WriteRawZip goes through minizip with names taken as given, while
 * WriteOverlappingZip assembles the bytes by hand from little-endian field writers and a raw
 * deflate stream, so that many central entries can point at one local entry. Both report trouble
 * through gtest assertions, which return early from these void functions.
 */
#include "tests/support/raw_zip.h"

#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>

namespace lwv_test {

void WriteRawZip(const std::string& path,
                 const std::vector<std::pair<std::string, std::string>>& entries) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(zip, nullptr);
  for (const auto& [name, content] : entries) {
    zip_fileinfo info = {};
    // minizip's date fields run seconds, minutes, hours, day of month, zero-based month, full
    // year.
    info.tmz_date = {0, 0, 12, 1, 0, 2020};
    ASSERT_EQ(zipOpenNewFileInZip(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                  Z_DEFLATED, Z_DEFAULT_COMPRESSION),
              ZIP_OK);
    ASSERT_EQ(zipWriteInFileInZip(zip, content.data(), static_cast<unsigned>(content.size())),
              ZIP_OK);
    ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
  }
  ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}

namespace {

// Writes the low 16 bits least significant byte first, as every zip field is stored; higher bits
// are dropped.
void Put16(std::string* out, uint32_t value) {
  out->push_back(static_cast<char>(value & 0xff));
  out->push_back(static_cast<char>((value >> 8) & 0xff));
}

// Example: 0x12345678 is written as the bytes 78 56 34 12.
void Put32(std::string* out, uint32_t value) {
  Put16(out, value & 0xffff);
  Put16(out, value >> 16);
}

std::string RawDeflate(const std::string& content) {
  z_stream stream = {};
  // Negative window bits give a raw deflate stream with no zlib header or checksum, which is what
  // a zip entry holds.
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::string();
  }
  // deflateBound sizes the buffer so a single Z_FINISH call can end the stream; any other result
  // gives an empty string, which the caller treats as failure.
  std::string out(deflateBound(&stream, content.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  stream.avail_in = static_cast<uInt>(content.size());
  stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
  stream.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return rc == Z_STREAM_END ? out : std::string();
}

}  // namespace

void WriteOverlappingZip(const std::string& path, const std::string& content,
                         const std::vector<std::string>& names) {
  ASSERT_FALSE(names.empty());
  const std::string data = RawDeflate(content);
  ASSERT_FALSE(data.empty());
  const uint32_t crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
  // Version 2.0, no flags, deflate, 2020-01-01 12:00.
  const auto put_common = [&](std::string* out, const std::string& name) {
    Put16(out, 20);
    Put16(out, 0);
    Put16(out, 8);
    // Time field: hour in bits 11 to 15, minutes and halved seconds zero.
    Put16(out, 12 << 11);
    // Date field: years since 1980 in bits 9 to 15, month in bits 5 to 8, day in bits 0 to 4.
    Put16(out, ((2020 - 1980) << 9) | (1 << 5) | 1);
    Put32(out, crc);
    Put32(out, static_cast<uint32_t>(data.size()));
    Put32(out, static_cast<uint32_t>(content.size()));
    Put16(out, static_cast<uint32_t>(name.size()));
    Put16(out, 0);
  };
  // The single local header, its name and the compressed data start at offset 0, which every
  // central entry below gives as its local header offset.
  std::string archive = "PK\x03\x04";
  put_common(&archive, names[0]);
  archive += names[0] + data;
  const uint32_t directory_offset = static_cast<uint32_t>(archive.size());
  for (const std::string& name : names) {
    // Checked while the archive is still in memory, so a mismatched name ends the test before any
    // file is written.
    ASSERT_EQ(name.size(), names[0].size()) << name;
    archive += "PK\x01\x02";
    Put16(&archive, 20);  // made by
    put_common(&archive, name);
    Put16(&archive, 0);   // comment
    Put16(&archive, 0);   // disk
    Put16(&archive, 0);   // internal attributes
    Put32(&archive, 0);   // external attributes
    Put32(&archive, 0);   // the one local header
    archive += name;
  }
  const uint32_t directory_size = static_cast<uint32_t>(archive.size()) - directory_offset;
  // End of central directory record: disk numbers zero, entry counts on this disk and in total,
  // directory size and offset, no comment.
  archive += "PK\x05\x06";
  Put16(&archive, 0);
  Put16(&archive, 0);
  Put16(&archive, static_cast<uint32_t>(names.size()));
  Put16(&archive, static_cast<uint32_t>(names.size()));
  Put32(&archive, directory_size);
  Put32(&archive, directory_offset);
  Put16(&archive, 0);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(archive.data(), static_cast<std::streamsize>(archive.size()));
  file.close();
  ASSERT_TRUE(file.good()) << path;
}

}  // namespace lwv_test
