#pragma once

#include <SDL.h>

#include <cstdint>

#include "ui/sdl_owners.h"

namespace veltra {

// Decodes an image file held in memory (any format stb_image reads; the
// assets are PNG) into a new texture. RGB images (and palette images without
// transparency) become RGB textures, everything else RGBA. Throws "Failed to
// load image" when the bytes do not decode, and "Failed to create surface
// from image: " + the SDL error when SDL cannot take the pixels; nothing is
// left allocated then.
SdlTexture loadImageTexture(SDL_Renderer* renderer, const unsigned char* bytes,
                            std::int32_t length);

}  // namespace veltra
