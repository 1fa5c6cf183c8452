#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

#include "install/platform.h"
#include "ui/compositor.h"

// Owns every resource of the installer process. Construction acquires
// nothing; run() brings up the media library and the window, then installs.
// The object's address is the user data of every callback it registers, so
// it must not move while the window exists.
class Installer {
 public:
  Installer() = default;
  Installer(const Installer&) = delete;
  Installer& operator=(const Installer&) = delete;
  // Releases everything in a fixed order: textures, renderer, window, then
  // the media library, before the members themselves go.
  ~Installer();

  // Start-up, then the installation. Throws a std::runtime_error with the
  // failure's text; every failure after the media library started has been
  // shown in an error box first.
  void run();

  // The members are plain so that the callbacks the media library and the
  // transfers call back into (below) can reach them; declaration order is
  // construction order, and teardown relies on it.
  Compositor compositor;
  Platform platform;
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  std::vector<std::string> messages;
  std::uint32_t lastMessageSwitch = 0;
  std::u32string status;

 private:
  void startUp();
  void install();
};

// Window hit test: every point of the window drags it.
SDL_HitTestResult hitTest(SDL_Window* window, const SDL_Point* point, void* userData);

// Event filter: lets the compositor see each event as it is queued. Always
// keeps the event (returns 1).
int eventFilter(void* userData, SDL_Event* event);
