"""Window images: decoded from the X server's true-colour pixels, compared,
cropped and written as PNG files. No imaging library is needed: PNG is
written with zlib.
"""

import struct
import zlib
from dataclasses import dataclass


@dataclass(eq=False)
class Image:
    """An RGB image: width, height and rows of bytes (3 bytes a pixel)."""

    width: int
    height: int
    rows: list

    def pixel(self, x, y):
        row = self.rows[y]
        return tuple(row[3 * x:3 * x + 3])

    def crop(self, x, y, width, height):
        width = max(0, min(width, self.width - x))
        height = max(0, min(height, self.height - y))
        return Image(width, height, [self.rows[y + i][3 * x:3 * (x + width)] for i in range(height)])

    def same_pixels(self, other):
        return (self.width, self.height, self.rows) == (other.width, other.height, other.rows)

    def write_png(self, path):
        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        raw = b"".join(b"\x00" + bytes(row) for row in self.rows)
        with open(path, "wb") as out:
            out.write(b"\x89PNG\r\n\x1a\n")
            out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)))
            out.write(chunk(b"IDAT", zlib.compress(raw, 6)))
            out.write(chunk(b"IEND", b""))


def _shift(mask):
    shift = 0
    while mask and not mask & 1:
        mask >>= 1
        shift += 1
    return shift


def from_zpixmap(width, height, data, stride, bits_per_pixel, big_endian, masks):
    """Decodes true-colour ZPixmap pixels (24 or 32 bits a pixel) into an
    Image. `masks` are the red, green and blue masks."""
    if bits_per_pixel not in (24, 32):
        raise ValueError("unsupported image: %d bits per pixel" % bits_per_pixel)
    if (bits_per_pixel, big_endian, tuple(masks)) == (32, False, (0xFF0000, 0xFF00, 0xFF)):
        # What Xvfb serves at depth 24: B, G, R, pad in memory.
        rows = []
        for y in range(height):
            line = data[y * stride: y * stride + 4 * width]
            row = bytearray(3 * width)
            row[0::3] = line[2::4]
            row[1::3] = line[1::4]
            row[2::3] = line[0::4]
            rows.append(bytes(row))
        return Image(width, height, rows)
    order = "big" if big_endian else "little"
    step = bits_per_pixel // 8
    shifts = [(mask, _shift(mask)) for mask in masks]
    rows = []
    for y in range(height):
        line = data[y * stride: y * stride + width * step]
        row = bytearray(3 * width)
        for x in range(width):
            value = int.from_bytes(line[x * step:(x + 1) * step], order)
            for channel, (mask, shift) in enumerate(shifts):
                row[3 * x + channel] = ((value & mask) >> shift) & 0xFF
        rows.append(bytes(row))
    return Image(width, height, rows)
