#!/usr/bin/env python3
"""Draws the shell's logo: light threads woven over and under each other on
a rounded square. Writes product_logo_128.png (application icon) and
product_logo_16.png (window icon) next to this script. Standard library only."""

import os
import struct
import zlib

TOP = (18, 52, 86)       # the square's colour at the top
BOTTOM = (74, 28, 96)    # ... and at the bottom
WARP = (250, 214, 110)   # vertical threads
WEFT = (255, 244, 222)   # horizontal threads
SHADOW = (10, 20, 40)     # seams where a thread passes under another
CENTRES = (0.3, 0.5, 0.7)  # of the threads, both ways
HALF = 0.075               # half a thread's width
SEAM = 0.02
MARGIN = 0.16              # threads end this far from the edges


def inside_rounded_square(x, y, radius):
    """x, y in 0..1; a square with corners of `radius`."""
    cx = min(max(x, radius), 1 - radius)
    cy = min(max(y, radius), 1 - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def colour_at(x, y):
    """RGBA of the logo at x, y in 0..1, or None outside it."""
    if not inside_rounded_square(x, y, 0.2):
        return None
    base = tuple(int(TOP[i] * (1 - y) + BOTTOM[i] * y) for i in range(3))
    if not (MARGIN <= x <= 1 - MARGIN and MARGIN <= y <= 1 - MARGIN):
        return base
    column = next((i for i, c in enumerate(CENTRES) if abs(x - c) <= HALF), None)
    row = next((i for i, c in enumerate(CENTRES) if abs(y - c) <= HALF), None)
    if column is None and row is None:
        return base
    if column is None:
        return WEFT
    if row is None:
        return WARP
    # A crossing: the thread on top alternates like a plain weave, with a
    # dark seam along its edges where the other thread goes under.
    if (column + row) % 2 == 0:
        return SHADOW if abs(x - CENTRES[column]) > HALF - SEAM else WARP
    return SHADOW if abs(y - CENTRES[row]) > HALF - SEAM else WEFT


def render(size, samples=4):
    rows = []
    for py in range(size):
        row = bytearray([0])  # filter: none
        for px in range(size):
            r = g = b = a = 0
            for sy in range(samples):
                for sx in range(samples):
                    c = colour_at((px + (sx + 0.5) / samples) / size,
                                  (py + (sy + 0.5) / samples) / size)
                    if c is not None:
                        r += c[0]
                        g += c[1]
                        b += c[2]
                        a += 1
            n = samples * samples
            if a:
                row += bytes((r // a, g // a, b // a, 255 * a // n))
            else:
                row += bytes((0, 0, 0, 0))
        rows.append(bytes(row))
    return b"".join(rows)


def png(size, pixels):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(pixels, 9)) + chunk(b"IEND", b""))


def main():
    folder = os.path.dirname(os.path.abspath(__file__))
    for size in (128, 16):
        with open(os.path.join(folder, "product_logo_%d.png" % size), "wb") as out:
            out.write(png(size, render(size, 8 if size < 32 else 4)))


if __name__ == "__main__":
    main()
