/*
 * Sets up SDL's software renderer on a memory surface, then redirects its drawing into a texture
 * that can be cleared and read back. Each creation step runs only if the one before succeeded, so
 * one check of the texture catches a failure at any of them.
 */
#include "tests/ui/render_target.h"

#include <cstdlib>
#include <stdexcept>

namespace veltra {

RenderTarget::RenderTarget(int width, int height) {
  // The renderer below needs no video driver; these keep any SDL call that
  // looks for one headless.
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_RENDER_DRIVER", "software", 1);
  surface = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888);
  if (surface) renderer_ = SDL_CreateSoftwareRenderer(surface);
  if (renderer_)
    target = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, width,
                               height);
  if (!target || SDL_SetRenderTarget(renderer_, target) != 0) {
    // Copied before the cleanup, whose SDL calls could replace the message. The cleanup is
    // explicit because a throwing constructor never reaches the destructor.
    const std::string error = SDL_GetError();
    destroy();
    throw std::runtime_error("Failed to set up the software renderer: " + error);
  }
  // A new target texture has undefined contents until it is filled.
  clear();
}

RenderTarget::~RenderTarget() {
  destroy();
}

void RenderTarget::destroy() {
  // Destroying the renderer also frees its textures, so the texture goes first; the surface goes
  // last because the renderer draws on it.
  if (target) SDL_DestroyTexture(target);
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (surface) SDL_FreeSurface(surface);
  target = nullptr;
  renderer_ = nullptr;
  surface = nullptr;
}

void RenderTarget::clear() {
  SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_NONE);
  SDL_SetRenderDrawColor(renderer_, 255, 255, 255, 255);
  SDL_RenderClear(renderer_);
}

Image RenderTarget::read() const {
  return readPixels(renderer_);
}

}  // namespace veltra
