/*
 * Decodes an icon image held in memory on the first draw, keeps the texture until release, and
 * scales it into the rectangle the caller gives.
 */
#include "ui/icon96.h"

#include <stdexcept>
#include <string>

#include "assets/embedded_assets.h"
#include "ui/image_texture.h"

Icon96::Icon96() : Icon96(assets::kIcon96Png, static_cast<std::int32_t>(assets::kIcon96PngSize)) {}

Icon96::Icon96(const unsigned char* image, std::int32_t length)
    : image(image), imageLength(length) {}

void Icon96::load(SDL_Renderer* renderer) {
  if (texture_) return;
  // When the loader throws, nothing is assigned, so the next draw decodes again.
  texture_ = loadImageTexture(renderer, image, imageLength);
  // Not fatal: without blending the icon still shows, on an opaque square.
  SDL_SetTextureBlendMode(texture_.get(), SDL_BLENDMODE_BLEND);
}

void Icon96::draw(SDL_Renderer* renderer, std::int32_t x, std::int32_t y, std::int32_t width,
                  std::int32_t height) {
  load(renderer);
  // The caller's size is used as given, so the texture is never measured and its proportions are
  // not enforced.
  const SDL_Rect destination{x, y, width, height};
  if (SDL_RenderCopy(renderer, texture_.get(), nullptr, &destination) != 0)
    throw std::runtime_error(std::string("Failed to render 96x96 icon: ") + SDL_GetError());
}

void Icon96::release() {
  texture_.reset();
}
