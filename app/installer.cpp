#include "app/installer.h"

#include <exception>
#include <stdexcept>

#include "ui/sdl_error.h"

namespace {

constexpr char kTitle[] = "Veltra Installer";
constexpr int kWindowWidth = 500;
constexpr int kWindowHeight = 140;

}  // namespace

SDL_HitTestResult hitTest(SDL_Window*, const SDL_Point*, void* userData) {
  return userData != nullptr ? SDL_HITTEST_DRAGGABLE : SDL_HITTEST_NORMAL;
}

Installer::Installer() : log(InstallLog::defaultPath(), VELTRA_INSTALLER_VERSION) {}

Installer::~Installer() {
  // While renderer and window still exist, the window gets its own content
  // back and the frame texture goes.
  compositor.disable();
  font.release();
  progressBar.release();
  icon96.release();
  icon48.release();
  if (renderer != nullptr) SDL_DestroyRenderer(renderer);
  if (window != nullptr) SDL_DestroyWindow(window);
  SDL_Quit();
}

void Installer::run() {
  log.write("start");
  // Outside the handler below: without the media library there is no error
  // box to show.
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) < 0) {
    try {
      failWithSdlError("Failed to initialize SDL: ");
    } catch (const std::exception& failure) {
      log.write(std::string("failed: ") + failure.what());
      throw;
    }
  }

  try {
    client.init(platform.isStaging());
    client.setObserver(&requestLog);
    startUp();
    install();
    log.write("finished");
  } catch (const std::exception& failure) {
    log.write(std::string("failed: ") + failure.what());
    // Not checked: whether or not the box could be shown, the failure goes on
    // to the standard error stream.
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, kTitle, failure.what(), nullptr);
    throw std::runtime_error(failure.what());
  }
}

void Installer::startUp() {
  // Hidden until the first frame has been presented.
  window = SDL_CreateWindow(kTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kWindowWidth,
                            kWindowHeight,
                            SDL_WINDOW_HIDDEN | SDL_WINDOW_INPUT_FOCUS | SDL_WINDOW_MOUSE_FOCUS |
                                SDL_WINDOW_ALLOW_HIGHDPI);
  if (window == nullptr) failWithSdlError("Failed to create window: ");

  if (renderer == nullptr) {
    renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    if (renderer == nullptr) failWithSdlError("Failed to create renderer: ");
  }

  // Not checked: without it the window only drags by its title bar.
  SDL_SetWindowHitTest(window, hitTest, this);
  // Replaces any earlier filter and drops what was queued until now.
  SDL_SetEventFilter(eventFilter, this);

  try {
    compositor.enable(window, renderer);
  } catch (const std::exception&) {
    // Not fatal: frames are presented by the renderer on white instead.
    compositor.disable();
  }
  try {
    setWindowClosable(window, false);
  } catch (const std::exception&) {
    // Not fatal: the window keeps its close button.
  }
}
