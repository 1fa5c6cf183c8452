#include "ui/compositor.h"

#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include "base/failure.h"
#include "ui/sdl_error.h"

namespace veltra {

namespace {

std::atomic<NativeWindowLayer*> currentLayer{nullptr};

void* windowHandleOrThrow(NativeWindowLayer& layer, SDL_Window* window) {
  void* handle = layer.windowHandle(window);
  if (handle == nullptr) failWithSdlError("Failed to get window handle: ");
  return handle;
}

void outputSizeOrThrow(SDL_Renderer* renderer, int& width, int& height) {
  if (SDL_GetRendererOutputSize(renderer, &width, &height) != 0) {
    failWithSdlError("Failed to get render size: ");
  }
}

}  // namespace

NativeWindowLayer& nativeLayer() {
  NativeWindowLayer* layer = currentLayer.load();
  return layer != nullptr ? *layer : systemNativeLayer();
}

ScopedNativeLayer::ScopedNativeLayer(NativeWindowLayer& layer)
    : previous_(currentLayer.exchange(&layer)) {}

ScopedNativeLayer::~ScopedNativeLayer() {
  currentLayer.store(previous_);
}

Compositor::Compositor() : Compositor(nativeLayer()) {}

Compositor::Compositor(NativeWindowLayer& layer) : layer_(&layer) {}

Compositor::~Compositor() {
  disable();
}

void Compositor::enable(SDL_Window* window, SDL_Renderer* renderer) {
  disable();
  VELTRA_ASSERT_ON_THREAD(thread_);

  nativeWindow_ = windowHandleOrThrow(*layer_, window);

  SDL_SetRenderTarget(renderer, nullptr);
  int width = 0;
  int height = 0;
  outputSizeOrThrow(renderer, width, height);

  pixels_.reset();
  pixelsSize_ = 0;
  const auto w = static_cast<std::size_t>(width);
  const auto h = static_cast<std::size_t>(height);
  if (width < 0 || height < 0 || (h != 0 && w > std::numeric_limits<std::size_t>::max() / 4 / h)) {
    throw std::bad_alloc();
  }
  pixels_.reset(new std::uint8_t[w * h * 4]);
  pixelsSize_ = w * h * 4;

  renderTexture_.reset();
  renderTexture_.reset(SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888,
                                         SDL_TEXTUREACCESS_TARGET, width, height));
  if (!renderTexture_) failWithSdlError("Failed to create render texture: ");

  layer_->installBackground(nativeWindow_);
  backgroundInstalled_ = true;
}

void Compositor::disable() {
  VELTRA_ASSERT_ON_THREAD(thread_);
  if (nativeWindow_ != nullptr) {
    // Only a window whose background was installed is touched: after a failed
    // enable its title bar, style and content view are still its own.
    if (backgroundInstalled_) layer_->restoreWindow(nativeWindow_);
    backgroundInstalled_ = false;
    nativeWindow_ = nullptr;
  }
  // The frame image read the buffer in place; the restore above has dropped
  // it, so the buffer can go now.
  pixels_.reset();
  pixelsSize_ = 0;
  renderTexture_.reset();
}

void Compositor::beginFrame(SDL_Window* window, SDL_Renderer* renderer) {
  VELTRA_ASSERT_ON_THREAD(thread_);

  int windowWidth = 0;
  int windowHeight = 0;
  SDL_GetWindowSize(window, &windowWidth, &windowHeight);

  SDL_SetRenderTarget(renderer, nullptr);
  int outputWidth = 0;
  int outputHeight = 0;
  outputSizeOrThrow(renderer, outputWidth, outputHeight);

  // The results of the calls below are not checked: a renderer that cannot
  // set them still draws a usable frame.
  if (renderTexture_) {
    SDL_SetRenderTarget(renderer, renderTexture_.get());
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(renderer, 255, 255, 255, 0);
  } else {
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE);
    SDL_SetRenderDrawColor(renderer, 255, 255, 255, 255);
  }
  SDL_RenderClear(renderer);

  if (outputWidth == windowWidth && outputHeight == windowHeight) {
    SDL_RenderSetScale(renderer, 1.0f, 1.0f);
  } else {
    SDL_RenderSetScale(renderer, static_cast<float>(outputWidth) / static_cast<float>(windowWidth),
                       static_cast<float>(outputHeight) / static_cast<float>(windowHeight));
  }
}

void Compositor::endFrame(SDL_Window* window, SDL_Renderer* renderer) {
  VELTRA_ASSERT_ON_THREAD(thread_);

  if (pixels_) {
    int windowWidth = 0;
    int windowHeight = 0;
    SDL_GetWindowSize(window, &windowWidth, &windowHeight);

    // The target is still the render texture, so this is its size.
    int pixelWidth = 0;
    int pixelHeight = 0;
    outputSizeOrThrow(renderer, pixelWidth, pixelHeight);
    // Should a draw have left another target in place, its frame would not
    // fit the buffer made for the render texture.
    if (static_cast<std::size_t>(pixelWidth) * static_cast<std::size_t>(pixelHeight) * 4 >
        pixelsSize_) {
      throw Failure("Failed to read renderer pixels: the frame of " + std::to_string(pixelWidth) +
                    "x" + std::to_string(pixelHeight) + " pixels does not fit the render texture");
    }
    if (SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ABGR8888, pixels_.get(),
                             pixelWidth * 4) != 0) {
      failWithSdlError("Failed to read renderer pixels: ");
    }
    layer_->showFrame(nativeWindow_, pixels_.get(), pixelWidth, pixelHeight, windowWidth,
                      windowHeight);
  } else {
    SDL_RenderPresent(renderer);
  }

  // Created hidden, the window appears with its first finished frame; later
  // calls change nothing.
  SDL_ShowWindow(window);
}

void Compositor::onWindowEvent(const SDL_Event&) {
  VELTRA_ASSERT_ON_THREAD(thread_);
}

void setWindowClosable(SDL_Window* window, bool closable) {
  NativeWindowLayer& layer = nativeLayer();
  layer.setCloseButton(windowHandleOrThrow(layer, window), closable);
}

bool isDarkMode() {
  return nativeLayer().darkAppearance();
}

}  // namespace veltra
