#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The PNG colour types the generated assets use.
enum class PngColour : std::uint8_t {
  kRgb = 2,      // 3 bytes per pixel
  kPalette = 3,  // 1 byte (a palette index) per pixel, written with the smallest bit depth
  kRgba = 6,     // 4 bytes per pixel
};

// An 8-bit image to be written as PNG. For kPalette, `palette` holds the
// entries as R, G, B triples and `pixels` one index per pixel.
struct PngImage {
  int width = 0;
  int height = 0;
  PngColour colour = PngColour::kRgba;
  std::vector<std::uint8_t> pixels;
  std::vector<std::uint8_t> palette;
};

// Encodes `image` as a PNG file: signature, IHDR, PLTE (palette images only),
// one IDAT and IEND, every row with filter 0, zlib at its best compression.
// The output depends only on the pixels: no time, gamma or text chunks, so
// the same image always gives the same bytes. Throws std::runtime_error when
// the image is inconsistent.
std::vector<std::uint8_t> encodePng(const PngImage& image);

// Writes `bytes` to `path`, replacing it. Throws std::runtime_error naming the path.
void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
