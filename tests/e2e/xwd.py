"""Reads X window dumps (the output of `xwd`) and writes PNG files.

Only what Xvfb produces is supported: ZPixmap images of depth 24 with 24 or
32 bits per pixel and true-colour masks, in either byte order. No imaging
library is needed: PNG is written with zlib.
"""

import struct
import zlib

_HEADER_FIELDS = (
    "header_size", "file_version", "pixmap_format", "pixmap_depth", "pixmap_width",
    "pixmap_height", "xoffset", "byte_order", "bitmap_unit", "bitmap_bit_order",
    "bitmap_pad", "bits_per_pixel", "bytes_per_line", "visual_class", "red_mask",
    "green_mask", "blue_mask", "bits_per_rgb", "colormap_entries", "ncolors",
    "window_width", "window_height", "window_x", "window_y", "window_bdrwidth",
)
_ZPIXMAP = 2
_XWD_COLOR_SIZE = 12


class Image:
    """An RGB image: width, height and rows of bytes (3 bytes a pixel)."""

    def __init__(self, width, height, rows):
        self.width = width
        self.height = height
        self.rows = rows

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


def read_xwd(data):
    """Decodes an X window dump into an Image. Raises ValueError otherwise."""
    if len(data) < 100:
        raise ValueError("not an X window dump: too short")
    header = dict(zip(_HEADER_FIELDS, struct.unpack(">25I", data[:100])))
    if header["file_version"] != 7 or header["pixmap_format"] != _ZPIXMAP:
        raise ValueError("unsupported X window dump (version %d, format %d)"
                         % (header["file_version"], header["pixmap_format"]))
    bpp = header["bits_per_pixel"]
    if bpp not in (24, 32):
        raise ValueError("unsupported X window dump: %d bits per pixel" % bpp)
    width, height = header["pixmap_width"], header["pixmap_height"]
    stride = header["bytes_per_line"]
    offset = header["header_size"] + header["ncolors"] * _XWD_COLOR_SIZE
    if len(data) < offset + stride * height:
        raise ValueError("X window dump cut short")
    order = "little" if header["byte_order"] == 0 else "big"
    step = bpp // 8
    masks = [(header[name], _shift(header[name])) for name in ("red_mask", "green_mask", "blue_mask")]
    rows = []
    for y in range(height):
        line = data[offset + y * stride: offset + y * stride + width * step]
        row = bytearray(3 * width)
        for x in range(width):
            value = int.from_bytes(line[x * step:(x + 1) * step], order)
            for channel, (mask, shift) in enumerate(masks):
                row[3 * x + channel] = ((value & mask) >> shift) & 0xFF
        rows.append(bytes(row))
    return Image(width, height, rows)

