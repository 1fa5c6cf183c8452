#pragma once

#include <SDL.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace veltra {

// Pixels as a user sees them, read back from a renderer or handed to a
// native layer: device pixels, 4 bytes each (R, G, B, A), row after row.
// Rectangles are given by their edges, left and top included, right and
// bottom not.
struct Image {
  // Opaque white, the background of a frame drawn without the compositor.
  static constexpr std::uint32_t kWhite = 0xFFFFFFFFu;

  std::vector<std::uint8_t> pixels;
  int pixelWidth = 0;
  int pixelHeight = 0;

  // One pixel's channels, for checks with a tolerance; printed as
  // rgba(r, g, b, a) when a check fails.
  struct Pixel {
    std::uint8_t r, g, b, a;
    bool operator==(const Pixel& other) const {
      return r == other.r && g == other.g && b == other.b && a == other.a;
    }
    bool operator!=(const Pixel& other) const { return !(*this == other); }
  };

  // The pixel at (x, y), packed as 0xRRGGBBAA.
  std::uint32_t rgba(int x, int y) const;
  // The same pixel's channels.
  Pixel at(int x, int y) const;
  bool isWhite(int x, int y) const { return rgba(x, y) == kWhite; }

  // How many pixels of `colour` (0xRRGGBBAA) lie in the rectangle.
  int count(std::uint32_t colour, int left, int top, int right, int bottom) const;
  // The smallest rectangle inside the given one holding every pixel that
  // differs from `background`; w == 0 when none does.
  SDL_Rect inkBounds(std::uint32_t background, int left, int top, int right, int bottom) const;
  // The same over the whole image, on opaque white.
  SDL_Rect inkBounds() const { return inkBounds(kWhite, 0, 0, pixelWidth, pixelHeight); }

  bool operator==(const Image& other) const {
    return pixelWidth == other.pixelWidth && pixelHeight == other.pixelHeight &&
           pixels == other.pixels;
  }
  bool operator!=(const Image& other) const { return !(*this == other); }

  // Writes the image as an RGBA PNG file. Throws std::runtime_error
  // "Failed to write <path>".
  void savePng(const std::string& path) const;
};

std::ostream& operator<<(std::ostream& out, const Image::Pixel& pixel);

// Everything the renderer's current target holds, in device pixels whatever
// scale the drawing uses (the scale is put back). Throws std::runtime_error
// "Failed to read pixels: <SDL's error>".
Image readPixels(SDL_Renderer* renderer);

}  // namespace veltra
