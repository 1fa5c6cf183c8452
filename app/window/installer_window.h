#pragma once

#include <SDL.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "app/window/accessibility_model.h"
#include "app/window/status_model.h"
#include "install/installer_log.h"
#include "ui/compositor.h"
#include "ui/font_semi_bold.h"
#include "ui/icon.h"
#include "ui/progress_bar.h"
#include "ui/sdl_owners.h"

namespace veltra {

// The title of the installer's window and of its error box.
inline constexpr char kTitle[] = "Veltra Installer";

// The installer's one window: 500 x 140 points that drag the window wherever
// they are pressed, showing the icon, the status line and the bar.
//
// Thread: the one that started SDL, the only one that may draw or read
// events (its compositor asserts it).
class InstallerWindow {
 public:
  // Creates the hidden window and its renderer, lets the compositor see the
  // window's events and removes the close button. Throws "Failed to create
  // window: " or "Failed to create renderer: " + SDL's detail;
  // a compositor or a close button that cannot be set up is not fatal, and
  // goes to `log` as the window's failed frames do.
  static std::unique_ptr<InstallerWindow> open(InstallerLog& log);
  // For tests only; the installer never calls it. Takes over a window and
  // renderer made elsewhere (tests draw through a software renderer); the
  // compositor stays disabled.
  static std::unique_ptr<InstallerWindow> adoptForTesting(SDL_Window* window,
                                                          SDL_Renderer* renderer);
  // Removes the event filter and the hit test, then releases the textures,
  // the renderer and the window, in that order.
  ~InstallerWindow();
  InstallerWindow(const InstallerWindow&) = delete;
  InstallerWindow& operator=(const InstallerWindow&) = delete;

  // The bar's width, in logical pixels: the model's changes are told at its
  // resolution (StatusModel::watchPicture).
  static constexpr int kBarWidth = 345;

  // Draws the whole window once from the model's view at this moment and
  // presents it; the window is shown with its first frame. Every failure,
  // the model's included, is tolerated by disabling the compositor: the rest
  // of that frame is lost and later frames go straight through the renderer.
  // Returns the model's picture revision that the frame shows.
  std::uint64_t drawFrame(StatusModel& model);

  // Has the accessibility system announce the installation's failure, at
  // once; before the error box shows. Never throws.
  void announceFailure(const std::string& text);

  SDL_Window* window() const { return window_.get(); }
  // For tests only; the installer never calls them.
  SDL_Renderer* rendererForTesting() const { return renderer_.get(); }
  Compositor& compositorForTesting() { return compositor_; }

 private:
  InstallerWindow() = default;
  InstallerWindow(SDL_Window* window, SDL_Renderer* renderer);
  friend int eventFilter(void* userData, SDL_Event* event);

  // The window and the renderer.
  void create();
  // Not fatal: the compositor and the close button.
  void setUpChrome();
  void draw(const StatusModel::View& view);
  void tolerated(const char* prefix, const std::exception& failure);

  // Declaration order is teardown order reversed: the textures go before the
  // renderer, the renderer before the window.
  SdlWindow window_;
  SdlRenderer renderer_;
  Compositor compositor_;
  FontSemiBold font_;
  ProgressBar progressBar_;
  Icon icon96_{Icon::Size::k96};
  Icon icon48_{Icon::Size::k48};
  // Whether the event filter and the hit test point at this object.
  bool chromeSetUp_ = false;
  // Where failures that the window goes on after are told, if anywhere.
  InstallerLog* log_ = nullptr;
  std::string lastFrameFailure_;
  // What each frame tells the accessibility system; last, so that the
  // window's element goes while the window is still there.
  WindowAccessibility accessibility_;
};

// Window hit test: every point of the window drags it.
SDL_HitTestResult hitTest(SDL_Window* window, const SDL_Point* point, void* userData);

// Event filter: lets the compositor of the InstallerWindow given as user data
// see each event queued on the window's thread; events queued on another
// thread pass it by. Always keeps the event (returns 1).
int eventFilter(void* userData, SDL_Event* event);

}  // namespace veltra
