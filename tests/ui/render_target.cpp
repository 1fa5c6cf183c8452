#include "tests/ui/render_target.h"

#include <stb_image_write.h>

#include <cstdlib>
#include <ostream>
#include <stdexcept>

Image::Pixel Image::at(int x, int y) const {
  const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

bool Image::isWhite(int x, int y) const {
  return at(x, y) == Pixel{255, 255, 255, 255};
}

SDL_Rect Image::inkBounds() const {
  int left = width, top = height, right = -1, bottom = -1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (isWhite(x, y)) continue;
      if (x < left) left = x;
      if (x > right) right = x;
      if (y < top) top = y;
      if (y > bottom) bottom = y;
    }
  }
  if (right < 0) return {0, 0, 0, 0};
  return {left, top, right - left + 1, bottom - top + 1};
}

void Image::savePng(const std::string& path) const {
  if (!stbi_write_png(path.c_str(), width, height, 4, rgba.data(), width * 4))
    throw std::runtime_error("Failed to write " + path);
}

std::ostream& operator<<(std::ostream& out, const Image::Pixel& pixel) {
  return out << "rgba(" << int{pixel.r} << ", " << int{pixel.g} << ", " << int{pixel.b} << ", "
             << int{pixel.a} << ")";
}

RenderTarget::RenderTarget(int width, int height) : width(width), height(height) {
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
    const std::string error = SDL_GetError();
    destroy();
    throw std::runtime_error("Failed to set up the software renderer: " + error);
  }
  clear();
}

RenderTarget::~RenderTarget() {
  destroy();
}

void RenderTarget::destroy() {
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
  Image image;
  image.width = width;
  image.height = height;
  image.rgba.resize(static_cast<std::size_t>(width) * height * 4);
  // Read in device pixels, whatever scale the drawing used.
  float scaleX = 1, scaleY = 1;
  SDL_RenderGetScale(renderer_, &scaleX, &scaleY);
  SDL_RenderSetScale(renderer_, 1, 1);
  const int result = SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_ABGR8888,
                                          image.rgba.data(), width * 4);
  SDL_RenderSetScale(renderer_, scaleX, scaleY);
  if (result != 0)
    throw std::runtime_error(std::string("Failed to read pixels: ") + SDL_GetError());
  return image;
}
