#pragma once

#include <SDL.h>

#include <cstdint>

#include "ui/sdl_owners.h"

// The product icon for normal pixel density, drawn at its own size (48 x 48).
// The image is decoded into a texture at the first draw and kept until
// release(), which must run while the renderer exists.
class Icon48 {
 public:
  // The embedded 48 x 48 icon.
  Icon48();
  // Another image file in memory (kept by pointer, not copied).
  Icon48(const unsigned char* image, std::int32_t length);
  Icon48(const Icon48&) = delete;
  Icon48& operator=(const Icon48&) = delete;

  // Creates the texture unless it exists. Throws the image loader's failures
  // or "Failed to query texture: " + the SDL error; the icon then stays empty.
  void load(SDL_Renderer* renderer);
  // Draws the icon with its top-left corner at (x, y), in logical coordinates.
  // Throws load's failures or "Failed to render 48x48 icon: " + the SDL error.
  void draw(SDL_Renderer* renderer, std::int32_t x, std::int32_t y);
  // Destroys the texture. Idempotent; the destructor does the same.
  void release();

  SDL_Texture* texture() const { return texture_.get(); }

 private:
  const unsigned char* image;
  std::int32_t imageLength;
  SdlTexture texture_;
  std::int32_t width = 0;
  std::int32_t height = 0;
};
