/*
 * Turns a stored launch configuration into a checked executable and lets the user decide between
 * starting it and reinstalling. The checks run before the dialog, from the name alone to the file
 * on disk, so a start that they reject is not offered. Failures leave as exceptions, while an
 * empty result stands for going on with the installation.
 */
#include "app/startup/install_prompt.h"

#include <stdexcept>

#include "base/failure.h"
#include "install/launch_configuration.h"
#include "install/platform.h"
#include "install/system/processes.h"

namespace veltra {

namespace {

constexpr int kStartButton = 0;
constexpr int kReinstallButton = 1;

}  // namespace

std::optional<BundleExecutable> InstallPrompt::ask(const Platform& platform, SDL_Window* window,
                                                   const std::string& configDirectory,
                                                   ShowMessageBox show) const {
  if (!LaunchConfiguration::exists(platform, configDirectory)) return std::nullopt;

  LaunchConfiguration configuration;
  configuration.read(platform, configDirectory);
  const BundleExecutable executable{configuration.location, configuration.executable};
  // What the installer would never have written: a damaged installation.
  constexpr char kOutside[] = "Executable is outside the bundle";
  // Judges the name alone, before the path built from it is looked up on disk.
  if (!namesPathInsideBundle(executable.executable)) throw Failure(kOutside);
  if (!platform.exists(configuration.location)) {
    throw Failure("Installation path is empty");
  }
  if (!platform.isRegularFile(executable.path())) throw Failure("Executable not found");
  // The name check above cannot see where links lead, so the path itself is followed as well.
  if (reachBelow(executable.location, executable.executable) != Reach::kInside) {
    throw Failure(kOutside);
  }

  // The label only tells the user whether the product is already running;
  // both labels start the same executable.
  const bool running = findRunningCopies(false);
  const SDL_MessageBoxButtonData buttons[] = {
      {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, kStartButton, running ? "Open" : "Launch"},
      {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, kReinstallButton, "Reinstall"},
  };
  const SDL_MessageBoxData dialog = {
      SDL_MESSAGEBOX_WARNING,
      window,
      "Veltra is already installed",
      "Please select an option below to continue.",
      SDL_arraysize(buttons),
      buttons,
      nullptr,
  };
  // Neither button has this id, so a dialog closed without a choice goes on installing.
  int pressed = -1;
  if (show(&dialog, &pressed) < 0) {
    throw Failure(std::string("Failed to show message box: ") + SDL_GetError());
  }
  if (pressed != kStartButton) return std::nullopt;
  return executable;
}

}  // namespace veltra
