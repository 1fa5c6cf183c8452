#pragma once

#include <SDL.h>

#include <cstdint>

#include "ui/sdl_owners.h"

namespace veltra {

// The product icon at one pixel density. The image is decoded into a texture
// at the first draw and kept until release(), which must run while the
// renderer exists.
class Icon {
 public:
  // The embedded images: 48 x 48 for normal pixel density, 96 x 96 for high.
  enum class Size { k48, k96 };

  // The embedded image of `size`.
  explicit Icon(Size size);
  // Another image file in memory (kept by pointer, not copied); `size` names
  // the icon in failure texts.
  Icon(Size size, const unsigned char* image, std::int32_t length);

  // Creates the texture unless it exists. Throws the image loader's failures;
  // the icon then stays empty.
  void load(SDL_Renderer* renderer);
  // Draws the icon at its own size with its top-left corner at (x, y), in
  // logical coordinates. Throws load's failures, "Failed to query texture: "
  // + the SDL error (the icon then stays empty) or draw's failures below.
  void draw(SDL_Renderer* renderer, std::int32_t x, std::int32_t y);
  // Draws the whole icon scaled into (x, y, width, height), in logical
  // coordinates. Throws load's failures or "Failed to render 48x48 icon: "
  // ("96x96" for the other size) + the SDL error.
  void draw(SDL_Renderer* renderer, std::int32_t x, std::int32_t y, std::int32_t width,
            std::int32_t height);
  // Destroys the texture. Idempotent; the destructor does the same.
  void release();

  SDL_Texture* texture() const { return texture_.get(); }

 private:
  const char* renderFailure_;
  const unsigned char* image_;
  std::int32_t imageLength_;
  SdlTexture texture_;
  // The texture's own size, read at the first draw at that size; 0 until then.
  std::int32_t textureWidth_ = 0;
  std::int32_t textureHeight_ = 0;
};

}  // namespace veltra
