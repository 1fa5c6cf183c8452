#pragma once

#include <SDL.h>

namespace veltra {

// SDL with its dummy video driver and software renderer,
// and one hidden window as the installer opens it: "Veltra Installer",
// centred, 500 x 140 points, high density allowed. For tests that draw
// frames or drive the compositor without a display.
class HeadlessWindow {
 public:
  static constexpr Uint32 kFlags = SDL_WINDOW_HIDDEN | SDL_WINDOW_INPUT_FOCUS |
                                   SDL_WINDOW_MOUSE_FOCUS | SDL_WINDOW_ALLOW_HIGHDPI;

  // Starts video and events and opens the window. Throws std::runtime_error
  // "Failed to initialize SDL: ..." or "Failed to create window: ...".
  HeadlessWindow();
  // Destroys the renderer and the window and ends SDL, unless
  // they were handed over.
  ~HeadlessWindow();
  HeadlessWindow(const HeadlessWindow&) = delete;
  HeadlessWindow& operator=(const HeadlessWindow&) = delete;

  SDL_Window* window() const { return window_; }
  // The window's own renderer, made on first use as the installer makes it
  // (createWindowRenderer). Throws std::runtime_error
  // "Failed to create renderer: ...".
  SDL_Renderer* renderer();

  // Hands the window, the renderer and the library over to an owner that
  // destroys them and quits itself (an Installer).
  void release();

 private:
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  bool owned_ = true;
};

}  // namespace veltra
