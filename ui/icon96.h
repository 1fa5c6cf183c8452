#pragma once

#include <SDL.h>

#include <cstdint>

#include "ui/sdl_owners.h"

// The product icon for high pixel density (96 x 96), drawn scaled into a
// rectangle that the caller gives. The image is decoded into a texture at the
// first draw and kept until release(), which must run while the renderer exists.
class Icon96 {
 public:
  // The embedded 96 x 96 icon.
  Icon96();
  // Another image file in memory (kept by pointer, not copied).
  Icon96(const unsigned char* image, std::int32_t length);
  Icon96(const Icon96&) = delete;
  Icon96& operator=(const Icon96&) = delete;

  // Creates the texture unless it exists. Throws the image loader's failures;
  // the icon then stays empty.
  void load(SDL_Renderer* renderer);
  // Draws the whole icon into (x, y, width, height), in logical coordinates.
  // Throws load's failures or "Failed to render 96x96 icon: " + the SDL error.
  void draw(SDL_Renderer* renderer, std::int32_t x, std::int32_t y, std::int32_t width,
            std::int32_t height);
  // Destroys the texture. Idempotent; the destructor does the same.
  void release();

  SDL_Texture* texture() const { return texture_.get(); }

 private:
  const unsigned char* image;
  std::int32_t imageLength;
  SdlTexture texture_;
};
