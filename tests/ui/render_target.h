#pragma once

#include <SDL.h>

#include "tests/support/image.h"

namespace veltra {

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

  SDL_Surface* surface = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* target = nullptr;
};

}  // namespace veltra
