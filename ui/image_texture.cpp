#include "ui/image_texture.h"

#include <stb_image.h>

#include <stdexcept>
#include <string>

namespace {

[[noreturn]] void failToCreateSurface() {
  throw std::runtime_error(std::string("Failed to create surface from image: ") + SDL_GetError());
}

}  // namespace

SDL_Texture* loadImageTexture(SDL_Renderer* renderer, const unsigned char* bytes,
                              std::int32_t length) {
  // Grey images, with or without alpha, are widened to RGBA by the decoder:
  // SDL has no 8-bit grey format that textures take as it is.
  int channels = 0;
  int width = 0;
  int height = 0;
  int desired = 0;
  if (stbi_info_from_memory(bytes, length, &width, &height, &channels) && channels < 3) desired = 4;
  unsigned char* pixels = stbi_load_from_memory(bytes, length, &width, &height, &channels, desired);
  if (!pixels) throw std::runtime_error("Failed to load image");
  if (desired) channels = desired;

  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
      pixels, width, height, channels * 8, width * channels,
      channels == 3 ? SDL_PIXELFORMAT_RGB24 : SDL_PIXELFORMAT_ABGR8888);
  if (!surface) {
    stbi_image_free(pixels);
    failToCreateSurface();
  }
  SDL_Texture* texture = SDL_CreateTextureFromSurface(renderer, surface);
  stbi_image_free(pixels);
  SDL_FreeSurface(surface);
  if (!texture) failToCreateSurface();
  return texture;
}
