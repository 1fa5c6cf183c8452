/*
 * Turns an in-memory PngImage into the bytes of a PNG file, and writes byte buffers to disk as a
 * separate step. encodePng checks the image first, then builds the scanlines, compresses them in
 * one call to zlib and frames the parts with appendChunk. The result stays in memory until it is
 * complete, so an inconsistent image throws before a file is opened.
 */
#include "tools/assets/png_writer.h"

#include <zlib.h>

#include <cstdio>
#include <stdexcept>

namespace {

// PNG stores integers most significant byte first. Shifting gives that order whatever the host's
// own: 500 (0x1F4) becomes 00 00 01 F4.
void appendBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 24));
  out.push_back(static_cast<std::uint8_t>(value >> 16));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

// The array reference admits a four-letter literal plus its terminator, so a type of the wrong
// length does not compile. The terminator is not written.
void appendChunk(std::vector<std::uint8_t>& out, const char (&type)[5],
                 const std::vector<std::uint8_t>& data) {
  appendBigEndian(out, static_cast<std::uint32_t>(data.size()));
  // An index, not a pointer, because the inserts below may reallocate the buffer.
  const std::size_t typeStart = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  // The checksum covers the chunk type and its data, not the length.
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), out.data() + typeStart,
                          static_cast<uInt>(out.size() - typeStart));
  appendBigEndian(out, static_cast<std::uint32_t>(crc));
}

int bytesPerPixel(PngColour colour) {
  switch (colour) {
    case PngColour::kRgb:
      return 3;
    case PngColour::kPalette:
      return 1;
    case PngColour::kRgba:
      return 4;
  }
  throw std::runtime_error("Unknown PNG colour type");
}

// Palette indices are packed into the fewest bits that hold every entry.
int paletteBitDepth(std::size_t entries) {
  // PNG allows depths of 1, 2, 4 and 8 for palette images, so 5 entries take 4 bits, not 3.
  if (entries <= 2) return 1;
  if (entries <= 4) return 2;
  if (entries <= 16) return 4;
  return 8;
}

}  // namespace

std::vector<std::uint8_t> encodePng(const PngImage& image) {
  if (image.width <= 0 || image.height <= 0) throw std::runtime_error("PNG image has no pixels");
  const std::size_t width = static_cast<std::size_t>(image.width);
  const std::size_t height = static_cast<std::size_t>(image.height);
  const int channels = bytesPerPixel(image.colour);
  // The row arithmetic below relies on this exact size; a 10 x 4 kRgb image needs 120 bytes.
  if (image.pixels.size() != width * height * static_cast<std::size_t>(channels))
    throw std::runtime_error("PNG pixel count does not match the image size");
  const bool palette = image.colour == PngColour::kPalette;
  const std::size_t entries = image.palette.size() / 3;
  if (palette && (entries == 0 || entries > 256 || image.palette.size() % 3 != 0))
    throw std::runtime_error("PNG palette must hold 1 to 256 RGB entries");
  const int bitDepth = palette ? paletteBitDepth(entries) : 8;

  // Scanlines: a filter byte (0, none) and the row's samples.
  std::vector<std::uint8_t> raw;
  for (std::size_t y = 0; y < height; ++y) {
    raw.push_back(0);
    if (!palette) {
      const auto row = image.pixels.begin() + static_cast<std::ptrdiff_t>(y * width * channels);
      raw.insert(raw.end(), row, row + static_cast<std::ptrdiff_t>(width * channels));
      continue;
    }
    const int perByte = 8 / bitDepth;
    for (std::size_t x = 0; x < width; x += static_cast<std::size_t>(perByte)) {
      std::uint8_t packed = 0;
      for (int i = 0; i < perByte; ++i) {
        const std::size_t column = x + static_cast<std::size_t>(i);
        // Columns past the right edge are padded with index 0, so each row starts on a fresh byte.
        // The padding passes the range check because a palette has at least one entry.
        const std::uint8_t index = column < width ? image.pixels[y * width + column] : 0;
        if (index >= entries) throw std::runtime_error("PNG palette index out of range");
        // The leftmost pixel takes the highest bits. At depth 2, a row of indices 1, 2, 3 packs as
        // 64 + 32 + 12 = 0x6C.
        packed = static_cast<std::uint8_t>(packed | index << (8 - bitDepth * (i + 1)));
      }
      raw.push_back(packed);
    }
  }

  // Starts as the worst-case size; compress2 replaces it with the size really used, hence the
  // resize afterwards.
  uLongf compressedLength = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> compressed(compressedLength);
  if (compress2(compressed.data(), &compressedLength, raw.data(), static_cast<uLong>(raw.size()),
                Z_BEST_COMPRESSION) != Z_OK)
    throw std::runtime_error("PNG compression failed");
  compressed.resize(compressedLength);

  std::vector<std::uint8_t> header;
  appendBigEndian(header, static_cast<std::uint32_t>(image.width));
  appendBigEndian(header, static_cast<std::uint32_t>(image.height));
  header.push_back(static_cast<std::uint8_t>(bitDepth));
  // The enum's values are PNG's own colour type numbers, so they must not be renumbered.
  header.push_back(static_cast<std::uint8_t>(image.colour));
  header.push_back(0);  // compression: deflate
  header.push_back(0);  // filter method: adaptive (every row uses filter 0)
  header.push_back(0);  // no interlace

  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  appendChunk(out, "IHDR", header);
  // PNG requires the palette before the image data.
  if (palette) appendChunk(out, "PLTE", image.palette);
  appendChunk(out, "IDAT", compressed);
  appendChunk(out, "IEND", {});
  return out;
}

void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) throw std::runtime_error("Failed to open for writing: " + path);
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // Closing comes first in the condition so that the file is closed even after a short write.
  // Buffered bytes may reach the disk only here, so a failing close counts as a failed write.
  if (std::fclose(file) != 0 || !written) throw std::runtime_error("Failed to write: " + path);
}
