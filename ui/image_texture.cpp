#include "ui/image_texture.h"

#include <stb_image.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "base/failure.h"

namespace veltra {

namespace {

struct DecodedImageDeleter {
  void operator()(unsigned char* pixels) const noexcept { stbi_image_free(pixels); }
};
using DecodedImage = std::unique_ptr<unsigned char, DecodedImageDeleter>;

[[noreturn]] void failToCreateSurface() {
  throw Failure(std::string("Failed to create surface from image: ") + SDL_GetError());
}

}  // namespace

SdlTexture loadImageTexture(SDL_Renderer* renderer, const unsigned char* bytes,
                            std::int32_t length) {
  // Grey images, with or without alpha, are widened to RGBA by the decoder:
  // SDL has no 8-bit grey format that textures take as it is.
  int channels = 0;
  int width = 0;
  int height = 0;
  int desired = 0;
  if (stbi_info_from_memory(bytes, length, &width, &height, &channels) && channels < 3) desired = 4;
  const DecodedImage pixels(
      stbi_load_from_memory(bytes, length, &width, &height, &channels, desired));
  if (!pixels) throw Failure("Failed to load image");
  if (desired) channels = desired;

  // The surface only borrows the decoded pixels, so it goes before them.
  const SdlSurface surface(SDL_CreateRGBSurfaceWithFormatFrom(
      pixels.get(), width, height, channels * 8, width * channels,
      channels == 3 ? SDL_PIXELFORMAT_RGB24 : SDL_PIXELFORMAT_ABGR8888));
  if (!surface) failToCreateSurface();
  SdlTexture texture(SDL_CreateTextureFromSurface(renderer, surface.get()));
  if (!texture) failToCreateSurface();
  return texture;
}

}  // namespace veltra
