/*
 * Decodes an embedded PNG icon into a texture on first use and copies it to the renderer. Both
 * draw calls go through load; the one without a size reads the texture's own size once and passes
 * it to the other. Releasing clears the texture and that size together, so a later draw decodes
 * and measures again.
 */
#include "ui/icon.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "assets/embedded_assets.h"
#include "base/failure.h"
#include "ui/image_texture.h"
#include "ui/sdl_error.h"

namespace veltra {

namespace {

const char* renderFailureOf(Icon::Size size) {
  return size == Icon::Size::k48 ? "Failed to render 48x48 icon: "
                                 : "Failed to render 96x96 icon: ";
}

const unsigned char* embeddedImage(Icon::Size size) {
  return size == Icon::Size::k48 ? assets::kIcon48Png : assets::kIcon96Png;
}

std::int32_t embeddedImageLength(Icon::Size size) {
  return static_cast<std::int32_t>(size == Icon::Size::k48 ? assets::kIcon48PngSize
                                                           : assets::kIcon96PngSize);
}

}  // namespace

Icon::Icon(Size size) : Icon(size, embeddedImage(size), embeddedImageLength(size)) {}

// The image bytes are read at each decode, not here, so they must stay valid as long as load may
// run.
Icon::Icon(Size size, const unsigned char* image, std::int32_t length)
    : renderFailure_(renderFailureOf(size)), image_(image), imageLength_(length) {}

void Icon::load(SDL_Renderer* renderer) {
  if (texture_) return;
  SdlTexture texture = loadImageTexture(renderer, image_, imageLength_);
  // Not fatal: without blending the icon still shows, on an opaque square.
  SDL_SetTextureBlendMode(texture.get(), SDL_BLENDMODE_BLEND);
  // Stored last: when decoding throws, the icon stays empty and the next call tries again.
  texture_ = std::move(texture);
}

void Icon::draw(SDL_Renderer* renderer, std::int32_t x, std::int32_t y) {
  load(renderer);
  // Zero marks a texture not yet measured; the scaled draw never needs the size.
  if (textureWidth_ == 0) {
    int queriedWidth = 0;
    int queriedHeight = 0;
    if (SDL_QueryTexture(texture_.get(), nullptr, nullptr, &queriedWidth, &queriedHeight) != 0) {
      // The texture is only kept together with a size read from it.
      const Failure failure(std::string("Failed to query texture: ") + SDL_GetError());
      // Runs after the failure text is built, because destroying the texture could replace SDL's
      // last error.
      release();
      throw failure;
    }
    textureWidth_ = queriedWidth;
    textureHeight_ = queriedHeight;
  }
  draw(renderer, x, y, textureWidth_, textureHeight_);
}

void Icon::draw(SDL_Renderer* renderer, std::int32_t x, std::int32_t y, std::int32_t width,
                std::int32_t height) {
  load(renderer);
  const SDL_Rect destination{x, y, width, height};
  if (SDL_RenderCopy(renderer, texture_.get(), nullptr, &destination) != 0)
    failWithSdlError(renderFailure_);
}

void Icon::release() {
  texture_.reset();
  textureWidth_ = 0;
  textureHeight_ = 0;
}

}  // namespace veltra
