/*
 * Brings up SDL without a display and owns the window, the lazily made renderer and the library
 * until release() passes them on.
 */
#include "tests/support/headless_window.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "ui/native/native_window.h"

namespace veltra {

namespace {

std::runtime_error sdlFailure(const char* action) {
  return std::runtime_error(std::string(action) + ": " + SDL_GetError());
}

}  // namespace

HeadlessWindow::HeadlessWindow() {
  // SDL's standard hints for a run without a display.
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  // Both variables must be set before SDL_Init, which chooses the video driver.
  setenv("SDL_RENDER_DRIVER", "software", 1);
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) throw sdlFailure("Failed to initialize SDL");
  window_ = SDL_CreateWindow("Veltra Installer", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                             500, 140, kFlags);
  if (window_ == nullptr) {
    // The error text is taken before SDL_Quit, and SDL is ended here because a throwing
    // constructor never reaches the destructor.
    const std::runtime_error failure = sdlFailure("Failed to create window");
    SDL_Quit();
    throw failure;
  }
}

HeadlessWindow::~HeadlessWindow() {
  if (!owned_) return;
  if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
  SDL_DestroyWindow(window_);
  SDL_Quit();
}

SDL_Renderer* HeadlessWindow::renderer() {
  if (renderer_ == nullptr) {
    renderer_ = createWindowRenderer(window_);
    if (renderer_ == nullptr) throw sdlFailure("Failed to create renderer");
  }
  return renderer_;
}

void HeadlessWindow::release() {
  // The pointers stay set; only the destructor's clean-up is switched off.
  owned_ = false;
}

}  // namespace veltra
