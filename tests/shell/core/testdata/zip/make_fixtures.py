#!/usr/bin/env python3
"""Writes the zip fixtures of the unzip tests into this folder.

The archives are committed; run this again only to change them:
    python3 tests/shell/core/testdata/zip/make_fixtures.py

methods.zip   entries compressed with every method Python's zipfile knows:
              deflated_first.txt (8), bzip2.txt (12), stored.txt (0),
              lzma.txt (14), deflated_last.txt (8).
damaged.zip   good.txt (8) followed by entries whose recorded facts no longer
              match their data: bad_crc_deflated.txt (8) and
              bad_crc_stored.txt (0) with a CRC-32 changed in both headers,
              bad_size.txt (8) with its uncompressed size enlarged in both
              headers.
"""

import os
import struct
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
DATE = (2024, 1, 2, 3, 4, 6)


def text(label, size):
    """Readable, compressible text of exactly `size` bytes."""
    lines = []
    number = 0
    while sum(len(line) for line in lines) < size:
        lines.append("%s line %04d: the quick brown fox jumps over the lazy dog\n" % (label, number))
        number += 1
    return "".join(lines).encode("ascii")[:size]


def write(path, entries):
    """Writes (name, text label, size, method) entries in this order."""
    with zipfile.ZipFile(path, "w") as archive:
        for name, label, size, method in entries:
            info = zipfile.ZipInfo(name, date_time=DATE)
            info.compress_type = method
            info.external_attr = 0o644 << 16
            archive.writestr(info, text(label, size))


def write_methods():
    write(os.path.join(HERE, "methods.zip"), [
        ("deflated_first.txt", "deflated first", 3000, zipfile.ZIP_DEFLATED),
        ("bzip2.txt", "bzip2", 6000, zipfile.ZIP_BZIP2),
        ("stored.txt", "stored", 500, zipfile.ZIP_STORED),
        ("lzma.txt", "lzma", 6000, zipfile.ZIP_LZMA),
        ("deflated_last.txt", "deflated last", 4000, zipfile.ZIP_DEFLATED),
    ])


def patch_entry(data, name, crc_delta=0, size_delta=0):
    """Changes an entry's CRC-32 and uncompressed size in its local header
    and in its central directory record alike, so only reading the data can
    reveal the mismatch."""
    end = data.rindex(b"PK\x05\x06")
    count, _, directory = struct.unpack_from("<HII", data, end + 10)
    offset = directory
    for _ in range(count):
        name_length, extra_length, comment_length = struct.unpack_from("<HHH", data, offset + 28)
        local = struct.unpack_from("<I", data, offset + 42)[0]
        entry_name = bytes(data[offset + 46:offset + 46 + name_length]).decode("utf-8")
        if entry_name == name:
            for crc_at, size_at in ((offset + 16, offset + 24), (local + 14, local + 22)):
                crc, = struct.unpack_from("<I", data, crc_at)
                size, = struct.unpack_from("<I", data, size_at)
                struct.pack_into("<I", data, crc_at, (crc + crc_delta) & 0xFFFFFFFF)
                struct.pack_into("<I", data, size_at, size + size_delta)
            return
        offset += 46 + name_length + extra_length + comment_length
    raise KeyError(name)


def write_damaged():
    path = os.path.join(HERE, "damaged.zip")
    write(path, [
        ("good.txt", "good", 2000, zipfile.ZIP_DEFLATED),
        ("bad_crc_deflated.txt", "bad crc deflated", 5000, zipfile.ZIP_DEFLATED),
        ("bad_crc_stored.txt", "bad crc stored", 700, zipfile.ZIP_STORED),
        ("bad_size.txt", "bad size", 1500, zipfile.ZIP_DEFLATED),
    ])
    with open(path, "rb") as archive:
        data = bytearray(archive.read())
    patch_entry(data, "bad_crc_deflated.txt", crc_delta=1)
    patch_entry(data, "bad_crc_stored.txt", crc_delta=0x01000000)
    patch_entry(data, "bad_size.txt", size_delta=100)
    with open(path, "wb") as archive:
        archive.write(data)


if __name__ == "__main__":
    write_methods()
    write_damaged()
