/*
 * Decodes an icon image held in memory on the first draw and copies it at the size read from its
 * texture. Loading sets the texture, width and height together, and releasing clears them
 * together, so a draw after a release starts afresh.
 */
#include "ui/icon48.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "assets/embedded_assets.h"
#include "ui/image_texture.h"
#include "ui/sdl_error.h"

Icon48::Icon48() : Icon48(assets::kIcon48Png, static_cast<std::int32_t>(assets::kIcon48PngSize)) {}

Icon48::Icon48(const unsigned char* image, std::int32_t length)
    : image(image), imageLength(length) {}

void Icon48::load(SDL_Renderer* renderer) {
  if (texture_) return;
  SdlTexture texture = loadImageTexture(renderer, image, imageLength);
  // Not fatal: without blending the icon still shows, on an opaque square.
  SDL_SetTextureBlendMode(texture.get(), SDL_BLENDMODE_BLEND);
  int queriedWidth = 0;
  int queriedHeight = 0;
  // The texture is only kept together with a size read from it.
  if (SDL_QueryTexture(texture.get(), nullptr, nullptr, &queriedWidth, &queriedHeight) != 0)
    failWithSdlError("Failed to query texture: ");
  // Members change only from here on, so a failed decode or size query leaves them as they were.
  texture_ = std::move(texture);
  width = queriedWidth;
  height = queriedHeight;
}

void Icon48::draw(SDL_Renderer* renderer, std::int32_t x, std::int32_t y) {
  load(renderer);
  // Must follow load, which fills in width and height on the first draw.
  const SDL_Rect destination{x, y, width, height};
  if (SDL_RenderCopy(renderer, texture_.get(), nullptr, &destination) != 0)
    throw std::runtime_error(std::string("Failed to render 48x48 icon: ") + SDL_GetError());
}

void Icon48::release() {
  texture_.reset();
  width = 0;
  height = 0;
}
