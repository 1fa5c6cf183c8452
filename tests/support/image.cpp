/*
 * Reads a renderer's output into a byte buffer and answers questions about it. The checks by
 * pixel, count and bounds go through rgba(), so they share one index calculation and one packed
 * colour form.
 */
#include "tests/support/image.h"

#include <stb_image_write.h>

#include <algorithm>
#include <stdexcept>

namespace veltra {

std::uint32_t Image::rgba(int x, int y) const {
  // Checked: a read outside the image is the test's own fault, said at once.
  const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(pixelWidth) +
                         static_cast<std::size_t>(x)) *
                        4;
  // In an image 500 pixels wide, (3, 2) starts at byte (2 * 500 + 3) * 4 = 4012. Shifting makes
  // the packed value independent of the machine's byte order: bytes FF 80 00 FF give 0xFF8000FF.
  return std::uint32_t{pixels.at(i)} << 24 | std::uint32_t{pixels.at(i + 1)} << 16 |
         std::uint32_t{pixels.at(i + 2)} << 8 | pixels.at(i + 3);
}

Image::Pixel Image::at(int x, int y) const {
  const std::uint32_t packed = rgba(x, y);
  return {static_cast<std::uint8_t>(packed >> 24), static_cast<std::uint8_t>(packed >> 16),
          static_cast<std::uint8_t>(packed >> 8), static_cast<std::uint8_t>(packed)};
}

int Image::count(std::uint32_t colour, int left, int top, int right, int bottom) const {
  int found = 0;
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x)
      if (rgba(x, y) == colour) ++found;
  return found;
}

SDL_Rect Image::inkBounds(std::uint32_t background, int left, int top, int right,
                          int bottom) const {
  // The bounds start inverted, so the first differing pixel sets all four; x1 still at -1
  // afterwards means that none was found.
  int x0 = right, y0 = bottom, x1 = -1, y1 = -1;
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) {
      if (rgba(x, y) == background) continue;
      x0 = std::min(x0, x);
      y0 = std::min(y0, y);
      x1 = std::max(x1, x);
      y1 = std::max(y1, y);
    }
  if (x1 < 0) return {0, 0, 0, 0};
  // Both edges found are inclusive, hence the + 1: ink in columns 10 to 12 is 3 wide.
  return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

void Image::savePng(const std::string& path) const {
  if (!stbi_write_png(path.c_str(), pixelWidth, pixelHeight, 4, pixels.data(), pixelWidth * 4))
    throw std::runtime_error("Failed to write " + path);
}

std::ostream& operator<<(std::ostream& out, const Image::Pixel& pixel) {
  // Without the conversion to int, the 8-bit channels would print as characters.
  return out << "rgba(" << int{pixel.r} << ", " << int{pixel.g} << ", " << int{pixel.b} << ", "
             << int{pixel.a} << ")";
}

Image readPixels(SDL_Renderer* renderer) {
  Image image;
  if (SDL_GetRendererOutputSize(renderer, &image.pixelWidth, &image.pixelHeight) != 0)
    throw std::runtime_error(std::string("Failed to read pixels: ") + SDL_GetError());
  image.pixels.resize(static_cast<std::size_t>(image.pixelWidth) * image.pixelHeight * 4);
  float scaleX = 1, scaleY = 1;
  SDL_RenderGetScale(renderer, &scaleX, &scaleY);
  SDL_RenderSetScale(renderer, 1, 1);
  // SDL names packed formats from the highest bits down, so on a little-endian machine ABGR8888
  // lies in memory as R, G, B, A, the order rgba() reads.
  const int result = SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ABGR8888,
                                          image.pixels.data(), image.pixelWidth * 4);
  // Restored before the result is checked, so a failed read also leaves the caller's scale as it
  // was.
  SDL_RenderSetScale(renderer, scaleX, scaleY);
  if (result != 0)
    throw std::runtime_error(std::string("Failed to read pixels: ") + SDL_GetError());
  return image;
}

}  // namespace veltra
