#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

// Pixels read back from a renderer, 4 bytes each: R, G, B, A.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;

  struct Pixel {
    std::uint8_t r, g, b, a;
    bool operator==(const Pixel& other) const {
      return r == other.r && g == other.g && b == other.b && a == other.a;
    }
    bool operator!=(const Pixel& other) const { return !(*this == other); }
  };
  Pixel at(int x, int y) const;
  bool isWhite(int x, int y) const;
  // The smallest rectangle holding every pixel that is not opaque white, or
  // an empty one (w == 0) when there is none.
  SDL_Rect inkBounds() const;
  bool operator==(const Image& other) const {
    return width == other.width && height == other.height && rgba == other.rgba;
  }
  bool operator!=(const Image& other) const { return !(*this == other); }
  // Writes the image as an RGBA PNG file.
  void savePng(const std::string& path) const;
};

std::ostream& operator<<(std::ostream& out, const Image::Pixel& pixel);

// SDL's software renderer drawing into a render target texture of the given
// size in pixels, with no window (SDL_CreateSoftwareRenderer on a surface).
// Drawing objects that hold textures of this renderer must be released or
// destroyed before it.
class RenderTarget {
 public:
  RenderTarget(int width, int height);
  ~RenderTarget();
  RenderTarget(const RenderTarget&) = delete;
  RenderTarget& operator=(const RenderTarget&) = delete;

  SDL_Renderer* renderer() const { return renderer_; }
  // Fills the target with opaque white, as a frame without the compositor starts.
  void clear();
  // Everything drawn so far, in device pixels.
  Image read() const;

 private:
  void destroy();

  int width;
  int height;
  SDL_Surface* surface = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* target = nullptr;
};
