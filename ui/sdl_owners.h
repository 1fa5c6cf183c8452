#pragma once

#include <SDL.h>

#include <memory>

namespace veltra {

// Owners of SDL's handles: each destroys its handle with the
// library's own call when it goes, and holds nothing after a move. A null
// handle is never passed to the library.
struct SdlDeleter {
  void operator()(SDL_Window* window) const noexcept { SDL_DestroyWindow(window); }
  void operator()(SDL_Renderer* renderer) const noexcept { SDL_DestroyRenderer(renderer); }
  void operator()(SDL_Texture* texture) const noexcept { SDL_DestroyTexture(texture); }
  void operator()(SDL_Surface* surface) const noexcept { SDL_FreeSurface(surface); }
  void operator()(SDL_PixelFormat* format) const noexcept { SDL_FreeFormat(format); }
};

using SdlWindow = std::unique_ptr<SDL_Window, SdlDeleter>;
using SdlRenderer = std::unique_ptr<SDL_Renderer, SdlDeleter>;
using SdlTexture = std::unique_ptr<SDL_Texture, SdlDeleter>;
using SdlSurface = std::unique_ptr<SDL_Surface, SdlDeleter>;
using SdlPixelFormat = std::unique_ptr<SDL_PixelFormat, SdlDeleter>;

}  // namespace veltra
